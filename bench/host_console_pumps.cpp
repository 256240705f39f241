// A local server's output on its way to the session console: a child prints server-like lines
// (chunk loading, player joins, warnings, text beyond ASCII, now and then a very long stack line)
// on its standard output and error, and the two console readers take them into a session slot, the
// console kept at its 96 lines, as a hosted server's readers do. The peer is the same child piped
// into `cat >/dev/null`. The two run alternately for many rounds (--rounds=N, after a warm-up
// round); the benchmark prints the min/median/max of orvel/cat, the throughput of both, and our
// peak memory before and after all rounds (the console must not grow with the output).
//
// The amount is ORVEL_BENCH_HOST_MB (default 200) megabytes.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "minecraft_host/host_session.hpp"
#include "minecraft_host/server_process.hpp"
#include "paired.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace host = orvel::minecraft_host;

constexpr const char* kWriteFlag = "--orvel-write-server-output";
constexpr const char* kSessionId = "3f1c2b4a-5d6e-4f70-8192-a3b4c5d6e7f8";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

std::uint64_t output_megabytes() {
  const char* text = std::getenv("ORVEL_BENCH_HOST_MB");
  if (!text || !*text) return 200;
  const long long value = std::atoll(text);
  if (value <= 0) die("ORVEL_BENCH_HOST_MB must be a positive number of megabytes");
  return static_cast<std::uint64_t>(value);
}

// About 4 MB of lines as a modded server prints them.
std::string server_block() {
  std::string block;
  std::uint64_t state = 0x2545f4914f6cdd1dULL;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (std::size_t i = 0; block.size() < 4'000'000; ++i) {
    const std::string time = fmt::format("[{:02}:{:02}:{:02}]", 12 + (i / 360'000) % 12,
                                         (i / 6'000) % 60, (i / 100) % 60);
    switch (next() % 40) {
      case 0:
        block +=
            fmt::format("{} [Server thread/INFO]: Steve_{} joined the game\n", time, next() % 100);
        break;
      case 1:
        block += fmt::format(
            "{} [Server thread/WARN]: Can't keep up! Is the server overloaded? Running {}ms or {} "
            "ticks behind\n",
            time, 2000 + next() % 3000, 40 + next() % 60);
        break;
      case 2:
        block += fmt::format("{} [Server thread/INFO]: <Bj\u00f6rn> \u00a1Hola! \u65e5\u672c {}\n",
                             time, next() % 64);
        break;
      case 3:
        // A stack line of a mod with deep generics, past the readers' line limit.
        block += time + " [Worker-Main-3/ERROR]: at " + std::string(2'400, 'G') + "\n";
        break;
      default:
        block += fmt::format(
            "{} [Worker-Main-{}/INFO]: Preparing spawn area: {}% ({} chunks loaded, {} pending)\n",
            time, next() % 16, next() % 100, next() % 5000, next() % 900);
        break;
    }
  }
  return block;
}

int write_output_main(std::uint64_t megabytes) {
  const std::string block = server_block();
  const std::uint64_t repeats = (megabytes * 1'000'000 + block.size() - 1) / block.size();
  for (std::uint64_t r = 0; r < repeats; ++r) {
    // Every eighth block goes to the error stream, as a server's warnings do.
    const int fd = r % 8 == 7 ? STDERR_FILENO : STDOUT_FILENO;
    std::string_view rest = block;
    while (!rest.empty()) {
      const ssize_t wrote = ::write(fd, rest.data(), rest.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return 1;
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
  }
  return 0;
}

fs::path self_path;
std::uint64_t megabytes = 0;
std::uint64_t output_bytes = 0;

std::vector<std::string> writer_args() {
  return {kWriteFlag, std::to_string(megabytes)};
}

double orvel_run() {
  host::HostSlot slot;
  {
    auto state = slot.guarded().lock();
    if (!state) return -1;
    host::HostSession session;
    session.sessionId = kSessionId;
    session.phase = std::string(host::kPreparing);
    (*state)->session = std::move(session);
  }
  const auto start = std::chrono::steady_clock::now();
  orvel::platform::SpawnOptions options;
  options.program = self_path;
  options.args = writer_args();
  options.stdin_mode = orvel::platform::InputMode::pipe;
  auto child = orvel::platform::spawn(options);
  if (!child) return -1;
  std::thread out(
      [&] { host::pump_server_output(kSessionId, std::move(child->stdout_pipe()), slot); });
  std::thread err(
      [&] { host::pump_server_output(kSessionId, std::move(child->stderr_pipe()), slot); });
  out.join();
  err.join();
  auto status = child->wait();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!status || !status->success()) return -1;
  auto copy = host::copy_host_session(slot);
  if (!copy || !*copy || (*copy)->lines.size() != host::kConsoleLines) {
    std::fprintf(stderr, "the console does not hold its 96 lines\n");
    return -1;
  }
  return seconds;
}

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

double cat_run() {
  std::string script = shell_quoted(self_path.string());
  for (const auto& arg : writer_args()) script += " " + arg;
  script += " 2>&1 | cat >/dev/null";
  std::vector<std::string> args{"/bin/sh", "-c", script};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return seconds;
}

// The peak resident size so far (VmHWM), in KiB.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kWriteFlag) == 0) {
    return write_output_main(std::strtoull(argv[2], nullptr, 10));
  }
  using namespace orvel::bench;
  const int rounds = rounds_argument(argc, argv, 15);
  std::error_code error;
  self_path = fs::read_symlink("/proc/self/exe", error);
  if (error) die("cannot find this executable");
  megabytes = output_megabytes();
  const std::string block = server_block();
  output_bytes = (megabytes * 1'000'000 + block.size() - 1) / block.size() * block.size();
  std::printf("data: %.1f MB of server output on two streams\n",
              static_cast<double>(output_bytes) / 1e6);
  std::fflush(stdout);

  const long peak_before = peak_kib();
  auto results = run_paired(rounds, [] { return orvel_run(); }, {[] { return cat_run(); }});
  if (results.empty()) return 1;
  const long peak_after = peak_kib();
  print_ratio("server output into the host console", "cat >/dev/null", results[0],
              Goal::below(1.5));
  std::printf("  throughput (medians): orvel %.1f MB/s, cat %.1f MB/s\n",
              static_cast<double>(output_bytes) / 1e6 / results[0].ours_seconds.median,
              static_cast<double>(output_bytes) / 1e6 / results[0].peer_seconds.median);
  std::printf("  peak memory: %.1f MiB before the rounds, %.1f MiB after\n", peak_before / 1024.0,
              peak_after / 1024.0);
  return 0;
}
