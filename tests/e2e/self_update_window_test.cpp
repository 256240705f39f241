// The whole self-update with the real launcher: installed by its setup file into a scratch home,
// driven from its page to check, download and apply a release of the fake channel, whose setup
// file carries a small "new launcher". The worker copy finishes the install after the launcher
// has exited, and a launcher started afterwards collects the receipt once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "e2e/driver.hpp"
#include "e2e/window_test.hpp"
#include "fakes/fake_network.hpp"
#include "fakes/release_channel_fake.hpp"
#include "platform/file_lock.hpp"
#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using orvel::testing::read_file;

fs::path built(std::string_view name) {
  return fs::path(ORVEL_BINARY_DIR) / name;
}

// The inbox's update notices, as "title · message", newest first; and the release notices' titles.
constexpr const char* kUpdateNotices =
    "(JSON.parse(localStorage.getItem('orvel.launcher.notifications.v1') || '[]'))"
    ".filter((n) => n.kind === 'update' && !n.title.endsWith(' is available'))"
    ".map((n) => n.title + ' \u00b7 ' + n.message)";
constexpr const char* kReleaseNotices =
    "(JSON.parse(localStorage.getItem('orvel.launcher.notifications.v1') || '[]'))"
    ".filter((n) => n.kind === 'update' && n.title.endsWith(' is available')).map((n) => n.title)";

bool run_to_success(platform::SpawnOptions options) {
  auto run = platform::run_captured(std::move(options));
  return run && run->status.success();
}

