// The loopback Thunderstore as a process of its own for bench/shell/lc_catalog_page.py: a Lethal
// Company listing of 2,400 packages (the BepInEx pack and 2,399 generated mods, one page under
// /live/), on the service's real hosts through the network file named by the first argument.
// Only the first mods' archives are served, slowly, and are no archives: an install of one of
// those stays under way for seconds, then fails. Prints "ready" once
// it listens and runs until its standard input closes. Built only with the tests; never shipped.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "fakes/fake_network.hpp"
#include "fakes/thunderstore_fake.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s NETWORK_FILE\n", argv[0]);
    return 2;
  }
  using orvel::fakes::ThunderstoreFake;
  constexpr std::size_t kMods = 2'399;  // with the BepInEx pack: 50 catalog pages of 48
  ThunderstoreFake fake;
  fake.serve_index({ThunderstoreFake::page_url("bench-listing.json")});
  fake.serve_page("bench-listing.json",
                  orvel::fakes::FakeReply::json(orvel::fakes::generated_listing_page(0, kMods, 3, 160)));
  // The archives of the pack and of the first mods hold their reply back, so an install of one
  // of those stays under way for a while before it fails on the archive.
  auto held = [] {
    auto reply = orvel::fakes::FakeReply::ok("not an archive", "application/zip");
    reply.delay_before_head = std::chrono::milliseconds(12'000);
    return reply;
  };
  fake.serve_package("BepInEx", "BepInExPack", "5.4.2100", held());
  for (int i = 0; i < 12; ++i) {
    const std::string name = "GeneratedMod_" + std::to_string(i);
    for (const char* version : {"1.0.0", "1.1.0", "1.2.0"})
      fake.serve_package("Author" + std::to_string(i), name, version, held());
  }
  orvel::fakes::write_test_network_file(argv[1], fake.connect_entries());
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
