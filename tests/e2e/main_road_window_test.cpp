// The main road through the real window: the launcher binary under a private X server, driven
// through WebKitWebDriver, every step a call of the page's own invoke. The fake services run in
// this process on loopback; the launcher reaches them under their public names through the test
// network file, and signs in through a browser stand-in that follows the authorize page back to
// its loopback listener. The game is a fake client compiled here under the version's main class
// name, run on the machine's Java; it prints what a careless game might (its access token, an
// authorization header) and exits with the code the version's JVM arguments ask for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "e2e/driver.hpp"
#include "fakes/fake_network.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/game_files_publisher.hpp"
#include "fakes/loader_services_fake.hpp"
#include "fakes/main_road_fixture.hpp"
#include "fakes/signin_fake.hpp"

namespace orvel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The Java Development Kit the machine's `java` belongs to, when its tools are all there.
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

// Whether the process ends within `limit`, seen through a pidfd (it need not be our child).
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd entry{fd, POLLIN, 0};
  const int ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
  ::close(fd);
  return ready == 1;
}

class MainRoadWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
      GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
    jdk_ = machine_jdk();
    if (!jdk_) GTEST_SKIP() << "no JDK on this machine";
    ASSERT_TRUE(fs::exists(launcher_binary())) << launcher_binary();
    // The publisher's client jar holds the fake client under the version's main class name.
    auto published = fakes::publish_fake_client(publisher_, *jdk_ / "bin", work_.path());
    ASSERT_TRUE(published) << published.error();
    fakes::serve_fabric_1_20_1(game_files_, loaders_);

    const fs::path network = work_.path() / "network.json";
    fakes::write_test_network_file(network, fakes::sign_in_and_game_hosts(sign_in_, game_files_));
    const fs::path browser = fakes::write_test_browser(
        work_.path(), sign_in_, fakes::BrowserBehaviour::follow, work_.path() / "browser.log");
    fs::create_directories(runtime_dir());
    fs::permissions(runtime_dir(), fs::perms::owner_all);

    fs::create_directories(temp_dir());
    fs::permissions(temp_dir(), fs::perms::owner_all);
    env_ = {{"ORVEL_TEST_NETWORK", network.string()},
            {"ORVEL_TEST_OPENER", browser.string()},
            {"VITE_MICROSOFT_CLIENT_ID", "orvel-test-client"},
            {"ORVEL_JAVA_PATH", (*jdk_ / "bin" / "java").string()},
            {"JAVA_HOME", jdk_->string()},
            // The session key goes to a file under the test's configuration folder, never to
            // the keyring of whoever runs the tests.
            {"DBUS_SESSION_BUS_ADDRESS", ""},
            {"XDG_RUNTIME_DIR", runtime_dir().string()},
            {"TMPDIR", temp_dir().string()},
            // No accessibility bus: it would start a session bus of its own, which outlives
            // the test when the launcher is stopped before it notices the display is gone.
            {"NO_AT_BRIDGE", "1"}};
    session_ = std::make_unique<LauncherSession>(launcher_binary(), home_.path(), env_);
    ASSERT_TRUE(session_->ready()) << session_->failure();
    sign_in_from_the_page();
    if (HasFatalFailure()) return;
    // The smallest budget keeps the fake client's Java small.
    const auto saved = session_->invoke("save_minecraft_runtime_preferences",
                                        {{"settings", {{"memoryGb", 2}, {"syncSettings", false}}}});
    ASSERT_EQ(saved[0], "resolve") << saved;
  }

  void sign_in_from_the_page() {
    const auto begun = session_->invoke("begin_microsoft_login");
    ASSERT_EQ(begun[0], "resolve") << begun;
    ASSERT_TRUE(begun[1].contains("requestId")) << begun;
    const auto completed =
        session_->invoke("complete_microsoft_login", {{"requestId", begun[1]["requestId"]}});
    ASSERT_EQ(completed[0], "resolve") << completed;
    const auto& account = completed[1];
    EXPECT_EQ(account["id"], sign_in_.profile_id());
    EXPECT_EQ(account["username"], sign_in_.profile_name());
    EXPECT_EQ(account["ownsJava"], true);
    // What the page learns of an account holds none of its tokens.
    EXPECT_THAT(account.dump(), Not(HasSubstr(sign_in_.minecraft_access_token())));
    EXPECT_THAT(account.dump(), Not(HasSubstr(sign_in_.microsoft_refresh_token())));
  }

  // Creates the modpack from the page and finds its id in the page's list.
  std::string create_pack(const std::string& name, const std::string& loader) {
    const auto created = session_->invoke(
        "create_minecraft_modpack", {{"name", name}, {"version", "1.20.1"}, {"loader", loader}});
    EXPECT_EQ(created, nlohmann::json({"resolve", nullptr}));
    const auto listed = session_->invoke("list_minecraft_modpacks");
    EXPECT_EQ(listed[0], "resolve") << listed;
    for (const auto& pack : listed[1]) {
      if (pack.value("name", "") == name && pack.value("loader", "") == loader)
        return pack.value("id", "");
    }
    ADD_FAILURE() << "no " << loader << " modpack in " << listed;
    return {};
  }

  // The start answers before any preparation, with the run in its first state.
  std::string start(const std::string& pack_id) {
    const auto started = session_->invoke("start_minecraft_modpack", {{"id", pack_id}});
    EXPECT_EQ(started[0], "resolve") << started;
    const auto& run = started[1];
    EXPECT_EQ(run["packId"], pack_id);
    EXPECT_EQ(run["status"], "preparing");
    EXPECT_EQ(run["detail"], "Preparing Minecraft");
    EXPECT_EQ(run["progress"], 0);
    EXPECT_TRUE(run["exitCode"].is_null()) << run;
    return run.value("runId", "");
  }

  // Polls the list as the page does until the run has ended; the progress seen while preparing
  // must never fall and never reach 100.
  nlohmann::json follow(const std::string& run_id) {
    int last_progress = 0;
    const auto deadline = std::chrono::steady_clock::now() + 45s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto listed = session_->invoke("list_minecraft_launches");
      if (listed[0] != "resolve") {
        ADD_FAILURE() << listed;
        return {};
      }
      for (const auto& run : listed[1]) {
        if (run["runId"] != run_id) continue;
        const int progress = run["progress"].get<int>();
        if (run["status"] == "preparing") {
          EXPECT_LE(progress, 99);
          EXPECT_GE(progress, last_progress);
          last_progress = progress;
        } else if (run["status"] != "running") {
          return run;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the launch did not end";
    return {};
  }

  std::vector<std::string> console_texts(const std::string& pack_id, const std::string& run_id) {
    const auto console = session_->invoke("minecraft_launch_console",
                                          {{"id", pack_id}, {"runId", run_id}, {"after", 0}});
    EXPECT_EQ(console[0], "resolve") << console;
    std::vector<std::string> texts;
    for (const auto& line : console[1]["lines"]) texts.push_back(line["text"]);
    return texts;
  }

  // The reports the page's listener has collected, once one with `detail` has come (events
  // reach the page through the main loop, a little after the list shows them).
  nlohmann::json heard_reports(const std::string& detail) {
    nlohmann::json reports;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      reports = session_->run_async("done(window.reports);").value;
      for (const auto& report : reports) {
        if (report.value("detail", "") == detail) return reports;
      }
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "no report \"" << detail << "\" in " << reports;
    return reports;
  }

  // No file under `folder` holds either token of the signed-in account.
  void expect_no_token_under(const fs::path& folder) {
    const std::string tokens[] = {sign_in_.minecraft_access_token(),
                                  sign_in_.microsoft_refresh_token()};
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      const std::string bytes = read_file(it->path());
      for (const auto& token : tokens) EXPECT_THAT(bytes, Not(HasSubstr(token))) << it->path();
    }
  }
  // The folders the launcher may write to: its data, configuration and cache folders, the
  // runtime folder and the temporary folder.
  void expect_no_token_anywhere() {
    for (const fs::path& folder : {home_.path(), runtime_dir(), temp_dir()}) {
      SCOPED_TRACE(folder.string());
      expect_no_token_under(folder);
    }
  }
  void expect_no_launch_folder() {
    for (const fs::path& folder : {runtime_dir(), temp_dir()}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("orvel-launch-")) << entry.path();
      }
    }
  }

  // Polls the console until the game has printed `text`; false when the run ended first.
  bool game_printed(const std::string& pack_id, const std::string& run_id,
                    const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 45s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto texts = console_texts(pack_id, run_id);
      if (std::find(texts.begin(), texts.end(), text) != texts.end()) return true;
      if (!texts.empty() && texts.back().starts_with("Minecraft ") &&
          !texts.back().starts_with("Minecraft is running"))
        return false;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // The game's process id, from the run's "Minecraft is running · PID n".
  std::optional<pid_t> game_pid(const std::string& run_id) {
    const auto listed = session_->invoke("list_minecraft_launches");
    if (listed[0] != "resolve") return std::nullopt;
    for (const auto& run : listed[1]) {
      const std::string detail = run.value("detail", "");
      const auto at = detail.find("PID ");
      if (run["runId"] == run_id && at != std::string::npos)
        return static_cast<pid_t>(std::stol(detail.substr(at + 4)));
    }
    return std::nullopt;
  }

  // The launcher's runtime and temporary folders.
  fs::path runtime_dir() const { return work_.path() / "run"; }
  fs::path temp_dir() const { return work_.path() / "tmp"; }

  TempDir work_;  // the fakes' files: the network file, the browser stand-in, the client jar
  TempDir home_;  // the launcher's own data, configuration and cache folders
  std::optional<fs::path> jdk_;
  fakes::SignInFake sign_in_;
  fakes::FakeServer game_files_;
  fakes::FakeGamePublisher publisher_{game_files_,
                                      fakes::FakeVersionShape{.main_class = "FakeClient"}};
  fakes::FakeLoaderServices loaders_{game_files_};
  std::map<std::string, std::string> env_;
  std::unique_ptr<LauncherSession> session_;
};

