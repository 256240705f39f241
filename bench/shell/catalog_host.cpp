// The catalog fake as a process of its own for bench/shell/mod_catalog_page.py: 480 mods over 20
// search pages of 24 (then no next offset), each with a picture on the CDN, on the catalog's real
// hosts through the network file named by the first argument. Prints "ready" once it listens and
// runs until its standard input closes. Built only with the tests; never shipped.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "fakes/catalog_fake.hpp"
#include "fakes/fake_network.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s NETWORK_FILE\n", argv[0]);
    return 2;
  }
  using orvel::fakes::FakeCatalog;
  using orvel::fakes::FakeCatalogProject;
  constexpr std::size_t kMods = 480;
  constexpr std::size_t kPage = 24;
  std::vector<FakeCatalogProject> mods;
  for (std::size_t i = 0; i < kMods; ++i) {
    char id[9];
    std::snprintf(id, sizeof id, "Mod%05zu", i);
    FakeCatalogProject project;
    project.id = id;
    project.title = "Bench mod " + std::to_string(i);
    project.description = "A mod of the benchmark's catalog, number " + std::to_string(i) + ".";
    project.author = "bench";
    project.downloads = 1'000 + i * 7'919;
    project.game_versions = {"1.20.1"};
    mods.push_back(project);
  }
  FakeCatalog catalog;
  catalog.server().route(FakeCatalog::kSearchPath, [mods](const orvel::fakes::RecordedRequest& request) {
    std::size_t offset = 0;
    if (const auto at = request.target.find("offset="); at != std::string::npos)
      offset = std::stoul(request.target.substr(at + 7));
    std::vector<FakeCatalogProject> slice;
    for (std::size_t i = offset; i < mods.size() && i < offset + kPage; ++i) slice.push_back(mods[i]);
    return orvel::fakes::FakeReply::json(FakeCatalog::search_json(slice, mods.size()));
  });
  orvel::fakes::write_test_network_file(argv[1], catalog.connect_entries());
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
