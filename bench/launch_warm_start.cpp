// Starting an installed game version: start_minecraft_modpack for a Vanilla modpack whose
// version (the game-file benchmarks' 295 MB: 4,000 asset objects, 40 libraries, a 22 MiB client)
// was prepared once before, with a stored account session that is still valid, so nothing is
// refreshed and no game file is downloaded. The client is a small Java program under the
// version's main class that prints a line and exits; "started" is that line reaching the run's
// console. The peers verify the same game folder with one sha1sum and with `xargs -P<cores>
// sha1sum`. The sides run alternately for many rounds (--rounds=N, after a warm-up round); each
// pair prints the min/median/max of orvel/peer (below 1 means we are faster), and the same up to
// the moment the game process was spawned (the launcher's own share, before the JVM starts).
//
// Console lines carry their time from the registry's clock seam, which here reads a monotonic
// clock in microseconds, so the moments come from the launch itself and not from polling.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/mod.hpp"
#include "auth/token_store.hpp"
#include "core/runtime/runtime.hpp"
#include "fakes/main_road_fixture.hpp"
#include "fakes/signin_fake.hpp"
#include "game_files_bench.hpp"
#include "main/command_application.hpp"
#include "minecraft_launch/launch_progress.hpp"
#include "minecraft_launch/launch_task.hpp"
#include "modpacks/lifecycle.hpp"
#include "modpacks/store.hpp"
#include "paired.hpp"
#include "protected_store/protected_data.hpp"

namespace {

namespace fs = std::filesystem;
namespace gf = orvel::bench;
namespace fakes = orvel::fakes;
namespace launch = orvel::minecraft_launch;
using Clock = std::chrono::steady_clock;

constexpr const char* kFakeClient = R"(
public class FakeClient {
  public static void main(String[] args) {
    System.out.println("[main/INFO]: Fake client started");
    System.exit(0);
  }
}
)";
constexpr std::string_view kRunningPrefix = "Minecraft is running";

const Clock::time_point kEpoch = Clock::now();

std::uint64_t now_us() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - kEpoch).count());
}

class MainWindow final : public orvel::app::Window {
 public:
  std::string label() const override { return "preview"; }
  std::optional<std::string> current_url() const override { return "orvel://localhost/index.html"; }
  std::optional<orvel::app::MonitorInfo> current_monitor() const override { return std::nullopt; }
  bool set_logical_size(std::uint32_t, std::uint32_t) override { return true; }
};

// The fake client under its main class, beside a 22 MiB payload so the client is as large as a
// real one.
std::string build_client_jar(const fs::path& work) {
  fakes::JarOptions options;
  options.resources.emplace_back("payload.bin",
                                 gf::deterministic_bytes(22 * gf::MiB, gf::kSeed + 1));
  options.compress = false;
  auto jar = fakes::build_java_jar("/usr/bin", work / "client", {{"FakeClient.java", kFakeClient}},
                                   options);
  if (!jar) gf::die(jar.error());
  return std::move(*jar);
}

