// The loopback Thunderstore as a process of its own for bench/shell/lc_catalog_page.py: a Lethal
// Company listing of 2,400 packages (the BepInEx pack and 2,399 generated mods, one page under
// /live/), on the service's real hosts through the network file named by the first argument.
// No archive is served, so an install from it fails at its first download. Prints "ready" once
// it listens and runs until its standard input closes. Built only with the tests; never shipped.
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
  orvel::fakes::write_test_network_file(argv[1], fake.connect_entries());
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
