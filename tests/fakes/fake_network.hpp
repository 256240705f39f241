#pragma once
// Points real host names at the fakes: the client's URLs keep their public hosts and ports (so
// allow-lists are exercised as shipped) while the connections land on loopback, trusted through
// the test CA.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/http/test_network.hpp"

namespace orvel::fakes {

#ifdef ORVEL_TEST_HOOKS
// Sets the process-wide network overrides of the HTTP client for its lifetime (the test CA and
// these CONNECT_TO entries) and puts back what was there before.
class ScopedTestNetwork {
 public:
  explicit ScopedTestNetwork(std::vector<std::string> connect_to);
  ~ScopedTestNetwork();
  ScopedTestNetwork(const ScopedTestNetwork&) = delete;
  ScopedTestNetwork& operator=(const ScopedTestNetwork&) = delete;

 private:
  std::optional<core::NetworkOverrides> previous_;
};
#endif

// Writes the file that ORVEL_TEST_NETWORK names for a child process (the launcher binary):
// {"caFile": the test CA, "connectTo": [...]}.
void write_test_network_file(const std::filesystem::path& file,
                             const std::vector<std::string>& connect_to);

}  // namespace orvel::fakes
