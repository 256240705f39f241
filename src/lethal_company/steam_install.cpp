/*
 * Finds a game in the machine's Steam libraries and can write the answer as JSON. For each
 * library, detect_steam_install builds the manifest path from the row's app id, reads that text
 * under a byte cap and takes the folder name from it through vdf_value, with the row's own folder
 * as the fallback. The library answers once the executable is found there as a regular file. A
 * manifest that exists but cannot be read gives empty text, which costs the named folder and the
 * build id but does not end the search.
 */
#include "lethal_company/steam_install.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/json/json_writer.hpp"
#include "core/text/utf8.hpp"
#include "platform/steam_libraries.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::lethal_company {
namespace {

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view line) {
  while (!line.empty() && is_white(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_white(line.back())) line.remove_suffix(1);
  return line;
}

// A regular file of at most the cap, opened without waiting on a FIFO's writer; the empty text
// for anything else, as for a manifest that is not UTF-8.
std::string read_manifest_text(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  platform::UniqueFd file(fd);
  struct stat info {};
  // Asks the open descriptor, not the path, so the type and size checked belong to the same file
  // that is read below.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > kAppManifestByteCap) {
    return {};
  }
  // One byte more than the cap, so a file that grows after fstat still shows up: 2,097,152 bytes
  // read is accepted, 2,097,153 is refused after the loop.
  std::string text(kAppManifestByteCap + 1, '\0');
  std::size_t have = 0;
  // A read may return fewer bytes than asked for, so it repeats until the end of the file or a
  // full buffer.
  while (have < text.size()) {
    const ssize_t got = ::read(fd, text.data() + have, text.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have > kAppManifestByteCap) return {};
  text.resize(have);
  if (!core::is_valid_utf8(text)) return {};
  return text;
}

// stat follows symbolic links, so a link to a regular file counts, while a folder or a dangling
// link does not.
bool is_regular_file_followed(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string path_text(const std::filesystem::path& path) {
  return core::utf8_lossy(path.native());
}

}  // namespace

// Appends one object to whatever `out` already holds. The last three fields use the optional
// writer because they can be absent.
void write_game_install_json(std::string& out, const GameInstall& install) {
  out += "{\"installed\":";
  out += install.installed ? "true" : "false";
  out += ",\"appId\":";
  core::append_json_string(out, install.app_id);
  out += ",\"installDir\":";
  core::append_optional_json_string(out, install.install_dir);
  out += ",\"executablePath\":";
  core::append_optional_json_string(out, install.executable_path);
  out += ",\"buildId\":";
  core::append_optional_json_string(out, install.build_id);
  out += '}';
}

std::optional<std::string> vdf_value(std::string_view text, std::string_view key) {
  std::size_t start = 0;
  // `start` may equal the size: a text ending in a newline gets one last empty line, and the check
  // on `end` then stops the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    // Parts between quotes: [before, key, between, value, ...].
    std::string_view parts[4];
    // A line `"buildid" "123"` splits into an empty part, buildid, a space and 123, so count is 4.
    // A line with one quoted word, such as a section name, gives 3 and is passed over. Backslash
    // escapes are not undone, so a quote after a backslash still ends the part.
    std::size_t count = 0;
    std::size_t from = 0;
    while (count < 4) {
      const std::size_t quote = line.find('"', from);
      if (quote == std::string_view::npos) {
        parts[count++] = line.substr(from);
        break;
      }
      parts[count++] = line.substr(from, quote - from);
      from = quote + 1;
    }
    // Four parts need at least three quotes; the fourth then runs to the next quote or the end.
    if (count == 4 && parts[1] == key) {
      return std::string(parts[3]);
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

// The name is joined below "common", so separators of either style, colons and control characters
// are refused, as are the two dot names. "a/../b" fails at its first slash, while "Lethal Company"
// passes.
bool is_usable_install_folder(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char32_t c : core::decode_utf8_lossy(name)) {
    if (c == '/' || c == ':' || c == '\\' || c < 0x20 || (c >= 0x7f && c <= 0x9f)) return false;
  }
  return true;
}

GameInstall detect_steam_install(const BepInExGame& row,
                                 const std::vector<std::filesystem::path>& libraries) {
  GameInstall answer;
  answer.app_id = std::string(row.steam_app_id);
  for (const auto& library : libraries) {
    const std::filesystem::path manifest =
        library / "steamapps" / fmt::format("appmanifest_{}.acf", row.steam_app_id);
    struct stat info {};
    // A library without the manifest is skipped even if the game's folder is there.
    if (::stat(manifest.c_str(), &info) != 0) continue;
    const std::string text = read_manifest_text(manifest);
    std::string folder(row.install_folder);
    // An empty text, a missing key and a refused name all keep the row's folder.
    if (auto named = vdf_value(text, "installdir"); named && is_usable_install_folder(*named)) {
      folder = std::move(*named);
    }
    const std::filesystem::path game_dir = library / "steamapps" / "common" / folder;
    const std::filesystem::path executable = game_dir / std::string(row.executable);
    // A manifest can exist without the game's files, so the search moves on to the next library.
    if (!is_regular_file_followed(executable)) continue;
    answer.installed = true;
    answer.install_dir = path_text(game_dir);
    answer.install_path = game_dir;
    answer.executable_path = path_text(executable);
    answer.build_id = vdf_value(text, "buildid");
    return answer;
  }
  // Not found: `installed` stays false and just the app id is filled in.
  return answer;
}

GameInstall detect_steam_install(const BepInExGame& row) {
  return detect_steam_install(row, platform::steam_library_folders());
}

std::optional<std::filesystem::path> steam_install_dir(const BepInExGame& row) {
  auto install = detect_steam_install(row);
  if (!install.installed || !install.install_dir) return std::nullopt;
  // Returns the native path rather than the text form, which may no longer name the same folder
  // after lossy conversion.
  return install.install_path;
}

}  // namespace orvel::lethal_company
