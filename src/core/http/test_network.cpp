/*
 * Holds the process-wide network overrides for builds with test hooks. Both public functions first
 * make sure that the file named by the environment variable has been read, then work on the shared
 * value under its mutex. Callers get a copy, so a later change does not affect it.
 */
#include "core/http/test_network.hpp"

#ifdef ORVEL_TEST_HOOKS
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include <nlohmann/json.hpp>

namespace orvel::core {
namespace {

struct OverrideState {
  std::once_flag file_read;
  std::mutex mutex;
  std::optional<NetworkOverrides> overrides;
};

OverrideState& state() {
  static OverrideState instance;
  return instance;
}

std::optional<NetworkOverrides> read_override_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open %s\n", test_network_variable, path);
    return std::nullopt;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    auto doc = nlohmann::json::parse(text);
    NetworkOverrides result;
    // Both keys are optional. A value of the wrong type throws, and the handler below then drops
    // the whole file, including parts already read.
    if (doc.contains("caFile")) result.ca_file = doc.at("caFile").get<std::string>();
    if (doc.contains("connectTo")) {
      for (const auto& entry : doc.at("connectTo"))
        result.connect_to.push_back(entry.get<std::string>());
    }
    return result;
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(stderr, "%s: %s is not a valid override file: %s\n", test_network_variable, path,
                 e.what());
    return std::nullopt;
  }
}

void read_file_once(OverrideState& s) {
  std::call_once(s.file_read, [&s] {
    const char* path = std::getenv(test_network_variable);
    // An unset or empty variable leaves the overrides absent.
    if (path == nullptr || *path == '\0') return;
    auto from_file = read_override_file(path);
    std::lock_guard lock(s.mutex);
    s.overrides = std::move(from_file);
  });
}

}  // namespace

void set_network_overrides(std::optional<NetworkOverrides> overrides) {
  OverrideState& s = state();
  // Reading the file first uses up the once-flag; otherwise the first later query would load it
  // over the value set here.
  read_file_once(s);
  std::lock_guard lock(s.mutex);
  s.overrides = std::move(overrides);
}

std::optional<NetworkOverrides> network_overrides() {
  OverrideState& s = state();
  read_file_once(s);
  std::lock_guard lock(s.mutex);
  return s.overrides;
}

}  // namespace orvel::core
#endif
