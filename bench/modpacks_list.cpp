// Listing and sorting 2 x 2,048 modpacks, and the details of one modpack with 2,048 mods and a
// 4 MiB content manifest; each against a plain peer over the same files (reading every instance
// file, or the manifest, with nlohmann's parser and a bare directory walk). The files are made
// before anything is timed and removed at the end; each pair runs alternately for many rounds
// (--rounds=N) and prints min/median/max of orvel/peer (below 1 means we are faster).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "bench_files.hpp"
#include "modpacks/content_listing.hpp"
#include "modpacks/store.hpp"
#include "paired.hpp"
namespace {

namespace fs = std::filesystem;

using orvel::bench::read_whole;
using orvel::bench::write_whole;

struct Data {
  fs::path base;
  orvel::app::DataRoots roots;
  fs::path big_pack;
};

Data make_data() {
  Data d;
  d.base = orvel::bench::fresh_scratch_folder("orvel-bench-modpacks");
  d.roots = orvel::app::data_roots_under(d.base);
  for (const fs::path* root : {&d.roots.local, &d.roots.existing}) {
    for (int i = 0; i < 2048; ++i) {
      const std::string n = std::to_string((i * 7919) % 2048);
      write_whole(*root / "instances" / ("pack-" + std::to_string(i)) / "orvel-instance.json",
                  "{\n  \"name\": \"Pack " + n +
                      "\",\n  \"version\": \"1.20.1\",\n  \"gameVersion\": "
                      "\"1.20.1\",\n  \"loader\": \"Fabric\"\n}");
    }
  }
  d.big_pack = d.roots.local / "instances" / "pack-0";
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 2048; ++i) {
    const std::string file = "mod-" + std::to_string(i) + ".jar";
    write_whole(d.big_pack / "mods" / file, "PK\x03\x04");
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
  write_whole(d.big_pack / ".orvel-content.json", manifest);
  return d;
}

bool failed = false;

double list_ours(const Data& d) {
  return orvel::bench::seconds_of([&] {
    auto list = orvel::modpacks::list_modpacks(d.roots);
    if (!list || list->size() != 4096) failed = true;
  });
}

double list_peer(const Data& d) {
  return orvel::bench::seconds_of([&] {
    std::size_t count = 0;
    for (const fs::path* root : {&d.roots.local, &d.roots.existing}) {
      for (const auto& entry : fs::directory_iterator(*root / "instances")) {
        auto value = nlohmann::json::parse(read_whole(entry.path() / "orvel-instance.json"));
        count += value.contains("name");
      }
    }
    if (count != 4096) failed = true;
  });
}

double details_ours(const Data& d) {
  return orvel::bench::seconds_of([&] {
    auto details = orvel::modpacks::modpack_details(d.roots, "local:pack-0");
    if (!details || details->content.size() != 2048) failed = true;
  });
}

double details_peer(const Data& d) {
  return orvel::bench::seconds_of([&] {
    auto manifest = nlohmann::json::parse(read_whole(d.big_pack / ".orvel-content.json"));
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(d.big_pack / "mods")) {
      count += entry.is_regular_file();
    }
    if (count != 2048 || manifest["items"].size() != 2048) failed = true;
  });
}

// A failed side counts as a failed run, not as a time.
double checked(double seconds) {
  return failed ? -1 : seconds;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvel::bench;
  const int rounds = rounds_argument(argc, argv, 40);
  const Data d = make_data();
  int status = 0;
  auto pair = [&](const char* work, const char* peer, Timed ours, Timed theirs, Goal goal) {
    if (!run_and_print(rounds, work, peer, ours, theirs, goal)) status = 1;
  };
  pair(
      "listing and sorting 2 x 2,048 modpacks", "bare reader",
      [&] { return checked(list_ours(d)); }, [&] { return checked(list_peer(d)); },
      Goal::below(1.3));
  pair(
      "details of a modpack with 2,048 mods", "bare reader",
      [&] { return checked(details_ours(d)); }, [&] { return checked(details_peer(d)); },
      Goal::none());
  std::error_code ignored;
  fs::remove_all(d.base, ignored);
  return status;
}
