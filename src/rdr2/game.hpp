#pragma once
// Finding Red Dead Redemption 2 (Steam app 1174180) in the user's Steam libraries, whether the
// mod loader sits in its folder, and whether the game is running.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "rdr2/errors.hpp"

namespace orvel::rdr2 {

inline constexpr std::string_view kSteamAppId = "1174180";
inline constexpr std::size_t kAppManifestCap = 1024 * 1024;

struct Rdr2Game {
  std::filesystem::path root;  // canonical game folder
  std::string build;           // the manifest's build id when it is 0 to 20 ASCII digits, else ""
  bool loaderFound = false;    // a plain folder "lml" and a file "vfs.asi"
  friend bool operator==(const Rdr2Game&, const Rdr2Game&) = default;
};

// The first library in path order that holds a complete installation; none otherwise. A library
// that cannot be probed for any reason is passed over, and no reason is kept.
std::optional<Rdr2Game> find_rdr2_install();

// The value of the first line of a Valve key-value text that gives `key` one.
std::optional<std::string> rdr2_vdf_value(std::string_view text, std::string_view key);

// True for a plain folder, false for nothing there; a link is refused and anything else that is
// there is "occupied by a file".
Rdr2Result<bool> plain_dir_exists(const std::filesystem::path& path);

// {"root":...,"build":...,"loaderFound":...}, compact; a root that is not UTF-8 cannot be written.
Rdr2Result<std::string> rdr2_game_json(const Rdr2Game& game);

// Whether "RDR2.exe" or "PlayRDR2.exe" runs.
Rdr2Result<bool> rdr2_game_running();

}  // namespace orvel::rdr2
