// Hosting a world through the real window, in a network namespace of its own
// (tests/minecraft_host/in_network_namespace.sh): the page calls the server commands as the local
// server panel does, and the window's close is held while the server still runs. The fake
// services, the browser stand-in and the fake game client are the main road's; the server is the
// fake server jar.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "e2e/driver.hpp"
#include "e2e/window_test.hpp"
#include "fakes/fake_network.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/game_files_publisher.hpp"
#include "fakes/main_road_fixture.hpp"
#include "fakes/minecraft_server_fake.hpp"
#include "fakes/signin_fake.hpp"

namespace orvel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::optional<fs::path> machine_jdk() {
  std::error_code ec;
  const fs::path java = fs::canonical("/usr/bin/java", ec);
  if (ec) return std::nullopt;
  const fs::path home = java.parent_path().parent_path();
  for (const char* tool : {"java", "javac", "jar"}) {
    if (!fs::exists(home / "bin" / tool, ec)) return std::nullopt;
  }
  return home;
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// The fake client plays until a byte comes through this FIFO; the byte is sent when the test ends.
class HeldClient {
 public:
  explicit HeldClient(const fs::path& fifo) : path_(fifo) {
    if (::mkfifo(fifo.c_str(), 0600) == 0) fd_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~HeldClient() {
    if (fd_ >= 0) {
      (void)::write(fd_, "x", 1);
      ::close(fd_);
    }
  }
  HeldClient(const HeldClient&) = delete;
  HeldClient& operator=(const HeldClient&) = delete;
  bool ok() const { return fd_ >= 0; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int fd_ = -1;
};

class HostWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server announces the machine's network address; only a namespace made for the test
    // may be the one it finds.
    const char* mode = std::getenv("ORVEL_HOST_NAMESPACE");
    if (!mode) GTEST_SKIP() << "runs in its own network namespace";
    lan_ = std::string(mode) == "lan";
    if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
      GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
    jdk_ = machine_jdk();
    if (!jdk_) GTEST_SKIP() << "no JDK on this machine";
    ASSERT_TRUE(fs::exists(launcher_binary())) << launcher_binary();

    auto published = fakes::publish_fake_client(publisher_, *jdk_ / "bin", work_.path());
    ASSERT_TRUE(published) << published.error();
    auto server_jar = fakes::build_fake_minecraft_server(*jdk_ / "bin", work_.path() / "server");
    ASSERT_TRUE(server_jar) << server_jar.error();
    publisher_.set_server_jar(*server_jar);
    ASSERT_TRUE(client_.ok()) << client_.path();
    publisher_.metadata["arguments"]["jvm"].push_back("-Dfake.hold=" + client_.path().string());
    publisher_.publish();

    const fs::path network = work_.path() / "network.json";
    fakes::write_test_network_file(network, fakes::sign_in_and_game_hosts(sign_in_, game_files_));
    const fs::path browser = fakes::write_test_browser(
        work_.path(), sign_in_, fakes::BrowserBehaviour::follow, work_.path() / "opened.log");
    for (const fs::path& folder : {work_.path() / "run", work_.path() / "tmp"}) {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_all);
    }
    const std::map<std::string, std::string> env = {
        {"ORVEL_TEST_NETWORK", network.string()},
        {"ORVEL_TEST_OPENER", browser.string()},
        {"VITE_MICROSOFT_CLIENT_ID", "orvel-test-client"},
        {"ORVEL_JAVA_PATH", (*jdk_ / "bin" / "java").string()},
        {"JAVA_HOME", jdk_->string()},
        {"DBUS_SESSION_BUS_ADDRESS", ""},
        {"XDG_RUNTIME_DIR", (work_.path() / "run").string()},
        {"TMPDIR", (work_.path() / "tmp").string()},
        {"NO_AT_BRIDGE", "1"}};
    session_ = std::make_unique<LauncherSession>(launcher_binary(), home_.path(), env);
    ASSERT_TRUE(session_->ready()) << session_->failure();
  }

