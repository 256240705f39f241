/*
 * Checks when a modpack's files may be changed: the local server's session is asked first, then
 * the registry of game runs. Tests supply the session through a replaceable reader, put runs into
 * the fixture's own registry and compare the refusal text. The reader and the launch activity hook
 * are both process-wide, so the fixture clears them after each test. The last tests reach the same
 * registry through the modpacks functions and look up the client of a running game.
 */
#include "minecraft_launch/launch_guards.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "modpacks/launch_activity.hpp"

namespace orvel::minecraft_launch {
namespace {

using HostAnswer = orvel::expected<std::optional<HostSession>, core::LockError>;

// The local server's session as the guards see it, set per case; put back after each test.
class GuardsTest : public ::testing::Test {
 protected:
  // The installed hook works on registry_, and this body runs before the members are destroyed, so
  // the hook is gone before the registry is.
  ~GuardsTest() override {
    set_host_session_reader(nullptr);
    modpacks::set_launch_activity(nullptr);
  }

  // An answer has three forms: a lock error, no session, or a session with its pack and phase. The
  // reader holds its own copy, so the argument need not outlive the call.
  void host(HostAnswer answer) {
    set_host_session_reader([answer] { return answer; });
  }

  // local:a is running its game; local:b's last run has ended.
  void start_runs() {
    // Run ids are taken from the results because this registry has default options and no counted
    // ids.
    auto b = registry_.start_launch_run("local:b");
    ASSERT_TRUE(b);
    registry_.set_launch_status("local:b", b->run_id, LaunchStatus::exited, "done", 0);
    auto a = registry_.start_launch_run("local:a");
    ASSERT_TRUE(a);
    registry_.set_launch_status("local:a", a->run_id, LaunchStatus::running, "running",
                                std::nullopt);
  }

  LaunchRunRegistry registry_;
};

constexpr std::string_view kStopServer = "Stop this modpack's server before changing its files.";
constexpr std::string_view kCloseModpack =
    "Close this Minecraft modpack before changing its files.";

TEST_F(GuardsTest, ServerSessionIsAskedFirstThenTheRegistry) {
  start_runs();
  struct Case {
    const char* name;
    HostAnswer session;
    const char* pack;
    // Empty when the change is allowed.
    std::optional<std::string_view> refusal;
  };
  const auto session = [](const char* pack, const char* phase) {
    return HostAnswer(std::optional<HostSession>(HostSession{pack, phase}));
  };
  // The phases preparing, running and stopping block a change; stopped and failed do not, and the
  // question passes on to the registry. So local:a with a running server gets the server text, but
  // with a failed one gets the game text. A broken lock refuses even local:c, which has neither a
  // session nor a run, since the session cannot be known.
  const Case cases[] = {
      {"no server ever started, game idle", std::optional<HostSession>{}, "local:b", std::nullopt},
      {"no server, own game running", std::optional<HostSession>{}, "local:a", kCloseModpack},
      {"another modpack's game runs", std::optional<HostSession>{}, "local:c", std::nullopt},
      {"server stopping after its game closed", session("local:b", "stopping"), "local:b",
       kStopServer},
      {"server preparing", session("local:b", "preparing"), "local:b", kStopServer},
      {"server running beats the running game", session("local:a", "running"), "local:a",
       kStopServer},
      {"server stopped", session("local:b", "stopped"), "local:b", std::nullopt},
      {"server failed, game running", session("local:a", "failed"), "local:a", kCloseModpack},
      {"server of another modpack", session("local:c", "running"), "local:b", std::nullopt},
      {"id compared exactly", session("local:B", "running"), "local:b", std::nullopt},
      {"server lock broken", orvel::make_unexpected(core::LockError::broken), "local:c",
       kStopServer},
  };
  for (const auto& c : cases) {
    // Only the reader changes between cases; the runs are set up once, before the loop.
    host(c.session);
    const auto answer = ensure_modpack_idle(c.pack, registry_);
    if (c.refusal) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), *c.refusal) << c.name;
    } else {
      EXPECT_TRUE(answer) << c.name << ": " << (answer ? "" : answer.error());
    }
  }
}

TEST_F(GuardsTest, WithoutAServerReaderThereIsNoSession) {
  set_host_session_reader(nullptr);
  EXPECT_TRUE(ensure_modpack_idle("local:a", registry_));
  // A reader that throws counts as an unreadable session: the guard refuses with the server text
  // and the exception does not reach the caller.
  set_host_session_reader([]() -> HostAnswer { throw std::runtime_error("faulted"); });
  EXPECT_EQ(ensure_modpack_idle("local:a", registry_).error(), kStopServer);
}

#ifdef ORVEL_TEST_HOOKS
// An unusable registry is treated as busy, never as idle. Without a session it gives its own
// refusal, a running server still answers first, and the question about any active run is answered
// with yes.
TEST_F(GuardsTest, AnUnusableRegistryRefusesAfterTheServerCheck) {
  registry_.fault_while_locked_for_tests();
  host(std::optional<HostSession>{});
  EXPECT_EQ(ensure_modpack_idle("local:a", registry_).error(),
            "Minecraft is already starting or running in Orvel.");
  host(HostAnswer(std::optional<HostSession>(HostSession{"local:a", "running"})));
  EXPECT_EQ(ensure_modpack_idle("local:a", registry_).error(), kStopServer);
  EXPECT_TRUE(any_minecraft_run_active(registry_));
}
#endif

TEST_F(GuardsTest, ModpackCommandsAskThisRegistryOnceInstalled) {
  EXPECT_FALSE(modpacks::any_minecraft_run_active());  // the placeholder
  install_launch_activity(registry_);
  EXPECT_FALSE(modpacks::any_minecraft_run_active());
  EXPECT_TRUE(modpacks::ensure_modpack_idle("local:a"));
  // The runs start after the hook was installed, so the answers below show that it reads the
  // registry at each call and keeps no earlier result.
  start_runs();
  EXPECT_TRUE(modpacks::any_minecraft_run_active());
  EXPECT_EQ(modpacks::ensure_modpack_idle("local:a").error(), kCloseModpack);
  EXPECT_TRUE(modpacks::ensure_modpack_idle("local:b"));
  host(HostAnswer(std::optional<HostSession>(HostSession{"local:b", "stopping"})));
  EXPECT_EQ(modpacks::ensure_modpack_idle("local:b").error(), kStopServer);
}

// A client recorded during preparation is held back until the status becomes running; only then
// does the lookup return it, unchanged.
TEST_F(GuardsTest, RunningLaunchOfPackReadsTheRegistry) {
  auto run = registry_.start_launch_run("local:a");
  ASSERT_TRUE(run);
  registry_.record_active_client("local:a", run->run_id, {"1.21.1", "/jdk/bin/java", 6});
  EXPECT_EQ(running_launch_of_pack("local:a", registry_), std::nullopt);  // still preparing
  registry_.set_launch_status("local:a", run->run_id, LaunchStatus::running, "running",
                              std::nullopt);
  EXPECT_EQ(running_launch_of_pack("local:a", registry_),
            (ActiveClient{"1.21.1", "/jdk/bin/java", 6}));
}

}  // namespace
}  // namespace orvel::minecraft_launch
