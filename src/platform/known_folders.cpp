/*
 * Resolves per-user folders from environment variables, falling back to paths below the home
 * folder. home_dir is the shared base of the XDG fallbacks and the Steam candidates, which come
 * back empty when it finds nothing. Only find_steam_root looks at the disk to see whether a folder
 * exists.
 */
#include "platform/known_folders.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvel::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value has the terminator as its first character, so this test rejects it too.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_from_passwd() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the buffer was too small. Starting from 16384 bytes it doubles up to 2 MiB, and
  // the lookup gives up if even that is not enough.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    if (buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  // pw_dir points into `buffer`, so the path has to copy the text before the function returns.
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* home_relative) {
  if (auto from_env = absolute_env(variable)) return from_env;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / home_relative;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto from_env = absolute_env("HOME")) return from_env;
  return home_from_passwd();
}

std::optional<std::filesystem::path> local_app_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
  return xdg_dir("XDG_CONFIG_HOME", ".config");
}

std::vector<std::filesystem::path> steam_root_candidates() {
  auto home = home_dir();
  if (!home) return {};
  return {*home / ".steam/steam", *home / ".local/share/Steam",
          *home / ".var/app/com.valvesoftware.Steam/.local/share/Steam"};
}

std::optional<std::filesystem::path> find_steam_root() {
  for (auto& candidate : steam_root_candidates()) {
    struct stat info {};
    // A dangling link makes stat fail, and the search goes on to the next candidate.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return candidate;
  }
  return std::nullopt;
}

}  // namespace orvel::platform
