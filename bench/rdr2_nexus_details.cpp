// Reading a mod-details answer of nearly 2 MiB (80 files, long summaries and names, the largest
// answer the client accepts) the way the client reads one: the body arrives in 16 KiB pieces
// under the cap, is parsed as one JSON value, and the mod and its files are read into records.
// The peer is Node's JSON.parse of the same bytes, timed inside Node. Each round reads the answer
// 50 times on each side, so that a round is long enough for the machine's noise to even out; the
// sides alternate for several rounds (--rounds=N) and the min/median/max of ours/Node are printed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "paired.hpp"
#include "rdr2_nexus/catalog.hpp"
#include "rdr2_nexus/client.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace orvel::rdr2_nexus;

constexpr int kParsesPerRound = 50;
constexpr std::uint32_t kModId = 1234;

Json file_node(std::uint32_t id, std::size_t name_bytes) {
  static const char* categories[] = {"MAIN", "UPDATE", "OPTIONAL", "OLD_VERSION"};
  Json file = Json::object();
  file["fileId"] = id;
  file["name"] = "Texture pack \u00e9dition " + std::string(name_bytes, 'n');
  file["version"] = "1." + std::to_string(id);
  file["category"] = categories[id % 4];
  file["detectedFileExtension"] = "zip";
  file["scannedV2"] = "VERIFIED";
  file["sizeInBytes"] = id % 3 ? Json(std::to_string(1000000 + id)) : Json(2000000 + id);
  file["description"] = std::string(name_bytes * 8, 'd');
  return file;
}

// The answer with 80 files whose extra text grows until one more step would pass the cap.
std::string make_answer() {
  std::string best;
  for (std::size_t extra = 64;; extra += 64) {
    Json mod = Json::object();
    mod["modId"] = kModId;
    mod["name"] = "Realistic horses";
    mod["author"] = "Someone";
    mod["summary"] = std::string(extra * 4, 's') + " \u2014 summary";
    mod["thumbnailUrl"] = "https://staticdelivery.nexusmods.com/mods/3024/images/1234/a.png";
    mod["downloads"] = 123456789;
    mod["directDownloadEnabled"] = true;
    mod["adultContent"] = false;
    mod["status"] = "published";
    Json files = Json::array();
    for (std::uint32_t i = 1; i <= 80; ++i) files.push_back(file_node(i, extra));
    Json answer = Json::object();
    answer["data"] = Json{{"mod", mod}, {"modFiles", files}};
    std::string text = answer.dump();
    if (text.size() > kNexusJsonCap) return best;
    best = std::move(text);
  }
}

bool read_once(const std::string& body) {
  NexusJsonBody reader;
  for (std::size_t at = 0; at < body.size(); at += 16 * 1024) {
    if (!reader.append(std::string_view(body).substr(at, 16 * 1024))) return false;
  }
  auto answer = reader.parse();
  if (!answer || !answer->is_object() || !answer->contains("data")) return false;
  auto details = read_mod_details((*answer)["data"], kModId);
  return details && details->releases.size() == 80;
}

double ours(const std::string& body) {
  bool ok = true;
  const double seconds = orvel::bench::seconds_of([&] {
    for (int i = 0; i < kParsesPerRound; ++i) ok = read_once(body) && ok;
  });
  if (!ok) {
    std::fprintf(stderr, "the answer did not read\n");
    return -1;
  }
  return seconds / kParsesPerRound;
}

double node_side(const fs::path& file) {
  const std::string script =
      "const fs=require('fs');const t=fs.readFileSync(process.argv[1],'utf8');"
      "let n=0;const s=process.hrtime.bigint();"
      "for(let i=0;i<" +
      std::to_string(kParsesPerRound) +
      ";i++){n=JSON.parse(t).data.modFiles.length;}"
      "const e=process.hrtime.bigint();"
      "console.log(n+' '+(Number(e-s)/1e9/" +
      std::to_string(kParsesPerRound) + "));";
  const std::string command = "node -e \"" + script + "\" " + file.string();
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::size_t count = 0;
  double seconds = -1;
  if (std::fscanf(pipe, "%zu %lf", &count, &seconds) != 2) seconds = -1;
  if (::pclose(pipe) != 0 || count != 80) {
    std::fprintf(stderr, "node failed (%zu files)\n", count);
    return -1;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = orvel::bench::rounds_argument(argc, argv, 7);
  const std::string body = make_answer();
  if (!read_once(body)) {
    std::fprintf(stderr, "generated answer does not read\n");
    return 1;
  }
  const char* override_dir = std::getenv("ORVEL_BENCH_DIR");
  const fs::path dir = override_dir ? fs::path(override_dir) : fs::temp_directory_path();
  fs::create_directories(dir);
  const fs::path file = dir / ("orvel-bench-nexus-details-" + std::to_string(::getpid()) + ".json");
  std::ofstream(file, std::ios::binary) << body;

  std::printf("mod-details answer: %zu bytes, 80 files\n", body.size());
  auto results = orvel::bench::run_paired(rounds, [&] { return ours(body); },
                                          {[&] { return node_side(file); }});
  fs::remove(file);
  if (results.empty()) return 1;
  orvel::bench::print_ratio("Nexus mod details (2 MiB) read and parsed", "node JSON.parse",
                            results[0], orvel::bench::Goal::below(1.0));
  return 0;
}
