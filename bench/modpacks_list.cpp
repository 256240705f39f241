// Listing and sorting 2 x 2,048 modpacks, and the details of one modpack with 2,048 mods and a
// 4 MiB content manifest; each against a plain peer over the same files (reading every instance
// file, or the manifest, with nlohmann's parser and a bare directory walk). Prints the
// orvel/peer ratios (below 1 means we are faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "modpacks/content_listing.hpp"
#include "modpacks/store.hpp"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Data {
  fs::path base;
  orvel::app::DataRoots roots;
  fs::path big_pack;
};

const Data& data() {
  static const Data made = [] {
    Data d;
    char pattern[] = "/tmp/orvel-bench-modpacks-XXXXXX";
    d.base = ::mkdtemp(pattern);
    d.roots = orvel::app::data_roots_under(d.base);
    for (const fs::path* root : {&d.roots.local, &d.roots.existing}) {
      for (int i = 0; i < 2048; ++i) {
        const std::string n = std::to_string((i * 7919) % 2048);
        write(*root / "instances" / ("pack-" + std::to_string(i)) / "orvel-instance.json",
              "{\n  \"name\": \"Pack " + n +
                  "\",\n  \"version\": \"1.20.1\",\n  \"gameVersion\": "
                  "\"1.20.1\",\n  \"loader\": \"Fabric\"\n}");
      }
    }
    d.big_pack = d.roots.local / "instances" / "pack-0";
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < 2048; ++i) {
      const std::string file = "mod-" + std::to_string(i) + ".jar";
      write(d.big_pack / "mods" / file, "PK\x03\x04");
      items.push_back({{"section", "mods"},
                       {"fileName", file},
                       {"name", "Mod " + std::to_string(i)},
                       {"source", "Modrinth"},
                       {"version", "1.0." + std::to_string(i)},
                       {"projectId", "AANobbMI"},
                       {"releaseId", "tFw0iWAk"},
                       {"iconUrl", "https://cdn.modrinth.com/data/AANobbMI/icon.png"},
                       {"hidden", false},
                       {"notes", std::string(1700, 'n')}});
    }
    std::string manifest = nlohmann::json{{"items", items}, {"version", 1}}.dump(2);
    manifest.resize(4'194'304 - 1, ' ');
    manifest += "\n";
    write(d.big_pack / ".orvel-content.json", manifest);
    std::atexit([] { fs::remove_all(data().base); });
    return d;
  }();
  return made;
}

void BM_ListModpacks(benchmark::State& state) {
  for (auto _ : state) {
    auto list = orvel::modpacks::list_modpacks(data().roots);
    if (!list || list->size() != 4096) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(list);
  }
}

void BM_ListPeer(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t count = 0;
    for (const fs::path* root : {&data().roots.local, &data().roots.existing}) {
      for (const auto& entry : fs::directory_iterator(*root / "instances")) {
        auto value = nlohmann::json::parse(slurp(entry.path() / "orvel-instance.json"));
        count += value.contains("name");
      }
    }
    benchmark::DoNotOptimize(count);
  }
}

void BM_Details(benchmark::State& state) {
  for (auto _ : state) {
    auto details = orvel::modpacks::modpack_details(data().roots, "local:pack-0");
    if (!details || details->content.size() != 2048) state.SkipWithError("details failed");
    benchmark::DoNotOptimize(details);
  }
}

void BM_DetailsPeer(benchmark::State& state) {
  for (auto _ : state) {
    auto manifest = nlohmann::json::parse(slurp(data().big_pack / ".orvel-content.json"));
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(data().big_pack / "mods")) {
      count += entry.is_regular_file();
    }
    benchmark::DoNotOptimize(manifest);
    benchmark::DoNotOptimize(count);
  }
}

BENCHMARK(BM_ListModpacks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Details)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetailsPeer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
