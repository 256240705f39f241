// A cold catalog load of a large community's listing (about 30,000 packages with 190,000
// versions, some 300 MB of JSON in 32 gzip pages) from the loopback Thunderstore until the
// listing is held, against Node reading the same pages' JSON from files and JSON.parse-ing every
// one of them, keeping them all. Each side runs in a process of its own (the fake stays in this
// one), timed from its start to its end, with its peak resident size from wait4; both are paired
// per round and printed as "ratio |" lines (min/median/max of ours / Node). Also printed:
// decoding the pages alone, warm searches of the held listing for an empty, a common and a rare
// query, and resolving a 250-package modpack.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/fake_network.hpp"
#include "fakes/thunderstore_fake.hpp"
#include "lethal_company/catalog_commands.hpp"
#include "lethal_company/catalog_loader.hpp"
#include "lethal_company/resolution.hpp"
#include "paired.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvel::lethal_company;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPages = 32;
constexpr std::size_t kPackages = 30'000;
constexpr std::size_t kVersions = 6;         // 180,000 versions, plus one more on every third
constexpr std::size_t kDescription = 1'150;  // brings the JSON to about 300 MB

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

fs::path data_dir() {
  const char* dir = std::getenv("ORVEL_BENCH_DIR");
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(dir ? dir : (tmp ? tmp : "/tmp")) / "orvel-bench" / "lc-catalog";
}

// "p{n}{ending}", built by appending (GCC 12 warns wrongly about "literal" + std::string).
std::string page_file(std::size_t n, const char* ending) {
  std::string name = "p";
  name += std::to_string(n);
  name += ending;
  return name;
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Pages as JSON and as gzip, made once and reused by later runs.
void make_pages(const fs::path& dir) {
  if (fs::exists(dir / "done")) return;
  fs::create_directories(dir);
  const std::size_t per = kPackages / kPages + 1;
  for (std::size_t p = 0; p < kPages; ++p) {
    const std::size_t first = p * per;
    const std::size_t count = std::min(per, kPackages - first);
    const std::string json =
        orvel::fakes::generated_listing_page(first, count, kVersions + (p % 3 == 0), kDescription);
    std::ofstream(dir / page_file(p, ".json"), std::ios::binary) << json;
    std::ofstream(dir / page_file(p, ".json.gz"), std::ios::binary)
        << orvel::fakes::gzip_bytes(json);
  }
  std::ofstream(dir / "done") << "1";
}

struct Run {
  double ms = 0;
  long peak_kib = 0;
};

Run run_child(const std::vector<std::string>& argv) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
  return {ms_since(start), usage.ru_maxrss};
}

// The launcher's side, in its own process: one cold load, then the warm work on what it holds.
int ours(bool extras) {
  const auto start = Clock::now();
  auto listing = load_catalog(Game::lethal_company, false);
  if (!listing) {
    std::fprintf(stderr, "load failed: %s\n", listing.error().c_str());
    return 1;
  }
  const double load_ms = ms_since(start);
  std::size_t versions = 0;
  for (const auto& p : (*listing)->packages) versions += p.versions.size();
  if (!extras) return 0;
  std::printf("held: %zu packages, %zu versions; load %.0f ms\n", (*listing)->packages.size(),
              versions, load_ms);
  for (const char* query : {"", "mod 1", "generatedmod 29999"}) {
    const auto s = Clock::now();
    const CatalogPage page = search_catalog(**listing, query, "", 0);
    std::printf("warm search \"%s\": %.1f ms (%llu matches)\n", query, ms_since(s),
                static_cast<unsigned long long>(page.total));
  }
  // Each generated package depends on the one before it: 249 of them and the pack.
  const std::vector<std::string> ids{"Author248-GeneratedMod_248"};
  const auto r = Clock::now();
  auto resolved = resolve_profile_packages(**listing, ids, game_row(Game::lethal_company));
  std::printf("resolve: %.1f ms (%s)\n", ms_since(r),
              resolved ? (std::to_string(resolved->size()) + " packages").c_str()
                       : resolved.error().c_str());
  return 0;
}