// Waits for `holds`, checking again at short intervals, for at most `limit`.
bool eventually(const std::function<bool()>& holds,
                std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST(SelfUpdateWindow, TheInstalledLauncherUpdatesItselfFromItsPageAndTheNextStartReportsItOnce) {
  orvel::testing::TempDir home;
  orvel::testing::TempDir work;
  const fs::path config = home.path() / "config";
  const fs::path install = home.path() / "opt" / "Orvel";
  const fs::path record = config / "dev.orvel.design-preview" / "install-record.json";
  const fs::path setup_file = built("Orvel_0.1.77_x64-setup.exe");
  ASSERT_TRUE(fs::exists(setup_file)) << setup_file;

  platform::SpawnOptions setup;
  setup.program = setup_file;
  setup.args = {"/S", "/D=" + install.string()};
  setup.extra_env = {{"XDG_CONFIG_HOME", config.string()}, {"HOME", home.path().string()}};
  ASSERT_TRUE(run_to_success(setup));
  EXPECT_EQ(Json::parse(read_file(record)), Json({{"MainBinaryName", "orvel-design-preview.exe"},
                                                  {"DisplayVersion", "0.1.77"},
                                                  {"InstallLocation", install.string()}}));
  const fs::path installed = install / "orvel-design-preview.exe";
  EXPECT_EQ(read_file(installed), read_file(built("orvel")));

  // The next release carries a launcher that only says it was started.
  const fs::path next_setup = work.path() / "Orvel_0.1.78_x64-setup.exe";
  platform::SpawnOptions pack;
  pack.program = built("orvel_setup_pack");
  pack.args = {built("orvel_installer").string(), built("tests/started_launcher").string(),
               "0.1.78", next_setup.string()};
  ASSERT_TRUE(run_to_success(pack));
  fakes::FakeReleaseChannel channel;
  std::string next_bytes = read_file(next_setup);
  const auto release = channel.release("0.1.78", next_bytes);
  channel.publish(release, std::move(next_bytes));
  const fs::path network = work.path() / "network.json";
  fakes::write_test_network_file(network, channel.connect_entries());

  const fs::path mark = work.path() / "started.fifo";
  ASSERT_EQ(::mkfifo(mark.c_str(), 0600), 0);
  const int mark_fd = ::open(mark.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(mark_fd, 0);

  // No process of the machine's own counts as a running Java program here.
  platform::SpawnOptions ended;
  ended.program = "true";
  auto gone = platform::spawn(ended);
  ASSERT_TRUE(gone);
  const pid_t empty_session = gone->pid();
  ASSERT_TRUE(gone->wait());
  const std::map<std::string, std::string> env = {
      {"ORVEL_TEST_NETWORK", network.string()},
      {"ORVEL_TEST_UPDATE_KEY", channel.public_key()},
      {"ORVEL_TEST_PROCESS_SESSION", std::to_string(empty_session)},
      {"ORVEL_FAKE_LAUNCHER_MARK", mark.string()},
      {"ORVEL_TEST_EXIT_GRACE_MS", "1500"},
      {"NO_AT_BRIDGE", "1"}};
  const fs::path updates = home.path() / "data" / "dev.orvel.design-preview" / "launcher-updates";
  {
    LauncherSession session(installed, home.path(), env);
    ASSERT_TRUE(session.ready()) << session.failure();
    // The page's own check at start-up finds the release first; "Check now" finds it again, and
    // the inbox holds one notice for it.
    const std::string status = "document.getElementById('launcher-update-status').textContent";
    ASSERT_EQ(settle_page(session, status + " === 'Orvel 0.1.78 is available.'", status).value,
              "Orvel 0.1.78 is available.");
    ASSERT_TRUE(click_when_still(session, "#launcher-settings-trigger").ok);
    ASSERT_TRUE(click_when_still(session, "#launcher-update-check").ok);
    ASSERT_EQ(settle_page(session,
                          "!document.getElementById('launcher-update-check').disabled && " + status +
                              " === 'Orvel 0.1.78 is available.'",
                          status)
                  .value,
              "Orvel 0.1.78 is available.");
    EXPECT_EQ(session.run_async(std::string("done(") + kReleaseNotices + ")").value,
              Json::array({"Orvel 0.1.78 is available"}));
    // Every status on the way out, in order.
    ASSERT_TRUE(session.run_async(
        "window.statuses = []; new MutationObserver(() => window.statuses.push(" + status + "))"
        ".observe(document.getElementById('launcher-update-status'), { childList: true, characterData: true, subtree: true });"
        "done(null);").ok);
    const auto launcher = session.launcher_pid();
    ASSERT_TRUE(launcher);
    ASSERT_TRUE(click_when_still(session, "#launcher-update-install").ok);
    // The launcher lingers a moment after answering "installing", long enough to read the page.
    const std::string installing = "Installing Orvel 0.1.78 and restarting…";
    const auto shown = settle_page(session, "window.statuses.includes('" + installing + "')",
                                   "window.statuses");
    EXPECT_EQ(shown.value, Json::array({"Downloading Orvel 0.1.78…", installing}));
    EXPECT_TRUE(wait_until([&] { return process_ended(*launcher); }, std::chrono::seconds(60)))
        << "the launcher did not exit";
    EXPECT_TRUE(session.wait_for_browser_processes(60)) << "the launcher did not exit";
  }

  // The worker installs and restarts the installed launcher: the new one, at the same path.
  pollfd entry{mark_fd, POLLIN, 0};
  ASSERT_EQ(::poll(&entry, 1, 60'000), 1) << "the new launcher was not started";
  char line[4096];
  const ssize_t got = ::read(mark_fd, line, sizeof line);
  ::close(mark_fd);
  EXPECT_EQ(std::string(line, got > 0 ? static_cast<std::size_t>(got) : 0),
            "started 0 " + installed.string() + "\n");
  EXPECT_EQ(read_file(installed), read_file(built("tests/started_launcher")));
  EXPECT_EQ(Json::parse(read_file(record)), Json({{"MainBinaryName", "orvel-design-preview.exe"},
                                                  {"DisplayVersion", "0.1.78"},
                                                  {"InstallLocation", install.string()}}));
  std::vector<fs::path> staged;
  for (const auto& folder : fs::directory_iterator(updates)) staged.push_back(folder.path());
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(read_file(staged[0] / "receipt.json"), R"({"version":"0.1.78","success":true})");
  // The worker has ended once nobody holds its file any more.
  ASSERT_TRUE(eventually(
      [&] { return platform::try_lock_existing_exclusive(staged[0] / "worker.exe").has_value(); }));

  // The next launcher start reports the outcome once and clears the folder.
  LauncherSession next(launcher_binary(), home.path(), env);
  ASSERT_TRUE(next.ready()) << next.failure();
  const auto told = settle_page(next, std::string(kUpdateNotices) + ".length > 0", kUpdateNotices);
  EXPECT_EQ(told.value, Json::array({"Updated to Orvel 0.1.78 · Your local data was kept."}));
  EXPECT_EQ(next.invoke("take_orvel_update_result"), Json({"resolve", nullptr}));
  EXPECT_FALSE(fs::exists(staged[0]));
}

// A worker that failed leaves a receipt saying so: the next start posts it once, and the automatic
// mode does not try that release again by itself.
TEST(SelfUpdateWindow, AFailedInstallIsReportedAndTheAutomaticModeDoesNotRetryIt) {
  orvel::testing::TempDir home;
  orvel::testing::TempDir work;
  fakes::FakeReleaseChannel channel;
  std::string bytes = "not an installer";
  const auto release = channel.release("0.1.78", bytes);
  channel.publish(release, std::move(bytes));
  const fs::path network = work.path() / "network.json";
  fakes::write_test_network_file(network, channel.connect_entries());
  const fs::path updates = home.path() / "data" / "dev.orvel.design-preview" / "launcher-updates";
  const fs::path failed = updates / "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b";
  fs::create_directories(failed);
  std::ofstream(failed / "receipt.json") << R"({"version":"0.1.78","success":false})";

  LauncherSession session(launcher_binary(), home.path(),
                          {{"ORVEL_TEST_NETWORK", network.string()},
                           {"ORVEL_TEST_UPDATE_KEY", channel.public_key()},
                           {"NO_AT_BRIDGE", "1"}});
  ASSERT_TRUE(session.ready()) << session.failure();
  const auto told = settle_page(session, std::string(kUpdateNotices) + ".length > 0", kUpdateNotices);
  EXPECT_EQ(told.value, Json::array({"Orvel 0.1.78 could not be installed · Use Check now in "
                                     "Launcher settings to try again."}));
  EXPECT_FALSE(fs::exists(failed));
  const std::string status = "document.getElementById('launcher-update-status').textContent";
  ASSERT_EQ(settle_page(session, status + " === 'Orvel 0.1.78 is available.'", status).value,
            "Orvel 0.1.78 is available.");
  EXPECT_EQ(session.run_async("done(localStorage.getItem('orvel.launcher.update.failed.v1'))").value,
            "0.1.78");

  // "Install automatically", chosen in the dialog, checks at once; closed, the dialog lets the
  // retry run, which leaves the stopped release alone.
  ASSERT_TRUE(click_when_still(session, "#launcher-settings-trigger").ok);
  ASSERT_TRUE(session.run_async(
      "const select = document.getElementById('launcher-update-mode'); select.value = 'auto';"
      "select.dispatchEvent(new Event('change', { bubbles: true })); done(null);").ok);
  ASSERT_EQ(settle_page(session,
                        "!document.getElementById('launcher-update-check').disabled && " + status +
                            " === 'Orvel 0.1.78 is available.'",
                        status)
                .value,
            "Orvel 0.1.78 is available.");
  if (const char* shots = std::getenv("ORVEL_SCREENSHOT_DIR"); shots && *shots) {
    fs::create_directories(shots);
    for (const auto& [width, height] : {std::pair{740, 480}, std::pair{1180, 720}}) {
      session.command("POST", "/session/" + session.session_id() + "/window/rect",
                      {{"width", width}, {"height", height}});
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      // The update row sits below the fold of a short window: its panel scrolls to its end.
      session.run_async(
          "let box = document.getElementById('launcher-update-status').parentElement;"
          "while (box && box.scrollHeight <= box.clientHeight) box = box.parentElement;"
          "if (box && box !== document.documentElement && box !== document.body) box.scrollTop = box.scrollHeight;"
          "done(null);");
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      std::ofstream(fs::path(shots) / ("settings-update-offer-" + std::to_string(width) + "x" +
                                       std::to_string(height) + ".png"),
                    std::ios::binary)
          << session.screenshot();
    }
  }
  ASSERT_TRUE(click_when_still(session, "#launcher-settings-close").ok);
  EXPECT_EQ(session.run_async("done(document.getElementById('launcher-settings-dialog').open)").value,
            false);
  // Past more than one 10-second retry, nothing was downloaded.
  std::this_thread::sleep_for(std::chrono::seconds(12));
  EXPECT_EQ(session.run_async("done(" + status + ")").value, "Orvel 0.1.78 is available.");
  EXPECT_TRUE(!fs::exists(updates) || fs::is_empty(updates));
}

}  // namespace
}  // namespace orvel::e2e
