// Checking an installed game version before a launch: prepare_game_version over a version that
// is already on disk (4,000 asset objects, the client, 40 libraries) reads every file's size and
// SHA-1 and downloads nothing but the two metadata documents. The peer hashes the same folder
// with sha1sum. Prints "warm-verify orvel/sha1sum ratio: X" (below 1 means we are faster) and
// the peak memory of both sides.
#include <benchmark/benchmark.h>

#include "game_files_bench.hpp"

namespace {

using namespace orvel::bench;

Side orvel_side;
Side sha1sum_side;
bool failed = false;

struct Setup {
  fs::path work;
  fs::path data_root;
  fs::path minecraft;
  const orvel::core::HttpClient* client = nullptr;
};

Setup setup;

std::vector<std::string> sha1sum_command() {
  return {"/bin/sh", "-c",
          "find '" + setup.minecraft.string() + "' -type f -print0 | xargs -0 sha1sum >/dev/null"};
}

void bm_orvel_verify(benchmark::State& state) {
  for (auto _ : state) {
    long before = fake_requests(*setup.client);
    auto start = std::chrono::steady_clock::now();
    auto prepared = prepare(*setup.client, setup.data_root);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long after = fake_requests(*setup.client);
    state.SetIterationTime(seconds);
    if (!prepared) {
      failed = true;
      state.SkipWithError(prepared.error().c_str());
      return;
    }
    // Everything but the manifest and the metadata must have come from the disk.
    state.counters["requests"] = static_cast<double>(after - before - 1);
    if (after - before - 1 != 2) {
      failed = true;
      state.SkipWithError("the warm preparation downloaded files");
      return;
    }
    orvel_side = {seconds, self_peak_rss_kib(), true};
  }
}

void bm_sha1sum(benchmark::State& state) {
  for (auto _ : state) {
    ChildRun run = run_child(sha1sum_command(), setup.work);
    state.SetIterationTime(run.seconds);
    if (run.exit_code != 0) {
      failed = true;
      state.SkipWithError("sha1sum failed");
      return;
    }
    sha1sum_side = {run.seconds, run.peak_rss_kib, true};
  }
}

// The first preparation runs in a child process, so the downloads' memory does not count
// towards this process's high-water mark.
void install(const FakeServices& services) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    orvel::fakes::ScopedTestNetwork network(services.connect_entries());
    orvel::core::HttpClient client = launch_client();
    auto prepared = prepare(client, setup.data_root);
    if (!prepared) std::fprintf(stderr, "installing failed: %s\n", prepared.error().c_str());
    std::fflush(nullptr);
    _exit(prepared ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("the install step failed");
}

}  // namespace

int main(int argc, char** argv) {
  if (is_measure_invocation(argc, argv)) return measure_child_main(argc, argv);
  benchmark::Initialize(&argc, argv);
  setup.work = make_work_folder("game-files-verify");
  setup.data_root = setup.work / "data";
  setup.minecraft = setup.data_root / "minecraft";
  int status = 0;
  {
    FakeServices services(setup.work);
    auto install_start = std::chrono::steady_clock::now();
    install(services);
    double install_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - install_start).count();
    if (auto wrong = check_sizes(services.files(), setup.minecraft, true)) {
      die("the installed version is missing " + *wrong);
    }
    std::printf("data: %zu files, %.1f MB, installed in %.2f s under %s\n",
                services.files().size() - 1, static_cast<double>(services.total_bytes()) / 1e6,
                install_seconds, setup.minecraft.c_str());

    orvel::fakes::ScopedTestNetwork network(services.connect_entries());
    orvel::core::HttpClient client = launch_client();
    setup.client = &client;

    const long baseline_kib = self_peak_rss_kib();
    // One unmeasured pass of each side, so both read from a warm page cache.
    if (auto warm = prepare(client, setup.data_root); !warm) die("warm-up: " + warm.error());
    if (run_child(sha1sum_command(), setup.work).exit_code != 0) die("warm-up: sha1sum failed");

    run_measured_pair("warm-verify", "orvel_warm_verify", bm_orvel_verify, orvel_side, "sha1sum",
                      "sha1sum_warm_verify", bm_sha1sum, sha1sum_side, baseline_kib);
    status = failed ? 1 : 0;
  }
  std::error_code ignored;
  fs::remove_all(setup.work, ignored);
  return status;
}
