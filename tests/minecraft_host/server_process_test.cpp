// The server process with a fake Minecraft server compiled here: the real command line, the
// console, readiness, stop and exit. The watch loop's clock is scripted: every pass of the loop
// calls the test's step, which looks at the session and acts (stops the server, lets it listen),
// so nothing here waits on a guess of how long the JVM takes.
#include "minecraft_host/server_process.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "fakes/fake_network.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/loader_services_fake.hpp"
#include "fakes/minecraft_server_fake.hpp"
#include "main/command_application.hpp"
#include "main/hooks.hpp"
#include "main/support.hpp"
#include "minecraft_host/host_feature.hpp"
#include "minecraft_host/server_downloads.hpp"
#include "minecraft_launch/launch_guards.hpp"
#include "support/temp_dir.hpp"

namespace orvel::minecraft_host {
namespace {

namespace fs = std::filesystem;
using fakes::FakeServerMode;

constexpr const char* kSessionId = "9d2c41e0-6a1f-4b7e-8c3d-5e6f70819a2b";
constexpr const char* kPack = "local:hosted";
constexpr const char* kWorld = "New World";
// Everything started here runs from this path. SetUp skips the whole fixture when it, javac or jar
// is absent, because the fake server has to be compiled and packed before it can run.
const fs::path kJava = "/usr/bin/java";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The braces leave sin_port at zero, so bind lets the kernel pick an unused port and getsockname
// reads the choice back. The socket is closed before returning because the fake server has to bind
// the same port later.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The first IPv4 address of this machine outside 127.0.0.0/8, as four numbers.
std::optional<std::array<std::uint8_t, 4>> network_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::array<std::uint8_t, 4>> found;
  for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    // An interface can be listed without an address, so the pointer is tested before its family is
    // read.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    std::array<std::uint8_t, 4> ip{};
    std::memcpy(ip.data(), &in->sin_addr, 4);
    if (ip[0] != 127) found = ip;
  }
  ::freeifaddrs(list);
  return found;
}

