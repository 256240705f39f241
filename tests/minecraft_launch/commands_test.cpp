/*
 * Drives the launch console commands and the progress listener through a real command application,
 * and compares most replies as exact JSON text. The fixture joins a run registry with a fixed
 * clock and counted run ids to an application of its own. Tests change the registry directly or
 * emit progress events, then read the outcome back through a command or the registry's console.
 * The last test goes through the installer and the process-wide registry instead, so it has to end
 * its run and clear the activity hook before it returns.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/runtime/runtime.hpp"
#include "main/command_application.hpp"
#include "main/download_progress.hpp"
#include "main/support.hpp"
#include "minecraft_launch/launch_console_commands.hpp"
#include "minecraft_launch/launch_feature.hpp"
#include "minecraft_launch/launch_progress.hpp"
#include "modpacks/launch_activity.hpp"

namespace orvel::minecraft_launch {
namespace {

using app::CommandReply;
using app::testing::call_command;
using app::testing::FakeWindow;

class LaunchCommandsTest : public ::testing::Test {
 protected:
  // The clock is stuck at 1234, which makes every "time" field predictable. Run ids count up from
  // run-1 in each test; the counter sits behind a shared pointer, so copies of the lambda go on
  // with one count instead of each starting again.
  LaunchCommandsTest()
      : registry_(RegistryOptions{[] { return std::uint64_t{1234}; },
                                  [n = std::make_shared<int>(0)]() mutable {
                                    return orvel::expected<std::string, std::string>(
                                        fmt::format("run-{}", ++*n));
                                  }}),
        app_(app::CommandApplication::create(runtime_)) {
    // EXPECT and not ASSERT, because the fatal form returns from the function, which a constructor
    // does not allow.
    EXPECT_TRUE(register_launch_commands(app_->commands(), registry_));
    install_launch_progress_listener(*app_, registry_);
  }

  // Passes a default FakeWindow unless the test brings its own, and hands back only the reply part
  // of the call's result.
  CommandReply call(std::string command, std::string body,
                    std::shared_ptr<app::Window> window = std::make_shared<FakeWindow>()) {
    return call_command(*app_, std::move(command), std::move(body), std::move(window)).reply;
  }
  // Sends one report the way the preparation does.
  void report(std::string id, std::uint8_t progress, std::string detail) {
    // The progress is a byte here, so malformed or out-of-range reports cannot be sent this way
    // and have to be emitted as raw payload text.
    app::emit_download_progress(*app_, id, progress, detail);
  }
  // Reads from position 0. A run the registry does not know fails the test and yields a default
  // summary, so the caller never dereferences an empty result.
  LaunchRunSummary summary(std::string_view pack, std::string_view run) {
    auto reply = registry_.console(pack, run, 0);
    EXPECT_TRUE(reply);
    return reply ? reply->summary : LaunchRunSummary{};
  }
  // Keeps the text of every line whatever its source, so it shows launcher lines alone only while
  // the test has appended no game lines. An unknown run gives an empty list and no failure of its
  // own.
  std::vector<std::string> launcher_texts(std::string_view pack, std::string_view run) {
    std::vector<std::string> out;
    auto reply = registry_.console(pack, run, 0);
    if (reply) {
      for (const auto& line : reply->lines) out.push_back(line.text);
    }
    return out;
  }

  // Declaration order matters: app_ is created from runtime_, and members are destroyed in
  // reverse, so the application and the listener installed on it go before the registry they were
  // given.
  core::Runtime runtime_;
  LaunchRunRegistry registry_;
  std::shared_ptr<app::CommandApplication> app_;
};

// With the clock fixed, both runs carry the same time, so "newest first" has to come from the
// order in which they were started: run-2, then run-1.
TEST_F(LaunchCommandsTest, ListRepliesWithSummariesNewestFirst) {
  EXPECT_EQ(call("list_minecraft_launches", "{}").body, "[]");
  ASSERT_TRUE(registry_.start_launch_run("local:a"));
  registry_.set_launch_status("local:a", "run-1", LaunchStatus::failed,
                              "Minecraft exited with code -11", -11);
  ASSERT_TRUE(registry_.start_launch_run("existing:b"));

  const auto reply = call("list_minecraft_launches", "{}");
  EXPECT_EQ(reply.kind, CommandReply::Kind::resolve);
  // The exit code is JSON null until one is given, and -11 keeps its sign. A failed run keeps the
  // progress it had, here 0, and is still listed.
  EXPECT_EQ(reply.body,
            R"([{"packId":"existing:b","runId":"run-2","status":"preparing",)"
            R"("detail":"Preparing Minecraft","progress":0,"exitCode":null},)"
            R"({"packId":"local:a","runId":"run-1","status":"failed",)"
            R"("detail":"Minecraft exited with code -11","progress":0,"exitCode":-11}])");
}

TEST_F(LaunchCommandsTest, ConsoleRepliesWithSummaryLinesAndDropped) {
  ASSERT_TRUE(registry_.start_launch_run("local:a"));
  registry_.append_game_line("local:a", "run-1", "output", "tab\there \"quoted\"");

  // In these raw literals \t and \" are two characters each, the JSON escapes themselves, so the
  // comparison proves that the tab and the quotes were escaped.
  EXPECT_EQ(call("minecraft_launch_console", R"({"id":"local:a","runId":"run-1","after":0})").body,
            R"({"summary":{"packId":"local:a","runId":"run-1","status":"preparing",)"
            R"("detail":"Preparing Minecraft","progress":0,"exitCode":null},"lines":[)"
            R"({"sequence":1,"time":1234,"level":"info","source":"launcher",)"
            R"("text":"Preparing Minecraft"},)"
            R"({"sequence":2,"time":1234,"level":"output","source":"game",)"
            R"("text":"tab\there \"quoted\""}],"dropped":0})");
  const auto newer =
      call("minecraft_launch_console", R"({"id":"local:a","runId":"run-1","after":2})");
  EXPECT_THAT(newer.body, ::testing::HasSubstr(R"("lines":[],"dropped":0})"));
}

// Every case must be rejected, although run-1 exists and is preparing throughout.
TEST_F(LaunchCommandsTest, RefusalsAndArgumentRejections) {
  ASSERT_TRUE(registry_.start_launch_run("local:a"));
  struct Case {
    const char* command;
    const char* body;
    std::shared_ptr<app::Window> window;
    // Null when only the start of the message is checked, which leaves the wording after "invalid
    // args `" free to change.
    const char* rejection;
  };
  const auto stranger = std::make_shared<FakeWindow>("other");
  // Its request in the table is valid for run-1, so nothing but the window can be the reason for
  // the refusal.
  const auto foreign_page = std::make_shared<FakeWindow>("preview", "https://example.com/");
  const auto main_window = std::make_shared<FakeWindow>();
  // Each request breaks a single rule, so a rejection points at its cause. 4294967296 is one more
  // than an unsigned 32-bit number can hold, and -1 is just below its range; both must be
  // rejected, not wrapped round to some valid position.
  const Case cases[] = {
      {"list_minecraft_launches", "{}", stranger,
       "\"The Minecraft modpack folder is unavailable.\""},
      {"minecraft_launch_console", R"({"id":"local:a","runId":"run-1","after":0})", foreign_page,
       "\"The Minecraft modpack folder is unavailable.\""},
      {"minecraft_launch_console", R"({"id":"local:a","runId":"run-9","after":0})", main_window,
       "\"Launch session is no longer available.\""},
      {"minecraft_launch_console", R"({"id":"local:a","runId":"run-1"})", main_window,
       "\"command minecraft_launch_console missing required key after\""},
      {"minecraft_launch_console", R"({"id":"local:a","after":0})", main_window,
       "\"command minecraft_launch_console missing required key runId\""},
      {"minecraft_launch_console", R"({"id":"local:a","runId":"run-1","after":4294967296})",
       main_window, nullptr},
      {"minecraft_launch_console", R"({"id":"local:a","runId":"run-1","after":-1})", main_window,
       nullptr},
      {"minecraft_launch_console", R"({"id":7,"runId":"run-1","after":0})", main_window, nullptr},
  };
  for (const auto& c : cases) {
    const auto reply = call(c.command, c.body, c.window);
    EXPECT_EQ(reply.kind, CommandReply::Kind::reject) << c.body;
    if (c.rejection) {
      EXPECT_EQ(reply.body, c.rejection) << c.body;
    } else {
      EXPECT_THAT(reply.body, ::testing::StartsWith("\"invalid args `")) << c.body;
    }
  }
}

// Progress and detail follow different rules. After 40, a report of 30 leaves the progress at 40
// but still replaces the detail and adds a line. A report of 100 or 255 is held at 99, because
// only the change to running sets 100.
TEST_F(LaunchCommandsTest, ProgressReportsMoveOnlyThePreparingRunAndNeverBack) {
  ASSERT_TRUE(registry_.start_launch_run("local:a"));  // run-1
  report("launch-run-1", 40, "Downloading libraries");
  report("launch-run-1", 30, "Downloading assets");
  EXPECT_EQ(summary("local:a", "run-1").progress, 40);
  EXPECT_EQ(summary("local:a", "run-1").detail, "Downloading assets");
  report("launch-run-1", 100, "Checking Java 21");
  EXPECT_EQ(summary("local:a", "run-1").progress, 99);
  report("launch-run-1", 255, "Checking Java 21");  // same detail: one line, progress may rise
  EXPECT_EQ(summary("local:a", "run-1").progress, 99);

  registry_.set_launch_status("local:a", "run-1", LaunchStatus::running, "Minecraft is running",
                              std::nullopt);
  EXPECT_EQ(summary("local:a", "run-1").progress, 100);
  // The run has left preparing, so this changes neither the detail nor the lines: the list below
  // has no "late report", and "Checking Java 21" stands once although it was reported twice.
  report("launch-run-1", 10, "late report");
  EXPECT_EQ(summary("local:a", "run-1").detail, "Minecraft is running");
  EXPECT_THAT(
      launcher_texts("local:a", "run-1"),
      ::testing::ElementsAre("Preparing Minecraft", "Downloading libraries", "Downloading assets",
                             "Checking Java 21", "Minecraft is running"));
}

TEST_F(LaunchCommandsTest, UnreadableOrForeignReportsAreIgnored) {
  ASSERT_TRUE(registry_.start_launch_run("local:a"));  // run-1
  // Emitted as raw text to get past the typed helper. The detail names what is wrong where there
  // is one. 50.0 and 5e1 equal 50 but are not written as integers, and 256 is one above the byte
  // range; a repeated key or text after the closing brace spoils the whole report.
  const std::string ignored[] = {
      R"({"id":"run-1","progress":50,"detail":"no prefix"})",
      R"({"id":"game-run-1","progress":50,"detail":"other prefix"})",
      R"({"id":"launch-run-2","progress":50,"detail":"unknown run"})",
      R"({"id":"launch-run-1","progress":50})",
      R"({"id":"launch-run-1","progress":50.0,"detail":"fraction"})",
      R"({"id":"launch-run-1","progress":5e1,"detail":"exponent"})",
      R"({"id":"launch-run-1","progress":256,"detail":"too large"})",
      R"({"id":"launch-run-1","progress":-1,"detail":"negative"})",
      R"({"id":"launch-run-1","progress":50,"detail":"twice","detail":"x"})",
      R"(["launch-run-1",50])",
      R"({"id":"launch-run-1","progress":50,"detail":"trailing"} x)",
      R"(not json)",
  };
  for (const auto& payload : ignored) app_->events().emit(app::kDownloadProgressEvent, payload);
  // One comparison after all the payloads is enough: had any report for run-1 been taken, the
  // progress or the detail would differ from the starting values.
  EXPECT_EQ(summary("local:a", "run-1"),
            (LaunchRunSummary{"local:a", "run-1", LaunchStatus::preparing, "Preparing Minecraft", 0,
                              std::nullopt}));

  // Surrounding spaces, unknown keys and any key order are accepted, and so is an array holding
  // id, progress and detail by position. The second value, 30, is above the first, 20, so the rule
  // against going back does not hide it.
  const std::string read[] = {
      R"( {"speed":null,"id":"launch-run-1","remaining":null,"progress":20,"detail":"extra keys"} )",
      R"(["launch-run-1",30,"array form"])",
  };
  for (const auto& payload : read) app_->events().emit(app::kDownloadProgressEvent, payload);
  EXPECT_EQ(summary("local:a", "run-1").progress, 30);
  EXPECT_EQ(summary("local:a", "run-1").detail, "array form");
}

}  // namespace
}  // namespace orvel::minecraft_launch

namespace orvel::minecraft_launch {
namespace {

TEST(InstallMinecraftLaunch, WiresCommandsListenerAndGuardsToTheProcessRegistry) {
  core::Runtime runtime;
  auto application = app::CommandApplication::create(runtime);
  ASSERT_TRUE(install_minecraft_launch(*application));
  EXPECT_FALSE(install_minecraft_launch(*application));  // the names are taken now

  auto run = launch_run_registry().start_launch_run("local:wired");
  ASSERT_TRUE(run);
  EXPECT_TRUE(modpacks::any_minecraft_run_active());
  // This registry makes its own run ids, so the progress id is built from the returned one, and
  // the reply is searched for a fragment that does not contain the id.
  app::emit_download_progress(*application, launch_progress_id(run->run_id), 12, "Step");
  const auto reply = call_command(*application, "list_minecraft_launches", "{}").reply;
  EXPECT_THAT(reply.body, ::testing::HasSubstr(R"("detail":"Step","progress":12)"));
  // The registry outlives this test. Ending the run and clearing the hook keeps a later test in
  // the same process from seeing an active run.
  launch_run_registry().set_launch_status("local:wired", run->run_id, LaunchStatus::exited, "done",
                                          0);
  modpacks::set_launch_activity(nullptr);
}

}  // namespace
}  // namespace orvel::minecraft_launch
