// Applying a staged update: the refusals that stop it in the running test process, and the whole
// hand-over in a launcher process installed the way the setup program installs it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/fake_network.hpp"
#include "launcher_updates/apply.hpp"
#include "launcher_updates/receipts.hpp"
#include "main/guards.hpp"
#include "minecraft_launch/launch_guards.hpp"
#include "road_support.hpp"
#include "support.hpp"

namespace orvel::launcher_updates::testing {
namespace {

std::string version_body(std::string_view version) {
  return "{\"version\":" + json_string(version) + "}";
}

// The road up to apply in this process, where the running program is never the installed one.
class ApplyCommandTest : public UpdateCommandsTest {
 protected:
  // The settings folder moves into the scratch folder, so no real installation record is found.
  // The Java check is pointed at the session of a process that has ended, so Java programs running
  // on the machine cannot make the answer "busy".
  ApplyCommandTest()
      : config_env_("XDG_CONFIG_HOME", (scratch() / "config").string()),
        java_session_("ORVEL_TEST_PROCESS_SESSION", std::to_string(ended_process_id())) {}

  app::CommandReply apply(std::string_view version) {
    return call("apply_orvel_update", version_body(version));
  }
  // The order matters: a download needs the offer that the check found, and the check needs a
  // published release. A failed ASSERT here leaves only this helper, and the calling test goes on.
  void stage_offer(std::string_view version) {
    publish(version);
    ASSERT_EQ(check().kind, app::CommandReply::Kind::resolve);
    ASSERT_EQ(download(version).kind, app::CommandReply::Kind::resolve);
  }

 private:
  ScopedEnv config_env_;
  ScopedEnv java_session_;
};

TEST_F(ApplyCommandTest, WhileAnythingRunsTheAnswerIsBusyAndNothingChanges) {
  stage_offer("0.1.78");
  struct Case {
    std::string what;
    std::function<std::function<void()>()> arrange;  // gives what undoes it
  };
  const std::vector<Case> cases = {
      {"a change holds the lock",
       [] {
         // The permit sits behind a shared pointer because a std::function must be copyable, and
         // both the undo function and this scope refer to it.
         auto permit = std::make_shared<core::TryLock::Permit>(*app::try_modpack_change());
         return [permit] { permit->release(); };
       }},
      {"a live server",
       [] {
         minecraft_launch::set_host_session_reader([] {
           return std::optional<minecraft_launch::HostSession>({"pack", "running"});
         });
         return [] { minecraft_launch::set_host_session_reader({}); };
       }},
      {"an unusable server session lock",
       [] {
         // A session lock that cannot be read says nothing about whether a server runs, so it has
         // to count as busy and not as idle.
         minecraft_launch::set_host_session_reader([] {
           return orvel::expected<std::optional<minecraft_launch::HostSession>, core::LockError>(
               orvel::make_unexpected(core::LockError::broken));
         });
         return [] { minecraft_launch::set_host_session_reader({}); };
       }},
      {"a launch running",
       [] {
         // Registering the run is enough to count as a launch, with no game started; the undo step
         // marks it as exited so that the next case begins idle.
         auto started = minecraft_launch::launch_run_registry().start_launch_run("busy-pack");
         EXPECT_TRUE(started);
         const std::string run_id = started ? started->run_id : "";
         return [run_id] {
           minecraft_launch::launch_run_registry().set_launch_status(
               "busy-pack", run_id, minecraft_launch::LaunchStatus::exited, "", 0);
         };
       }},
      {"a Java program",
       [this] {
         auto java = std::make_shared<RenamedSleep>(scratch(), "javaw.EXE");
         auto session =
             std::make_shared<ScopedEnv>("ORVEL_TEST_PROCESS_SESSION", std::to_string(java->pid()));
         // The body is empty because the captures do the work: they keep the process and the
         // variable alive until the undo function is destroyed at the end of the loop's pass.
         return [java, session] {};
       }},
  };
  // Listed once before the cases, so anything an apply adds to the staged folder, such as a worker
  // copy, shows up in the comparison below.
  const auto before = entries_of(update_folder() / staged_folders().front());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto undo = c.arrange();
    // Busy is an ordinary answer and not an error, so the command resolves and the window can
    // offer to try again.
    expect_resolved(apply("0.1.78"), "\"busy\"");
    undo();
    // A flag left up would make later launches and mod changes be refused although no update is
    // being installed.
    EXPECT_FALSE(app::update_installing().load());
    EXPECT_EQ(entries_of(update_folder() / staged_folders().front()), before);
  }
}

TEST_F(ApplyCommandTest, ALauncherThatIsNotTheInstalledOneIsSentToTheSetup) {
  stage_offer("0.1.78");
  // No record yet; then a valid record whose launcher is not this running program.
  expect_rejected(apply("0.1.78"), kInstallWithSetupFirst);
  const fs::path folder = scratch() / "Orvel";
  write_file(folder / kMainBinaryName, "another copy");
  // The record is complete and its launcher exists, so the only thing left to refuse is that this
  // test program runs from another path.
  write_file(*install_record_path(),
             install_record_json(kMainBinaryName, "0.1.77", folder.string()));
  expect_rejected(apply("0.1.78"), kInstallWithSetupFirst);
  EXPECT_FALSE(app::update_installing().load());
}

TEST(StagedUpdateMatches, OnlyTheStagedReleaseOfThatVersionThatTheLastCheckOfferedMayBeApplied) {
  UpdateManifest offered{"c", "0.1.78", "u", 1, "s", "sig"};
  UpdateManifest moved_on = offered;
  moved_on.version = "0.1.79";
  const StagedUpdate staged{offered, "/staged"};
  // Three versions have to agree: the one requested, the one staged and the one last offered. If a
  // check has since offered 0.1.79, the staged 0.1.78 may no longer be applied, and the same holds
  // when there is no offer or nothing staged.
  EXPECT_TRUE(staged_update_matches(UpdateState{offered, staged, false}, "0.1.78"));
  EXPECT_FALSE(staged_update_matches(UpdateState{offered, staged, false}, "0.1.79"));
  EXPECT_FALSE(staged_update_matches(UpdateState{moved_on, staged, false}, "0.1.78"));
  EXPECT_FALSE(staged_update_matches(UpdateState{std::nullopt, staged, false}, "0.1.78"));
  EXPECT_FALSE(staged_update_matches(UpdateState{offered, std::nullopt, false}, "0.1.78"));
}

// A launcher installed as the setup program installs it: the command layer without its window,
// driven through its steps, and the worker copy it starts.
class ApplyRoadTest : public UpdateRoadTest {
 protected:
  // The launcher is a real file at the installed path, because the program compares its own
  // location with the installation. The network file sends its connections to the test channel.
  ApplyRoadTest() {
    copy_program(test_program("headless_launcher"), installed_executable());
    fakes::write_test_network_file(network_file(), channel().connect_entries());
  }

