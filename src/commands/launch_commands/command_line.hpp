#pragma once
// The Java command line of the game: the JVM list (before the main class) and the game list
// (after it). Building it is a pure computation; starting Java is the launch's business.
//
// The lists carry the player's access token. On this system any local user can read a process's
// command line, so the caller must not put them on one as they are (the launch hands them to Java
// through an argument file) and must never log them unredacted.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/launch_commands/prepared_version.hpp"

namespace orvel::launch_commands {

// What the command line needs of the signed-in account.
struct LaunchAccount {
  std::string id;        // the player's profile id
  std::string username;  // the player's name
  std::string minecraftAccessToken;
};

struct LaunchCommandArguments {
  std::vector<std::string> jvm;
  std::vector<std::string> game;
  bool operator==(const LaunchCommandArguments&) const = default;
};

// Placeholder text ("${name}") and its value, in a fixed order.
using PlaceholderTable = std::vector<std::pair<std::string, std::string>>;

// The class-path separator of this system, both for the join and for "${classpath_separator}".
inline constexpr char kClasspathSeparator = ':';

// The entries joined with the separator; empty text when any entry holds the separator or a
// double quote, since such an entry cannot be written into a class path.
std::string join_classpath(const std::vector<std::filesystem::path>& entries);

// The 19 placeholders of the game's argument templates and their values for one launch.
PlaceholderTable launch_placeholders(const PreparedVersion& version, const LaunchAccount& account,
                                     const std::filesystem::path& game_folder,
                                     std::string_view client_id, std::string classpath_text);

// Appends each item to `target` with every placeholder of the table replaced. Replacement runs in
// one pass from left to right: an inserted value is never searched again, so a player or folder
// name that looks like a placeholder can never pull in another value (the token above all).
// Placeholder-shaped text that is not in the table stays as it is.
void substitute_launch_arguments(std::vector<std::string> items, const PlaceholderTable& table,
                                 std::vector<std::string>& target);

// The whole command line for one launch. `memory_gb` is the heap in whole gibibytes, kept within
// 2 to 24. Never fails.
LaunchCommandArguments build_launch_arguments(const PreparedVersion& version,
                                              const LaunchAccount& account,
                                              const std::filesystem::path& game_folder,
                                              std::string_view client_id, std::uint8_t memory_gb);

// A path as text: bytes that are no valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace orvel::launch_commands
