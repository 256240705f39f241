/*
 * Starts a BepInEx game, directly or through Proton, and follows it until it exits.
 * start_bepinex_game claims the running flag, finds the Steam install, prepares and bridges the
 * profile for a modded run, and spawns the program. It then moves the child, the bridge and the
 * claim into a BepInExGameWatch, which hand_to_watcher passes to watch_bepinex_game on another
 * thread. Until that hand-over a failure has to be cleaned up by the starting function; afterwards
 * the watcher owns everything. The Proton setting is shared between threads and kept behind a
 * mutex.
 */
#include "commands/lethal_company_commands/game_start.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/runtime/runtime.hpp"
#include "core/versions/versions.hpp"
#include "lethal_company/library.hpp"
#include "lethal_company/profile_build.hpp"
#include "lethal_company/profile_layout.hpp"
#include "lethal_company/steam_install.hpp"
#include "main/command_application.hpp"
#include "platform/steam_libraries.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::lethal_company_commands {
namespace {

namespace fs = std::filesystem;
using namespace orvel::lethal_company;

std::mutex& proton_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Holds the configured program, or none when the search should decide. Touch it only with
// proton_mutex held, as set_proton_program and find_proton do.
std::optional<fs::path>& proton_slot() {
  static std::optional<fs::path> program;
  return program;
}

// stat follows symbolic links, so a link to a regular file counts, while a dangling link or an
// unreadable path gives false.
bool is_regular_followed(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void emit_status(const std::shared_ptr<app::CommandApplication>& app, const BepInExGame& row,
                 std::string_view status, std::string_view detail,
                 std::optional<std::int32_t> exit_code) {
  // A start without an application still works; it just reports nothing.
  if (!app) return;
  app->events().emit("launch-status",
                     write_launch_status(row.instance_key, status, detail, exit_code));
}

// The eight doorstop arguments, with the profile's paths as the started program will read them.
std::vector<std::string> doorstop_arguments(const fs::path& profile, std::string_view id,
                                            bool windows) {
  const auto named = [windows](const fs::path& path) {
    return windows ? wine_path(path) : path.string();
  };
  // Options and values are separate arguments, so a path with spaces needs no quoting. For profile
  // /p/x the target is Z:\p\x\BepInEx\core\BepInEx.Preloader.dll for a Windows program, and the
  // same path with "/" otherwise.
  return {"--doorstop-enable",
          "true",
          "--doorstop-target",
          named(profile / "BepInEx" / "core" / "BepInEx.Preloader.dll"),
          "--doorstop-dll-search-override",
          named(profile / "BepInEx" / "core"),
          "--r2profile",
          std::string(id)};
}

// Runs the watch on a thread of its own; where none can be made, on the runtime's blocking pool,
// so the child, the bridge and the claim always keep an owner.
void hand_to_watcher(BepInExGameWatch watch) {
  // Shared ownership keeps the watch alive if the thread constructor throws: the lambda is then
  // destroyed, but this function still holds the watch and can hand it to the pool.
  auto shared = std::make_shared<std::optional<BepInExGameWatch>>(std::move(watch));
  try {
    // Without detach, destroying the still joinable thread object would terminate the process.
    std::thread([shared] { watch_bepinex_game(std::move(**shared)); }).detach();
  } catch (const std::system_error&) {
    if (*shared) {
      (void)core::runtime().spawn_blocking([shared] {
        if (*shared) watch_bepinex_game(std::move(**shared));
      });
    }
  }
}

}  // namespace

// Passing none clears the setting, so find_proton goes back to searching.
void set_proton_program(std::optional<fs::path> program) {
  std::lock_guard lock(proton_mutex());
  proton_slot() = std::move(program);
}

std::optional<fs::path> find_proton() {
  {
    // A configured program is returned as it is, without a check that it exists. The lock ends
    // with this block, so the directory search below runs without it.
    std::lock_guard lock(proton_mutex());
    if (proton_slot()) return proton_slot();
  }
  std::optional<fs::path> best;
  std::string best_version;
  for (const fs::path& library : platform::steam_library_folders()) {
    std::error_code error;
    // With the error code, a library whose folder is missing or cannot be opened gives an empty
    // range instead of throwing, and the search goes on with the next one.
    for (const auto& entry : fs::directory_iterator(library / "steamapps" / "common", error)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("Proton")) continue;
      const fs::path program = entry.path() / "proton";
      if (!is_regular_followed(program)) continue;
      // Cuts off the six letters of "Proton", so "Proton 9.0" is compared as " 9.0" and a folder
      // named just "Proton" as an empty string.
      const std::string version = name.substr(6);
      // The strict comparison keeps the program found first when two versions compare equal.
      if (!best || core::compare_loader_versions(best_version, version) < 0) {
        best = program;
        best_version = version;
      }
    }
  }
  return best;
}

std::string wine_path(const fs::path& path) {
  std::string out = "Z:";
  // Expects an absolute path: /a/b becomes Z:\a\b, but a/b would become Z:a\b, which has no root.
  for (char c : path.string()) out += c == '/' ? '\\' : c;
  return out;
}

bool is_windows_program(const fs::path& path) {
  // O_NONBLOCK keeps the open from hanging if the path is a FIFO. A file that cannot be opened or
  // is shorter than two bytes counts as not Windows and is started directly.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  char head[2] = {};
  return ::read(fd.get(), head, 2) == 2 && head[0] == 'M' && head[1] == 'Z';
}

