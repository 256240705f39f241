// The host task from an accepted start to a stopped server: the announced address, the port
// probe, the session folder, the world and mods step, the served server files, the two settings
// files and the fake server compiled here, stopped the way the interface stops it.
#include "minecraft_host/host_task.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_network.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/game_files_publisher.hpp"
#include "fakes/game_files_zip.hpp"
#include "fakes/loader_services_fake.hpp"
#include "fakes/minecraft_server_fake.hpp"
#include "minecraft_host/lock_holder.hpp"
#include "minecraft_host/world_checks.hpp"
#include "platform/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace orvel::minecraft_host {
namespace {

using Ip = std::array<std::uint8_t, 4>;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(LanAddress, OnlyAPrivateOutgoingAddressIsAnnouncedElseLoopback) {
  struct Case {
    std::optional<Ip> local;
    Ip announced;
  };
  const std::vector<Case> cases = {
      {Ip{10, 1, 2, 3}, {10, 1, 2, 3}},
      {Ip{172, 15, 0, 1}, {127, 0, 0, 1}},
      {Ip{172, 16, 0, 1}, {172, 16, 0, 1}},
      {Ip{172, 31, 255, 1}, {172, 31, 255, 1}},
      {Ip{172, 32, 0, 1}, {127, 0, 0, 1}},
      {Ip{192, 168, 77, 2}, {192, 168, 77, 2}},
      {Ip{192, 169, 0, 1}, {127, 0, 0, 1}},
      {Ip{8, 8, 8, 8}, {127, 0, 0, 1}},
      {Ip{127, 0, 0, 1}, {127, 0, 0, 1}},
      {std::nullopt, {127, 0, 0, 1}},  // IPv6 only, or the connect failed
  };
  for (const auto& c : cases) {
    const auto address = host_lan_address(25565, [&] { return c.local; });
    EXPECT_EQ(address.ip, c.announced);
    EXPECT_EQ(address.port, 25565);
  }
}

TEST(ServerSettings, ThePropertiesAreTheEightLinesByteForByte) {
  const ServerAddress address{.ip = {192, 168, 1, 20}, .port = 1024};
  EXPECT_EQ(server_properties_text(address, 8),
            "motd=Orvel Host\nserver-ip=192.168.1.20\nserver-port=1024\nmax-players=8\n"
            "online-mode=true\nenforce-secure-profile=true\nenable-rcon=false\n"
            "enable-query=false\n");
  EXPECT_EQ(kEulaText.size(), 10u);
}

const std::string& fake_jar() {
  static const std::string jar = [] {
    orvel::testing::TempDir work;
    auto built = fakes::build_fake_minecraft_server("/usr/bin", work.path(), 20'000);
    EXPECT_TRUE(built) << (built ? "" : built.error());
    return built ? *built : std::string();
  }();
  return jar;
}

std::uint16_t free_port() {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

class HostTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/javac")) GTEST_SKIP() << "no JDK on this machine";
    ASSERT_FALSE(fake_jar().empty());
    publisher_.set_server_jar(fake_jar());
    loaders_.loader_list(false, "1.20.1",
                         fakes::FakeLoaderServices::loader_list_body({{"0.16.5", true}}));
    loaders_.fabric_installer_list(
        fakes::FakeLoaderServices::fabric_installer_list_body({{"1.0.1", true}}));
    loaders_.fabric_server_launcher("1.20.1", "0.16.5", "1.0.1", fake_jar());
    fs::create_directories(own_);
    fs::create_directories(world_);
    std::ofstream(world_ / "level.dat") << "level";
    HostSession session;
    session.packId = "local:hosted";
    session.sessionId = input_.sessionId;
    session.world = "World";
    session.phase = std::string(kPreparing);
    session.detail = "Checking the world and preparing Minecraft…";
    ASSERT_TRUE(test_hooks::begin_host_session(session, slot_));
  }

  void add_mod(const std::string& name, const std::string& metadata) {
    fs::create_directories(input_.modpackFolder / "mods");
    std::ofstream(input_.modpackFolder / "mods" / name, std::ios::binary)
        << fakes::make_stored_zip({{"fabric.mod.json", metadata}, {"Mod.class", name}});
  }

  HostSession session() { return **copy_host_session(slot_); }

  // The task on this thread; every pass of its watch loop notes the session and, once it runs,
  // asks it to stop the way the stop command does.
  orvel::expected<void, std::string> run() {
    services_.clock.now = [this] {
      return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(200 * passes_);
    };
    services_.clock.sleep = [this](std::chrono::milliseconds) {
      ++passes_;
      const HostSession now = session();
      if (phases_.empty() || phases_.back() != now.phase) phases_.push_back(now.phase);
      if (now.phase == kRunning) {
        running_ = now;
        EXPECT_TRUE(request_host_stop(std::string_view("local:hosted"), slot_));
        // Noted at once: a server that exits within one pass would otherwise hide the phase.
        if (session().phase != phases_.back()) phases_.push_back(session().phase);
      }
      if (passes_ > 3'000) ADD_FAILURE() << "the server did not stop";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // pacing only
    };
    auto ran = run_host_session(input_, runtime_, slot_, services_);
    if (phases_.empty() || phases_.back() != session().phase) phases_.push_back(session().phase);
    return ran;
  }

  fakes::FakeServer server_;
  fakes::ScopedTestNetwork network_{
      server_.connect_entries({"launcher.mojang.com", "piston-meta.mojang.com",
                               "piston-data.mojang.com", "meta.fabricmc.net"})};
  fakes::FakeGamePublisher publisher_{server_};
  fakes::FakeLoaderServices loaders_{server_};
  orvel::testing::TempDir dir_;
  fs::path own_ = dir_.path() / "own";
  fs::path world_ = dir_.path() / "pack" / "saves" / "World";
  std::uint16_t port_ = free_port();
  HostTaskInput input_{
      .sessionId = "0b6f7a38-55a4-4e0c-9c51-3f4b8d2e1a77",
      .ownRoot = own_,
      .modpackFolder = dir_.path() / "pack",
      .worldFolder = world_,
      .gameVersion = "1.20.1",
      .javaExecutable = "/usr/bin/java",
      .options = {.world = "World", .port = port_, .players = 8, .memory = 2, .acceptedEula = true},
      .fabricLoaderVersion = std::nullopt};
  HostTaskServices services_{.hosts = {}, .clock = {}, .probe = [] { return std::optional<Ip>(); }};
  fs::path session_folder_ = own_ / "host-sessions" / input_.sessionId;
  int passes_ = 0;
  std::vector<std::string> phases_;
  std::optional<HostSession> running_;
  core::Runtime runtime_;
  // The server's output readers are never joined; the slot outlives every test.
  HostSlot& slot_ = []() -> HostSlot& {
    static std::deque<HostSlot> slots;
    return slots.emplace_back();
  }();
};

TEST_F(HostTaskTest, AVanillaServerRunsOnThisPcFromItsOwnSessionFolderAndStops) {
  const auto ran = run();
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(phases_, (std::vector<std::string>{"preparing", "running", "stopping", "stopped"}));
  ASSERT_TRUE(running_);
  EXPECT_EQ(running_->address, "127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(running_->detail, kReadyOnThisPc);
  EXPECT_EQ(session().detail, kStoppedDetail);
  EXPECT_EQ(read_file(session_folder_ / "server.properties"),
            server_properties_text({.ip = {127, 0, 0, 1}, .port = port_}, 8));
  EXPECT_EQ(read_file(session_folder_ / "eula.txt"), "eula=true\n");
  EXPECT_EQ(read_file(session_folder_ / "server.jar"), fake_jar());
  EXPECT_FALSE(fs::exists(session_folder_ / "mods"));
  for (const auto& line : session().lines) EXPECT_EQ(line.find("client-only"), std::string::npos);
  EXPECT_TRUE(fs::exists(world_ / fakes::kFakeServerWorldMarker));  // served in place
}

TEST_F(HostTaskTest, AFabricServerGetsOnlyTheModsAServerCanLoad) {
  input_.fabricLoaderVersion = "0.16.5";
  add_mod("menu.jar", R"({"id":"menu","environment":"client"})");
  add_mod("own.jar", R"({"id":"orvel-client"})");
  add_mod("api.jar", R"({"id":"api","environment":"*"})");
  add_mod("Lib.JAR", R"({"id":"lib"})");
  const auto ran = run();
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(session().phase, kStopped);
  const auto lines = session().lines;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Skipped 2 client-only mod(s)."), lines.end());
  std::set<std::string> copied;
  for (const auto& entry : fs::directory_iterator(session_folder_ / "mods")) {
    copied.insert(entry.path().filename().string());
  }
  EXPECT_EQ(copied, (std::set<std::string>{"api.jar", "Lib.JAR"}));
  EXPECT_EQ(read_file(session_folder_ / "fabric-launch.jar"), fake_jar());
  EXPECT_FALSE(fs::exists(session_folder_ / "server.jar"));
}

TEST_F(HostTaskTest, EarlyFailuresLeaveNoSessionFolder) {
  {
    platform::UniqueFd holder(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder.get(), 1), 0);
    EXPECT_EQ(run().error(), "Port " + std::to_string(port_) +
                                 " could not be opened on this PC. Choose another port.");
    EXPECT_FALSE(fs::exists(own_ / "host-sessions"));
  }
  std::ofstream(own_ / "host-sessions") << "a file";
  EXPECT_EQ(run().error(), kFolderUnavailable);
  fs::remove(own_ / "host-sessions");
  fs::create_directories(dir_.path() / "elsewhere");
  fs::create_directory_symlink(dir_.path() / "elsewhere", own_ / "host-sessions");
  EXPECT_EQ(run().error(), kFolderUnavailable);
  EXPECT_TRUE(fs::is_empty(dir_.path() / "elsewhere"));
  fs::remove(own_ / "host-sessions");

  // A folder of the same name is never reused.
  fs::create_directories(session_folder_);
  EXPECT_EQ(run().error(), kSessionFolderNotCreated);
  fs::remove(session_folder_);
  // The world walk runs in the session folder's step: the folder stays, empty.
  fs::create_symlink(dir_.path(), world_ / "link");
  EXPECT_EQ(run().error(), kWorldUnsupported);
  EXPECT_TRUE(fs::is_empty(session_folder_));
  EXPECT_EQ(session().phase, kPreparing);  // the task's caller records the failure
}

TEST_F(HostTaskTest, AWorldOpenedDuringTheDownloadsIsCaughtBeforeAnySettingsFileIsWritten) {
  fs::create_directories(session_folder_);
  std::ofstream(session_folder_ / "server.jar", std::ios::binary) << fake_jar();
  LockHolder holder(dir_.path() / "holder", world_ / "session.lock");
  const auto ran = write_server_settings_and_start(
      world_, session_folder_, input_.options, input_.sessionId, input_.javaExecutable,
      session_folder_ / "server.jar", {.ip = {127, 0, 0, 1}, .port = port_}, slot_,
      real_watch_clock());
  EXPECT_EQ(ran.error(), kWorldOpen);
  EXPECT_FALSE(fs::exists(session_folder_ / "server.properties"));
  EXPECT_FALSE(fs::exists(session_folder_ / "eula.txt"));
}

TEST_F(HostTaskTest, TheTaskEndsTheSessionFailedWithTheSentence) {
  fs::create_symlink(dir_.path(), world_ / "link");
  host_session_task(input_, runtime_, slot_, services_);
  EXPECT_EQ(session().phase, kFailed);
  EXPECT_EQ(session().detail, kWorldUnsupported);
  EXPECT_FALSE(session().canStop);
}

// The watch loop fails inside its blocking job once the server runs (here its clock throws): the
// session ends "failed" with the monitoring sentence, and the server, whose input is closed with
// the session, ends too instead of running on unwatched.
TEST_F(HostTaskTest, AWatchThatDiesEndsTheSessionFailedAndLetsTheServerGo) {
  services_.clock.now = [] { return std::chrono::steady_clock::now(); };
  services_.clock.sleep = [this](std::chrono::milliseconds) {
    if (session().phase == kRunning) throw std::runtime_error("the watch broke");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // pacing only
  };
  host_session_task(input_, runtime_, slot_, services_);
  EXPECT_EQ(session().phase, kFailed);
  EXPECT_EQ(session().detail, kMonitoringDied);
  EXPECT_FALSE(session().canStop);
  EXPECT_FALSE(host_session_is_live(slot_));

  const std::string pid = read_file(session_folder_ / "fake-pid.txt");
  ASSERT_FALSE(pid.empty());
  const fs::path stat = "/proc/" + pid.substr(0, pid.find_first_not_of("0123456789")) + "/stat";
  const auto ended = [&] {
    const std::string line = read_file(stat);
    const auto close = line.rfind(')');
    return line.empty() || close == std::string::npos || line.compare(close + 2, 1, "Z") == 0;
  };
  for (int i = 0; i < 3'000 && !ended(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended()) << stat;
}

// Only inside the namespaces that tests/minecraft_host/in_network_namespace.sh makes.
class HostNamespace : public HostTaskTest {
 protected:
  void SetUp() override {
    const char* mode = std::getenv("ORVEL_HOST_NAMESPACE");
    if (!mode) GTEST_SKIP() << "runs in its own network namespace";
    lan_ = std::string(mode) == "lan";
    services_.probe = outgoing_local_address;
    HostTaskTest::SetUp();
  }
  bool lan_ = false;
};

TEST_F(HostNamespace, TheServerAnnouncesThePrivateRouteOrThisPc) {
  const Ip expected = lan_ ? Ip{192, 168, 77, 2} : Ip{127, 0, 0, 1};
  EXPECT_EQ(host_lan_address(port_).ip, expected);
  input_.fabricLoaderVersion = "0.16.5";
  add_mod("menu.jar", R"({"id":"menu","environment":"client"})");
  add_mod("hud.jar", R"({"id":"hud","environment":"client"})");
  add_mod("api.jar", R"({"id":"api"})");
  add_mod("lib.jar", R"({"id":"lib"})");
  const auto ran = run();
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(phases_, (std::vector<std::string>{"preparing", "running", "stopping", "stopped"}));
  ASSERT_TRUE(running_);
  const ServerAddress announced{.ip = expected, .port = port_};
  EXPECT_EQ(running_->address, announced.text());
  EXPECT_EQ(running_->detail, lan_ ? kReadyOnNetwork : kReadyOnThisPc);
  EXPECT_EQ(read_file(session_folder_ / "server.properties"), server_properties_text(announced, 8));
  EXPECT_EQ(session().detail, kStoppedDetail);
}

}  // namespace
}  // namespace orvel::minecraft_host