  nlohmann::json invoke(const std::string& command,
                        const nlohmann::json& args = nlohmann::json::object()) {
    return session_->invoke(command, args);
  }
  nlohmann::json js(const std::string& expression) {
    const auto result = session_->run_async("done(" + expression + ");");
    EXPECT_TRUE(result.ok) << expression << ": " << result.value.dump();
    return result.value;
  }
  fs::path own_root() const { return session_->data_home() / "dev.orvel.design-preview"; }

  std::string create_pack(const std::string& name) {
    const auto created = invoke("create_minecraft_modpack",
                                {{"name", name}, {"version", "1.20.1"}, {"loader", "Vanilla"}});
    EXPECT_EQ(created, nlohmann::json({"resolve", nullptr}));
    const auto listed = invoke("list_minecraft_modpacks");
    for (const auto& pack : listed[1]) {
      if (pack.value("name", "") == name) return pack.value("id", "");
    }
    ADD_FAILURE() << "no modpack " << name << " in " << listed;
    return {};
  }

  // The session's status, polled from the page as the panel does, until `phase` or a later one;
  // every status seen on the way is kept, in order.
  nlohmann::json status_reaching(const std::string& phase, std::vector<nlohmann::json>& seen) {
    static const std::vector<std::string> order = {"preparing", "running", "stopping", "stopped"};
    const auto rank = [&](const nlohmann::json& status) {
      const auto at = std::find(order.begin(), order.end(), status.value("phase", ""));
      return at == order.end() ? order.size() : static_cast<std::size_t>(at - order.begin());
    };
    const std::size_t wanted = rank(nlohmann::json{{"phase", phase}});
    nlohmann::json now;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto reply = invoke("minecraft_host_status");
      EXPECT_EQ(reply[0], "resolve") << reply;
      now = reply[1];
      if (seen.empty() || seen.back() != now) seen.push_back(now);
      // A failed session, or one that went past the wanted phase, ends the wait as well.
      if (!now.is_object() || rank(now) >= wanted) return now;
      std::this_thread::sleep_for(100ms);
    }
    return now;
  }

  bool lan_ = false;
  TempDir work_;
  TempDir home_;
  std::optional<fs::path> jdk_;
  fakes::SignInFake sign_in_;
  fakes::FakeServer game_files_;
  fakes::FakeGamePublisher publisher_{game_files_,
                                      fakes::FakeVersionShape{.main_class = "FakeClient"}};
  HeldClient client_{work_.path() / "release"};
  std::unique_ptr<LauncherSession> session_;
};

