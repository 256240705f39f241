#pragma once
// A game version made ready for one launch: its effective metadata (the game version's own, or
// merged with a loader's) and where its files lie. Version preparation fills it; the command
// line and the launch read it. The record owns everything in it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/launch_commands/version_metadata.hpp"

namespace orvel::launch_commands {

struct PreparedVersion {
  VersionMetadata metadata;
  // The effective metadata's id, or the requested game version when that is empty.
  std::string version_id;
  // Every applicable library's main artifact in library order, then (usually) the client jar.
  std::vector<std::filesystem::path> classpath;
  std::filesystem::path libraries_folder;
  std::filesystem::path natives_folder;  // one per game version
  std::filesystem::path assets_folder;
  std::string asset_index_name;
  // The client logging argument with "${path}" already filled; none without a logging client.
  std::optional<std::string> logging_argument;
  std::uint32_t java_major_version = 8;
};

}  // namespace orvel::launch_commands
