// A first launch of a game version: prepare_game_version on an empty data root fetches and
// verifies the whole version (about 295 MB: the client, 40 libraries, 4,000 asset objects) from
// the fake services on loopback, at most 12 downloads in flight. The peer is curl fetching the
// same files from the same fake, 12 at a time. Prints "cold orvel/curl ratio: X" (below 1 means
// we are faster) and the peak memory of both sides.
#include <benchmark/benchmark.h>

#include "game_files_bench.hpp"

namespace {

using namespace orvel::bench;

Side orvel_side;
Side curl_side;
bool failed = false;

struct Setup {
  const FakeServices* services = nullptr;
  fs::path work;
  fs::path data_root;
  fs::path curl_root;
  fs::path curl_config;
};

Setup setup;

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void write_curl_config() {
  std::ofstream out(setup.curl_config, std::ios::binary | std::ios::trunc);
  out << "cacert = " << quoted(orvel::fakes::test_ca_file().string()) << '\n';
  for (const std::string& entry : setup.services->connect_entries()) {
    out << "connect-to = " << quoted(entry) << '\n';
  }
  for (const ServedFile& f : setup.services->files()) {
    out << "url = " << quoted(f.url) << '\n';
    out << "output = " << quoted((setup.curl_root / f.relative).string()) << '\n';
  }
  if (!out) die("cannot write " + setup.curl_config.string());
}

std::vector<std::string> curl_command() {
  return {"curl",
          "--parallel",
          "--parallel-max",
          "12",
          "--fail",
          "--silent",
          "--show-error",
          "--no-progress-meter",
          "--create-dirs",
          "--config",
          setup.curl_config.string()};
}

// A fresh client per run, as a launch makes one: no connection survives from the run before.
orvel::expected<double, std::string> orvel_cold_run() {
  empty_folder(setup.data_root);
  ::sync();
  auto start = std::chrono::steady_clock::now();
  orvel::core::HttpClient client = launch_client();
  auto prepared = prepare(client, setup.data_root);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!prepared) return orvel::make_unexpected(prepared.error());
  if (auto wrong = check_sizes(setup.services->files(), setup.data_root / "minecraft", true)) {
    return orvel::make_unexpected("missing after the preparation: " + *wrong);
  }
  return seconds;
}

orvel::expected<ChildRun, std::string> curl_cold_run() {
  empty_folder(setup.curl_root);
  ::sync();
  ChildRun run = run_child(curl_command(), setup.work);
  if (run.exit_code != 0)
    return orvel::make_unexpected(fmt::format("curl exited with {}", run.exit_code));
  if (auto wrong = check_sizes(setup.services->files(), setup.curl_root, false)) {
    return orvel::make_unexpected("missing after curl: " + *wrong);
  }
  return run;
}

void bm_orvel_cold(benchmark::State& state) {
  for (auto _ : state) {
    auto seconds = orvel_cold_run();
    if (!seconds) {
      failed = true;
      state.SkipWithError(seconds.error().c_str());
      return;
    }
    state.SetIterationTime(*seconds);
    orvel_side = {*seconds, self_peak_rss_kib(), true};
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(setup.services->total_bytes()));
}

void bm_curl_cold(benchmark::State& state) {
  for (auto _ : state) {
    auto run = curl_cold_run();
    if (!run) {
      failed = true;
      state.SkipWithError(run.error().c_str());
      return;
    }
    state.SetIterationTime(run->seconds);
    curl_side = {run->seconds, run->peak_rss_kib, true};
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(setup.services->total_bytes()));
}

}  // namespace

int main(int argc, char** argv) {
  if (is_measure_invocation(argc, argv)) return measure_child_main(argc, argv);
  benchmark::Initialize(&argc, argv);
  fs::path work = make_work_folder("game-files-cold");
  setup.work = work;
  setup.data_root = work / "orvel";
  setup.curl_root = work / "curl";
  setup.curl_config = work / "curl.config";
  int status = 0;
  {
    FakeServices services(work);
    setup.services = &services;
    write_curl_config();
    std::printf("data: %zu files, %.1f MB served from 127.0.0.1:%d\n", services.files().size(),
                static_cast<double>(services.total_bytes()) / 1e6, services.port());

    orvel::fakes::ScopedTestNetwork network(services.connect_entries());

    const long baseline_kib = self_peak_rss_kib();
    // One unmeasured run of each side first: the fake's workers, the page cache and the disk
    // are then in the same state for both measured runs.
    if (auto warm = orvel_cold_run(); !warm) die("warm-up: " + warm.error());
    if (auto warm = curl_cold_run(); !warm) die("warm-up: " + warm.error());

    run_measured_pair("cold", "orvel_cold_prepare", bm_orvel_cold, orvel_side, "curl",
                      "curl_parallel_cold", bm_curl_cold, curl_side, baseline_kib);
    status = failed ? 1 : 0;
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return status;
}
