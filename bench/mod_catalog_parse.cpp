// Reading a catalog release-list reply of nearly 2 MiB (the largest the client accepts) into
// records, against Node's JSON.parse of the same bytes timed inside Node (so Node's start-up is
// not counted). The reply is generated in the catalog's real shape, extra keys included. Each
// round parses the reply 20 times on each side and compares the time of one parse; the sides run
// alternately for several rounds (--rounds=N) and the min/median/max of ours/Node are printed.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/catalog_fake.hpp"
#include "mod_catalog/wire_records.hpp"
#include "paired.hpp"

namespace {

namespace fs = std::filesystem;
using orvel::fakes::FakeCatalog;

constexpr int kParsesPerRound = 20;
constexpr std::size_t kReplyCap = 2'097'152;

// As many generated releases as fit the cap.
std::string make_reply() {
  std::size_t count = 0;
  std::string body = "[]";
  for (;;) {
    auto next = FakeCatalog::releases_json(FakeCatalog::numbered_releases("AANobbMI", count + 64));
    if (next.size() > kReplyCap) break;
    count += 64;
    body = std::move(next);
  }
  return body;
}

double ours(const std::string& body, std::size_t expected) {
  bool ok = true;
  const double seconds = orvel::bench::seconds_of([&] {
    for (int i = 0; i < kParsesPerRound; ++i) {
      auto releases = orvel::mod_catalog::parse_catalog_json<orvel::mod_catalog::ReleaseList>(body);
      ok = ok && releases && releases->size() == expected;
    }
  });
  if (!ok) {
    std::fprintf(stderr, "the reply did not read\n");
    return -1;
  }
  return seconds / kParsesPerRound;
}

// Node reads the file, then times only its parses and prints seconds per parse.
double node_side(const fs::path& file, std::size_t expected) {
  const std::string script =
      "const fs=require('fs');const t=fs.readFileSync(process.argv[1],'utf8');"
      "let n=0;const s=process.hrtime.bigint();"
      "for(let i=0;i<" +
      std::to_string(kParsesPerRound) +
      ";i++){n=JSON.parse(t).length;}"
      "const e=process.hrtime.bigint();"
      "console.log(n+' '+(Number(e-s)/1e9/" +
      std::to_string(kParsesPerRound) + "));";
  const std::string command = "node -e \"" + script + "\" " + file.string();
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::size_t count = 0;
  double seconds = -1;
  if (std::fscanf(pipe, "%zu %lf", &count, &seconds) != 2) seconds = -1;
  if (::pclose(pipe) != 0 || count != expected) {
    std::fprintf(stderr, "node failed (%zu releases)\n", count);
    return -1;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = orvel::bench::rounds_argument(argc, argv, 7);
  const std::string body = make_reply();
  auto probe = orvel::mod_catalog::parse_catalog_json<orvel::mod_catalog::ReleaseList>(body);
  if (!probe) {
    std::fprintf(stderr, "generated reply does not read: %s\n", probe.error().message.c_str());
    return 1;
  }
  const std::size_t expected = probe->size();

  const char* override_dir = std::getenv("ORVEL_BENCH_DIR");
  const fs::path dir = override_dir ? fs::path(override_dir) : fs::temp_directory_path();
  fs::create_directories(dir);
  const fs::path file = dir / ("orvel-bench-release-list-" + std::to_string(::getpid()) + ".json");
  std::ofstream(file, std::ios::binary) << body;

  std::printf("release list reply: %zu bytes, %zu releases\n", body.size(), expected);
  auto results = orvel::bench::run_paired(rounds, [&] { return ours(body, expected); },
                                          {[&] { return node_side(file, expected); }});
  fs::remove(file);
  if (results.empty()) return 1;
  orvel::bench::print_ratio("release list reply (2 MiB) into records", "node JSON.parse",
                            results[0], orvel::bench::Goal::below(1.0));
  return 0;
}