bool holds(const std::deque<std::string>& lines, std::string_view text) {
  for (const auto& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// The fake server's jar, built once per test process: padded past the Fabric launcher's floor, so
// it can also be served as one.
const std::string& fake_server_jar() {
  // A failed build is remembered as well. The string then stays empty, the EXPECT reports it once,
  // and the ASSERT_FALSE in SetUp stops each later test instead of compiling again. The work
  // folder is static too, so it outlives the single call that fills it.
  static const std::string jar = [] {
    static orvel::testing::TempDir work;
    auto built = fakes::build_fake_minecraft_server("/usr/bin", work.path(), 20'000);
    EXPECT_TRUE(built) << (built ? "" : built.error());
    return built ? *built : std::string();
  }();
  return jar;
}

// A test sets up its case first (the fake's mode, the listening address, the ServerStart) and then
// calls run(), which blocks until the server has ended. During the run the step reads the slot
// through session() and asks for a stop. Afterwards the slot holds the final phase, and the fake's
// own files in the server folder tell what it was given: fake-args.txt, fake-stdin.txt and
// fake-pid.txt.
class ServerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kJava) || !fs::exists("/usr/bin/javac") || !fs::exists("/usr/bin/jar")) {
      GTEST_SKIP() << "no JDK on this machine";
    }
    ASSERT_FALSE(fake_server_jar().empty());
    fs::create_directories(server_folder_);
    fs::create_directories(world_);
    std::ofstream(server_folder_ / "server.jar", std::ios::binary) << fake_server_jar();
    listen_on("127.0.0.1");
    restart();
  }

  // A new session in the slot, as a new start makes it.
  void restart() {
    // The id and the world are the same constants start_of() uses, so the session in the slot and
    // the process being started belong together. The phase begins at preparing, which lets the
    // tests see the change to running.
    HostSession session;
    session.packId = kPack;
    session.sessionId = kSessionId;
    session.world = kWorld;
    session.phase = std::string(kPreparing);
    session.detail = std::string(kStartingDetail);
    ASSERT_TRUE(test_hooks::begin_host_session(session, slot_));
  }

  void listen_on(const std::string& ip) {
    // Opening the stream truncates the file, so a second call replaces the address SetUp wrote.
    // The port is the one start_of() expects. A test that changes the IP here must change
    // start.address too, or the session would be checked against an address nobody listens on.
    std::ofstream(server_folder_ / "server.properties")
        << "server-ip=" << ip << "\nserver-port=" << port_ << "\nmotd=Orvel\n";
  }

  ServerStart start_of() const {
    ServerStart start;
    start.session_id = kSessionId;
    start.server_folder = server_folder_;
    start.world_folder = world_;
    start.java = kJava;
    start.server_jar = server_folder_ / "server.jar";
    start.address.port = port_;
    start.options.world = kWorld;
    // This is the value that turns up as -Xmx3G in the command line the first test compares.
    start.options.memory = 3;
    start.options.port = port_;
    return start;
  }

  HostSession session() {
    // The outer result says whether the slot could be read, the inner one whether it holds a
    // session. In either empty case the caller gets a default HostSession, so a step that compares
    // phases needs no check of its own.
    auto copy = copy_host_session(slot_);
    return copy && *copy ? **copy : HostSession{};
  }

  // Runs the server to its end; `step` runs once per pass of the watch loop with the pass number
  // and answers nothing. Past `give_up` passes the fake is killed so a broken run ends too.
  orvel::expected<void, std::string> run(const ServerStart& start,
                                         const std::function<void(int)>& step,
                                         std::chrono::milliseconds virtual_step = kWatchStep) {
    // Virtual time starts at zero and moves only in the sleep function below, by virtual_step per
    // pass. A step of ten seconds therefore takes the loop past two virtual minutes in 13 passes,
    // while the real pause stays at about 10 ms each.
    auto virtual_now = std::make_shared<std::atomic<std::int64_t>>(0);
    auto passes = std::make_shared<int>(0);
    WatchClock clock{[virtual_now] {
                       return std::chrono::steady_clock::time_point{} +
                              std::chrono::milliseconds(virtual_now->load());
                     },
                     [&, virtual_now, passes, virtual_step](std::chrono::milliseconds requested) {
                       // The loop must ask for its normal interval even when the test moves the
                       // clock by a larger one, so a changed interval is noticed here.
                       EXPECT_EQ(requested, kWatchStep);
                       // Time moves before the step runs. In pass n the clock already stands at n
                       // steps, but the loop made its last decision at n - 1 steps; the two-minute
                       // test relies on this offset.
                       virtual_now->fetch_add(virtual_step.count());
                       step(++*passes);
                       // The comparison is for equality, so the failure is recorded and the fake
                       // killed once. Later passes go on until the loop notices the dead process.
                       // With 10 ms a pass, 6,000 passes are at least a minute of real time.
                       if (*passes == kGiveUp) {
                         ADD_FAILURE() << "the run did not end by itself";
                         kill_fake(SIGKILL);
                       }
                       // Pacing only: the loop's decisions follow the scripted clock.
                       std::this_thread::sleep_for(std::chrono::milliseconds(10));
                     }};
    return start_server_process(start, slot_, clock);
  }

  void kill_fake(int signal) {
    // The fake's pid is read from a file in its folder. An empty result, which a file not there
    // yet also gives, means there is nothing to signal, and the call does nothing.
    const std::string pid = read_file(server_folder_ / "fake-pid.txt");
    if (!pid.empty()) ::kill(static_cast<pid_t>(std::stol(pid)), signal);
  }

  static constexpr int kGiveUp = 6'000;

  // Members are initialised in the order they are declared: the paths need dir_, and world_ needs
  // saves_, so this order has to stay. The parent of world_ is what the server gets as --universe,
  // and its last part is the --world name.
  orvel::testing::TempDir dir_;
  fs::path server_folder_ = dir_.path() / "host-sessions" / kSessionId;
  fs::path saves_ = dir_.path() / "pack" / "saves";
  fs::path world_ = saves_ / kWorld;
  std::uint16_t port_ = free_port();
  // The output readers are never joined and may still be finishing a dead server's last lines
  // when a test ends, so each test's slot lives as long as the process, as the real one does.
  HostSlot& slot_ = []() -> HostSlot& {
    // A deque keeps its existing elements in place when one is added at the end, so a reader that
    // still holds an earlier test's slot keeps a valid reference. A vector could move them.
    static std::deque<HostSlot> slots;
    return slots.emplace_back();
  }();
};

