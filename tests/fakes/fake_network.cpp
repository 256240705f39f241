/*
 * Replaces the HTTP client's process-wide overrides with the test CA and the given connection
 * entries, then restores them, or saves the same two settings as JSON for another process.
 */
#include "fakes/fake_network.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "fakes/test_pki.hpp"

namespace orvel::fakes {

#ifdef ORVEL_TEST_HOOKS
// The initializer list captures the old overrides before the body replaces them, so overlapping
// instances must end in reverse order of creation.
ScopedTestNetwork::ScopedTestNetwork(std::vector<std::string> connect_to)
    : previous_(core::network_overrides()) {
  core::NetworkOverrides overrides;
  overrides.ca_file = test_ca_file();
  overrides.connect_to = std::move(connect_to);
  core::set_network_overrides(std::move(overrides));
}

ScopedTestNetwork::~ScopedTestNetwork() {
  core::set_network_overrides(std::move(previous_));
}
#endif

void write_test_network_file(const std::filesystem::path& file,
                             const std::vector<std::string>& connect_to) {
  nlohmann::json doc;
  doc["caFile"] = test_ca_file().string();
  doc["connectTo"] = connect_to;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << doc.dump(2);
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    std::abort();
  }
}

}  // namespace orvel::fakes
