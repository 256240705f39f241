// The local server's main road through the command table, in a network namespace of its own:
// sign in, start a modpack whose fake client keeps playing, read the overview, host its world,
// follow the polled status to "running", stop it, and let the client go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/mod.hpp"
#include "commands/auth_commands/registration.hpp"
#include "commands/host_commands/host_commands.hpp"
#include "fakes/fake_network.hpp"
#include "fakes/game_files_publisher.hpp"
#include "fakes/game_files_zip.hpp"
#include "fakes/loader_services_fake.hpp"
#include "fakes/main_road_fixture.hpp"
#include "fakes/minecraft_server_fake.hpp"
#include "fakes/signin_fake.hpp"
#include "main/memory_budget.hpp"
#include "main/support.hpp"
#include "minecraft_host/host_feature.hpp"
#include "minecraft_launch/launch_feature.hpp"
#include "modpacks/lifecycle.hpp"
#include "modpacks/store.hpp"
#include "protected_store/protected_data.hpp"
#include "runtime_preferences/runtime_settings.hpp"

namespace orvel::minecraft_host {
namespace {

namespace fs = std::filesystem;
using app::testing::call_command;

// A missing file gives an empty string instead of an error, so a comparison then fails and prints
// the expected text.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The parameter is the loader name, passed on as it stands to create_modpack. Each loader gets a
// new fixture with its own folders, fake services and application.
class HostNamespaceRoad : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // Without this variable the test skips before it touches anything. Its value picks the
    // expected server address: "lan" stands for a namespace with a network of its own, any other
    // value for loopback.
    const char* mode = std::getenv("ORVEL_HOST_NAMESPACE");
    if (!mode) GTEST_SKIP() << "runs in its own network namespace";
    lan_ = std::string(mode) == "lan";
    roots_ = app::data_roots_under(temp_.path());
    // Keys go into the temporary folder and the desktop's secret service stays out of it. This has
    // to be set before sign_in() runs, since signing in may store protected data.
    protected_store::ProtectedDataSettings protection;
    protection.key_folder = temp_.path() / "keys";
    protection.use_secret_service = false;
    protected_store::set_protected_data_settings(protection);
    auto published = fakes::publish_fake_client(publisher_, "/usr/bin", temp_.path());
    ASSERT_TRUE(published) << published.error();
    auto config = auth::make_sign_in_config(roots_.local);
    ASSERT_TRUE(config);
    // The id has to be set before the next line moves the config into the sign-in state.
    config->client_id = "orvel-test-client";
    app_->manage(std::make_shared<auth::SignInState>(std::move(*config)));
    ASSERT_TRUE(auth_commands::register_auth_commands(app_->commands()));
    ASSERT_TRUE(minecraft_launch::install_minecraft_launch(*app_));
    ASSERT_TRUE(install_minecraft_host(*app_));
    ASSERT_TRUE(host_commands::install_host_commands(*app_));
    // Needs the auth commands registered above. A failed ASSERT inside it returns from sign_in()
    // only, so SetUp carries on after it.
    sign_in();
    // A fixed 16 GiB gives a budget of 14 whatever the machine has, which is what makes the
    // ceiling checked later predictable.
    app::test_hooks::set_physical_memory(16ull << 30);
    // The folder must exist before the settings are written, because an output stream creates a
    // file but no folders.
    fs::create_directories(roots_.existing);
    std::ofstream(roots_.existing / "minecraft-runtime-settings-v1.json")
        << runtime_preferences::encode_runtime_settings({2, false, std::nullopt});
  }
  void TearDown() override { app::test_hooks::reset_physical_memory(); }

  // Two commands make up the sign-in: the first returns a request id, and the second finishes the
  // request with that id. The scripted browser follows the sign-in page in between.
  void sign_in() {
    const fs::path browser = fakes::write_test_browser(
        temp_.path(), sign_in_, fakes::BrowserBehaviour::follow, temp_.path() / "browser.log");
    // The opener variable is set for this function's length only, and it has to be in place before
    // the first command asks for a browser.
    app::testing::ScopedEnv opener("ORVEL_TEST_OPENER", browser.string());
    const auto begun = call("begin_microsoft_login", "{}");
    ASSERT_EQ(begun.kind, app::CommandReply::Kind::resolve) << begun.body;
    const auto request = nlohmann::json::parse(begun.body);
    const auto done = call("complete_microsoft_login",
                           nlohmann::json{{"requestId", request["requestId"]}}.dump());
    ASSERT_EQ(done.kind, app::CommandReply::Kind::resolve) << done.body;
  }

  app::CommandReply call(const std::string& command, const std::string& body) {
    return call_command(*app_, command, body).reply;
  }

  // Checks with EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
  // With no session the parsed result is JSON null.
  nlohmann::json status() {
    const auto reply = call("minecraft_host_status", "{}");
    EXPECT_EQ(reply.kind, app::CommandReply::Kind::resolve) << reply.body;
    return nlohmann::json::parse(reply.body);
  }