TEST_F(ServerProcessTest, AServedLauncherRunsBecomesReachableAndStopsOnTheCloseRequest) {
  // The jar arrives the way a Fabric modpack's does, from the fake service.
  fakes::FakeServer services;
  fakes::ScopedTestNetwork network{services.connect_entries({"meta.fabricmc.net"})};
  fakes::FakeLoaderServices loaders(services);
  loaders.loader_list(false, "1.20.1",
                      fakes::FakeLoaderServices::loader_list_body({{"0.16.5", true}}));
  loaders.fabric_installer_list(
      fakes::FakeLoaderServices::fabric_installer_list_body({{"1.0.1", true}}));
  loaders.fabric_server_launcher("1.20.1", "0.16.5", "1.0.1", fake_server_jar());
  // With SetUp's jar gone, the run can only succeed with the launcher that was just downloaded.
  fs::remove(server_folder_ / "server.jar");
  auto client = server_download_client();
  ASSERT_TRUE(client);
  const fs::path launcher = server_folder_ / "fabric-launch.jar";
  ASSERT_TRUE(provide_fabric_server_launcher(*client, "1.20.1", "0.16.5", launcher));
  ASSERT_EQ(read_file(launcher), fake_server_jar());
  ServerStart start = start_of();
  start.server_jar = launcher;

  auto app = app::CommandApplication::create(core::runtime());
  ASSERT_TRUE(install_minecraft_host(*app, slot_));
  std::vector<std::string> messages;
  app->events().set_page_sink([&](const std::string& event, const std::string& payload) {
    if (event == kCloseBlockedEvent) messages.push_back(payload);
  });
  const app::testing::FakeWindow window;

  std::optional<HostSession> seen_running;
  std::optional<HostSession> seen_stopping;
  bool refused_while_live = false;
  auto outcome = run(start, [&](int) {
    const HostSession now = session();
    // The first pass that sees the running phase does everything at once: a close request, a
    // second one and an explicit stop. The fake's input must still hold a single "stop" line at
    // the end, which shows that repeated requests join the stop already under way.
    if (now.phase == kRunning && !seen_running) {
      seen_running = now;
      refused_while_live = !minecraft_launch::ensure_modpack_idle(kPack);
      EXPECT_TRUE(guard_host_on_window_close(*app, window, slot_));
      // Taken between the two close requests, so it shows that the first one alone moves the
      // session to stopping.
      seen_stopping = session();
      EXPECT_TRUE(guard_host_on_window_close(*app, window, slot_)) << "a second close request";
      EXPECT_TRUE(request_host_stop(std::string_view(kPack), slot_));
    }
  });
  // The reader is state outside this test's objects, so it is cleared before the first ASSERT that
  // could leave the test early.
  minecraft_launch::set_host_session_reader(nullptr);
  ASSERT_TRUE(outcome) << outcome.error();

  ASSERT_TRUE(seen_running);
  EXPECT_EQ(seen_running->address, "127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(seen_running->detail, "Server is ready on this PC.");
  EXPECT_TRUE(seen_running->canStop);
  EXPECT_TRUE(holds(seen_running->lines, fakes::kFakeServerReadyLine));
  EXPECT_TRUE(refused_while_live);
  ASSERT_TRUE(seen_stopping);
  EXPECT_EQ(seen_stopping->phase, "stopping");
  EXPECT_FALSE(seen_stopping->canStop);
  EXPECT_EQ(seen_stopping->detail, "Saving and stopping the server…");
  // The event payload is JSON text, so the quotation marks belong to the expected string. It is
  // expected twice because each close request tells the page, even though only one stop is
  // written.
  const std::string saving =
      "\"Orvel is saving the world. You can close the launcher once the server stops.\"";
  EXPECT_EQ(messages, (std::vector<std::string>{saving, saving}));

  const HostSession end = session();
  EXPECT_EQ(end.phase, "stopped");
  EXPECT_EQ(end.detail, "Server stopped. Your world has been saved.");
  EXPECT_FALSE(end.canStop);
  // Both streams reach the one console, the last lines before the exit included.
  EXPECT_TRUE(holds(end.lines, "fake warning on the error stream"));
  EXPECT_TRUE(holds(end.lines, "All dimensions are saved"));
  EXPECT_EQ(read_file(server_folder_ / "fake-stdin.txt"), "stop\n") << "one stop, written once";
  EXPECT_FALSE(app::guard_window_close(*app, window)) << "a stopped server lets the window close";
  {
    // The lock is held only inside this block. Once the run has ended, the slot must no longer
    // hold a channel to the server's input.
    auto state = slot_.guarded().lock();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)->channel, nullptr);
  }

  // The exact command line, run in the session folder, on the world in place.
  EXPECT_EQ(read_file(server_folder_ / "fake-args.txt"),
            "-Xmx3G\n-Xms1G\n-Dfile.encoding=UTF-8\n--\n--nogui\n--universe\n" + saves_.string() +
                "\n--world\nNew World\ncwd=" + fs::canonical(server_folder_).string() + "\n");
  // The marker is looked for in the original world folder, which shows the server worked on the
  // world itself and not on a copy.
  EXPECT_TRUE(fs::exists(world_ / fakes::kFakeServerWorldMarker));
}

