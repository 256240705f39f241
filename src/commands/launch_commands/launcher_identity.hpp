#pragma once
// How the launcher names itself to the game services and on the game's command line. The version
// is the project's own (one constant for the user agents and the command line).
#include <string_view>

namespace orvel::launch_commands {

inline constexpr std::string_view kLauncherName = "OrvelLauncher";
inline constexpr std::string_view kLauncherVersion = ORVEL_VERSION;

}  // namespace orvel::launch_commands