  fs::path network_file() const { return scratch() / "network.json"; }

  // Each reply line of a launcher run, and the exit code.
  struct Run {
    std::vector<std::string> lines;
    int code = -1;
  };
  // Runs the steps in one launcher process, in the given order, so state such as the installing
  // flag carries over from one step to the next. The call returns when that process has ended.
  Run run_launcher(const fs::path& program, std::vector<std::string> steps,
                   std::vector<std::pair<std::string, std::string>> env = {}) {
    platform::SpawnOptions options;
    options.program = program;
    options.args = std::move(steps);
    options.extra_env = road_env(ended_process_id());
    options.extra_env.emplace_back("ORVEL_TEST_NETWORK", network_file().string());
    options.extra_env.emplace_back("ORVEL_FAKE_SETUP", "stale");
    // Added last, after the defaults above.
    for (auto& entry : env) options.extra_env.push_back(std::move(entry));
    auto run = platform::run_captured(options);
    EXPECT_TRUE(run);
    Run out;
    if (!run) return out;
    out.code = run->status.code();
    std::string_view text(run->out);
    while (!text.empty()) {
      // Splits the output at line feeds. The text "a\nb" gives "a" and "b", since a missing final
      // line feed makes the rest the last line, and a closing line feed adds no empty one.
      const auto end = text.find('\n');
      out.lines.emplace_back(text.substr(0, end));
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return out;
  }

  // Looks at the disk because the launcher process chose the folder names; the folder that
  // staged() names is left out.
  std::vector<fs::path> staged_releases() const {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(own() / kUpdateFolderName)) {
      if (entry.path() != staged()) folders.push_back(entry.path());
    }
    return folders;
  }

