// The session slot through its public writers, with a real pipe as the server's input.
#include "minecraft_host/host_session.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "main/command_application.hpp"
#include "main/hooks.hpp"
#include "main/support.hpp"
#include "minecraft_host/host_feature.hpp"
#include "minecraft_launch/launch_guards.hpp"
#include "support/data_roots_test.hpp"

namespace orvel::minecraft_host {
namespace {

using app::testing::call_command;
using app::testing::FakeWindow;

// Writers name the session they mean. The second id plays a task left over from an older session,
// whose writes must be ignored.
constexpr const char* kSessionId = "5b7f3a52-8c1e-4d2a-9f00-3c1d2e4f5a6b";
constexpr const char* kOtherId = "0e1a2b3c-4d5e-4f60-8a71-92b3c4d5e6f7";
constexpr const char* kPack = "local:survival";

// Address, canStop and lines keep their defaults: no address, false and empty. Comparisons of
// whole sessions build on this.
HostSession session_in(std::string_view phase, std::string id = kSessionId) {
  HostSession session;
  session.packId = kPack;
  session.sessionId = std::move(id);
  session.world = "New World";
  session.phase = std::string(phase);
  session.detail = "Checking the world and preparing Minecraft…";
  return session;
}

// A pipe whose write end is the slot's command channel; what reached the "server" is read back.
struct ServerInput {
  // The test holds the reading side, as the server would. Closing it imitates a server that has
  // gone.
  platform::UniqueFd read_end;
  std::shared_ptr<CommandChannel> channel;

  static ServerInput open() {
    int fds[2];
    // Non-blocking mode is needed by received(): the write end stays open, so a blocking read on
    // an empty pipe would wait forever.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    return {platform::UniqueFd(fds[0]),
            std::make_shared<CommandChannel>(platform::UniqueFd(fds[1]))};
  }
  // Takes the bytes out of the pipe until a read gives nothing more, so a second call returns only
  // what was written since the first.
  std::string received() const {
    std::string out;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(read_end.get(), buffer, sizeof buffer)) > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }
};