orvel::expected<PlayResult, std::string> start_bepinex_game(
    const std::shared_ptr<app::CommandApplication>& app, std::vector<std::string> direct_ids,
    const std::optional<std::string>& profile_id, Game game) {
  const BepInExGame& row = game_row(game);
  // Claimed before any other work, so that two starts of the same game cannot both prepare and
  // bridge it. Each early return below gives the claim up as the local is destroyed.
  auto claim = RunningFlagClaim::claim(game);
  if (!claim) return orvel::fail(fmt::format("{} is already running or starting.", row.title));

  const GameInstall install = detect_steam_install(row);
  if (!install.executable_path) {
    return orvel::fail(fmt::format(
        "{} was not found. Install it through Steam, then refresh detection.", row.title));
  }
  const fs::path executable = install.install_path / std::string(row.executable);
  const fs::path game_folder = executable.parent_path();
  if (game_folder.empty()) {
    return orvel::fail(fmt::format("The {} installation path is invalid.", row.title));
  }
  // A profile with no mods selected is a plain start: nothing is prepared or bridged. This has to
  // be settled before direct_ids is moved away below.
  const bool modded = profile_id && !direct_ids.empty();
  const bool windows = is_windows_program(executable);

  PlayResult result;
  result.version_id = install.build_id.value_or("Steam");
  result.modded = modded;
  platform::SpawnOptions options;
  std::optional<std::vector<BridgeFile>> bridge;
  if (modded) {
    emit_status(app, row, "preparing", "Preparing the selected modpack.", std::nullopt);
    auto summary = prepare_profile(std::move(direct_ids), game, *profile_id);
    if (!summary) return orvel::make_unexpected(std::move(summary).error());
    result.installed_packages = summary->installed_packages;
    auto profile = profile_dir(row, *profile_id);
    if (!profile) return orvel::make_unexpected(std::move(profile).error());
    auto activated = activate_bepinex_bridge(*profile, game_folder);
    if (!activated) return orvel::make_unexpected(std::move(activated).error());
    bridge = std::move(*activated);
    options.args = doorstop_arguments(*profile, *profile_id, windows);
  }
  // From here on a failure must take the bridge out of the game folder again. It uses bridge by
  // reference, so it may only be called before bridge is moved to the watcher.
  const auto undo_and_fail = [&](const std::string& cause) {
    if (bridge) deactivate_bepinex_bridge(*bridge);
    return orvel::fail(fmt::format("{} could not start: {}", row.title, cause));
  };

  options.program = executable;
  if (windows) {
    auto proton = find_proton();
    if (!proton) {
      if (bridge) deactivate_bepinex_bridge(*bridge);
      return orvel::fail(fmt::format(
          "{} could not start: no Steam compatibility tool (Proton) was found.", row.title));
    }
    // Goes in front of the doorstop arguments, giving: proton waitforexitandrun <executable>
    // --doorstop-enable true and so on. The executable keeps its host path, while the doorstop
    // paths are already in Wine form.
    options.args.insert(options.args.begin(), {"waitforexitandrun", executable.string()});
    options.program = *proton;
    // <library>/steamapps/common/<folder>: the library is three levels up.
    const fs::path library = install.install_path.parent_path().parent_path().parent_path();
    const auto roots = platform::steam_roots();
    const fs::path steam_root = roots.empty() ? library : roots.front();
    const std::string app_id(row.steam_app_id);
    // For an install in /s/steamapps/common/Game the library is /s, and the data path is
    // /s/steamapps/compatdata/ followed by the app id.
    options.extra_env = {
        {"STEAM_COMPAT_DATA_PATH", (library / "steamapps" / "compatdata" / app_id).string()},
        {"STEAM_COMPAT_CLIENT_INSTALL_PATH", steam_root.string()},
        {"SteamAppId", app_id},
        {"SteamGameId", app_id},
    };
    // The game then loads the bridge's winhttp.dll from its own folder before Wine's.
    if (modded) options.extra_env.emplace_back("WINEDLLOVERRIDES", "winhttp=n,b");
  }
  options.working_dir = game_folder;
  options.stdin_mode = platform::InputMode::null;
  options.stdout_mode = platform::OutputMode::null;
  options.stderr_mode = platform::OutputMode::null;
  auto child = platform::spawn(options);
  if (!child) return undo_and_fail(os_error_text(child.error()));
  // Must be read before the child is moved into the watch. For a Windows game this is the pid of
  // the Proton process, not of the game itself.
  result.pid = static_cast<std::uint32_t>(child->pid());
  hand_to_watcher(
      BepInExGameWatch{std::move(*child), app, std::move(bridge), game, std::move(*claim), modded});
  return result;
}

void watch_bepinex_game(BepInExGameWatch watch) {
  const BepInExGame& row = game_row(watch.game);
  emit_status(watch.app, row, "running",
              watch.modded
                  ? fmt::format("{} is running with the selected Orvel profile.", row.title)
                  : fmt::format("{} is running without mods.", row.title),
              std::nullopt);
  auto status = watch.child.wait();
  // The bridge goes only after the game has exited, and before the claim is released, so a new
  // start cannot bridge the folder while it is still being cleaned.
  if (watch.bridge) deactivate_bepinex_bridge(*watch.bridge);
  { RunningFlagClaim released = std::move(watch.claim); }
  const std::string detail = fmt::format("{} closed.", row.title);
  if (status) {
    // A game that ends with a nonzero code is still "exited"; "failed" means that waiting for the
    // child did not work, so there is no code to report.
    emit_status(watch.app, row, "exited", detail, status->code());
  } else {
    emit_status(watch.app, row, "failed", detail, std::nullopt);
  }
}

orvel::expected<void, std::string> install_lethal_company_commands(app::CommandApplication& app) {
  return install_play_command(app, start_bepinex_game);
}

}  // namespace orvel::lethal_company_commands
