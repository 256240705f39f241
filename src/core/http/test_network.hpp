#pragma once
// Routing of real host names to loopback fakes, trusted through a test CA. Exists only in builds
// with test hooks; a release build has no way to trust another CA or to reroute a host.
#ifdef ORVEL_TEST_HOOKS
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvel::core {

struct NetworkOverrides {
  std::filesystem::path ca_file{};        // empty: the system's trust store
  std::vector<std::string> connect_to{};  // libcurl CONNECT_TO entries: "host:443:127.0.0.1:PORT"
};

// The name of the environment variable naming a JSON file
// {"caFile": path, "connectTo": ["host:443:127.0.0.1:PORT", ...]}, read once per process.
inline constexpr const char* test_network_variable = "ORVEL_TEST_NETWORK";

// Replaces the process-wide overrides (nothing: none at all); wins over the file. Requests take a
// snapshot when they start.
void set_network_overrides(std::optional<NetworkOverrides> overrides);
std::optional<NetworkOverrides> network_overrides();

}  // namespace orvel::core
#endif
