// Checking an installed game version before a launch: prepare_game_version over a version that
// is already on disk (4,000 asset objects, the client, 40 libraries) reads every file's size and
// SHA-1 and downloads nothing but the two metadata documents. The peer hashes the same folder
// with sha1sum. Prints "warm-verify orvel/sha1sum ratio: X" (below 1 means we are faster) and
// the peak memory of both sides.
//
// Then the machine's limits, run alternately with ours for many rounds (ORVEL_BENCH_ROUNDS,
// default 15) and printed as min/median/max of each ratio: a plain loop over the same files on
// one thread a core with our own hasher, `xargs -P<cores> sha1sum` and `xargs -P<cores> cat`
// (the read limit).
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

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

std::size_t core_count() {
  return std::max(1u, std::thread::hardware_concurrency());
}

std::vector<fs::path> installed_files() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(setup.minecraft)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

// One thread a core, each taking the next file and hashing it with a 1 MiB buffer.
double plain_hash_loop(const std::vector<fs::path>& files) {
  const auto start = std::chrono::steady_clock::now();
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < core_count(); ++t) {
      threads.emplace_back([&] {
        std::vector<char> buffer(MiB);
        for (std::size_t i = next++; i < files.size(); i = next++) {
          const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) {
            ok = false;
            continue;
          }
          orvel::core::Hasher hasher(orvel::core::HashAlgorithm::sha1);
          for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
            hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
          }
          benchmark::DoNotOptimize(hasher.finish_hex());
          ::close(fd);
        }
      });
    }
  }
  if (!ok) die("the plain loop could not open a file");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Enough names a process that every core gets a share of the files.
std::vector<std::string> xargs_command(const std::string& tool, std::size_t files) {
  const std::size_t per_process = (files + core_count() - 1) / core_count();
  return {"/bin/sh", "-c",
          fmt::format("find '{}' -type f -print0 | xargs -0 -P{} -n{} {} >/dev/null",
                      setup.minecraft.string(), core_count(), per_process, tool)};
}

double child_seconds(const std::vector<std::string>& command) {
  ChildRun run = run_child(command, setup.work);
  if (run.exit_code != 0) die("a peer failed: " + command.back());
  return run.seconds;
}

void print_spread(const char* peer, std::vector<double> ratios) {
  std::sort(ratios.begin(), ratios.end());
  std::printf("warm-verify orvel/%s ratio over %zu paired rounds: min %.3f median %.3f max %.3f\n",
              peer, ratios.size(), ratios.front(), ratios[ratios.size() / 2], ratios.back());
}

void run_paired_rounds(const orvel::core::HttpClient& client) {
  const char* rounds_text = std::getenv("ORVEL_BENCH_ROUNDS");
  const int rounds = rounds_text ? std::max(1, std::atoi(rounds_text)) : 15;
  const std::vector<fs::path> files = installed_files();
  const auto sha1sum = xargs_command("sha1sum", files.size());
  const auto cat = xargs_command("cat", files.size());
  std::vector<double> ours, loop, parallel_sha1sum, parallel_cat;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    if (auto prepared = prepare(client, setup.data_root); !prepared) die(prepared.error());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ours.push_back(seconds);
    loop.push_back(seconds / plain_hash_loop(files));
    parallel_sha1sum.push_back(seconds / child_seconds(sha1sum));
    parallel_cat.push_back(seconds / child_seconds(cat));
  }
  std::sort(ours.begin(), ours.end());
  std::printf("warm-verify orvel over %d rounds on %zu cores: min %.1f median %.1f max %.1f ms\n",
              rounds, core_count(), ours.front() * 1e3, ours[ours.size() / 2] * 1e3,
              ours.back() * 1e3);
  print_spread("plain-loop", loop);
  print_spread("xargs-sha1sum", parallel_sha1sum);
  print_spread("xargs-cat", parallel_cat);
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

    run_paired_rounds(client);
    run_measured_pair("warm-verify", "orvel_warm_verify", bm_orvel_verify, orvel_side, "sha1sum",
                      "sha1sum_warm_verify", bm_sha1sum, sha1sum_side, baseline_kib);
    status = failed ? 1 : 0;
  }
  std::error_code ignored;
  fs::remove_all(setup.work, ignored);
  return status;
}