TEST_F(MainRoadWindow, AVanillaModpackPlaysWithTheTokenHiddenThenAFailingClientEndsTheRunFailed) {
  const std::string pack_id = create_pack("Plain", "Vanilla");
  ASSERT_FALSE(pack_id.empty());

  // The page hears the preparation's reports too, as the interface's progress bar does.
  const auto listening = session_->run_async(
      "window.reports = [];"
      "window.__ORVEL_SHELL__.listen('download-progress', (e) => window.reports.push(e.payload))"
      ".then(() => done(null), (e) => done(String(e)));");
  ASSERT_TRUE(listening.ok && listening.value.is_null()) << listening.value;

  const std::string run_id = start(pack_id);
  const auto run = follow(run_id);
  EXPECT_EQ(run["status"], "exited") << run;
  EXPECT_EQ(run["detail"], "Minecraft closed normally");
  EXPECT_EQ(run["exitCode"], 0);
  EXPECT_EQ(run["progress"], 100);

  const auto reports = heard_reports("Checking Java 17");
  ASSERT_FALSE(reports.empty());
  int last_reported = 0;
  for (const auto& report : reports) {
    EXPECT_EQ(report["id"], "launch-" + run_id);
    EXPECT_GE(report["progress"].get<int>(), last_reported);
    EXPECT_LE(report["progress"].get<int>(), 99);
    last_reported = report["progress"].get<int>();
  }

  const auto texts = console_texts(pack_id, run_id);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "Preparing Minecraft");
  EXPECT_THAT(texts, Contains("Minecraft 1.20.1 \u00b7 Vanilla \u00b7 2 GB RAM"));
  EXPECT_THAT(texts, Contains("Starting 1.20.1"));
  EXPECT_THAT(texts, Contains("[main/INFO]: Setting user: token [redacted]"));
  EXPECT_THAT(texts, Contains("[Sensitive output hidden]"));
  EXPECT_THAT(texts, Contains("[Render thread/WARN]: no sound device"));
  // The token reached the game through its argument file, not the process's command line.
  EXPECT_THAT(texts, Contains("[main/INFO]: command line is clean"));
  EXPECT_EQ(texts.back(), "Minecraft closed normally");
  const std::string token = sign_in_.minecraft_access_token();
  for (const auto& text : texts) EXPECT_THAT(text, Not(HasSubstr(token.substr(0, 16))));
  expect_no_token_anywhere();
  expect_no_launch_folder();

  // A second client: the version now asks the game to exit with code 3.
  publisher_.metadata["arguments"]["jvm"].push_back("-Dfake.exit=3");
  publisher_.publish();
  const std::string second_id = start(pack_id);
  EXPECT_NE(second_id, run_id);
  const auto second = follow(second_id);
  EXPECT_EQ(second["status"], "failed") << second;
  EXPECT_EQ(second["detail"], "Minecraft exited with code 3");
  EXPECT_EQ(second["exitCode"], 3);
  EXPECT_EQ(console_texts(pack_id, second_id).back(), "Minecraft exited with code 3");
}

