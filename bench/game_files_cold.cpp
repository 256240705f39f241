// A first launch of a game version: prepare_game_version on an empty data root fetches and
// verifies the whole version (about 295 MB: the client, 40 libraries, 4,000 asset objects) from
// the fake services on loopback, at most 12 downloads in flight. The peers are curl fetching the
// same files from the same fake, 12 at a time (--parallel) and one at a time. The sides run
// alternately for a few rounds (--rounds=N, after one warm-up round); each prints the
// min/median/max of orvel/curl and the peak memory of both.
//
// Each preparation runs in a fresh process of its own (this executable started again), measured
// exactly as curl is, so its peak memory is the preparation's alone: no warm-up run and nothing
// of the benchmark process counts toward it.
#include "core/http/test_network.hpp"
#include "game_files_bench.hpp"
#include "paired.hpp"

namespace {

using namespace orvel::bench;

constexpr const char* kPrepareFlag = "--orvel-cold-prepare";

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

std::vector<std::string> curl_command(bool parallel) {
  std::vector<std::string> args{"curl"};
  if (parallel) args.insert(args.end(), {"--parallel", "--parallel-max", "12"});
  args.insert(args.end(), {"--fail", "--silent", "--show-error", "--no-progress-meter",
                           "--create-dirs", "--config", setup.curl_config.string()});
  return args;
}

// The fresh process: "<self> --orvel-cold-prepare DATA_ROOT CA_FILE CONNECT_TO...". A fresh
// client, as a launch makes one: no connection survives from the run before.
int prepare_child_main(int argc, char** argv) {
  orvel::core::NetworkOverrides overrides;
  overrides.ca_file = argv[3];
  overrides.connect_to.assign(argv + 4, argv + argc);
  orvel::core::set_network_overrides(std::move(overrides));
  orvel::core::HttpClient client = launch_client();
  auto prepared = prepare(client, argv[2]);
  if (!prepared) {
    std::fprintf(stderr, "preparation failed: %s\n", prepared.error().c_str());
    return 1;
  }
  return 0;
}

struct Measured {
  std::vector<long> peak_kib;
};

Measured orvel_memory;
Measured curl_memory;
Measured serial_memory;

double orvel_cold_run() {
  empty_folder(setup.data_root);
  ::sync();
  std::vector<std::string> args{"/proc/self/exe", kPrepareFlag, setup.data_root.string(),
                                orvel::fakes::test_ca_file().string()};
  for (const std::string& entry : setup.services->connect_entries()) args.push_back(entry);
  ChildRun run = run_child(args, setup.work);
  if (run.exit_code != 0) {
    std::fprintf(stderr, "the preparation exited with %d\n", run.exit_code);
    return -1;
  }
  if (auto wrong = check_sizes(setup.services->files(), setup.data_root / "minecraft", true)) {
    std::fprintf(stderr, "missing after the preparation: %s\n", wrong->c_str());
    return -1;
  }
  orvel_memory.peak_kib.push_back(run.peak_rss_kib);
  return run.seconds;
}

double curl_cold_run(bool parallel, Measured& memory) {
  empty_folder(setup.curl_root);
  ::sync();
  ChildRun run = run_child(curl_command(parallel), setup.work);
  if (run.exit_code != 0) {
    std::fprintf(stderr, "curl exited with %d\n", run.exit_code);
    return -1;
  }
  if (auto wrong = check_sizes(setup.services->files(), setup.curl_root, false)) {
    std::fprintf(stderr, "missing after curl: %s\n", wrong->c_str());
    return -1;
  }
  memory.peak_kib.push_back(run.peak_rss_kib);
  return run.seconds;
}

// The first figure is the warm-up round's, left out.
double median_mib(const std::vector<long>& kib) {
  if (kib.size() < 2) return 0;
  std::vector<double> values(kib.begin() + 1, kib.end());
  return spread_of(values).median / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (is_measure_invocation(argc, argv)) return measure_child_main(argc, argv);
  if (argc > 3 && std::strcmp(argv[1], kPrepareFlag) == 0) return prepare_child_main(argc, argv);
  const int rounds = rounds_argument(argc, argv, 3);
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

    auto results = run_paired(rounds, [] { return orvel_cold_run(); },
                              {[] { return curl_cold_run(true, curl_memory); },
                               [] { return curl_cold_run(false, serial_memory); }});
    if (results.size() != 2) {
      status = 1;
    } else {
      print_ratio("cold preparation of a version", "curl --parallel-max 12", results[0],
                  Goal::none());
      print_ratio("cold preparation of a version", "curl one at a time", results[1], Goal::none());
      std::printf(
          "  peak memory (median): orvel %.1f MiB, curl --parallel %.1f MiB, curl %.1f MiB\n",
          median_mib(orvel_memory.peak_kib), median_mib(curl_memory.peak_kib),
          median_mib(serial_memory.peak_kib));
    }
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return status;
}
