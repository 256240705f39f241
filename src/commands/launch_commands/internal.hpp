#pragma once
// Small helpers the game-file sources of this module share; not for use outside it.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/expected.hpp"

namespace orvel::launch_commands::internal {

using orvel::fail;

// A regular file (following links) is there; any error reading the entry counts as no.
inline bool is_file_at(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

inline bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

inline bool is_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace orvel::launch_commands::internal
