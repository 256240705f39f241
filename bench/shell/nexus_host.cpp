// The Nexus fake as a process of its own for bench/shell/rdr2_page.py: 630 mods over 21 search
// pages of 30 (then no next offset), each with a picture on the static host, on Nexus Mods' real
// hosts through the network file named by the first argument. Prints "ready" once it listens and
// runs until its standard input closes. Built only with the tests; never shipped.
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_network.hpp"
#include "fakes/nexus_fake.hpp"

namespace {
constexpr std::size_t kMods = 630;
constexpr std::size_t kPage = 30;
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s NETWORK_FILE\n", argv[0]);
    return 2;
  }
  orvel::fakes::NexusFake nexus;
  nexus.server().route(
      orvel::fakes::kNexusGraphqlPath, [](const orvel::fakes::RecordedRequest& request) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        std::size_t offset = 0;
        if (body.is_object() && body.contains("variables") && body["variables"].is_object() &&
            body["variables"].contains("offset") &&
            body["variables"]["offset"].is_number_unsigned())
          offset = body["variables"]["offset"].get<std::size_t>();
        nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
        for (std::size_t i = offset; i < kMods && i < offset + kPage; ++i) {
          auto mod = orvel::fakes::nexus_mod_node(static_cast<std::uint32_t>(i + 1),
                                                  "Bench texture mod " + std::to_string(i));
          mod["author"] = "bench";
          mod["summary"] =
              "A texture mod of the benchmark's catalogue, number " + std::to_string(i) + ".";
          mod["downloads"] = 1'000 + i * 7'919;
          nodes.push_back(std::move(mod));
        }
        nlohmann::ordered_json answer = nlohmann::ordered_json::object();
        answer["data"] = {{"mods", {{"nodes", nodes}, {"totalCount", kMods}}}};
        return orvel::fakes::FakeReply::json(answer.dump());
      });
  orvel::fakes::write_test_network_file(argv[1], nexus.connect_entries());
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
