#pragma once
// Making a launch ready: the account session (reused while valid, else refreshed and saved), the
// Java Edition check, the game files and the Java runtime, and the game's command line.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/mod.hpp"
#include "auth/token_store.hpp"
#include "base/expected.hpp"
#include "commands/launch_commands/downloads.hpp"
#include "commands/launch_commands/prepared_version.hpp"
#include "core/http/http_client.hpp"
#include "core/runtime/runtime.hpp"
#include "minecraft_launch/output_pump.hpp"

namespace orvel::minecraft_launch {

inline constexpr std::string_view kCheckingAccount =
    "Checking Minecraft account and Java Edition ownership";
inline constexpr std::string_view kCheckingJavaFormat = "Checking Java {}";
inline constexpr std::string_view kJavaNotOwned =
    "This Microsoft account does not own Minecraft Java Edition.";
inline constexpr std::string_view kDownloadClientFailed =
    "The Minecraft download client could not be created.";
inline constexpr std::string_view kInstanceFileName = "orvel-instance.json";

// What the game process is started with: the program, everything after it, the working folder.
struct LaunchCommand {
  std::filesystem::path program;
  std::vector<std::string> jvm_args;
  std::string main_class;
  std::vector<std::string> game_args;
  std::filesystem::path working_dir;
};

struct PreparedLaunch {
  LaunchCommand command;
  std::string version_id;
  SessionSecrets secrets;
  std::uint32_t java_major_version = 8;
};

// The first JVM argument of every game. HotSpot otherwise maps its counters, the game's whole
// command line among them, into "/tmp/hsperfdata_<user>/<pid>": a file that holds the access
// token while the game runs and stays behind when the game crashes.
inline constexpr std::string_view kNoSharedPerformanceData = "-XX:+PerfDisableSharedMem";

// The game-file steps, replaceable by tests.
struct LaunchPreparationServices {
  std::function<orvel::expected<launch_commands::PreparedVersion, std::string>(
      const launch_commands::GameFileContext&, const core::HttpClient&,
      std::string_view progress_id, std::string_view game_version, std::string_view loader,
      const std::optional<std::string>& pinned_loader_version)>
      prepare_game_version;
  std::function<std::optional<std::filesystem::path>(std::uint32_t major)> find_installed_java;
  std::function<orvel::expected<std::filesystem::path, std::string>(
      const launch_commands::GameFileContext&, std::string_view progress_id,
      const core::HttpClient&, std::uint32_t major)>
      provide_java_runtime;
  // The launch-time client of the game files; none when it cannot be built.
  std::function<std::optional<core::HttpClient>()> make_game_files_client;
};

LaunchPreparationServices default_launch_preparation_services();

// Connect 15 s, 120 s per request, HTTPS only, redirects by the game-download rule.
std::optional<core::HttpClient> make_launch_http_client();

struct LaunchPreparationRequest {
  const auth::SignInConfig* sign_in = nullptr;
  std::filesystem::path modpack_folder;
  std::string progress_id;
  std::string game_version;
  std::string loader;
  std::uint8_t memory_gb = 6;
  // Its reporter sends the preparation's "download-progress" reports.
  launch_commands::GameFileContext files;
};

// The stored session is reused (after a best-effort profile update) while its token stays valid
// for more than 120 more seconds; otherwise the whole token chain is refreshed and saved.
auth::AuthResult<void> ensure_launch_session(const auth::SignInConfig& config,
                                             core::Runtime& runtime);

orvel::expected<PreparedLaunch, std::string> prepare_minecraft_launch(
    const LaunchPreparationRequest& request, const LaunchPreparationServices& services);

}  // namespace orvel::minecraft_launch
