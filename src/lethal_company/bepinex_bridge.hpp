#pragma once
// The loader files a modded start places next to the game's executable: the doorstop proxy
// "winhttp.dll" and its two companions, copied from the profile right before the start and taken
// away again after the game has exited. A file the launcher did not place is never overwritten
// and never removed.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace orvel::lethal_company {

inline constexpr std::array<std::string_view, 3> kBridgeFileNames = {
    "winhttp.dll", "doorstop_config.ini", ".doorstop_version"};
inline constexpr std::string_view kNoBootstrap =
    "The selected profile has no BepInEx bootstrap DLL.";

struct BridgeFile {
  std::filesystem::path game_path;
  std::filesystem::path profile_path;
  bool created = false;  // this activation copied it; an identical file found there stays
  bool operator==(const BridgeFile&) const = default;
};

// SHA-256 of the whole file in 64 KiB blocks, as 64 lowercase hex digits; else the open's or
// read's "{message} (os error {code})". A FIFO or device is refused, never waited on.
orvel::expected<std::string, std::string> file_sha256_hex(const std::filesystem::path& path);

// Copies the profile's loader files into the game folder. Only a game-folder entry that does not
// exist is created (new, never through a link); any other entry must hold the same bytes.
orvel::expected<std::vector<BridgeFile>, std::string> activate_bepinex_bridge(
    const std::filesystem::path& profile, const std::filesystem::path& game_folder);

// Removes each created file that still holds the profile's bytes. Never fails.
void deactivate_bepinex_bridge(const std::vector<BridgeFile>& bridge);

}  // namespace orvel::lethal_company
