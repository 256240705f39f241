// Checking an installed game version before a launch: prepare_game_version over a version that
// is already on disk (4,000 asset objects, the client, 40 libraries) reads every file's size and
// SHA-1 and downloads nothing but the two metadata documents.
//
// The peers check or read the same files: a plain loop on one thread a core with our own hasher,
// `xargs -P<cores> sha1sum`, `xargs -P<cores> cat` (the read limit) and one sha1sum. All of them
// run alternately with ours for many rounds (--rounds=N, after a warm-up round), and each pair
// prints the min/median/max of orvel/peer (below 1 means we are faster); then the peak memory
// of both sides.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "game_files_bench.hpp"
#include "paired.hpp"

namespace {

using namespace orvel::bench;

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

// One warm preparation, which must have come from the disk: the fake answers nothing but the
// manifest and the version's metadata.
double orvel_seconds() {
  const long before = fake_requests(*setup.client);
  const auto start = std::chrono::steady_clock::now();
  auto prepared = prepare(*setup.client, setup.data_root);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!prepared) {
    std::fprintf(stderr, "the warm preparation failed: %s\n", prepared.error().c_str());
    return -1;
  }
  if (fake_requests(*setup.client) - before - 1 != 2) {
    std::fprintf(stderr, "the warm preparation downloaded files\n");
    return -1;
  }
  return seconds;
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

double child_seconds(const std::vector<std::string>& command, long* peak_kib = nullptr) {
  ChildRun run = run_child(command, setup.work);
  if (run.exit_code != 0) {
    std::fprintf(stderr, "a peer failed: %s\n", command.back().c_str());
    return -1;
  }
  if (peak_kib) *peak_kib = std::max(*peak_kib, run.peak_rss_kib);
  return run.seconds;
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
  const int rounds = rounds_argument(argc, argv, 15);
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
    std::printf("data: %zu files, %.1f MB, installed in %.2f s under %s; %zu cores\n",
                services.files().size() - 1, static_cast<double>(services.total_bytes()) / 1e6,
                install_seconds, setup.minecraft.c_str(), core_count());
    std::fflush(stdout);

    orvel::fakes::ScopedTestNetwork network(services.connect_entries());
    orvel::core::HttpClient client = launch_client();
    setup.client = &client;

    const long baseline_kib = self_peak_rss_kib();
    const std::vector<fs::path> files = installed_files();
    const auto parallel_sha1sum = xargs_command("sha1sum", files.size());
    const auto parallel_cat = xargs_command("cat", files.size());
    long sha1sum_peak_kib = 0;
    auto results = run_paired(
        rounds, orvel_seconds,
        {[&] { return plain_hash_loop(files); }, [&] { return child_seconds(parallel_cat); },
         [&] { return child_seconds(parallel_sha1sum); },
         [&] { return child_seconds(sha1sum_command(), &sha1sum_peak_kib); }});
    if (results.size() != 4) {
      status = 1;
    } else {
      const char* work = "warm check of an installed version";
      print_ratio(work, fmt::format("{}-thread loop, our hasher", core_count()), results[0],
                  Goal::below(1.5));
      print_ratio(work, fmt::format("xargs -0 -P{} cat", core_count()), results[1],
                  Goal::below(1.2));
      print_ratio(work, fmt::format("xargs -0 -P{} sha1sum", core_count()), results[2],
                  Goal::none());
      print_ratio(work, "sha1sum", results[3], Goal::none());
      std::printf(
          "  peak memory: this process (ours and the plain loop) %.1f MiB, %.1f MiB before "
          "preparing; sha1sum %.1f MiB\n",
          mib(self_peak_rss_kib()), mib(baseline_kib), mib(sha1sum_peak_kib));
    }
  }
  std::error_code ignored;
  fs::remove_all(setup.work, ignored);
  return status;
}
