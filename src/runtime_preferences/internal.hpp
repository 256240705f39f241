#pragma once
// Small helpers the sources of this module share; not for use outside it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/expected.hpp"

namespace orvel::runtime_preferences::internal {

using orvel::fail;

// The path with every link resolved; nothing when any part of it is missing or unreadable.
inline std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

}  // namespace orvel::runtime_preferences::internal