TEST_F(HostWindow, ACloseWhileTheServerRunsStopsItFirstAndTheNextCloseEndsTheProgram) {
  const std::string pack = create_pack("Hosted");
  ASSERT_FALSE(pack.empty());
  const fs::path world =
      own_root() / "instances" / pack.substr(pack.find(':') + 1) / "saves" / "World";
  write(world / "level.dat", "level");
  // Low, so that a server fits beside the client on any machine this runs on.
  const auto saved =
      invoke("save_minecraft_runtime_preferences",
             {{"settings", {{"memoryGb", 2}, {"syncSettings", false}, {"sourceId", nullptr}}}});
  ASSERT_EQ(saved[0], "resolve") << saved;

  const auto begun = invoke("begin_microsoft_login");
  ASSERT_EQ(begun[0], "resolve") << begun;
  const auto signed_in = invoke("complete_microsoft_login", {{"requestId", begun[1]["requestId"]}});
  ASSERT_EQ(signed_in[0], "resolve") << signed_in;
  const auto playing = invoke("start_minecraft_modpack", {{"id", pack}});
  ASSERT_EQ(playing[0], "resolve") << playing;

  // The page hears the close being held, as the panel will.
  const auto listening = session_->run_async(
      "window.blocked = [];"
      "window.__ORVEL_SHELL__.listen('orvel-host-close-blocked', (e) => "
      "window.blocked.push(e.payload))"
      ".then(() => done(null), (e) => done(String(e)));");
  ASSERT_TRUE(listening.ok && listening.value.is_null()) << listening.value;

  // Hosting is offered once the client plays.
  nlohmann::json overview;
  const bool offered = wait_until(
      [&] {
        overview = invoke("minecraft_host_overview", {{"id", pack}});
        return overview[0] == "resolve" && overview[1]["reason"].is_null();
      },
      120s);
  ASSERT_TRUE(offered) << overview << invoke("list_minecraft_launches");
  EXPECT_EQ(overview[1]["worlds"], nlohmann::json::array({"World"}));

  const int port = 25565;
  const auto hosted = invoke("start_minecraft_host", {{"id", pack},
                                                      {"options",
                                                       {{"world", "World"},
                                                        {"port", port},
                                                        {"players", 4},
                                                        {"memory", 2},
                                                        {"acceptedEula", true}}}});
  ASSERT_EQ(hosted[0], "resolve") << hosted;
  EXPECT_EQ(hosted[1]["phase"], "preparing");
  const fs::path session_folder =
      own_root() / "host-sessions" / hosted[1]["sessionId"].get<std::string>();

  std::vector<nlohmann::json> seen;
  const auto running = status_reaching("running", seen);
  ASSERT_EQ(running["phase"], "running") << running;
  const std::string ip = lan_ ? "192.168.77.2" : "127.0.0.1";
  EXPECT_EQ(running["address"], ip + ":" + std::to_string(port));
  EXPECT_EQ(running["detail"],
            lan_ ? "Server is ready on your local network." : "Server is ready on this PC.");
  EXPECT_EQ(running["canStop"], true) << running;

  const auto launcher = session_->launcher_pid();
  ASSERT_TRUE(launcher);
  js("(document.getElementById('window-close').click(), null)");
  const std::string saving =
      "Orvel is saving the world. You can close the launcher once the server stops.";
  const auto heard = settle_page(*session_, "window.blocked.length > 0", "window.blocked");
  ASSERT_TRUE(heard.ok) << heard.value;
  EXPECT_EQ(heard.value, nlohmann::json::array({saving}));
  EXPECT_TRUE(wait_until([&] {
    return read_file(session_folder / "fake-stdin.txt").find("stop") != std::string::npos;
  })) << read_file(session_folder / "fake-stdin.txt");

  const auto stopped = status_reaching("stopped", seen);
  EXPECT_EQ(stopped["phase"], "stopped") << stopped;
  EXPECT_EQ(stopped["detail"], "Server stopped. Your world has been saved.");
  EXPECT_FALSE(process_ended(*launcher));
  EXPECT_EQ(js("document.documentElement.classList.contains('app-window')"), true);
  EXPECT_EQ(js("window.blocked.length"), 1);
  // The phases only went forward while the page watched.
  std::vector<std::string> phases;
  for (const auto& status : seen) {
    const std::string phase = status.is_object() ? status.value("phase", "") : "none";
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
  }
  EXPECT_EQ(phases.front(), "preparing");
  EXPECT_TRUE(std::is_sorted(phases.begin(), phases.end(),
                             [](const std::string& a, const std::string& b) {
                               static const std::vector<std::string> order = {
                                   "preparing", "running", "stopping", "stopped"};
                               return std::find(order.begin(), order.end(), a) <
                                      std::find(order.begin(), order.end(), b);
                             }))
      << nlohmann::json(phases);
  EXPECT_THAT(read_file(session_folder / "server.properties"), HasSubstr("server-ip=" + ip + "\n"));

  // Nothing holds the window now.
  session_->run_async(
      "setTimeout(() => document.getElementById('window-close').click(), 100); done(null);");
  EXPECT_TRUE(wait_until([&] { return process_ended(*launcher); }));
}

}  // namespace
}  // namespace orvel::e2e
