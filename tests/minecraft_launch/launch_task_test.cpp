#include "minecraft_launch/launch_task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "core/runtime/runtime.hpp"
#include "main/command_application.hpp"
#include "main/data_roots.hpp"
#include "main/download_progress.hpp"
#include "main/guards.hpp"
#include "main/support.hpp"
#include "minecraft_launch/launch_progress.hpp"
#include "modpacks/store.hpp"
#include "platform/process.hpp"
#include "runtime_preferences/runtime_settings.hpp"

namespace orvel::minecraft_launch {
namespace {

namespace fs = std::filesystem;
using app::testing::FakeWindow;
using app::testing::ScopedEnv;
using app::testing::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kToken = "eyJhbGciOiJIUzI1NiJ9.fake-minecraft-access-token.0123456789";
const std::string kRefresh = "M.C123_BAY.fake-refresh-token-0123456789abcdef";

// A data root with one modpack, a launch task whose preparation is a stand-in that starts
// /bin/sh with a script, and the run it watches.
class LaunchTaskTest : public ::testing::Test {
 protected:
  // XDG_DATA_HOME is redirected in the initializer list, before the other members and the body
  // run, so nothing built here looks up the user's own data folder.
  LaunchTaskTest() : env_("XDG_DATA_HOME", temp_.path().string()) {
    roots_ = app::data_roots_under(temp_.path());
    folder_ = roots_.local / "instances" / "pack-one";
    fs::create_directories(folder_);
    write(folder_ / "orvel-instance.json",
          modpacks::encode_metadata_file({"One", "1.21.1", "1.21.1", "Vanilla"}));
    write_preferences(4, false);
    services_->registry = &registry_;
    // Above the stored preference of 4 GB, so by default the preference decides: the smaller of 8
    // and 4 is 4.
    services_->memory_budget_gb = [] { return std::uint8_t{8}; };
    // Keeps short the wait for output pipes that stay open after the game has ended, as in the
    // grandchild test.
    services_->pump_drain_limit = std::chrono::milliseconds(300);
    services_->prepare = [this](const LaunchPreparationRequest& request) {
      return fake_prepare(request);
    };
    auth::SignInConfig config;
    config.data_root = roots_.local;
    // The sign-in state, the progress listener and the command must all be in place before the
    // first start() goes through the application.
    app_->manage(std::make_shared<auth::SignInState>(std::move(config)));
    install_launch_progress_listener(*app_, registry_);
    EXPECT_TRUE(register_start_command(app_->commands(), services_));
  }

  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Creates the folder when it is missing and replaces the whole file, so it serves both to set
  // preferences and to repair a broken file between cases.
  void write_preferences(std::uint8_t memory_gb, bool sync) {
    fs::create_directories(roots_.existing);
    write(roots_.existing / "minecraft-runtime-settings-v1.json",
          runtime_preferences::encode_runtime_settings({memory_gb, sync, std::nullopt}));
  }

  orvel::expected<PreparedLaunch, std::string> fake_prepare(
      const LaunchPreparationRequest& request) {
    // Written while the task runs, so the tests read it only after finished() has returned.
    seen_request_ = request;
    request.files.progress(request.progress_id, 40, "Downloading libraries");
    request.files.progress(request.progress_id, 100, "Checking Java 21");
    if (preparation_failure_) return orvel::make_unexpected(*preparation_failure_);
    PreparedLaunch prepared;
    // The command line is put together as JVM arguments, main class, game arguments, which gives:
    // /bin/sh -c <script> <game arguments>. That is why the script sits in main_class.
    prepared.command.program = "/bin/sh";
    prepared.command.jvm_args = {"-c"};
    prepared.command.main_class = script_;
    prepared.command.working_dir = request.modpack_folder;
    prepared.version_id = "1.21.1";
    // These are the values the run has to remove from the game's output.
    prepared.secrets = {kToken, kRefresh};
    prepared.java_major_version = 8;  // sh takes no argument file
    return prepared;
  }

