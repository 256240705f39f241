// Asking whether a game runs ("RDR2.exe" or "PlayRDR2.exe", neither running, so the whole
// process table is read) with about 1,000 extra processes on the machine, against
// `pgrep -x RDR2.exe` started for each check (its start counts, as a launcher calling it would pay
// it). Each pair runs alternately for many rounds (--rounds=N) and prints min/median/max of
// orvel/pgrep (below 1 means we are faster).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "paired.hpp"
#include "platform/process.hpp"
#include "platform/process_list.hpp"

namespace {

constexpr int kExtraProcesses = 1000;

double ours() {
  static const std::vector<std::string> names{"RDR2.exe", "PlayRDR2.exe"};
  bool ok = true;
  const double seconds = orvel::bench::seconds_of([&] {
    auto running = orvel::platform::any_process_running(names);
    ok = running && !*running;
  });
  return ok ? seconds : -1;
}

double peer() {
  int status = 0;
  const double seconds =
      orvel::bench::seconds_of([&] { status = std::system("pgrep -x RDR2.exe >/dev/null"); });
  // Exit status 1: nothing matched, the whole table was read.
  return WIFEXITED(status) && WEXITSTATUS(status) == 1 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = orvel::bench::rounds_argument(argc, argv, 30);
  std::vector<orvel::platform::Child> extra;
  for (int i = 0; i < kExtraProcesses; ++i) {
    orvel::platform::SpawnOptions options;
    options.program = "/bin/sleep";
    options.args = {"600"};
    options.stdout_mode = orvel::platform::OutputMode::null;
    options.stderr_mode = orvel::platform::OutputMode::null;
    auto child = orvel::platform::spawn(options);
    if (!child) {
      std::fprintf(stderr, "could not start process %d: %s\n", i, child.error().message().c_str());
      break;
    }
    extra.push_back(std::move(*child));
  }
  std::printf("extra processes running: %zu\n", extra.size());
  const bool ok =
      orvel::bench::run_and_print(rounds, "running-game check, 1,000 extra processes", "pgrep -x",
                                  ours, peer, orvel::bench::Goal::below(1.0));
  for (auto& child : extra) {
    child.kill();
    (void)child.wait();
  }
  return ok && extra.size() == kExtraProcesses ? 0 : 1;
}
