/*
 * Resolves a program name to an executable file by trying each PATH folder in turn, with
 * is_executable_file() deciding on every candidate.
 */
#include "platform/path_search.hpp"

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace orvel::platform {

bool is_executable_file(const std::filesystem::path& path) {
  // The regular-file test comes first because X_OK also succeeds on a folder that may be searched.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_in_path(std::string_view name,
                                                  std::optional<std::string_view> path_value) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path direct{std::string(name)};
    if (is_executable_file(direct)) return direct;
    return std::nullopt;
  }
  if (!path_value) {
    const char* env = std::getenv("PATH");
    if (env == nullptr) return std::nullopt;
    path_value = env;
  }
  std::string_view rest = *path_value;
  while (true) {
    auto colon = rest.find(':');
    // Without a further colon, substr takes all that is left as the last entry: "/a::/b" gives
    // "/a", an empty entry that is skipped, then "/b".
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      auto candidate = std::filesystem::path(std::string(dir)) / std::string(name);
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace orvel::platform
