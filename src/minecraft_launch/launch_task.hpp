#pragma once
// The start command and the detached launch task: check that a launch may begin, create the
// modpack's run, answer at once, and let the task prepare, start and watch the game. Every
// failure of the task ends the run "failed" with a finished sentence; the interface follows it
// by polling the registry.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/mod.hpp"
#include "base/expected.hpp"
#include "main/command_application.hpp"
#include "main/data_roots.hpp"
#include "minecraft_launch/launch_preparation.hpp"
#include "minecraft_launch/launch_registry.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::minecraft_launch {

inline constexpr std::string_view kManifestUnsafe = "The modpack manifest is unsafe or too large.";
inline constexpr std::string_view kFolderChanged = "The modpack folder changed during startup.";
inline constexpr std::string_view kMonitoringStopped =
    "Minecraft process monitoring stopped unexpectedly.";
inline constexpr std::string_view kClosedNormally = "Minecraft closed normally";
inline constexpr std::uint64_t kMaxInstanceFileBytes = 65'536;
inline constexpr std::uint8_t kDefaultMemoryGb = 6;
// Java reads argument files from version 9 on.
inline constexpr std::uint32_t kFirstJavaWithArgumentFiles = 9;

struct LaunchContext {
  std::shared_ptr<app::CommandApplication> app;
  std::string pack_id;
  std::string run_id;
  std::shared_ptr<auth::SignInState> sign_in;
  app::DataRoots roots;
};

// Seams of the task; the defaults are the real ones.
struct LaunchTaskServices {
  LaunchRunRegistry* registry = nullptr;  // none: the process-wide registry
  LaunchPreparationServices preparation = default_launch_preparation_services();
  // Replaces the whole preparation (tests of the task itself).
  std::function<orvel::expected<PreparedLaunch, std::string>(const LaunchPreparationRequest&)>
      prepare;
  std::function<std::uint8_t()> memory_budget_gb;
  std::chrono::milliseconds pump_drain_limit = kPumpDrainLimit;

  LaunchRunRegistry& runs() const { return registry ? *registry : launch_run_registry(); }
};

// The program and arguments the game is spawned with. Java 9 and later read everything after
// the program from "@/proc/self/fd/3": the game's descriptor 3 is the read end of a pipe this
// object fills, so the access token never stands on a command line other local users can read,
// never lies in a file that a killed launcher could leave behind, and is gone from the pipe as
// soon as Java has read it. (A memory file would stay readable through the game's
// /proc/<pid>/fd/3 for as long as the game runs.) Java 8 reads no argument files and gets the
// plain command line.
class GameCommandLine {
 public:
  static orvel::expected<GameCommandLine, std::string> make(const LaunchCommand& command,
                                                            std::uint32_t java_major_version);
  GameCommandLine(GameCommandLine&& other) noexcept;
  GameCommandLine& operator=(GameCommandLine&&) = delete;
  GameCommandLine(const GameCommandLine&) = delete;
  // Stops a writer that no game is reading from any more.
  ~GameCommandLine();

  const std::vector<std::string>& args() const { return args_; }
  // For SpawnOptions::inherited_fd: the game's end of the pipe; -1 with the plain command line.
  int game_end() const { return game_end_.get(); }
  // Once the spawn is done (or failed): with our copy closed, a writer whose game went away
  // without reading sees a broken pipe instead of waiting for good.
  void close_game_end() { game_end_.reset(); }

 private:
  struct Writer;
  GameCommandLine();
  std::vector<std::string> args_;
  platform::UniqueFd game_end_;
  std::unique_ptr<Writer> writer_;
};

// One argument as a quoted entry of a Java argument file.
std::string quote_java_argument(std::string_view argument);

// The detached task. Its only outputs are registry writes, files of the operations it calls,
// and the game process.
void run_minecraft_launch(LaunchContext context, const LaunchTaskServices& services);

// The command body: the caller check, the change lock tried, the update flag, the modpack, the
// new run; then the task is started and the run's summary answered.
orvel::expected<LaunchRunSummary, std::string> start_minecraft_modpack(
    const std::shared_ptr<app::CommandApplication>& app, const app::Window& window,
    std::shared_ptr<auth::SignInState> sign_in, std::string_view id,
    std::shared_ptr<const LaunchTaskServices> services);

// start_minecraft_modpack (asynchronous); the sign-in state comes from the application's state.
orvel::expected<void, std::string> register_start_command(
    app::CommandTable& table,
    std::shared_ptr<const LaunchTaskServices> services = std::make_shared<LaunchTaskServices>());

}  // namespace orvel::minecraft_launch