TEST_F(MainRoadWindow, AFabricModpackStartsThroughItsLoader) {
  const std::string pack_id = create_pack("Woven", "Fabric");
  ASSERT_FALSE(pack_id.empty());
  const std::string run_id = start(pack_id);
  const auto run = follow(run_id);
  EXPECT_EQ(run["status"], "exited") << run;
  EXPECT_EQ(run["detail"], "Minecraft closed normally");
  const auto texts = console_texts(pack_id, run_id);
  EXPECT_THAT(texts, Contains("Minecraft 1.20.1 \u00b7 Fabric \u00b7 2 GB RAM"));
  EXPECT_THAT(texts, Contains("Starting fabric-loader-0.16.5-1.20.1"));
  EXPECT_THAT(texts, Contains("[main/INFO]: Loading Fabric"));
  EXPECT_THAT(texts, Contains("[main/INFO]: Setting user: token [redacted]"));
  EXPECT_THAT(texts, Contains("[Sensitive output hidden]"));
  expect_no_token_anywhere();
}

// The launcher is killed while its game plays. The game plays on and exits on its own; then no
// file anywhere the launcher writes holds a token, and the next start leaves no launch folder,
// not even one an earlier build left with the token inside.
TEST_F(MainRoadWindow, AKilledLauncherLeavesNoTokenBehindAndTheNextStartNoLeftover) {
  const fs::path release = work_.path() / "release";
  ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
  // Held open both ways: the game's open never waits, and its read waits for our byte. A test
  // that stops early still lets the game go.
  struct Release {
    int fd;
    bool now() const { return fd >= 0 && ::write(fd, "x", 1) == 1; }
    ~Release() {
      now();
      if (fd >= 0) ::close(fd);
    }
  } const hold{::open(release.c_str(), O_RDWR | O_CLOEXEC)};
  ASSERT_GE(hold.fd, 0);
  publisher_.metadata["arguments"]["jvm"].push_back("-Dfake.hold=" + release.string());
  publisher_.publish();
  const std::string pack_id = create_pack("Held", "Vanilla");
  ASSERT_FALSE(pack_id.empty());
  const std::string run_id = start(pack_id);
  ASSERT_TRUE(game_printed(pack_id, run_id, "[main/INFO]: playing"))
      << testing::PrintToString(console_texts(pack_id, run_id));
  const auto game = game_pid(run_id);
  ASSERT_TRUE(game);

  // While the game runs: its arguments are nowhere but in its memory.
  const std::string token = sign_in_.minecraft_access_token();
  const fs::path process = fs::path("/proc") / std::to_string(*game);
  // Its argument descriptor is the pipe, read to the end.
  std::error_code link_ec;
  EXPECT_TRUE(fs::read_symlink(process / "fd" / "3", link_ec).string().starts_with("pipe:"));
  EXPECT_TRUE(read_file(process / "fd" / "3").empty());
  EXPECT_THAT(read_file(process / "cmdline"), Not(HasSubstr(token)));
  const passwd* user = ::getpwuid(::geteuid());
  ASSERT_NE(user, nullptr);
  EXPECT_FALSE(fs::exists(fs::path("/tmp") / (std::string("hsperfdata_") + user->pw_name) /
                          std::to_string(*game)));
  expect_no_token_anywhere();

  const auto launcher = session_->launcher_pid();
  ASSERT_TRUE(launcher);
  ASSERT_EQ(::kill(*launcher, SIGKILL), 0);
  ASSERT_TRUE(ends_within(*launcher, 30s));
  EXPECT_FALSE(ends_within(*game, 0ms)) << "the game went with the launcher";
  ASSERT_TRUE(hold.now());
  EXPECT_TRUE(ends_within(*game, 60s));
  expect_no_token_anywhere();
  expect_no_launch_folder();

  // What an earlier build's killed launcher left, an hour ago, and a save killed midway.
  const auto plant_earlier_folder = [&](const fs::path& place) {
    const fs::path folder = place / "orvel-launch-Earl13";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(folder / "game.args") << "\"--accessToken\"\n\"" << token << "\"\n";
    const auto hour_ago = std::chrono::duration_cast<std::chrono::seconds>(
        (std::chrono::system_clock::now() - 1h).time_since_epoch());
    const timespec times[2] = {{hour_ago.count(), 0}, {hour_ago.count(), 0}};
    ::utimensat(AT_FDCWD, (folder / "game.args").c_str(), times, 0);
    ::utimensat(AT_FDCWD, folder.c_str(), times, 0);
  };
  plant_earlier_folder(runtime_dir());
  plant_earlier_folder(temp_dir());
  std::optional<fs::path> killed_save;
  for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
    if (entry.path().filename() == ".account-session.bin") {
      killed_save =
          entry.path().parent_path() / ".account-session-0d6f7c4e-5b0a-4c6e-9a51-2f3e8d1b7a90.tmp";
      fs::copy_file(entry.path(), *killed_save);
    }
  }
  ASSERT_TRUE(killed_save);

  session_.reset();
  session_ = std::make_unique<LauncherSession>(launcher_binary(), home_.path(), env_);
  ASSERT_TRUE(session_->ready()) << session_->failure();
  expect_no_launch_folder();
  expect_no_token_anywhere();
  EXPECT_FALSE(fs::exists(*killed_save));
  // The account is still there for the next launch.
  const auto status = session_->invoke("get_auth_status");
  EXPECT_EQ(status[0], "resolve") << status;
  EXPECT_THAT(status.dump(), HasSubstr(sign_in_.profile_name()));
}

}  // namespace
}  // namespace orvel::e2e