class HostSlotTest : public ::testing::Test {
 protected:
  void begin(std::string_view phase) {
    ASSERT_TRUE(test_hooks::begin_host_session(session_in(phase), slot_));
  }
  // Sets the channel and canStop together under the lock, as a session with a running server has
  // them. A session must have begun before, because it is dereferenced here. The lock is given
  // back on return, before the writers under test need it.
  void attach(const std::shared_ptr<CommandChannel>& channel) {
    auto state = slot_.guarded().lock();
    ASSERT_TRUE(state);
    (*state)->channel = channel;
    (*state)->session->canStop = true;
  }
  // The copy has two layers: the outer one fails if the slot cannot be read, the inner one is
  // empty without a session. Either case is reported and gives a default session, so the test can
  // go on.
  HostSession current() {
    auto copy = copy_host_session(slot_);
    EXPECT_TRUE(copy && *copy);
    return copy && *copy ? **copy : HostSession{};
  }
  // The flag sits beside the session in the slot's state and is not part of the copied session, so
  // it is read under the lock.
  bool ready() {
    auto state = slot_.guarded().lock();
    return state && (*state)->ready;
  }
  // The exception leaves while the lock is held, and unwinding destroys the guard, which marks the
  // slot as broken. The exception itself is swallowed, as only the mark is wanted.
  void break_slot() {
    try {
      auto state = slot_.guarded().lock();
      ASSERT_TRUE(state);
      throw std::runtime_error("a holder faulted");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(slot_.guarded().is_broken());
  }

  HostSlot slot_;
};

TEST_F(HostSlotTest, ConsoleKeepsNinetySixCleanedLinesAndOnlyTheDoneLineSetsReady) {
  begin(kPreparing);
  struct Case {
    std::string line;
    std::string stored;
    bool sets_ready;
  };
  // The line is cut to 1,400 characters. The first 1,990 are all x, so neither the control
  // characters nor the y's after them can appear in what is stored.
  const std::string long_line = std::string(1'990, 'x') + "\r\n\t\x01" + std::string(10, 'y');
  // Ready needs both the done message and the help hint in one line; either alone leaves it unset.
  // Control characters vanish, U+0085 included, and a line left empty is still stored. An invalid
  // byte becomes the replacement character while a valid two-byte letter stays.
  const std::vector<Case> cases = {
      {"[12:00:00] [Server thread/INFO]: Done (3.2s)!\r\n",
       "[12:00:00] [Server thread/INFO]: Done (3.2s)!", false},
      {"For help, type \"help\"", "For help, type \"help\"", false},
      {std::string("\x01\x1b\x7f\xc2\x85\r\n"), "", false},
      {long_line, std::string(1'400, 'x'), false},
      {"caf\xc3\xa9 \xff end", "caf\xc3\xa9 \xef\xbf\xbd end", false},
      {"[12:00:01] [Server thread/INFO]: Done (1.234s)! For help, type \"help\"\n",
       "[12:00:01] [Server thread/INFO]: Done (1.234s)! For help, type \"help\"", true},
  };
  for (const Case& c : cases) {
    const bool before = ready();
    record_console_line(kSessionId, c.line, slot_);
    EXPECT_EQ(current().lines.back(), c.stored) << c.line.substr(0, 60);
    // The flag stays set once a line has set it, so the expected value carries over what held
    // before the line.
    EXPECT_EQ(ready(), before || c.sets_ready) << c.line.substr(0, 60);
  }

  // A line for an older session changes nothing.
  const auto lines_before = current().lines;
  record_console_line(kOtherId, "[12:00:01] [Server thread/INFO]: Done (1s)! For help", slot_);
  EXPECT_EQ(current().lines, lines_before);

  // Of 200 lines numbered from 0 the last 96 remain. 200 less 96 is 104, the number of the oldest
  // line kept.
  for (int i = 0; i < 200; ++i) record_console_line(kSessionId, "line " + std::to_string(i), slot_);
  const auto lines = current().lines;
  ASSERT_EQ(lines.size(), kConsoleLines);
  EXPECT_EQ(lines.front(), "line 104");
  EXPECT_EQ(lines.back(), "line 199");

  // A new start forgets the ready flag with the old session.
  begin(kPreparing);
  EXPECT_FALSE(ready());
  EXPECT_TRUE(current().lines.empty());
}

TEST_F(HostSlotTest, PhaseWritersNameTheirSessionAndAFinalPhaseDropsTheChannel) {
  begin(kPreparing);
  auto input = ServerInput::open();
  attach(input.channel);

  // A failure reported for another session must not end this one. The whole session is compared,
  // so a change in any compared field would show; canStop is true because attach() set it.
  set_host_phase(kOtherId, kFailed, "stale task", slot_);
  EXPECT_EQ(current(), [] {
    auto expected = session_in(kPreparing);
    expected.canStop = true;
    return expected;
  }());

  set_host_phase(kSessionId, kPreparing, "Downloading the matching server files…", slot_);
  EXPECT_EQ(current().detail, "Downloading the matching server files…");
  EXPECT_TRUE(current().canStop);
  // Two owners are counted: this test and the slot.
  EXPECT_EQ(input.channel.use_count(), 2) << "a live phase keeps the channel";

  // A final phase takes back canStop and the slot's share of the channel. Were the share kept, the
  // server's input would stay open after the session has ended.
  set_host_phase(kSessionId, kFailed, "The server closed. Check the console for details.", slot_);
  EXPECT_EQ(current().phase, "failed");
  EXPECT_FALSE(current().canStop);
  EXPECT_EQ(input.channel.use_count(), 1) << "the slot let go of the server's input";
  EXPECT_FALSE(host_session_is_live(slot_));
}

TEST_F(HostSlotTest, StopRequestsAnswerEachSituationAndWriteStopOnce) {
  // Empty slot.
  EXPECT_EQ(request_host_stop(std::nullopt, slot_).error(), kNoHostSession);

  // Still preparing its files: no channel yet.
  begin(kPreparing);
  EXPECT_EQ(request_host_stop(std::nullopt, slot_).error(), kWaitForDownload);
  // The modpack is compared before the channel is looked at: the same preparing session answers a
  // foreign id differently from a request without one.
  EXPECT_EQ(request_host_stop(std::string_view("local:other"), slot_).error(), kOtherModpackServer);
  EXPECT_EQ(current().phase, "preparing");

  // Running: "stop" and a line feed, once.
  auto input = ServerInput::open();
  attach(input.channel);
  set_host_phase(kSessionId, kRunning, "Server is ready on this PC.", slot_);
  // The request itself moves the session to "stopping" and clears canStop, without waiting for the
  // server to react.
  ASSERT_TRUE(request_host_stop(std::string_view(kPack), slot_));
  EXPECT_EQ(input.received(), "stop\n");
  HostSession now = current();
  EXPECT_EQ(now.phase, "stopping");
  EXPECT_FALSE(now.canStop);
  EXPECT_EQ(now.detail, "Saving and stopping the server…");
  EXPECT_TRUE(request_host_stop(std::nullopt, slot_)) << "already stopping";
  // The first read emptied the pipe, so an empty result proves that the repeated request wrote
  // nothing more.
  EXPECT_EQ(input.received(), "");
  // A stopping server may still be saving the world, so the session counts as live until a final
  // phase is set.
  EXPECT_TRUE(host_session_is_live(slot_));

  // Ended: nothing to stop.
  set_host_phase(kSessionId, kStopped, "Server stopped. Your world has been saved.", slot_);
  EXPECT_EQ(request_host_stop(std::string_view(kPack), slot_).error(), kNoHostSession);

  // A server that has gone: the write fails with EPIPE, the session stays as it was.
  begin(kRunning);
  auto gone = ServerInput::open();
  // With no reader left the write cannot succeed. Such a write also raises SIGPIPE, which by
  // default ends the process, so getting past the request shows that the signal is held off.
  gone.read_end.reset();
  attach(gone.channel);
  EXPECT_EQ(request_host_stop(std::nullopt, slot_).error(), kStopNotDelivered);
  // The session stays running and stoppable after the failed write, so another stop request can
  // still be made.
  EXPECT_EQ(current().phase, "running");
  EXPECT_TRUE(current().canStop);

  // A channel whose own lock broke.
  gone.channel->guarded().mark_broken();
  EXPECT_EQ(request_host_stop(std::nullopt, slot_).error(), kHostUnavailable);
}

TEST_F(HostSlotTest, ABrokenSlotReadsLiveAndRefusesEverything) {
  // A stopped session is not live, so the change to live after break_slot() comes from the broken
  // lock and not from the phase.
  begin(kStopped);
  EXPECT_FALSE(host_session_is_live(slot_));
  break_slot();
  EXPECT_TRUE(host_session_is_live(slot_)) << "an unreadable slot never lets the window close";
  EXPECT_EQ(request_host_stop(std::nullopt, slot_).error(), kHostUnavailable);
  EXPECT_FALSE(copy_host_session(slot_));
  set_host_phase(kSessionId, kRunning, "x", slot_);  // does nothing, and does not throw
  record_console_line(kSessionId, "a line", slot_);  // likewise
  // Starting a new session does not mend a broken slot; it is refused like the other requests.
  EXPECT_FALSE(test_hooks::begin_host_session(session_in(kPreparing), slot_));
}

TEST(HostSessionJson, KeysInOrderAndNullAddress) {
  HostSession session = session_in(kRunning);
  session.lines = {"a \"quoted\" line", "caf\xc3\xa9"};
  // The text is compared byte by byte: quotes are escaped, while the accented letter and the
  // ellipsis stay as raw UTF-8. Key order counts too.
  EXPECT_EQ(host_session_json(session),
            "{\"packId\":\"local:survival\",\"sessionId\":\"5b7f3a52-8c1e-4d2a-9f00-3c1d2e4f5a6b\","
            "\"world\":\"New World\",\"phase\":\"running\",\"detail\":\"Checking the world and "
            "preparing Minecraft\xe2\x80\xa6\",\"address\":null,\"canStop\":false,\"lines\":[\"a "
            "\\\"quoted\\\" line\",\"caf\xc3\xa9\"]}");
  session.address = "192.168.1.20:25565";
  session.canStop = true;
  session.lines.clear();
  // One search covers the written address, the true flag, the empty list and the closing brace, so
  // nothing may follow the lines.
  EXPECT_NE(host_session_json(session).find(
                "\"address\":\"192.168.1.20:25565\",\"canStop\":true,\"lines\":[]}"),
            std::string::npos);
}

// Through the application as the shell drives it: the status command, the close hook with its
// event, and the modpack-change guard of the launch feature.
class HostFeatureTest : public orvel::testing::DataRootsTest {
 protected:
  // The feature is installed on this fixture's own slot, so tests can set and break it without
  // touching the one the process uses.
  HostFeatureTest() : app_(app::CommandApplication::create(core::runtime())) {
    EXPECT_TRUE(install_minecraft_host(*app_, slot_));
    app_->events().set_page_sink([this](const std::string& event, const std::string& payload) {
      events_.emplace_back(event, payload);
    });
  }
  // The reader is process-wide and looks into slot_, so it must be cleared before the slot goes,
  // or a later modpack check would read a destroyed object.
  ~HostFeatureTest() override { minecraft_launch::set_host_session_reader(nullptr); }

  app::CommandReply status() { return call_command(*app_, "minecraft_host_status", "{}").reply; }

  HostSlot slot_;
  std::shared_ptr<app::CommandApplication> app_;
  std::vector<std::pair<std::string, std::string>> events_;
};

TEST_F(HostFeatureTest, StatusCloseGuardAndModpackGuardFollowTheSession) {
  EXPECT_EQ(status().body, "null");
  // The guard's result means "hold the window open", so false lets it close.
  EXPECT_FALSE(app::guard_window_close(*app_, FakeWindow())) << "no session holds nothing back";
  EXPECT_TRUE(minecraft_launch::ensure_modpack_idle(kPack));

  // Preparing, before the server exists: the window stays, the page is told to wait.
  ASSERT_TRUE(test_hooks::begin_host_session(session_in(kPreparing), slot_));
  EXPECT_EQ(minecraft_launch::ensure_modpack_idle(kPack).error(),
            "Stop this modpack's server before changing its files.");
  // The live session protects its own modpack only; another one may still be changed.
  EXPECT_TRUE(minecraft_launch::ensure_modpack_idle("local:other"));
  EXPECT_FALSE(app::guard_window_close(*app_, FakeWindow("settings")));
  EXPECT_TRUE(events_.empty()) << "another window's close is not this guard's business";
  EXPECT_TRUE(app::guard_window_close(*app_, FakeWindow()));
  // Exactly one event: the close of the settings window sent none, and the held-back close of the
  // main window sent this one.
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].first, "orvel-host-close-blocked");
  EXPECT_EQ(events_[0].second,
            "\"Wait for the server to finish downloading before closing Orvel.\"");
  const auto reply = status();
  EXPECT_EQ(reply.kind, app::CommandReply::Kind::resolve);
  EXPECT_EQ(reply.body, host_session_json(session_in(kPreparing)));

  // An untrusted window is refused before the slot is read.
  const auto refused = call_command(*app_, "minecraft_host_status", "{}",
                                    std::make_shared<FakeWindow>("preview", "https://evil.test/"));
  EXPECT_EQ(refused.reply.kind, app::CommandReply::Kind::reject);
  EXPECT_EQ(refused.reply.body, "\"The Minecraft modpack folder is unavailable.\"");

  // Failed: the session stays visible and the window may close.
  set_host_phase(kSessionId, kFailed, "The Minecraft server download failed (HTTP 404).", slot_);
  EXPECT_FALSE(app::guard_window_close(*app_, FakeWindow()));
  // Still the one event from before: a close that goes through tells the page nothing.
  EXPECT_EQ(events_.size(), 1u);
  EXPECT_NE(status().body.find("\"phase\":\"failed\",\"detail\":\"The Minecraft server download "
                               "failed (HTTP 404).\""),
            std::string::npos);
  EXPECT_TRUE(minecraft_launch::ensure_modpack_idle(kPack));
}

TEST_F(HostFeatureTest, ABrokenSlotKeepsTheWindowOpenAndRefusesModpackChanges) {
  // A readable stopped session would hold nothing back, so the refusals below come from the broken
  // slot alone.
  ASSERT_TRUE(test_hooks::begin_host_session(session_in(kStopped), slot_));
  slot_.guarded().mark_broken();
  EXPECT_EQ(status().body, "\"Orvel Host is unavailable right now.\"");
  EXPECT_TRUE(app::guard_window_close(*app_, FakeWindow()));
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].second, "\"Orvel Host is unavailable right now.\"");
  // Even an id that has no session is refused: a slot that cannot be read cannot tell which
  // modpack its server belongs to.
  EXPECT_EQ(minecraft_launch::ensure_modpack_idle("local:any").error(),
            "Stop this modpack's server before changing its files.");
}

}  // namespace
}  // namespace orvel::minecraft_host
