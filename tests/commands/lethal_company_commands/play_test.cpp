/*
 * Drives the lc_play command from start to exit against a fake Steam library, a fake package
 * service and a stub program that stands where the game's executable belongs. The stub writes down
 * how it was started and then waits on a FIFO, so a test can look at the running state before it
 * chooses the exit code. The usual order is lc_play, stub_started, the checks, release, and then a
 * wait for the exited event. Status events arrive while the test thread waits, so they are
 * collected under a mutex and announced through a condition variable.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/lethal_company_commands/game_start.hpp"
#include "core/runtime/runtime.hpp"
#include "lethal_company/catalog_loader.hpp"
#include "lethal_company/commands.hpp"
#include "lethal_company/profile_listing.hpp"
#include "lethal_company/security_scan.hpp"
#include "lethal_company/test_scanner.hpp"
#include "main/command_application.hpp"
#include "main/hooks.hpp"
#include "main/support.hpp"
#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/steam_tree.hpp"
#include "support/temp_dir.hpp"

namespace orvel::lethal_company_commands {
namespace {

namespace fs = std::filesystem;
using app::CommandReply;
using lethal_company::Game;
using nlohmann::json;
using orvel::testing::read_file;
using orvel::testing::ScopedEnv;
using orvel::testing::TempDir;
using orvel::testing::write_file;
using namespace std::chrono_literals;

// Comes from the build tree, so the stub has to be built before these tests run.
const fs::path kStub = fs::path(ORVEL_BINARY_DIR) / "tests" / "lc_stub_game";

// Members are built in the order they are declared, before SetUp runs: the temporary folder comes
// before the paths inside it, and those before the environment variables that carry them.
class LcPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    // The caches outlive a single test in the same process, so they are cleared on both sides of
    // each test.
    lethal_company::forget_catalog_caches_for_tests();
    lethal_company::set_scan_settings(
        {.program = lethal_company::testing::clamscan_with_test_database(tools_.path())});
    // The FIFO has to exist before a game starts, since the stub and stub_started both open it by
    // name.
    ASSERT_EQ(::mkfifo(control_.c_str(), 0644), 0);
    app_ = app::CommandApplication::create(core::runtime());
    ASSERT_TRUE(lethal_company::install_lethal_company(*app_));
    ASSERT_TRUE(install_lethal_company_commands(*app_));
    // The parsed event and its raw text are added under one lock, so the same index in events_ and
    // raw_ means the same event. payloads_of depends on that.
    app_->events().listen("launch-status", [this](const std::string& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(json::parse(payload));
      raw_.push_back(payload);
      changed_.notify_all();
    });
    lethal_company::testing::ProfileListing listing(fake_);
    listing.serve();
    library_ = steam_.folder("lib");
    steam_.write_library_list(
        orvel::testing::rewritten_library_list({library_.string()}, "1966720"));
    // installdir names the folder under steamapps/common, and buildid comes back as versionId in
    // the reply to lc_play.
    write_file(library_ / "steamapps/appmanifest_1966720.acf",
               "\"AppState\"\n{\n\t\"appid\"\t\t\"1966720\"\n\t\"installdir\"\t\t\"Lethal "
               "Company\"\n\t\"buildid\"\t\t\"18562130\"\n}\n");
    fs::create_directories(game_folder());
    // copy_file carries over the permission bits, so the copy can be executed. One test takes that
    // bit away to make the start fail.
    fs::copy_file(kStub, game_folder() / "Lethal Company.exe");
  }
  // These settings belong to the process and not to app_, so they would carry over into the next
  // test.
  void TearDown() override {
    lethal_company::set_scan_settings({});
    set_proton_program(std::nullopt);
    lethal_company::forget_catalog_caches_for_tests();
  }

  fs::path game_folder() const { return library_ / "steamapps/common/Lethal Company"; }
  fs::path profile(const std::string& id) const {
    return steam_.home() / ".local/share/dev.orvel.design-preview/lethal-company/profiles" / id;
  }

  CommandReply call(const std::string& command, const json& body) {
    return app::testing::call_command(*app_, command, body.dump()).reply;
  }
  // Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. After a
  // failure the caller gets a null JSON value.
  json ok(const std::string& command, const json& body) {
    const CommandReply reply = call(command, body);
    EXPECT_EQ(reply.kind, CommandReply::Kind::resolve) << command << body << ": " << reply.body;
    return reply.kind == CommandReply::Kind::resolve ? json::parse(reply.body) : json();
  }
  // A rejection is a JSON string, so it is parsed to get the bare message. If the command
  // succeeded instead, its body is returned and appears in the caller's failed comparison.
  std::string refused(const std::string& command, const json& body) {
    const CommandReply reply = call(command, body);
    EXPECT_EQ(reply.kind, CommandReply::Kind::reject) << command << body << ": " << reply.body;
    if (reply.kind != CommandReply::Kind::reject) return reply.body;
    return json::parse(reply.body).get<std::string>();
  }
  // One install brings in the packages the mod needs as well: the modded start later reports four.
  // The answer null means success without a value.
  std::string modpack_with_mod() {
    const std::string id =
        ok("lc_edit", {{"edit", {{"action", "create"}, {"name", "Pack"}}}}).get<std::string>();
    EXPECT_EQ(
        call("lc_install", {{"profileId", id}, {"fullName", "Team-Mod"}, {"version", "1.0.0"}})
            .body,
        "null");
    return id;
  }

  // Waits until the stub has written its record and opened its control FIFO, then answers the
  // record's lines; `release` ends it with the code.
  std::vector<std::string> stub_started() {
    // Opening a FIFO for writing blocks until another process opens it for reading, so the record
    // must not be read before this returns. O_CLOEXEC keeps the write end out of programs started
    // later, such as the second game.
    control_fd_ = ::open(control_.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(control_fd_, 0);
    std::vector<std::string> lines;
    std::string text = read_file(record_);
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  // Sends the exit code as decimal text and closes the write end. The record is removed so that a
  // later start in the same test cannot be checked against old lines.
  void release(int code) {
    const std::string text = std::to_string(code);
    EXPECT_EQ(::write(control_fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(control_fd_);
    fs::remove(record_);
  }
  // Events up to and including one with `status`.
  std::vector<json> events_until(const std::string& status) {
    // The condition is tested under the lock before waiting, so an event that came earlier is not
    // missed. Both lists are then emptied together, which keeps their indexes matched and lets the
    // next call see only newer events. After a time-out the events so far are still returned.
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 60s,
                                  [&] {
                                    for (const auto& e : events_)
                                      if (e["status"] == status) return true;
                                    return false;
                                  }))
        << "no " << status;
    std::vector<json> out = events_;
    events_.clear();
    raw_.clear();
    return out;
  }
  // Leaves the events in place, unlike events_until, so payloads_of can still read the whole
  // history. The instance is compared too because two games can run at once.
  void wait_for_event(const std::string& instance, const std::string& status) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 60s,
                                  [&] {
                                    for (const auto& e : events_)
                                      if (e["instanceId"] == instance && e["status"] == status)
                                        return true;
                                    return false;
                                  }))
        << "no " << status << " of " << instance;
  }
  // Every payload of one game so far, as written.
  std::vector<std::string> payloads_of(const std::string& instance) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < raw_.size(); ++i) {
      if (events_[i]["instanceId"] == instance) out.push_back(raw_[i]);
    }
    return out;
  }
  static std::vector<std::string> statuses(const std::vector<json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e["status"]);
    return out;
  }

  orvel::testing::FakeSteam steam_;
  TempDir tools_;
  fs::path record_ = tools_.path() / "record";
  fs::path control_ = tools_.path() / "control";
  // The stub gets both paths through the environment it inherits, so they have to be set before a
  // game starts.
  ScopedEnv record_env_{"LC_STUB_RECORD", record_.string()};
  ScopedEnv control_env_{"LC_STUB_CONTROL", control_.string()};
  // Suites run side by side, each with a stub named like the game: the running-game check looks
  // at an empty process table of this test's own, except where a test asks for the real one.
  fs::path no_processes_ = [this] {
    fs::create_directories(tools_.path() / "proc");
    return tools_.path() / "proc";
  }();
  ScopedEnv proc_env_{"ORVEL_TEST_PROC_ROOT", no_processes_.string()};
  fakes::ThunderstoreFake fake_;
  std::shared_ptr<app::CommandApplication> app_;
  fs::path library_;
  // Set by stub_started and closed by release, so the two are called as a pair.
  int control_fd_ = -1;
  // Guards events_, raw_ and the list a test's own listener fills.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> events_;
  std::vector<std::string> raw_;  // the payloads as written, member order included
};

TEST_F(LcPlay, AModdedStartBridgesRunsAndUndoesTheBridgeWhenTheGameExits) {
  const std::string id = modpack_with_mod();
  // A listener that reloads the workspace on the final event already sees the game idle.
  std::vector<bool> running_on_exit;
  // The workspace is asked before the lock is taken, because an event sent during that command
  // would need the same mutex in the fixture's listener. Exits of the other game are passed over.
  app_->events().listen("launch-status", [&](const std::string& payload) {
    const json event = json::parse(payload);
    if (event["status"] != "exited" || event["instanceId"] != "lethal-company") return;
    const bool running = ok("lc_workspace", json::object())["running"].get<bool>();
    std::lock_guard lock(mutex_);
    running_on_exit.push_back(running);
    changed_.notify_all();
  });
  const CommandReply raw_reply = call("lc_play", {{"profileId", id}});
  ASSERT_EQ(raw_reply.kind, CommandReply::Kind::resolve) << raw_reply.body;
  // Parsing would lose the order of the members, so the raw text is checked. The pid differs from
  // run to run, so the parts before and after it are compared separately.
  EXPECT_TRUE(raw_reply.body.starts_with("{\"pid\":")) << raw_reply.body;
  EXPECT_NE(raw_reply.body.find(R"(,"versionId":"18562130","modded":true,"installedPackages":4})"),
            std::string::npos)
      << raw_reply.body;
  const json reply = json::parse(raw_reply.body);
  EXPECT_EQ(reply["versionId"], "18562130");
  EXPECT_EQ(reply["modded"], true);
  EXPECT_EQ(reply["installedPackages"], 4);

  const std::vector<std::string> lines = stub_started();
  const fs::path p = profile(id);
  const std::vector<std::string> expected_args = {
      "arg --doorstop-enable",
      "arg true",
      "arg --doorstop-target",
      "arg " + (p / "BepInEx/core/BepInEx.Preloader.dll").string(),
      "arg --doorstop-dll-search-override",
      "arg " + (p / "BepInEx/core").string(),
      "arg --r2profile",
      "arg " + id};
  // The stub's record begins with its arguments, and their order counts: each option is followed
  // by its value.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8), expected_args);
  const auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("cwd " + game_folder().string()));
  EXPECT_TRUE(has("fd0 /dev/null") && has("fd1 /dev/null") && has("fd2 /dev/null"));
  // These entries were in the game folder when the stub looked, so the bridge files are placed
  // before the game starts.
  EXPECT_TRUE(has("entry winhttp.dll") && has("entry doorstop_config.ini"));
  EXPECT_EQ(read_file(game_folder() / "winhttp.dll"), "winhttp");

  // While it runs: edits and a second start wait their turn and are refused, the window stays.
  EXPECT_EQ(
      refused("lc_install", {{"profileId", id}, {"fullName", "Team-LibA"}, {"version", "1.0.0"}}),
      "Close Lethal Company before changing its modpacks.");
  EXPECT_EQ(refused("lc_play", {{"profileId", id}}),
            "Close Lethal Company before changing its modpacks.");
  EXPECT_TRUE(ok("lc_workspace", json::object())["running"].get<bool>());
  int blocked = 0;
  app_->events().listen("orvel-lc-close-blocked", [&](const std::string&) { ++blocked; });
  // A true result means the window is held open, and the front end is told through exactly one
  // event.
  EXPECT_TRUE(app::guard_window_close(*app_, app::testing::FakeWindow("preview")));
  EXPECT_EQ(blocked, 1);
  // Another game plays at once.
  write_file(library_ / "steamapps/appmanifest_3241660.acf",
             "\"AppState\"\n{\n\t\"appid\"\t\t\"3241660\"\n\t\"installdir\"\t\t\"REPO\"\n}\n");
  // A script that ends at once with code 5. The manifest above has no buildid, so the reply gives
  // Steam as the version.
  write_file(library_ / "steamapps/common/REPO/REPO.exe", "#!/bin/sh\nexit 5\n");
  ::chmod((library_ / "steamapps/common/REPO/REPO.exe").c_str(), 0755);
  // Each game has its own running state, so this one starts while the first is still held at the
  // FIFO.
  const json repo = ok("lc_play", {{"game", "repo"}});
  EXPECT_EQ(repo["versionId"], "Steam");
  EXPECT_EQ(repo["modded"], false);

  // The second game must finish while the first still runs, which shows that one exit does not end
  // the other.
  wait_for_event("repo", "exited");
  release(7);
  wait_for_event("lethal-company", "exited");
  // Whole texts are compared to fix the member order as well. exitCode is null until the game ends
  // and then carries the 7 given to release.
  EXPECT_EQ(
      payloads_of("lethal-company"),
      (std::vector<std::string>{
          R"({"instanceId":"lethal-company","status":"preparing","detail":"Preparing the selected modpack.","exitCode":null})",
          R"({"instanceId":"lethal-company","status":"running","detail":"Lethal Company is running with the selected Orvel profile.","exitCode":null})",
          R"({"instanceId":"lethal-company","status":"exited","detail":"Lethal Company closed.","exitCode":7})"}));
  // There is no preparing event here because no modpack was chosen.
  EXPECT_EQ(
      payloads_of("repo"),
      (std::vector<std::string>{
          R"({"instanceId":"repo","status":"running","detail":"R.E.P.O. is running without mods.","exitCode":null})",
          R"({"instanceId":"repo","status":"exited","detail":"R.E.P.O. closed.","exitCode":5})"}));
  {
    std::unique_lock lock(mutex_);
    // The fixture's listener may wake the test before the second listener has run, so its result
    // needs a wait of its own.
    changed_.wait_for(lock, 60s, [&] { return !running_on_exit.empty(); });
    EXPECT_EQ(running_on_exit, std::vector<bool>{false});
  }
  // Only the executable is left, so both bridge files were taken away again.
  EXPECT_EQ(orvel::testing::entries_of(game_folder()),
            std::vector<std::string>{"Lethal Company.exe"});
}

// Without a profile the game folder is left alone even while the game runs, so it is checked
// before release.
TEST_F(LcPlay, AStartWithoutModsPassesNothingAndPlacesNothing) {
  const json reply = ok("lc_play", json::object());
  EXPECT_EQ(reply["modded"], false);
  EXPECT_EQ(reply["installedPackages"], 0);
  const std::vector<std::string> lines = stub_started();
  // Arguments are recorded ahead of the working directory, so a first line with cwd means that
  // none were passed.
  EXPECT_TRUE(lines.front().starts_with("cwd ")) << lines.front();
  EXPECT_EQ(orvel::testing::entries_of(game_folder()),
            std::vector<std::string>{"Lethal Company.exe"});
  release(0);
  const std::vector<json> events = events_until("exited");
  EXPECT_EQ(statuses(events), (std::vector<std::string>{"running", "exited"}));
  EXPECT_EQ(events[0]["detail"], "Lethal Company is running without mods.");
  EXPECT_EQ(events[1]["exitCode"], 0);
}

TEST_F(LcPlay, RefusalsLeaveTheFlagFreeAndTheGameFolderAsItWas) {
  const std::string id = modpack_with_mod();
  // A foreign loader in the game folder.
  write_file(game_folder() / "winhttp.dll", "another manager");
  // A loader file from elsewhere is neither overwritten nor deleted, and the start is refused
  // instead.
  EXPECT_EQ(refused("lc_play", {{"profileId", id}}),
            "The game folder already contains a different winhttp.dll. Disable the other mod "
            "manager/runtime before launching with Orvel.");
  EXPECT_EQ(read_file(game_folder() / "winhttp.dll"), "another manager");
  fs::remove(game_folder() / "winhttp.dll");
  // A flag left set after a refusal would make the next start look like a second one.
  EXPECT_FALSE(lethal_company::game_running_flag(Game::lethal_company).load());
  // The preparing event goes out before the refusal, and no running or exited event follows.
  // Taking the events here also empties the list for the next part.
  EXPECT_EQ(statuses(events_until("preparing")), std::vector<std::string>{"preparing"});

  // The start itself fails after a modded preparation: the bridge is undone.
  ::chmod((game_folder() / "Lethal Company.exe").c_str(), 0644);
  // Without the execute bit the system refuses to run the file with error 13. By then the bridge
  // has been placed, so this path has to remove it again.
  EXPECT_EQ(refused("lc_play", {{"profileId", id}}),
            "Lethal Company could not start: Permission denied (os error 13)");
  EXPECT_EQ(orvel::testing::entries_of(game_folder()),
            std::vector<std::string>{"Lethal Company.exe"});
  EXPECT_FALSE(lethal_company::game_running_flag(Game::lethal_company).load());
  EXPECT_EQ(statuses(events_until("preparing")), std::vector<std::string>{"preparing"});

  // The id has a valid form but belongs to no profile.
  EXPECT_EQ(refused("lc_play", {{"profileId", "0123456789abcdef0123456789abcdef"}}),
            "This modpack no longer exists.");
  {
    // A process table that cannot be read refuses the start; it is not taken as no game running.
    // The inner variable lasts only to the end of this block.
    ScopedEnv proc("ORVEL_TEST_PROC_ROOT", (tools_.path() / "no-proc").string());
    EXPECT_EQ(refused("lc_play", json::object()), "Could not check running games.");
  }
  fs::remove_all(library_ / "steamapps");
  EXPECT_EQ(refused("lc_play", json::object()),
            "Lethal Company was not found. Install it through Steam, then refresh detection.");
  EXPECT_FALSE(lethal_company::game_running_flag(Game::lethal_company).load());
  // An argument of the wrong type fails before the command does any work, with a message that
  // names the argument.
  const CommandReply bad = call("lc_play", {{"profileId", 5}});
  EXPECT_NE(bad.body.find("invalid args `profileId` for command `lc_play`"), std::string::npos);
}

TEST_F(LcPlay, AGameStartedOutsideTheLauncherIsSeenByItsWindowsName) {
  // With the variable unset the check looks at the system's real process table, where the process
  // started below appears.
  ScopedEnv real_proc("ORVEL_TEST_PROC_ROOT", std::nullopt);
  platform::SpawnOptions options;
  options.program = "/bin/bash";
  // exec -a replaces the shell with sleep but gives it the Windows path as argv[0], which is how a
  // game under Wine appears. The option belongs to bash and not to a plain sh.
  options.args = {"-c", "exec -a 'Z:\\games\\Lethal Company\\Lethal Company.exe' sleep 60"};
  options.stdout_mode = platform::OutputMode::null;
  options.stderr_mode = platform::OutputMode::null;
  auto outside = platform::spawn(options);
  ASSERT_TRUE(outside);
  // The exec has happened once the process's argv[0] shows the Windows path.
  const std::string cmdline = "/proc/" + std::to_string(outside->pid()) + "/cmdline";
  // Until the exec the command line is still that of bash, so it is read up to 2000 times with a
  // pause of a millisecond. Checking at once could miss the game.
  for (int i = 0; i < 2000 && !read_file(cmdline).starts_with("Z:"); ++i) ::usleep(1000);
  EXPECT_EQ(refused("lc_play", json::object()),
            "Lethal Company is already running. Close it before starting another modpack.");
  // Ends the process without waiting out its 60 seconds, and wait() then collects it.
  outside->kill(SIGKILL);
  (void)outside->wait();
}

TEST_F(LcPlay, AWindowsProgramStartsThroughProtonWithItsEnvironment) {
  const std::string id = modpack_with_mod();
  fs::remove(game_folder() / "Lethal Company.exe");
  // The file now begins with MZ, the mark of a Windows executable, so the start has to go through
  // Proton instead of running it directly.
  write_file(game_folder() / "Lethal Company.exe", "MZ\x90\x00 a Windows program");
  const fs::path proton_record = tools_.path() / "proton-record";
  // Writes each argument on its own line, drops the first two (the verb and the executable) and
  // becomes the stub through exec. The stub therefore records the environment Proton was given,
  // and its exit code passes straight through.
  const fs::path proton =
      lethal_company::testing::write_script(library_ / "steamapps/common/Proton 9.0/proton",
                                            "printf '%s\\n' \"$@\" > '" + proton_record.string() +
                                                "'\nshift 2\nexec '" + kStub.string() + "' \"$@\"");
  lethal_company::testing::write_script(library_ / "steamapps/common/Proton 10.0/proton",
                                        "exit 99");
  lethal_company::testing::write_script(library_ / "steamapps/common/Proton 8.0/proton", "exit 98");
  // Versions are compared as numbers: as text, 9.0 would sort after 10.0. The scripts for 10.0 and
  // 8.0 only exit with codes of their own, so starting one by mistake would show.
  EXPECT_EQ(find_proton(), library_ / "steamapps/common/Proton 10.0/proton");
  // Overrides the search, which would pick 10.0, so that the recording script runs.
  set_proton_program(proton);

  ok("lc_play", {{"profileId", id}});
  const std::vector<std::string> lines = stub_started();
  const std::string proton_args = read_file(proton_record);
  EXPECT_TRUE(proton_args.starts_with("waitforexitandrun\n" +
                                      (game_folder() / "Lethal Company.exe").string() +
                                      "\n--doorstop-enable\n"))
      << proton_args;
  // Paths handed to the loader must be in Windows form, as Wine maps the root folder to drive Z:
  // /a/b becomes Z:\a\b. The executable itself is still passed as a Linux path.
  std::string preloader = "Z:" + (profile(id) / "BepInEx/core/BepInEx.Preloader.dll").string();
  std::replace(preloader.begin(), preloader.end(), '/', '\\');
  EXPECT_NE(proton_args.find("\n" + preloader + "\n"), std::string::npos) << proton_args;
  const auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  // n,b tells Wine to try the native winhttp, the one placed in the game folder, before its own;
  // with the built-in one the mod loader would not be loaded.
  EXPECT_TRUE(has("env WINEDLLOVERRIDES=winhttp=n,b"));
  EXPECT_TRUE(has("env SteamAppId=1966720") && has("env SteamGameId=1966720"));
  // The compatibility data lies in the library that holds the game, in a folder named after its
  // app id.
  EXPECT_TRUE(
      has("env STEAM_COMPAT_DATA_PATH=" + (library_ / "steamapps/compatdata/1966720").string()));
  EXPECT_TRUE(has("env STEAM_COMPAT_CLIENT_INSTALL_PATH=" + steam_.root().string()));
  release(3);
  EXPECT_EQ(events_until("exited").back()["exitCode"], 3);

  // The override is cleared as well as the folders, since either one would still supply a Proton.
  set_proton_program(std::nullopt);
  fs::remove_all(library_ / "steamapps/common/Proton 9.0");
  fs::remove_all(library_ / "steamapps/common/Proton 10.0");
  fs::remove_all(library_ / "steamapps/common/Proton 8.0");
  EXPECT_EQ(refused("lc_play", {{"profileId", id}}),
            "Lethal Company could not start: no Steam compatibility tool (Proton) was found.");
  // This refusal also leaves no bridge files behind.
  EXPECT_EQ(orvel::testing::entries_of(game_folder()),
            std::vector<std::string>{"Lethal Company.exe"});
}

}  // namespace
}  // namespace orvel::lethal_company_commands