// A "ratio |" line as bench/paired.hpp prints them, for peak sizes in place of times.
void print_memory_ratio(const std::string& work, const std::string& peer,
                        const orvel::bench::PairResult& result, double goal) {
  std::printf("ratio | %s | %s | %.3f | %.3f | %.3f | <= %.2f | %s\n", work.c_str(), peer.c_str(),
              result.ratio.min, result.ratio.median, result.ratio.max, goal,
              result.ratio.median <= goal ? "holds" : "misses");
  std::printf("  %s: ours %.0f MiB, %s %.0f MiB (medians of %d paired rounds)\n", work.c_str(),
              result.ours_seconds.median / 1024, peer.c_str(), result.peer_seconds.median / 1024,
              result.rounds);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = data_dir();
  if (argc > 1 && std::string(argv[1]) == "--ours") return ours(argc > 2);
  make_pages(dir);

  orvel::fakes::ThunderstoreFake fake;
  std::vector<std::string> urls;
  std::uint64_t json_bytes = 0, gz_bytes = 0;
  std::vector<std::string> gz_pages;
  for (std::size_t p = 0; p < kPages; ++p) {
    const std::string name = page_file(p, ".json.gz");
    gz_pages.push_back(read_whole(dir / name));
    gz_bytes += gz_pages.back().size();
    json_bytes += fs::file_size(dir / page_file(p, ".json"));
    fake.serve_page(name, orvel::fakes::FakeReply::ok(gz_pages.back()));
    urls.push_back(orvel::fakes::ThunderstoreFake::page_url(name));
  }
  fake.serve_index(urls);
  std::printf("listing: %zu pages, %.0f MB of JSON, %.1f MB gzip\n", kPages, json_bytes / 1e6,
              gz_bytes / 1e6);

  // Decoding alone, here, from memory.
  {
    const auto s = Clock::now();
    std::size_t packages = 0;
    for (const auto& page : gz_pages) packages += parse_catalog_page(page)->packages.size();
    std::printf("decoding alone: %.0f ms (%zu packages)\n", ms_since(s), packages);
  }

  const fs::path network = dir / "network.json";
  orvel::fakes::write_test_network_file(network, fake.connect_entries());
  setenv(orvel::core::test_network_variable, network.c_str(), 1);
  std::string node_script =
      "const fs=require('fs');const kept=[];for(let p=0;p<" + std::to_string(kPages) +
      ";p++){kept.push(JSON.parse(fs.readFileSync('" + dir.string() + "/p'+p+'.json','utf8')));}" +
      "let n=0;for(const k of kept)n+=k.length;if(n!==" + std::to_string(kPackages + 1) +
      ")process.exit(1);";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  (void)run_child({self, "--ours", "extras"});

  // Paired rounds, the order turning each round; the peak sizes are kept beside the times.
  std::vector<double> ours_kib, node_kib;
  const auto timed = [](const std::vector<std::string>& command, std::vector<double>& kib) {
    return [&command, &kib] {
      const Run run = run_child(command);
      kib.push_back(static_cast<double>(run.peak_kib));
      return run.ms / 1e3;
    };
  };
  const std::vector<std::string> ours_argv{self, "--ours"};
  const std::vector<std::string> node_argv{"node", "-e", node_script};
  const int rounds = orvel::bench::rounds_argument(argc, argv, 5);
  const int warm_up = 1;
  const auto results = orvel::bench::run_paired(rounds, timed(ours_argv, ours_kib),
                                                {timed(node_argv, node_kib)}, warm_up);
  if (results.empty()) return 1;
  orvel::bench::print_ratio("cold catalog load, 32 gzip pages", "node JSON.parse of the pages",
                            results[0], orvel::bench::Goal::below(0.25));
  ours_kib.erase(ours_kib.begin(), ours_kib.begin() + warm_up);
  node_kib.erase(node_kib.begin(), node_kib.begin() + warm_up);
  print_memory_ratio("peak resident size, cold catalog load", "node JSON.parse of the pages",
                     orvel::bench::pair_of(ours_kib, node_kib), 0.5);
  return 0;
}