TEST_F(ServerProcessTest, AServerOnTheNetworkAddressIsReadyOnTheLocalNetwork) {
  const auto ip = network_address();
  if (!ip) GTEST_SKIP() << "this machine has no IPv4 address beside loopback";
  ServerStart start = start_of();
  // The address the session waits for and the one in server.properties change together; with only
  // one of them changed the server would not be found where it is expected.
  start.address.ip = *ip;
  listen_on(fmt::format("{}.{}.{}.{}", (*ip)[0], (*ip)[1], (*ip)[2], (*ip)[3]));
  std::optional<HostSession> running;
  auto outcome = run(start, [&](int) {
    const HostSession now = session();
    if (now.phase == kRunning && !running) {
      running = now;
      EXPECT_TRUE(request_host_stop(std::nullopt, slot_));
    }
  });
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->detail, "Server is ready on your local network.");
  EXPECT_EQ(running->address, start.address.text());
  // rfind with start position 0 can match only at the beginning, so a result of 0 would mean that
  // the address starts with "127.".
  EXPECT_NE(running->address->rfind("127.", 0), 0u);
}

TEST_F(ServerProcessTest, ReadinessWaitsForTheListener) {
  // The done line long before the port accepts: the session stays preparing, pass after pass.
  fakes::choose_fake_server_mode(server_folder_, FakeServerMode::late_listen);
  // Counts the passes in which the console already shows the done line. At exactly five the
  // session is copied and the file that lets the fake listen is created, so the copy shows a
  // server that has called itself done but accepts no connection yet.
  int passes_since_ready = 0;
  std::optional<HostSession> waiting;
  bool stop_sent = false;
  auto outcome = run(start_of(), [&](int) {
    const HostSession now = session();
    if (holds(now.lines, "Done (")) ++passes_since_ready;
    if (passes_since_ready == 5) {
      waiting = now;
      std::ofstream(server_folder_ / "listen-now") << "go";
    }
    // A refused request leaves stop_sent false, so the next pass tries again.
    if (now.phase == kRunning && !stop_sent)
      stop_sent = request_host_stop(std::nullopt, slot_).has_value();
  });
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->phase, "preparing");
  EXPECT_EQ(waiting->address, std::nullopt);
  EXPECT_EQ(session().phase, "stopped");
}