  // The id is pasted into the JSON as it is, so it must not contain quotes or backslashes.
  app::CommandReply start(std::shared_ptr<app::Window> window = std::make_shared<FakeWindow>(),
                          std::string id = "local:pack-one") {
    return app::testing::call_command(*app_, "start_minecraft_modpack", R"({"id":")" + id + R"("})",
                                      std::move(window))
        .reply;
  }
  // Expects the start to be accepted and returns the id of the run at the front of the list, which
  // must be the one just started, since some tests start several in one registry. With no run it
  // returns an empty id, and finished() then reports the failure.
  std::string started_run(std::string id = "local:pack-one") {
    const auto reply = start(std::make_shared<FakeWindow>(), id);
    EXPECT_EQ(reply.kind, app::CommandReply::Kind::resolve) << reply.body;
    auto runs = registry_.list_runs();
    return runs && !runs->empty() ? runs->front().run_id : std::string();
  }
  // Waits (without a time assertion) until the run has left "preparing" and "running".
  LaunchConsole finished(const std::string& run, std::string_view pack = "local:pack-one") {
    // 3000 polls of 10 ms give a run about 30 seconds. After that the test is marked as failed and
    // gets an empty console, so the caller's own checks fail as well instead of hanging.
    for (int i = 0; i < 3000; ++i) {
      auto console = registry_.console(pack, run, 0);
      if (console && !is_active(console->summary.status)) return *console;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the launch did not end";
    return {};
  }
  // The instance file path of the installed launcher's legacy modpack (with its "mods" folder).
  fs::path legacy_instance_file() {
    // Creates the folders but not the file, so a case can decide whether a file, a folder or
    // nothing stands at that path. Calling it twice does no harm.
    const fs::path legacy = roots_.existing / "instances" / "orvel-1-20-1";
    fs::create_directories(legacy / "mods");
    return legacy / "orvel-instance.json";
  }
  static std::vector<std::string> texts(const LaunchConsole& console) {
    std::vector<std::string> out;
    for (const auto& line : console.lines) out.push_back(line.text);
    return out;
  }

  // Members are destroyed in reverse order: services_ and app_ go before runtime_ and registry_,
  // which they refer to, and the temporary folder goes last.
  TempDir temp_;
  ScopedEnv env_;
  app::DataRoots roots_;
  fs::path folder_;
  LaunchRunRegistry registry_;
  core::Runtime runtime_;
  std::shared_ptr<app::CommandApplication> app_ = app::CommandApplication::create(runtime_);
  std::shared_ptr<LaunchTaskServices> services_ = std::make_shared<LaunchTaskServices>();
  std::string script_ = "exit 0";
  std::optional<std::string> preparation_failure_;
  std::optional<LaunchPreparationRequest> seen_request_;
};

TEST_F(LaunchTaskTest, TheMainRoadEndsExitedWithTheGameOutputCleaned) {
  // Three lines for three rules: a token inside a line is replaced, a line with an authorization
  // header is hidden whole, and standard error reaches the console like standard output.
  script_ =
      "echo \"[main/INFO]: Session $0\"; echo 'Authorization: Bearer x';"
      "echo '[Render thread/ERROR]: boom' >&2; exit 0";
  // $0 of "sh -c script" is the first argument after the script: the token, as a game argument.
  services_->prepare = [this](const LaunchPreparationRequest& request) {
    auto prepared = fake_prepare(request);
    if (prepared) prepared->command.game_args = {kToken};
    return prepared;
  };
  const auto reply = start();
  ASSERT_EQ(reply.kind, app::CommandReply::Kind::resolve) << reply.body;
  // The reply describes the run at the moment it was created; everything after that happens in the
  // task, after the command has answered.
  EXPECT_THAT(reply.body, HasSubstr(R"("status":"preparing","detail":"Preparing Minecraft",)"
                                    R"("progress":0,"exitCode":null})"));
  const auto console = finished(registry_.list_runs()->front().run_id);

  EXPECT_EQ(console.summary.status, LaunchStatus::exited);
  EXPECT_EQ(console.summary.detail, "Minecraft closed normally");
  EXPECT_EQ(console.summary.exit_code, 0);
  EXPECT_EQ(console.summary.progress, 100);
  const auto lines = texts(console);
  // The first six lines and the last one have fixed places. The game's own lines in between are
  // only looked up, because standard output and standard error are separate pipes with no fixed
  // order between them.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Preparing Minecraft");
  EXPECT_EQ(lines[1], "Minecraft 1.21.1 \u00b7 Vanilla \u00b7 4 GB RAM");
  EXPECT_EQ(lines[2], "Downloading libraries");
  EXPECT_EQ(lines[3], "Checking Java 21");
  EXPECT_EQ(lines[4], "Starting 1.21.1");
  EXPECT_THAT(lines[5], ::testing::StartsWith("Minecraft is running \u00b7 PID "));
  EXPECT_EQ(lines.back(), "Minecraft closed normally");
  EXPECT_THAT(lines, Contains("[main/INFO]: Session [redacted]"));
  EXPECT_THAT(lines, Contains("[Sensitive output hidden]"));
  EXPECT_THAT(lines, Contains("[Render thread/ERROR]: boom"));
  // Searching for the first 16 characters also catches a token that was only partly removed.
  for (const auto& line : lines) EXPECT_THAT(line, Not(HasSubstr(kToken.substr(0, 16))));

  // The task asked for the modpack's own values and the smaller of budget and preference.
  ASSERT_TRUE(seen_request_);
  EXPECT_EQ(seen_request_->memory_gb, 4);
  EXPECT_EQ(seen_request_->modpack_folder, folder_);
  // The run id inside the progress id lets the listener assign a report to its run.
  EXPECT_EQ(seen_request_->progress_id, "launch-" + console.summary.run_id);
  EXPECT_EQ(seen_request_->files.data_root, roots_.local);
}

TEST_F(LaunchTaskTest, SharedSettingsAreAppliedBeforeTheGameAndSavedAfterACleanExit) {
  write_preferences(4, true);
  write(folder_ / "options.txt", "fov:0.5\n");
  // The relative path works because the game's working directory is the modpack folder.
  script_ = "echo 'fov:1.0' > options.txt; exit 0";
  auto console = finished(started_run());
  EXPECT_EQ(console.summary.status, LaunchStatus::exited);
  auto lines = texts(console);
  // A missing text gives lines.size(), the largest possible value, so each comparison below also
  // fails when its first text is absent.
  const auto at = [&](std::string_view text) {
    return std::find(lines.begin(), lines.end(), text) - lines.begin();
  };
  EXPECT_LT(at("Applying shared Minecraft settings"), at("Starting 1.21.1"));
  EXPECT_LT(at("Shared Minecraft settings saved"), at("Minecraft closed normally"));
  EXPECT_EQ(lines.back(), "Minecraft closed normally");

  // A failed run releases the settings without saving them.
  script_ = "exit 1";
  console = finished(started_run());
  lines = texts(console);
  EXPECT_THAT(lines, Contains("Applying shared Minecraft settings"));
  EXPECT_THAT(lines, Not(Contains("Shared Minecraft settings saved")));
  // An instance is listed as busy while its settings are in use; an empty set shows that the
  // failed run gave it back too.
  EXPECT_TRUE(app::busy_instances().lock().value()->empty());
}

TEST_F(LaunchTaskTest, EndingsOfTheTask) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string detail;
    std::optional<std::int32_t> exit_code;
    // Shows how far the run came: 0 when it failed before the preparation, 99 when the preparation
    // reported its end but no game started, 100 once the game was running.
    std::uint8_t progress;
    std::string pack = "local:pack-one";
  };
  const std::string kLegacy = "existing:orvel-1-20-1";
  // An ending by signal is reported as the negative signal number: SIGSEGV is 11, so the code is
  // -11. In the script, $$ is the shell itself, which is the process the task waits for.
  const Case cases[] = {
      {"non-zero exit", [this] { script_ = "echo bye; exit 3"; }, "Minecraft exited with code 3", 3,
       100},
      {"killed by a signal", [this] { script_ = "kill -SEGV $$"; },
       "Minecraft exited with code -11", -11, 100},
      {"preparation fails",
       [this] { preparation_failure_ = "The Minecraft download client could not be created."; },
       "The Minecraft download client could not be created.", std::nullopt, 99},
      // Only the installed launcher's legacy modpack loads without a readable instance file.
      {"instance file too large",
       [this] {
         legacy_instance_file().replace_filename("orvel-instance.json");
         // 65'537 is one byte more than 64 KiB.
         write(legacy_instance_file(), std::string(65'537, ' '));
       },
       "The modpack manifest is unsafe or too large.", std::nullopt, 0, kLegacy},
      {"instance file is a folder", [this] { fs::create_directory(legacy_instance_file()); },
       "The modpack manifest is unsafe or too large.", std::nullopt, 0, kLegacy},
      {"preferences unreadable",
       [this] { write(roots_.existing / "minecraft-runtime-settings-v1.json", "{"); },
       "Minecraft launch preferences could not be read or saved.", std::nullopt, 0},
      {"program cannot be started",
       [this] {
         // Everything up to the start succeeds, so this reaches the spawn itself with a path that
         // does not exist; the loop puts the old function back afterwards.
         services_->prepare = [this](const LaunchPreparationRequest& request) {
           auto prepared = fake_prepare(request);
           if (prepared) prepared->command.program = temp_.path() / "no-such-java";
           return prepared;
         };
       },
       "Minecraft could not be started.", std::nullopt, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied before arrange(), because a case may replace the function.
    const auto saved_prepare = services_->prepare;
    c.arrange();
    // started_run() expects an accepted start even here: these problems turn up after the reply,
    // so they end the run instead of refusing the command.
    const auto console = finished(started_run(c.pack), c.pack);
    EXPECT_EQ(console.summary.status, LaunchStatus::failed);
    EXPECT_EQ(console.summary.detail, c.detail);
    EXPECT_EQ(console.summary.exit_code, c.exit_code);
    EXPECT_EQ(console.summary.progress, c.progress);
    EXPECT_EQ(console.lines.back().level, "error");
    // Put the fixture back for the next case.
    script_ = "exit 0";
    preparation_failure_.reset();
    services_->prepare = saved_prepare;
    // Removes the legacy modpack only; pack-one lives under roots_.local and stays for the next
    // case.
    fs::remove_all(roots_.existing / "instances");
    write_preferences(4, false);
  }
}

// A capture that fails after a clean exit is a warning; the run still ends normally.
TEST_F(LaunchTaskTest, AFailedCaptureAfterACleanExitIsOnlyAWarning) {
  write_preferences(4, true);
  write(folder_ / "options.txt", "fov:0.5\n");
  // The script leaves a folder where the settings file was, so the capture after the exit has no
  // file to read.
  script_ = "rm options.txt; mkdir options.txt; exit 0";
  const auto console = finished(started_run());
  EXPECT_EQ(console.summary.status, LaunchStatus::exited);
  EXPECT_EQ(console.summary.detail, "Minecraft closed normally");
  EXPECT_EQ(console.summary.exit_code, 0);
  ASSERT_GE(console.lines.size(), 2u);
  // The closing line stays last, so the warning must stand directly before it.
  const auto& before_last = console.lines[console.lines.size() - 2];
  EXPECT_EQ(before_last.level, "warning");
  EXPECT_FALSE(before_last.text.empty());
  EXPECT_THAT(texts(console), Not(Contains("Shared Minecraft settings saved")));
  EXPECT_TRUE(app::busy_instances().lock().value()->empty());
}

// With SIGCHLD ignored the kernel reaps the game itself, so the task's wait finds no child: the
// run fails, and the modpack's settings are handed back before the run says so.
TEST_F(LaunchTaskTest, AFailedWaitEndsTheRunFailedAndReleasesTheSettings) {
  write_preferences(4, true);
  write(folder_ / "options.txt", "fov:0.5\n");
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // The signal setting belongs to the whole process; it is put back as soon as the run is over,
  // because later tests wait for children too.
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
  script_ = "exit 0";
  const auto console = finished(started_run());
  const bool released = app::busy_instances().lock().value()->empty();
  ::sigaction(SIGCHLD, &previous, nullptr);

  EXPECT_EQ(console.summary.status, LaunchStatus::failed);
  EXPECT_EQ(console.summary.detail, "Minecraft process monitoring stopped unexpectedly.");
  // With the child already reaped its exit status is lost, so no code can be given; the progress
  // is 100 because the game had been started.
  EXPECT_EQ(console.summary.exit_code, std::nullopt);
  EXPECT_EQ(console.summary.progress, 100);
  EXPECT_THAT(texts(console), Contains("Applying shared Minecraft settings"));
  EXPECT_THAT(texts(console), Not(Contains("Shared Minecraft settings saved")));
  EXPECT_TRUE(released);
}

// The modpack is checked again once the game files are ready; what the preparation finds changed
// decides whether the game starts at all.
TEST_F(LaunchTaskTest, TheFolderIsCheckedAgainAfterThePreparation) {
  struct Case {
    const char* name;
    std::function<void()> during_preparation;
    std::string detail;
  };
  const fs::path elsewhere = temp_.path() / "elsewhere";
  const Case cases[] = {
      {"folder deleted", [this] { fs::remove_all(folder_); },
       "That modpack is no longer available."},
      {"folder replaced by a link",
       [&] {
         fs::create_directories(elsewhere);
         // The same files stay reachable under the old path, so only a check for the link itself
         // can refuse this folder.
         fs::rename(folder_, elsewhere / "pack-one");
         fs::create_directory_symlink(elsewhere / "pack-one", folder_);
       },
       "The Minecraft modpack folder is unavailable."},
  };
  write_preferences(4, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda refers to c, which is valid because finished() waits for the run before the loop
    // moves on. Changing the folder here places the change after the command's own check and
    // before the game's start.
    services_->prepare = [this, &c](const LaunchPreparationRequest& request) {
      c.during_preparation();
      return fake_prepare(request);
    };
    // A game that ran would leave this file in its working directory.
    script_ = "touch started; exit 0";
    const auto console = finished(started_run());
    EXPECT_EQ(console.summary.status, LaunchStatus::failed);
    EXPECT_EQ(console.summary.detail, c.detail);
    EXPECT_EQ(console.summary.exit_code, std::nullopt);
    EXPECT_THAT(texts(console), Not(Contains("Applying shared Minecraft settings")));
    // Looks at the link's target, where the file would land if the game had been started through
    // the link.
    EXPECT_FALSE(fs::exists(elsewhere / "pack-one" / "started"));
    EXPECT_FALSE(registry_.running_launch_of_pack("local:pack-one"));

    std::error_code ignored;
    // remove() takes away the link itself and not its target, and does nothing when the folder is
    // already gone, so both cases end with a free path for the new folder.
    fs::remove(folder_, ignored);
    fs::remove_all(elsewhere, ignored);
    fs::create_directories(folder_);
    write(folder_ / "orvel-instance.json",
          modpacks::encode_metadata_file({"One", "1.21.1", "1.21.1", "Vanilla"}));
  }
}

// Without stored preferences the game gets the smaller of 6 GB and the budget, with shared
// settings on; a sibling root that turns into a link meanwhile only costs a warning.
TEST_F(LaunchTaskTest, DefaultPreferencesAndASharedSettingsProblemLeaveTheLaunchGoing) {
  fs::remove(roots_.existing / "minecraft-runtime-settings-v1.json");
  // The budget lies above the default of 6 GB, so 6 is used; the second launch below has a budget
  // of 5 and gets 5.
  services_->memory_budget_gb = [] { return std::uint8_t{14}; };
  const fs::path moved = temp_.path() / "moved-sibling";
  services_->prepare = [&](const LaunchPreparationRequest& request) {
    // The swap happens during the preparation, after the preferences were read and before the
    // shared settings are applied, so only the latter step meets the link.
    fs::rename(roots_.existing, moved);
    fs::create_directory_symlink(moved, roots_.existing);
    return fake_prepare(request);
  };
  const auto console = finished(started_run());
  EXPECT_EQ(console.summary.status, LaunchStatus::exited);
  ASSERT_TRUE(seen_request_);
  EXPECT_EQ(seen_request_->memory_gb, 6);
  const auto lines = texts(console);
  EXPECT_THAT(lines, Contains("Minecraft 1.21.1 \u00b7 Vanilla \u00b7 6 GB RAM"));
  const auto warning =
      std::find_if(console.lines.begin(), console.lines.end(),
                   [](const ConsoleLine& line) { return line.level == "warning"; });
  ASSERT_NE(warning, console.lines.end());
  EXPECT_EQ(warning->text, "The Minecraft modpack folder is unavailable.");
  EXPECT_THAT(lines, Contains("Starting 1.21.1"));
  EXPECT_THAT(lines, Not(Contains("Shared Minecraft settings saved")));

  // The link has to go first, since a folder cannot be renamed onto it.
  fs::remove(roots_.existing);
  fs::rename(moved, roots_.existing);
  services_->memory_budget_gb = [] { return std::uint8_t{5}; };
  // Replaces the function from above, which would move the folder away a second time.
  services_->prepare = [this](const LaunchPreparationRequest& request) {
    return fake_prepare(request);
  };
  // A sibling root that does not exist yet: no preferences, and the shared step makes it.
  fs::remove_all(roots_.existing);
  const auto again = finished(started_run());
  EXPECT_EQ(again.summary.status, LaunchStatus::exited);
  EXPECT_EQ(seen_request_->memory_gb, 5);
  EXPECT_THAT(texts(again), Contains("Shared Minecraft settings saved"));
  EXPECT_TRUE(fs::is_regular_file(roots_.existing / "minecraft-preferences-v1.json"));
}

TEST_F(LaunchTaskTest, TheStartCommandRefusesBeforeCreatingARun) {
  // Errors come back as JSON strings, hence the quotes inside the expected text. The window label
  // is the only thing that differs from a normal start here.
  EXPECT_EQ(start(std::make_shared<FakeWindow>("other")).body,
            "\"The Minecraft modpack folder is unavailable.\"");
  EXPECT_EQ(start(std::make_shared<FakeWindow>(), "local:missing").body,
            "\"That modpack is no longer available.\"");
  {
    // The permit is held until the end of this block, so the next start fails for its own reason
    // and not for this one.
    auto permit = app::try_modpack_change();
    ASSERT_TRUE(permit);
    EXPECT_EQ(start().body, "\"Another modpack change is in progress. Try again in a moment.\"");
  }
  // This flag is shared by the whole process and must be cleared again, or later starts would be
  // refused too.
  app::update_installing().store(true);
  EXPECT_EQ(start().body, "\"Orvel is restarting to install an update.\"");
  app::update_installing().store(false);
  EXPECT_TRUE(registry_.list_runs()->empty());

  // A second start while the game runs; the permit is free again after each reply.
  script_ = "sleep 1";
  // The script sleeps for a second, which keeps this run active while the second start is tried.
  const std::string run = started_run();
  EXPECT_EQ(start().body, "\"Minecraft is already starting or running in Orvel.\"");
  EXPECT_FALSE(app::modpack_change_lock().held());
  EXPECT_EQ(finished(run).summary.status, LaunchStatus::exited);
}

TEST_F(LaunchTaskTest, AGrandchildHoldingThePipesDoesNotHoldTheRunOpen) {
  // The background sleep inherits the output pipes, so they do not reach their end when the shell
  // exits. The run must finish once the drain limit is over, without waiting for them.
  script_ = "sleep 30 & echo \"grandchild $!\"; exit 0";
  const auto console = finished(started_run());
  EXPECT_EQ(console.summary.status, LaunchStatus::exited);
  for (const auto& text : texts(console)) {
    // "grandchild " is 11 characters long, so the rest of the line is the process id; the sleep is
    // killed so that it does not outlive the test.
    if (text.starts_with("grandchild ")) ::kill(std::stoi(text.substr(11)), SIGKILL);
  }
}

// Everything a reader of the game's end of the pipe gets, up to the end the writer gives it.
std::string read_game_end(const GameCommandLine& line) {
  // Opened by name, as Java opens it: a description of its own on the same pipe.
  std::ifstream in("/proc/self/fd/" + std::to_string(line.game_end()), std::ios::binary);
  // Reads up to the end of the pipe, which comes only once the writing side is closed; a writer
  // left open would make this call hang.
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(GameCommandLine, JavaNineAndLaterReadTheirArgumentsOnceFromAPipe) {
  // The arguments contain a space, a quote and a backslash, the characters that need care in an
  // argument file.
  const LaunchCommand command{"/jdk/bin/java",
                              {"-Xmx4G", "-cp", "a b.jar"},
                              "net.Main",
                              {"--accessToken", kToken, "quote\" back\\slash"},
                              "/pack"};
  // Java 8 does not read argument files, so the arguments stay on the command line and there is no
  // descriptor to pass on, shown by -1.
  auto plain = GameCommandLine::make(command, 8);
  ASSERT_TRUE(plain);
  EXPECT_THAT(plain->args(), ElementsAre("-Xmx4G", "-cp", "a b.jar", "net.Main", "--accessToken",
                                         kToken, "quote\" back\\slash"));
  EXPECT_EQ(plain->game_end(), -1);

  auto line = GameCommandLine::make(command, 17);
  ASSERT_TRUE(line);
  // The path names descriptor 3 whatever number game_end() has here, so the game has to receive
  // the inherited descriptor as 3.
  EXPECT_THAT(line->args(), ElementsAre("@/proc/self/fd/3"));
  ASSERT_GE(line->game_end(), 0);
  // Each argument stands in quotes on its own line, with a backslash added before quotes and
  // backslashes: quote" back\slash becomes "quote\" back\\slash".
  EXPECT_EQ(read_game_end(*line),
            "\"-Xmx4G\"\n\"-cp\"\n\"a b.jar\"\n\"net.Main\"\n"
            "\"--accessToken\"\n\"" +
                kToken + "\"\n\"quote\\\" back\\\\slash\"\n");
  // Read once, gone: nothing is left for a second reader of the game's descriptor.
  EXPECT_EQ(read_game_end(*line), "");
}

// A game that goes away without reading (or leaves a grandchild holding its end) must not keep
// the launch waiting on a writer: the pipe is larger than any pipe buffer.
TEST(GameCommandLine, AGameThatNeverReadsDoesNotHoldTheLaunch) {
  LaunchCommand command{"/bin/sh", {}, "net.Main", {}, "/"};
  // 4000 arguments of more than 100 characters make over 400'000 bytes, against the 65'536 a Linux
  // pipe holds by default, so the writer cannot finish unless somebody reads.
  for (int i = 0; i < 4000; ++i) command.game_args.push_back(std::string(100, 'a') + kToken);
  // The second script leaves a process behind that holds the inherited descriptor. Its output goes
  // to /dev/null, so the captured output can still end while the pipe keeps a possible reader.
  for (const char* script : {"exit 0", "sleep 300 >/dev/null 2>&1 & echo $!"}) {
    SCOPED_TRACE(script);
    // Declared outside the block so that the grandchild is still alive when line is destroyed; a
    // destructor that waited for the writer would hang there.
    std::optional<pid_t> grandchild;
    {
      auto line = GameCommandLine::make(command, 17);
      ASSERT_TRUE(line);
      platform::SpawnOptions options;
      options.program = "/bin/sh";
      options.args = {"-c", script};
      options.inherited_fd = line->game_end();
      auto run = platform::run_captured(options, std::chrono::minutes(1));
      // Closes this process's own copy of the reading end; while it is open the pipe still has a
      // reader, even after the game is gone.
      line->close_game_end();
      ASSERT_TRUE(run);
      // Only the second script prints anything, namely the process id of its sleep.
      if (!run->out.empty()) grandchild = std::stoi(run->out);
    }
    if (grandchild) ::kill(*grandchild, SIGKILL);
  }
}

// The machine's Java reads "@/proc/self/fd/3" as the game would: every argument comes through
// unchanged (quotes, backslashes, controls, an empty one, and more than a pipe holds at once),
// the descriptor holds nothing once read, and with the preparation's first JVM argument HotSpot
// keeps no counters file with the command line under /tmp.
TEST(GameCommandLine, TheMachinesJavaTakesTheArgumentsThroughThePipe) {
  if (::access("/usr/bin/java", X_OK) != 0) GTEST_SKIP() << "no Java on this machine";
  TempDir temp;
  // Java can run a single source file directly, so the path of this file takes the place of the
  // main class and no compile step is needed.
  const fs::path source = temp / "Echo.java";
  std::ofstream(source) << R"(
import java.nio.file.*;
public class Echo {
  public static void main(String[] a) throws Exception {
    StringBuilder big = new StringBuilder();
    for (String s : a) {
      if (s.startsWith("big:")) big.append(s.length()).append(' ');
      else System.out.println("[" + s + "]");
    }
    System.out.println("big " + big.toString().trim());
    System.out.println("left " + Files.readAllBytes(Paths.get("/proc/self/fd/3")).length);
    Path counters = Paths.get("/tmp/hsperfdata_" + System.getProperty("user.name"),
        Long.toString(ProcessHandle.current().pid()));
    System.out.println("counters file " + Files.exists(counters));
  }
})";
  // Besides quotes and backslashes, the list has what an argument file could misread: line breaks
  // and a form feed, an empty argument, a leading # that would begin a comment and a leading @
  // that names another file.
  LaunchCommand command{
      "/usr/bin/java",
      {std::string(kNoSharedPerformanceData), "-Xshare:off"},
      source.string(),
      {"--accessToken", kToken, "two words", "back\\slash \"q\" 'single'",
       "tab\tline\nfeed\rform\f", "", "#not a comment", "caf\u00e9 \u2603", "@not-expanded"},
      "/"};
  std::string expected_big;
  for (int i = 0; i < 300; ++i) {
    // Each length is 4 for "big:" plus 1000 + i, so the program should print 1004 up to 1303.
    // Together that is about 346'000 characters, several times the default pipe size, so writing
    // has to go on while Java reads.
    command.game_args.push_back("big:" + std::string(1000 + i, 'x'));
    expected_big += (i ? " " : "") + std::to_string(1004 + i);
  }
  auto line = GameCommandLine::make(command, 17);
  ASSERT_TRUE(line);
  platform::SpawnOptions options;
  options.program = "/usr/bin/java";
  // The only argument here is the reference to the pipe; everything in command.jvm_args and
  // game_args, including the JVM options, has to arrive through it.
  options.args = line->args();
  options.inherited_fd = line->game_end();
  auto run = platform::run_captured(options, std::chrono::minutes(2));
  line->close_game_end();
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->status.success()) << run->err;
  // The empty argument must survive as [], "left 0" shows that the pipe was drained before main()
  // ran, and the last line that the first JVM option took effect.
  EXPECT_EQ(run->out, "[--accessToken]\n[" + kToken +
                          "]\n[two words]\n[back\\slash \"q\" 'single']\n"
                          "[tab\tline\nfeed\rform\f]\n[]\n[#not a comment]\n"
                          "[caf\u00e9 \u2603]\n[@not-expanded]\n"
                          "big " +
                          expected_big + "\nleft 0\ncounters file false\n");
}

}  // namespace
}  // namespace orvel::minecraft_launch