  bool lan_ = false;
  // Declared before data_home_, whose initialiser takes this path. On the way out the variable is
  // put back first and the folder goes after it.
  app::testing::TempDir temp_;
  app::testing::ScopedEnv data_home_{"XDG_DATA_HOME", temp_.path().string()};
  app::DataRoots roots_;
  fakes::SignInFake sign_in_;
  // The publisher, the loader services and the network below take this server or sign_in_ as
  // arguments, so both must be declared ahead of them.
  fakes::FakeServer game_files_;
  fakes::FakeGamePublisher publisher_{game_files_,
                                      fakes::FakeVersionShape{.main_class = "FakeClient"}};
  fakes::FakeLoaderServices loaders_{game_files_};
  fakes::ScopedTestNetwork network_{fakes::sign_in_and_game_hosts(sign_in_, game_files_)};
  // The runtime is created from here on and ends before the fake network and servers above it, so
  // work still going on has them to talk to until it is over.
  core::Runtime runtime_;
  std::shared_ptr<app::CommandApplication> app_ = app::CommandApplication::create(runtime_);
};

TEST_P(HostNamespaceRoad, AStartedModpacksWorldIsHostedAndStopped) {
  const bool fabric = GetParam() == "Fabric";
  orvel::testing::TempDir work;
  auto server_jar = fakes::build_fake_minecraft_server("/usr/bin", work.path(), 20'000);
  ASSERT_TRUE(server_jar) << server_jar.error();
  // Set before publish() is called further down, so that the published game files include this
  // server.
  publisher_.set_server_jar(*server_jar);
  if (fabric) {
    fakes::serve_fabric_1_20_1(game_files_, loaders_);
    loaders_.fabric_installer_list(
        fakes::FakeLoaderServices::fabric_installer_list_body({{"1.0.1", true}}));
    // The launcher is served for one set of game, loader and installer versions. The installer
    // version has to be the one in the list above, 1.0.1 in both places.
    loaders_.fabric_server_launcher("1.20.1", "0.16.5", "1.0.1", *server_jar);
  }
  // The client plays until a byte comes through this FIFO.
  const fs::path release = temp_.path() / "release";
  ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
  // Lets the client go on every way out of the test, a failed ASSERT included. Opening the FIFO
  // for reading and writing does not wait for a peer on Linux, and while this end is open a reader
  // waits for the byte instead of seeing the end of input.
  struct Release {
    int fd;
    ~Release() {
      if (fd >= 0) {
        (void)::write(fd, "x", 1);
        ::close(fd);
      }
    }
  } const hold{::open(release.c_str(), O_RDWR | O_CLOEXEC)};
  // The client learns the FIFO's path from this JVM property. The metadata must be changed before
  // publish() on the next line.
  publisher_.metadata["arguments"]["jvm"].push_back("-Dfake.hold=" + release.string());
  publisher_.publish();

  ASSERT_TRUE(modpacks::create_modpack(roots_.local, "Hosted", "1.20.1", GetParam()));
  // The id is taken from the listing, which also proves that the new modpack is found there and is
  // the only one.
  auto listed =
      modpacks::list_modpacks_in(roots_.local, roots_.local, true, modpacks::Area::instances);
  ASSERT_TRUE(listed && listed->size() == 1u);
  const std::string id = listed->front().id;
  auto pack = modpacks::load_modpack(roots_.local, roots_.existing, id);
  ASSERT_TRUE(pack);
  // The worlds are made in the reverse of the order the overview must give. Each gets a level.dat,
  // without which a start treats the world as gone.
  for (const char* world : {"beta", "Alpha"}) {
    fs::create_directories(pack->folder / "saves" / world);
    std::ofstream(pack->folder / "saves" / world / "level.dat") << "level";
  }
  if (fabric) {
    // Each mod is an archive holding nothing but its metadata, since the sorting into client and
    // server mods is what matters here.
    const auto mod = [&](const std::string& name, const std::string& metadata) {
      fs::create_directories(pack->folder / "mods");
      std::ofstream(pack->folder / "mods" / name, std::ios::binary)
          << fakes::make_stored_zip({{"fabric.mod.json", metadata}});
    };
    // The first two are left out of the server: one declares the client environment, the other has
    // the id orvel_client. An environment of "*" or none at all means the mod is copied, which
    // leaves api.jar and lib.jar.
    mod("menu.jar", R"({"id":"menu","environment":"client"})");
    mod("hud.jar", R"({"id":"orvel_client"})");
    mod("api.jar", R"({"id":"api","environment":"*"})");
    mod("lib.jar", R"({"id":"lib"})");
  }

  const auto started = call("start_minecraft_modpack", R"({"id":")" + id + R"("})");
  ASSERT_EQ(started.kind, app::CommandReply::Kind::resolve) << started.body;
  // The overview answers a reason until the client runs; polled as the interface does.
  nlohmann::json overview;
  // 12,000 rounds with a pause of 10 ms give the client at least two minutes. The check after the
  // loop tells a ready client from a loop that ran out.
  for (int i = 0; i < 12'000; ++i) {
    overview =
        nlohmann::json::parse(call("minecraft_host_overview", R"({"id":")" + id + R"("})").body);
    if (overview["reason"].is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(overview["reason"].is_null())
      << overview.dump() << call("list_minecraft_launches", "{}").body;
  EXPECT_EQ(overview["worlds"], nlohmann::json::array({"Alpha", "beta"}));
  EXPECT_EQ(overview["maxRam"], 12);  // a budget of 14 less the client's 2
  // The slot is the process's own: the session of an earlier road of this program stays in it.
  EXPECT_TRUE(overview["current"].is_null() || overview["current"]["phase"] == "stopped")
      << overview.dump();

  // Gives a port from 20,000 to 39,999, so it fits 16 bits and is no privileged port. Process
  // 43,210 leaves a remainder of 3,210 and gets port 23,210.
  const auto port = 20'000 + (::getpid() % 20'000);
  const auto hosted =
      call("start_minecraft_host", R"({"id":")" + id + R"(","options":{"world":"Alpha","port":)" +
                                       std::to_string(port) +
                                       R"(,"players":8,"memory":2,"acceptedEula":true}})");
  ASSERT_EQ(hosted.kind, app::CommandReply::Kind::resolve) << hosted.body;
  const auto first = nlohmann::json::parse(hosted.body);
  // The command answers as soon as the session exists; downloads and the server's start are
  // followed through the status afterwards.
  EXPECT_EQ(first["phase"], "preparing");
  EXPECT_EQ(first["detail"], "Checking the world and preparing Minecraft…");

  // A phase's position here is its progress. "failed" is absent on purpose of the search below: a
  // failing session ends the test at once and prints its whole status.
  const std::vector<std::string> order = {"preparing", "running", "stopping", "stopped"};
  std::size_t reached = 0;
  nlohmann::json now;
  for (int i = 0; i < 12'000; ++i) {
    now = status();
    const auto at = std::find(order.begin(), order.end(), now["phase"].get<std::string>());
    ASSERT_NE(at, order.end()) << now.dump();
    // Polling may see a phase twice or miss a short one, but must not see an earlier one. After
    // "running" at 1, a "preparing" at 0 fails.
    ASSERT_GE(static_cast<std::size_t>(at - order.begin()), reached) << now.dump();
    reached = static_cast<std::size_t>(at - order.begin());
    // This runs once: an accepted stop moves the session to "stopping", so the next poll gives 2
    // or 3. The stop for a foreign modpack comes first, while the server is still running, and
    // must leave it so.
    if (reached == 1) {
      const std::string ip = lan_ ? "192.168.77.2" : "127.0.0.1";
      EXPECT_EQ(now["address"], ip + ":" + std::to_string(port));
      EXPECT_EQ(now["detail"], lan_ ? kReadyOnNetwork : kReadyOnThisPc);
      EXPECT_EQ(call("stop_minecraft_host", R"({"id":"local:other"})").body,
                "\"This server belongs to a different modpack.\"");
      EXPECT_EQ(call("stop_minecraft_host", R"({"id":")" + id + R"("})").body, "null");
    }
    if (reached == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(reached, 3u) << now.dump();
  EXPECT_EQ(now["detail"], "Server stopped. Your world has been saved.");
  const auto lines = now["lines"];
  // The session keeps only its newest console lines, so this one has to survive everything the
  // fake server prints. Its count of 2 is menu.jar and hud.jar.
  const bool skipped_line =
      std::find(lines.begin(), lines.end(), "Skipped 2 client-only mod(s).") != lines.end();
  EXPECT_EQ(skipped_line, fabric);

  // The folder carries the session id from the start's reply. It is still there after the server
  // has stopped, which the checks below rely on.
  const fs::path session = roots_.local / "host-sessions" / first["sessionId"].get<std::string>();
  const std::string ip = lan_ ? "192.168.77.2" : "127.0.0.1";
  // The whole file is compared, so a changed order, an extra key or a missing final line feed
  // fails as well.
  EXPECT_EQ(read_file(session / "server.properties"),
            "motd=Orvel Host\nserver-ip=" + ip + "\nserver-port=" + std::to_string(port) +
                "\nmax-players=8\nonline-mode=true\nenforce-secure-profile=true\n"
                "enable-rcon=false\nenable-query=false\n");
  if (fabric) {
    // A folder is listed in no particular order; the set makes the comparison independent of it.
    std::set<std::string> copies;
    for (const auto& entry : fs::directory_iterator(session / "mods")) {
      copies.insert(entry.path().filename().string());
    }
    EXPECT_EQ(copies, (std::set<std::string>{"api.jar", "lib.jar"}));
  } else {
    EXPECT_FALSE(fs::exists(session / "mods"));
  }
}

INSTANTIATE_TEST_SUITE_P(Loaders, HostNamespaceRoad, ::testing::Values("Vanilla", "Fabric"));

}  // namespace
}  // namespace orvel::minecraft_host
