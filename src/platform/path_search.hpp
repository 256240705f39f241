#pragma once
// The `which` of the launcher: where a program name resolves in PATH.
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvel::platform {

// The first "<dir>/<name>" of PATH that is an executable regular file (links followed). Empty
// PATH entries are skipped rather than read as the current folder. A name holding "/" is checked
// as it stands. `path_value` replaces $PATH when given.
std::optional<std::filesystem::path> find_in_path(
    std::string_view name, std::optional<std::string_view> path_value = std::nullopt);

bool is_executable_file(const std::filesystem::path& path);

}  // namespace orvel::platform
