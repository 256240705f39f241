/*
 * Looks through the Steam libraries in order and returns the first whose manifest, folders and
 * executables all pass, writes that result as JSON, and tells whether the game runs. The probe
 * takes the install folder's name and the build id from the app manifest through rdr2_vdf_value.
 * Inside a library, a link, a failed read or a missing required entry ends that probe with no
 * result, so a caller of find_rdr2_install learns only found or not found.
 */
#include "rdr2/game.hpp"

#include <system_error>
#include <vector>

#include "core/json/json_writer.hpp"
#include "core/text/utf8.hpp"
#include "platform/process_list.hpp"
#include "platform/steam_libraries.hpp"
#include "rdr2/workspace.hpp"

namespace orvel::rdr2 {
namespace {

namespace fs = std::filesystem;

// An empty value passes, as there is no character to refuse, and 21 digits fail on length alone.
bool is_build_id(std::string_view value) {
  if (value.size() > 20) return false;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Present and no folder (a link is an error through plain_metadata).
bool is_present_file(const fs::path& path) {
  auto meta = plain_metadata(path);
  return meta && meta->present && !meta->directory;
}

bool is_plain_folder(const fs::path& path) {
  auto exists = plain_dir_exists(path);
  return exists && *exists;
}

std::optional<Rdr2Game> probe_library(const fs::path& library) {
  // The library itself is resolved through links on purpose; everything below it is not.
  std::error_code error;
  fs::path canonical = fs::canonical(library, error);
  if (error) return std::nullopt;
  fs::path steamapps = canonical / "steamapps";
  if (!is_plain_folder(steamapps)) return std::nullopt;
  auto manifest = read_capped_text(steamapps / "appmanifest_1174180.acf", kAppManifestCap);
  if (!manifest) return std::nullopt;
  // A manifest without "appid" gives an empty optional, which differs from the id and so is
  // refused here too.
  if (rdr2_vdf_value(*manifest, "appid") != kSteamAppId) return std::nullopt;
  auto install_dir = rdr2_vdf_value(*manifest, "installdir");
  // The name comes from the manifest and becomes part of a path, so it is checked before it is
  // joined to "common".
  if (!install_dir || !is_safe_file_name(*install_dir)) return std::nullopt;
  fs::path common = steamapps / "common";
  if (!is_plain_folder(common)) return std::nullopt;
  fs::path game = common / *install_dir;
  if (!is_plain_folder(game)) return std::nullopt;
  if (!is_present_file(game / "RDR2.exe") || !is_present_file(game / "PlayRDR2.exe")) {
    return std::nullopt;
  }
  auto loader_folder = plain_dir_exists(game / "lml");
  // A missing "lml" only means no loader, but a link or a file of that name rejects the whole
  // library.
  if (!loader_folder) return std::nullopt;
  bool loader = false;
  if (*loader_folder) {
    auto asi = plain_metadata(game / "vfs.asi");
    if (!asi) return std::nullopt;
    loader = asi->present && !asi->directory;
  }
  auto build = rdr2_vdf_value(*manifest, "buildid");
  return Rdr2Game{std::move(game), build && is_build_id(*build) ? *build : std::string(), loader};
}

}  // namespace

std::optional<std::string> rdr2_vdf_value(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  // The bound includes the size, so a text ending in a newline gives one last empty line: for
  // "a\n" the position goes 0, 2, then 3, which ends the loop.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto value = platform::vdf_line_value(line, key)) return value;
    at = end + 1;
  }
  return std::nullopt;
}

Rdr2Result<bool> plain_dir_exists(const fs::path& path) {
  auto meta = plain_metadata(path);
  if (!meta) return orvel::make_unexpected(meta.error());
  if (!meta->present) return false;
  if (meta->directory) return true;
  return fail(kFolderOccupied);
}

std::optional<Rdr2Game> find_rdr2_install() {
  for (const auto& library : platform::steam_library_folders()) {
    if (auto game = probe_library(library)) return game;
  }
  return std::nullopt;
}

Rdr2Result<std::string> rdr2_game_json(const Rdr2Game& game) {
  if (!core::is_valid_utf8(game.root.native())) return fail(kPathNotUnicode);
  std::string out = "{\"root\":";
  core::append_json_string(out, game.root.native());
  out += ",\"build\":";
  core::append_json_string(out, game.build);
  out += game.loaderFound ? ",\"loaderFound\":true}" : ",\"loaderFound\":false}";
  return out;
}

Rdr2Result<bool> rdr2_game_running() {
  static const std::vector<std::string> kNames{"RDR2.exe", "PlayRDR2.exe"};
  auto running = platform::any_process_running(kNames);
  if (!running) return fail(kRunningCheckFailed);
  return *running;
}

}  // namespace orvel::rdr2