TEST_F(ServerProcessTest, AServerNeverReachableIsNotedAfterTwoMinutesAndEndsFailedEvenWhenStopped) {
  fakes::choose_fake_server_mode(server_folder_, FakeServerMode::never_listen);
  std::vector<std::string> details;  // one per pass, with the virtual seconds passed
  bool stop_sent = false;
  auto outcome = run(
      start_of(),
      [&](int pass) {
        const HostSession now = session();
        // The loop last looked at the clock one step before this pass.
        details.push_back(std::to_string((pass - 1) * 10) + "s " + now.phase + ": " + now.detail);
        // Stopped only after the note, and once the fake is reading its input.
        if (now.detail == kSlowStartDetail && holds(now.lines, "Done (") && !stop_sent) {
          stop_sent = request_host_stop(std::nullopt, slot_).has_value();
        }
      },
      std::chrono::seconds(10));
  // The stop was requested and written, yet the outcome is an error: a server that never became
  // reachable does not count as a normal stop.
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), kServerClosed) << "it may not have saved the world";
  // Index i belongs to pass i + 1, which is labelled with i * 10 seconds. Entry 12 is therefore
  // 120 s, still with the starting text, and entry 13 is 130 s, the first with the note: the limit
  // has to be passed, not just reached. Fourteen entries are needed before index 13 may be read.
  ASSERT_GE(details.size(), 14u);
  EXPECT_EQ(details[0], "0s preparing: Starting the server and loading your world…");
  EXPECT_EQ(details[12], "120s preparing: Starting the server and loading your world…");
  EXPECT_EQ(details[13],
            "130s preparing: Minecraft is taking longer than usual. Check the server console.");
  EXPECT_TRUE(stop_sent);
  EXPECT_EQ(read_file(server_folder_ / "fake-stdin.txt"), "stop\n");
}

TEST_F(ServerProcessTest, AServerThatDiesEndsFailed) {
  struct Case {
    FakeServerMode mode;
    const char* name;
  };
  // Both cases end with the same sentence, whether the process returns an error code by itself or
  // dies from a signal after it has ignored the stop.
  for (const Case& c : {Case{FakeServerMode::exit_after_ready, "exit 1 after the ready line"},
                        Case{FakeServerMode::ignore_stop, "killed by a signal after running"}}) {
    SCOPED_TRACE(c.name);
    restart();
    fakes::choose_fake_server_mode(server_folder_, c.mode);
    // The folder is shared by both cases. Without this, kill_fake could read the pid of the first
    // case's process, which has already ended.
    fs::remove(server_folder_ / "fake-pid.txt");
    bool stop_sent = false;
    bool killed = false;
    auto outcome = run(start_of(), [&](int) {
      const HostSession now = session();
      if (now.phase == kRunning && !stop_sent) {
        stop_sent = request_host_stop(std::nullopt, slot_).has_value();
      }
      // The "Unknown command" answer shows the fake has read the stop and gone on running, so the
      // kill is what ends it and not the request.
      if (stop_sent && holds(now.lines, "Unknown command") && !killed) {
        kill_fake(SIGKILL);
        killed = true;
      }
    });
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), kServerClosed);
  }
}

TEST_F(ServerProcessTest, AFloodOfLinesLeavesTheLastNinetySix) {
  fakes::choose_fake_server_mode(server_folder_, FakeServerMode::flood);
  bool stop_sent = false;
  std::optional<HostSession> at_ready;
  auto outcome = run(start_of(), [&](int) {
    const HostSession now = session();
    if (now.phase == kRunning && !stop_sent) {
      at_ready = now;
      stop_sent = request_host_stop(std::nullopt, slot_).has_value();
    }
  });
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(at_ready);
  // The console is already full at the ready line. The last flood line is still there, while the
  // one numbered 999 lower has been pushed out. The size checked after the run shows that the
  // shutdown lines replaced older ones and did not make the console grow.
  ASSERT_EQ(at_ready->lines.size(), kConsoleLines);
  EXPECT_TRUE(holds(at_ready->lines, "flood 499999"));
  EXPECT_FALSE(holds(at_ready->lines, "flood 499000"));
  EXPECT_EQ(session().lines.size(), kConsoleLines);
}