  void publish(std::string_view version) {
    std::string setup = read_file(test_program("setup_standin"));
    // The release is described from the setup's bytes, so this has to happen before they are moved
    // into the channel.
    const auto release = channel().release(version, setup);
    channel().publish(release, std::move(setup));
  }
};

// The form of one reply line: command, kind and body, separated by tabs.
std::string line(std::string_view command, std::string_view kind, std::string_view body) {
  return std::string(command) + "\t" + std::string(kind) + "\t" + std::string(body);
}

TEST_F(ApplyRoadTest, InstallingHandsOverToTheWorkerAndRefusesLaunchesAndModChangesAfterwards) {
  publish("0.1.78");
  const std::string restarting = json_string(app::kUpdateInstalling);
  // The last two steps come after the apply on purpose. The launcher still answers commands while
  // its exit is pending, and during that time a launch or a mod change has to be refused.
  const auto run = run_launcher(
      installed_executable(),
      {"check_orvel_update", "download_orvel_update=" + version_body("0.1.78"),
       "apply_orvel_update=" + version_body("0.1.78"), "start_minecraft_modpack={\"id\":\"p\"}",
       "remove_installed_mod={\"packId\":\"p\",\"fileName\":\"a.jar\"}"});
  EXPECT_EQ(run.code, 0);
  // The exit request is printed before the apply command's own answer, because it is made while
  // the command is still being handled.
  EXPECT_EQ(run.lines,
            (std::vector<std::string>{
                line("check_orvel_update", "resolve", R"({"version":"0.1.78","ready":false})"),
                line("download_orvel_update", "resolve", "null"),
                "exit\trequested\t0",
                line("apply_orvel_update", "resolve", "\"installing\""),
                line("start_minecraft_modpack", "reject", restarting),
                line("remove_installed_mod", "reject", restarting),
            }));
  const auto folders = staged_releases();
  ASSERT_EQ(folders.size(), 1u);
  // The worker is a byte-for-byte copy of the launcher, kept in the release folder, so it can run
  // while the installed file is being replaced.
  EXPECT_EQ(read_file(folders[0] / kWorkerFileName), read_file(installed_executable()));
  // The worker copy ran once the launcher had ended: a stand-in setup that changed nothing makes
  // a failed receipt (waited for here, with a limit).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The worker outlives the launcher that run_launcher waited for, so its receipt can appear
  // later. Polling ends as soon as the file exists, and after 30 seconds the check below fails
  // instead of hanging.
  while (!fs::exists(folders[0] / kReceiptFileName) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(parse_receipt(read_file(folders[0] / kReceiptFileName)), (Receipt{"0.1.78", false}));
}

TEST_F(ApplyRoadTest, RefusalsOfTheInstalledLauncherLeaveTheFlagDownAndTheFolderAsItWas) {
  publish("0.1.78");
  const auto download = std::vector<std::string>{"check_orvel_update",
                                                 "download_orvel_update=" + version_body("0.1.78")};
  const std::string apply = "apply_orvel_update=" + version_body("0.1.78");
  const std::string start = "start_minecraft_modpack={\"id\":\"p\"}";
  // Without the flag a start gets as far as the (missing) modpack folder.
  const std::string gone = json_string("The Minecraft modpack folder is unavailable.");

  // A running copy outside the installation folder.
  const fs::path elsewhere = scratch() / "elsewhere" / kMainBinaryName;
  // The same program and a valid staged update, differing only in where the copy runs from.
  copy_program(installed_executable(), elsewhere);
  auto steps = download;
  steps.push_back(apply);
  auto run = run_launcher(elsewhere, steps);
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[2],
            line("apply_orvel_update", "reject", json_string(kInstallWithSetupFirst)));

  // Another version than the staged one.
  steps = download;
  // Version 0.1.78 has been downloaded in this run, so a request for 0.1.79 finds no matching
  // staged release.
  steps.push_back("apply_orvel_update=" + version_body("0.1.79"));
  run = run_launcher(installed_executable(), steps);
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[2], line("apply_orvel_update", "reject", json_string(kDownloadFirst)));

  // A worker that cannot start (created without an execute bit), then one that can: the second
  // could only be prepared because the first "worker.exe" was removed again.
  for (const auto& folder : staged_releases()) fs::remove_all(folder);
  steps = download;
  // Under umask 0177 a new file gets at most mode 0600, so the worker is written but cannot be
  // executed. The umask steps print nothing, which is why seven steps give six lines: five answers
  // and the exit request.
  steps.insert(steps.end(), {"umask=0177", apply, start, "umask=0022", apply});
  run = run_launcher(installed_executable(), steps);
  ASSERT_EQ(run.lines.size(), 6u) << ::testing::PrintToString(run.lines);
  EXPECT_EQ(run.lines[2], line("apply_orvel_update", "reject", json_string(kWorkerNotStarted)));
  // The start fails on the missing pack and not with the restart message, which proves that the
  // failed apply took the flag down again.
  EXPECT_EQ(run.lines[3], line("start_minecraft_modpack", "reject", gone));
  EXPECT_EQ(run.lines[4], "exit\trequested\t0");
  EXPECT_EQ(run.lines[5], line("apply_orvel_update", "resolve", "\"installing\""));
}

TEST_F(ApplyRoadTest, ALeftoverWorkerFailsThePreparationAndStays) {
  publish("0.1.78");
  const auto run = run_launcher(
      installed_executable(),
      {"check_orvel_update", "download_orvel_update=" + version_body("0.1.78"), "leave-worker",
       "apply_orvel_update=" + version_body("0.1.78"), "start_minecraft_modpack={\"id\":\"p\"}"});
  ASSERT_EQ(run.lines.size(), 4u) << ::testing::PrintToString(run.lines);
  // An existing worker file is not overwritten; the apply stops before starting anything, and the
  // next line shows the flag is down.
  EXPECT_EQ(run.lines[2], line("apply_orvel_update", "reject", json_string(kWorkerNotPrepared)));
  EXPECT_EQ(run.lines[3], line("start_minecraft_modpack", "reject",
                               json_string("The Minecraft modpack folder is unavailable.")));
  const auto folders = staged_releases();
  ASSERT_EQ(folders.size(), 1u);
  // The content is still that of the leftover, so the failed preparation neither replaced nor
  // removed a file it had not created.
  EXPECT_EQ(read_file(folders[0] / kWorkerFileName), "left over");
}

}  // namespace
}  // namespace orvel::launcher_updates::testing