// The game-file benchmarks' version, with the fake client as its client.
void publish_version(fakes::FakeServer& server, fakes::FakeGamePublisher& publisher,
                     std::string client_jar) {
  std::mt19937_64 engine(gf::kSeed);
  (void)engine();  // the client's size in the other benchmarks; keeps the other files the same
  gf::replace_contents(publisher.client, std::move(client_jar), publisher.metadata);
  for (std::size_t i = 0; i < publisher.libraries.size(); ++i) {
    std::uint64_t size = 16 * gf::KiB + engine() % (2 * gf::MiB);
    gf::replace_contents(publisher.libraries[i], gf::deterministic_bytes(size, gf::kSeed + 100 + i),
                         publisher.metadata);
  }
  nlohmann::ordered_json entries = nlohmann::ordered_json::object();
  std::vector<std::pair<std::string, std::string>> routes;
  for (std::size_t i = 0; i < gf::kAssetObjects; ++i) {
    std::string bytes =
        gf::deterministic_bytes(gf::asset_object_size(engine), gf::kSeed + 10'000 + i);
    std::string hash = orvel::core::sha1_hex(bytes);
    entries[gf::asset_name(i)] = {{"hash", hash}, {"size", bytes.size()}};
    routes.emplace_back(fmt::format("/{}/{}", hash.substr(0, 2), hash), std::move(bytes));
  }
  publisher.asset_index = {{"objects", std::move(entries)}};
  publisher.publish();
  for (auto& [path, bytes] : routes) server.route(path, fakes::FakeReply::ok(std::move(bytes)));
}

struct Setup {
  fs::path work;
  orvel::app::DataRoots roots;
  fs::path game_folder;
  std::string pack_id;
  std::shared_ptr<orvel::app::CommandApplication> app;
  std::shared_ptr<orvel::auth::SignInState> sign_in_state;
  std::shared_ptr<const launch::LaunchTaskServices> services;
  launch::LaunchRunRegistry* registry = nullptr;
  const fakes::SignInFake* sign_in = nullptr;
  const fakes::FakeServer* game_files = nullptr;
};

Setup setup;

// The moments of one launch, in seconds from the start call.
struct LaunchTimes {
  double spawned = 0;     // the run turned "running": the game process exists
  double first_line = 0;  // the game's first line is in the console
  // Every console line up to the first of the game's, with its time.
  std::vector<std::pair<double, std::string>> steps;
};

orvel::expected<LaunchTimes, std::string> launch_once() {
  const MainWindow window;
  const std::uint64_t start = now_us();
  auto started = launch::start_minecraft_modpack(setup.app, window, setup.sign_in_state,
                                                 setup.pack_id, setup.services);
  if (!started) return orvel::make_unexpected("start: " + started.error());
  const std::string run_id = started->run_id;

  // Read as the interface reads it, so no line is lost to the console's bounds.
  std::vector<launch::ConsoleLine> lines;
  std::uint32_t after = 0;
  std::optional<launch::LaunchRunSummary> ended;
  for (auto deadline = Clock::now() + std::chrono::minutes(5); Clock::now() < deadline;) {
    auto console = setup.registry->console(setup.pack_id, run_id, after);
    if (!console) return orvel::make_unexpected(console.error());
    for (auto& line : console->lines) {
      after = line.sequence;
      lines.push_back(std::move(line));
    }
    if (!launch::is_active(console->summary.status)) {
      ended = console->summary;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!ended) return orvel::make_unexpected(std::string("the launch did not end"));
  if (ended->status != launch::LaunchStatus::exited) {
    std::string text = "the launch ended " + ended->detail + ":";
    for (const auto& line : lines) text += "\n  " + line.text;
    return orvel::make_unexpected(text);
  }
  std::optional<std::uint64_t> spawned;
  std::optional<std::uint64_t> first_line;
  LaunchTimes times;
  for (const auto& line : lines) {
    if (!first_line) {
      times.steps.emplace_back(static_cast<double>(line.time - start) / 1e6, line.text);
    }
    if (!spawned && line.source == launch::kLauncherSource &&
        line.text.starts_with(kRunningPrefix)) {
      spawned = line.time;
    }
    if (!first_line && line.source == launch::kGameSource) first_line = line.time;
  }
  if (!spawned || !first_line) {
    return orvel::make_unexpected(std::string("the console lacks the start or the game's output"));
  }
  times.spawned = static_cast<double>(*spawned - start) / 1e6;
  times.first_line = static_cast<double>(*first_line - start) / 1e6;
  return times;
}

std::vector<std::string> sha1sum_command() {
  return {
      "/bin/sh", "-c",
      "find '" + setup.game_folder.string() + "' -type f -print0 | xargs -0 sha1sum >/dev/null"};
}

// Enough names a process that every core gets a share of the files.
std::vector<std::string> parallel_sha1sum_command(std::size_t files) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return {"/bin/sh", "-c",
          fmt::format("find '{}' -type f -print0 | xargs -0 -P{} -n{} sha1sum >/dev/null",
                      setup.game_folder.string(), cores, (files + cores - 1) / cores)};
}

// Each launch's moments, the warm-up's included, in the order they ran.
std::vector<LaunchTimes> orvel_runs;

// One warm start: it refreshes nothing and fetches only the manifest and the version's metadata.
double orvel_first_line_seconds() {
  const int refreshes = setup.sign_in->hits("/consumers/oauth2/v2.0/token");
  const int game_requests = setup.game_files->total_hits();
  auto times = launch_once();
  if (!times) {
    std::fprintf(stderr, "%s\n", times.error().c_str());
    return -1;
  }
  if (setup.sign_in->hits("/consumers/oauth2/v2.0/token") != refreshes) {
    std::fprintf(stderr, "the warm start refreshed the session\n");
    return -1;
  }
  if (setup.game_files->total_hits() - game_requests != 2) {
    std::fprintf(stderr, "the warm start downloaded game files\n");
    return -1;
  }
  orvel_runs.push_back(*times);
  return times->first_line;
}

double sha1sum_seconds(const std::vector<std::string>& command) {
  gf::ChildRun run = gf::run_child(command, setup.work);
  if (run.exit_code != 0) {
    std::fprintf(stderr, "sha1sum failed\n");
    return -1;
  }
  return run.seconds;
}

// A line's text without its numbers: consecutive reports of one step share it.
std::string step_shape(const std::string& text) {
  std::string shape;
  for (char c : text) {
    if (c < '0' || c > '9') shape += c;
  }
  return shape;
}

// The console of a launch up to the game's first line, each run of reports of one step shown by
// its first and last line.
void print_steps(const std::vector<std::pair<double, std::string>>& steps) {
  std::printf("warm-start console of the last run:\n");
  for (std::size_t i = 0; i < steps.size();) {
    std::size_t end = i + 1;
    while (end < steps.size() && step_shape(steps[end].second) == step_shape(steps[i].second)) {
      ++end;
    }
    std::printf("  %8.1f ms  %s\n", steps[i].first * 1e3, steps[i].second.c_str());
    if (end - i > 2) std::printf("              (%zu more like it)\n", end - i - 2);
    if (end - i > 1) {
      std::printf("  %8.1f ms  %s\n", steps[end - 1].first * 1e3, steps[end - 1].second.c_str());
    }
    i = end;
  }
}

std::string modpack_id(const fs::path& root) {
  auto listed =
      orvel::modpacks::list_modpacks_in(root, root, true, orvel::modpacks::Area::instances);
  if (!listed || listed->size() != 1) gf::die("cannot list the bench modpack");
  return listed->front().id;
}

void folder_size(const fs::path& folder, std::size_t& files, std::uint64_t& bytes) {
  files = 0;
  bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    bytes += entry.file_size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (gf::is_measure_invocation(argc, argv)) return gf::measure_child_main(argc, argv);
  const int rounds = gf::rounds_argument(argc, argv, 9);
  for (const char* tool : {"/usr/bin/java", "/usr/bin/javac", "/usr/bin/jar"}) {
    if (!fs::exists(tool)) {
      std::printf("skipped: no %s on this machine\n", tool);
      return 0;
    }
  }
  setup.work = gf::make_work_folder("launch-warm-start");
  // The caller check resolves the data roots from here, as the shell's process would.
  ::setenv("XDG_DATA_HOME", setup.work.c_str(), 1);
  setup.roots = orvel::app::data_roots_under(setup.work);
  setup.game_folder = setup.roots.local / "minecraft";
  orvel::protected_store::ProtectedDataSettings protection;
  protection.key_folder = setup.work / "keys";
  protection.use_secret_service = false;
  orvel::protected_store::set_protected_data_settings(protection);

  const fs::path work = setup.work;
  int status = 0;
  {
    std::string client_jar = build_client_jar(setup.work);
    fakes::FakeServer game_files;
    fakes::FakeVersionShape shape;
    shape.id = gf::kVersion;
    shape.libraries = gf::kLibraries;
    shape.asset_objects = 0;  // replaced by the benchmarks' objects
    shape.main_class = "FakeClient";
    fakes::FakeGamePublisher publisher(game_files, shape);
    publish_version(game_files, publisher, std::move(client_jar));
    fakes::SignInFake sign_in;
    fakes::ScopedTestNetwork network(fakes::sign_in_and_game_hosts(sign_in, game_files));
    setup.sign_in = &sign_in;
    setup.game_files = &game_files;

    // Declared before the runtime, so it outlives the launch's tasks.
    launch::LaunchRunRegistry registry(launch::RegistryOptions{now_us, {}});
    orvel::core::Runtime runtime;
    setup.app = orvel::app::CommandApplication::create(runtime);
    // The preparation's reports reach the run as they do in the launcher.
    launch::install_launch_progress_listener(*setup.app, registry);
    auto config = orvel::auth::make_sign_in_config(setup.roots.local);
    if (!config) gf::die("no sign-in configuration");
    config->client_id = "orvel-test-client";
    setup.sign_in_state = std::make_shared<orvel::auth::SignInState>(std::move(*config));
    setup.app->manage(setup.sign_in_state);

    // A session signed in earlier and valid for a day.
    orvel::auth::StoredAccount account;
    account.account = {sign_in.profile_id(), sign_in.profile_name(), true, "active", std::nullopt};
    account.microsoft_refresh_token = sign_in.microsoft_refresh_token();
    account.minecraft_access_token = sign_in.minecraft_access_token();
    account.minecraft_expires_at =
        orvel::auth::unix_now_secs() + fakes::SignInFake::minecraft_lifetime;
    account.updated_at = orvel::auth::unix_now_secs();
    if (!orvel::auth::save_account(setup.sign_in_state->config(), account)) {
      gf::die("cannot store the account");
    }
    if (!orvel::modpacks::create_modpack(setup.roots.local, "Bench", gf::kVersion, "Vanilla")) {
      gf::die("cannot create the modpack");
    }
    setup.pack_id = modpack_id(setup.roots.local);
    auto services = std::make_shared<launch::LaunchTaskServices>();
    services->registry = &registry;
    setup.services = services;
    setup.registry = &registry;

    // The first launch installs the version.
    const auto install_start = Clock::now();
    if (auto first = launch_once(); !first) gf::die("installing launch: " + first.error());
    const double install_seconds =
        std::chrono::duration<double>(Clock::now() - install_start).count();
    std::size_t files = 0;
    std::uint64_t bytes = 0;
    folder_size(setup.game_folder, files, bytes);
    std::printf("data: %zu files, %.1f MB, installed by a first launch in %.2f s under %s\n", files,
                static_cast<double>(bytes) / 1e6, install_seconds, setup.game_folder.c_str());

    auto results =
        gf::run_paired(rounds, orvel_first_line_seconds,
                       {[] { return sha1sum_seconds(sha1sum_command()); },
                        [&] { return sha1sum_seconds(parallel_sha1sum_command(files)); }});
    if (results.size() != 2) {
      status = 1;
    } else {
      const char* work = "warm launch to the game's first line";
      gf::print_ratio(work, "sha1sum of its files", results[0], gf::Goal::below(0.5));
      const std::string parallel =
          fmt::format("xargs -0 -P{} sha1sum", std::max(1u, std::thread::hardware_concurrency()));
      gf::print_ratio(work, parallel, results[1], gf::Goal::none());
      // The launcher's own share: up to the moment the game process exists, before the JVM starts.
      // The first run was the warm-up round's.
      std::vector<double> spawned;
      for (std::size_t i = 1; i < orvel_runs.size(); ++i) spawned.push_back(orvel_runs[i].spawned);
      gf::print_ratio("warm launch to the game process", "sha1sum of its files",
                      gf::pair_of(spawned, results[0].peer_rounds), gf::Goal::none());
      print_steps(orvel_runs.back().steps);
    }
    setup = Setup{};
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return status;
}