TEST_F(ServerProcessTest, StartFailuresAreSentences) {
  struct Case {
    const char* name;
    std::function<void(ServerStart&)> change;
    std::string_view sentence;
  };
  // The bare world name is a relative path whose parent is empty, so there is no folder to pass as
  // --universe. The other three fail when the program is launched: a path that does not exist, a
  // text file that cannot be executed, and a working folder that is missing. They share one
  // sentence.
  const std::vector<Case> cases = {
      {"a world folder without a parent", [](ServerStart& s) { s.world_folder = kWorld; },
       kWorldUnavailable},
      {"no Java at that path", [](ServerStart& s) { s.java = "/nonexistent/bin/java"; },
       kJavaNotStarted},
      {"a Java that is no program",
       [this](ServerStart& s) { s.java = server_folder_ / "server.properties"; }, kJavaNotStarted},
      {"a session folder that is gone",
       [this](ServerStart& s) { s.server_folder = server_folder_ / "missing"; }, kJavaNotStarted},
  };
  for (const Case& c : cases) {
    // Each case changes a fresh start, so one case's fault does not carry over into the next.
    ServerStart start = start_of();
    c.change(start);
    auto outcome = start_server_process(start, slot_);
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error(), c.sentence) << c.name;
    EXPECT_FALSE(session().canStop) << c.name;
  }
}

// The reader alone, fed through a real pipe.
TEST(ServerOutputPump, LinesAreCutAtTheirBytesDecodedAndAnUnfinishedLastLineDropped) {
  HostSlot slot;
  HostSession session;
  session.sessionId = kSessionId;
  session.phase = std::string(kPreparing);
  ASSERT_TRUE(test_hooks::begin_host_session(session, slot));

  std::string e_acute_line;
  for (int i = 0; i < 1'000; ++i) e_acute_line += "\xc3\xa9";  // 2,000 bytes
  const std::string output = std::string(3'000, 'L') + "\n" + "bad \xff\xfe bytes\r\n" +
                             e_acute_line + "\n" + "\n" + "unfinished";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The writer has its own thread because the pump reads on this one until the pipe ends. Closing
  // the write end is what lets the pump return; without it the test would hang.
  std::thread writer([&] {
    std::string_view rest = output;
    while (!rest.empty()) {
      // A write to a pipe may take only part of the data, so the loop goes on with whatever is
      // left.
      const ssize_t wrote = ::write(fds[1], rest.data(), rest.size());
      if (wrote <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    ::close(fds[1]);
  });
  // UniqueFd takes over the read end, which is why the test closes only the other one.
  pump_server_output(kSessionId, platform::UniqueFd(fds[0]), slot);
  writer.join();

  auto copy = copy_host_session(slot);
  ASSERT_TRUE(copy && *copy);
  const auto& lines = (*copy)->lines;
  // Two limits show here. The first line is 3,000 bytes and ends up as 1,400 characters. The
  // accented line is 2,000 bytes and is cut at 1,500, which gives 750 two-byte characters and so
  // stays under the character limit. An empty line is kept as a line, while the text without a
  // newline is not.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::string(1'400, 'L'));
  // Each of the two invalid bytes becomes its own replacement character, EF BF BD in UTF-8, and
  // the carriage return before the newline is gone.
  EXPECT_EQ(lines[1], "bad \xef\xbf\xbd\xef\xbf\xbd bytes");
  EXPECT_EQ(lines[2], e_acute_line.substr(0, 1'500)) << "1,500 bytes are 750 characters";
  EXPECT_EQ(lines[3], "");
}

// Only the upper memory limit follows the options: 6 gives -Xmx6G here and 3 gives -Xmx3G in the
// process test, while -Xms1G stays the same. The order matters, since java takes what stands
// before -jar as its own options and passes what follows the jar to the server. The java path
// itself is not part of the list.
TEST(ServerArguments, TheServerCommandLine) {
  HostOptions options;
  options.world = "My World";
  options.memory = 6;
  EXPECT_EQ(server_arguments(options, "/s/fabric-launch.jar", "/pack/saves"),
            (std::vector<std::string>{"-Xmx6G", "-Xms1G", "-Dfile.encoding=UTF-8", "-jar",
                                      "/s/fabric-launch.jar", "--nogui", "--universe",
                                      "/pack/saves", "--world", "My World"}));
}

}  // namespace
}  // namespace orvel::minecraft_host
