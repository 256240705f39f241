// lc_play of a modpack of 100 mods whose profile is already built, from the call until the game's
// process runs: the running checks, the library read, the reuse test of the profile, the bridge
// (digests and copies of the three loader files) and the start, against a shell script doing the
// same visible work (`pgrep -f` for the executable, `sha256sum` and `cp` of the three loader files,
// starting the stub). The stub game exits at once; between rounds the watcher's undo is awaited
// and the script's copies are removed, untimed. Also printed: the /proc walk alone.
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "commands/lethal_company_commands/game_start.hpp"
#include "core/runtime/runtime.hpp"
#include "lethal_company/library.hpp"
#include "lethal_company/play_command.hpp"
#include "lethal_company/profile_manifest.hpp"
#include "main/command_application.hpp"
#include "paired.hpp"
#include "platform/process_list.hpp"

// Sets up a throwaway HOME with a Steam library, a stored modpack and a matching built profile,
// then hands two timed callables, one calling play_body and one running a bash script, to
// bench::run_and_print. The first counts exit events from the application, so the listener must be
// registered before a round starts. Both callables share the failed flag, which is never cleared:
// after one failure, later rounds on either side return -1 too. The /proc walk is measured last,
// on its own.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace orvel;
using namespace orvel::lethal_company;

// One id ties everything together: the library key, the manifest, the profile folder name and the
// argument of play_body must all be this string.
constexpr const char* kPack = "0123456789abcdef0123456789abcdef";

// Finds the program on PATH, waits for it and returns its exit code, or -1 when it can't be
// spawned or ends by a signal. The argv pointers refer to the strings in args, so args must not
// change once they are collected.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::rounds_argument(argc, argv, 20);
  const fs::path scratch = bench::fresh_scratch_folder("lc-play-start");
  const fs::path home = scratch / "home";
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  // The Steam root is its own library: the app manifest and the stub as the executable.
  const fs::path steam = home / ".local/share/Steam";
  const fs::path game = steam / "steamapps/common/Lethal Company";
  bench::write_whole(steam / "steamapps/appmanifest_1966720.acf",
                     "\"AppState\"\n{\n\t\"appid\"\t\t\"1966720\"\n\t\"installdir\"\t\t\"Lethal "
                     "Company\"\n\t\"buildid\"\t\t\"18562130\"\n}\n");
  fs::create_directories(game);
  fs::copy_file("/bin/true", game / "Lethal Company.exe");

  auto workspace = game_workspace_dir(Game::lethal_company);
  if (!workspace) {
    std::fprintf(stderr, "%s\n", workspace.error().c_str());
    return 1;
  }
  PackLibrary library;
  Pack& pack = library[kPack];
  pack.name = "Bench";
  ProfileManifest manifest{1, kPack, {}, {}, 0};
  for (int i = 0; i < 100; ++i) {
    Selection selection;
    selection.package.full_name = "Bench-Mod" + std::to_string(i);
    selection.package.name = "Mod" + std::to_string(i);
    selection.package.namespace_name = "Bench";
    selection.version = "1.0.0";
    pack.selections.push_back(selection);
    // Full name and version joined, so i = 7 gives "Bench-Mod7-1.0.0", the same package and
    // version as the selection stored above.
    manifest.direct_package_ids.push_back(selection.package.full_name + "-1.0.0");
  }
  // The order is textual, not numeric: "Bench-Mod10-1.0.0" comes before "Bench-Mod2-1.0.0".
  std::sort(manifest.direct_package_ids.begin(), manifest.direct_package_ids.end());
  // Copied before the loader pack is added, so 100 ids are direct and 101 installed. "BepInEx"
  // sorts after "Bench", so the longer list stays in order as well.
  manifest.installed_package_ids = manifest.direct_package_ids;
  manifest.installed_package_ids.push_back("BepInEx-BepInExPack-5.4.2100");
  if (auto written = write_library(*workspace, library); !written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  const fs::path profile = *workspace / "profiles" / kPack;
  bench::write_whole(profile / "orvel-profile.json", write_profile_manifest_json(manifest));
  bench::write_whole(profile / "winhttp.dll", std::string(25'088, 'w'));
  bench::write_whole(profile / "doorstop_config.ini", std::string(1'200, 'c'));
  bench::write_whole(profile / ".doorstop_version", "4.3.0");
  bench::write_whole(profile / "BepInEx/core/BepInEx.Preloader.dll", std::string(180'000, 'p'));

  auto app = app::CommandApplication::create(core::runtime());
  std::mutex mutex;
  std::condition_variable changed;
  int exits = 0;
  // Only payloads with exactly this text count; other statuses are ignored. The counter is guarded
  // because the event may arrive on another thread.
  app->events().listen("launch-status", [&](const std::string& payload) {
    if (payload.find("\"status\":\"exited\"") == std::string::npos) return;
    std::lock_guard lock(mutex);
    ++exits;
    changed.notify_all();
  });
  bool failed = false;
  const bench::Timed ours = [&]() -> double {
    int before = 0;
    {
      // The count is taken before the start, so an exit that comes before the wait below isn't
      // lost: with before = 4, the stub's exit makes 5 and the wait returns at once.
      std::lock_guard lock(mutex);
      before = exits;
    }
    const double seconds = bench::seconds_of([&] {
      core::FifoLock::Guard held = game_workspace_lock(Game::lethal_company).lock();
      auto played = play_body(app, Game::lethal_company, std::string(kPack),
                              lethal_company_commands::start_bepinex_game);
      if (!played) {
        std::fprintf(stderr, "lc_play: %s\n", played.error().c_str());
        failed = true;
      }
    });
    std::unique_lock lock(mutex);
    // Checking failed as well keeps a refused start, which brings no exit event, from blocking
    // here forever.
    changed.wait(lock, [&] { return failed || exits > before; });
    return failed ? -1 : seconds;
  };
  // $1 is the profile and $2 the game folder. The trailing & lets bash return without waiting for
  // the stub.
  const std::string script =
      "pgrep -f 'Lethal Company.exe' >/dev/null\n"
      "for f in winhttp.dll doorstop_config.ini .doorstop_version; do\n"
      "  sha256sum \"$1/$f\" >/dev/null\n"
      "  cp \"$1/$f\" \"$2/$f\"\n"
      "done\n"
      "\"$2/Lethal Company.exe\" --doorstop-enable true &\n";
  bench::write_whole(scratch / "play.sh", script);
  const bench::Timed shell = [&]() -> double {
    const double seconds = bench::seconds_of([&] {
      if (run({"bash", (scratch / "play.sh").string(), profile.string(), game.string()}) != 0)
        failed = true;
    });
    for (const char* name : {"winhttp.dll", "doorstop_config.ini", ".doorstop_version"}) {
      std::error_code ignored;
      fs::remove(game / name, ignored);
    }
    return failed ? -1 : seconds;
  };
  int status = 0;
  // A missed goal only sets the exit code; the walk is still measured and the scratch folder still
  // removed.
  if (!bench::run_and_print(rounds, "lc_play of a built 100-mod profile until the game runs",
                            "pgrep + sha256sum + cp + start (bash)", ours, shell,
                            bench::Goal::below(1.0))) {
    status = 1;
  }
  std::vector<double> walks;
  const std::string names[] = {"Lethal Company.exe"};
  for (int i = 0; i < 50; ++i) {
    walks.push_back(bench::seconds_of([&] { (void)platform::any_process_running(names); }));
  }
  std::printf("  /proc walk for the executable alone: median %.2f ms\n",
              bench::spread_of(walks).median * 1e3);
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return status;
}
