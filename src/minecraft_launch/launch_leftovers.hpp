#pragma once
// Earlier builds gave the game its arguments, the access token among them, in a file
// "game.args" inside a private folder "orvel-launch-XXXXXX" (made by mkdtemp under
// XDG_RUNTIME_DIR, else the temporary folder), and removed the folder only when the game ended:
// a killed launcher left the token there for good. Start-up removes such folders.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <vector>

namespace orvel::minecraft_launch {

// A folder changed this recently may belong to an earlier build's launch that is starting right
// now, whose Java has not read its file yet; the next start removes it.
inline constexpr std::chrono::seconds kLeftoverQuietTime{60};

// XDG_RUNTIME_DIR (when it is a folder) and the temporary folder, each once.
std::vector<std::filesystem::path> launch_leftover_places();

// Removes, directly under each of `places`, every folder that is one of those leftovers: the
// name "orvel-launch-" and six letters or digits, a real folder (no link) of this user with mode
// 0700, holding nothing but a regular "game.args", unchanged for kLeftoverQuietTime before `now`.
// Anything else is left alone. Returns how many were removed.
std::size_t remove_launch_leftovers(const std::vector<std::filesystem::path>& places,
                                    std::chrono::system_clock::time_point now);

// Both of the above, for start-up.
std::size_t remove_launch_leftovers();

}  // namespace orvel::minecraft_launch
