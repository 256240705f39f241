// The whole self-update with the real launcher: installed by its setup file into a scratch home,
// driven from its page to check, download and apply a release of the fake channel, whose setup
// file carries a small "new launcher". The worker copy finishes the install after the launcher
// has exited, and a launcher started afterwards collects the receipt once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "e2e/driver.hpp"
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
    EXPECT_EQ(session.invoke("check_orvel_update"),
              Json({"resolve", {{"version", "0.1.78"}, {"ready", false}}}));
    EXPECT_EQ(session.invoke("download_orvel_update", {{"version", "0.1.78"}}),
              Json({"resolve", nullptr}));
    EXPECT_EQ(session.invoke("apply_orvel_update", {{"version", "0.1.78"}}),
              Json({"resolve", "installing"}));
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
  EXPECT_EQ(next.invoke("take_orvel_update_result"),
            Json({"resolve", {{"version", "0.1.78"}, {"success", true}}}));
  EXPECT_EQ(next.invoke("take_orvel_update_result"), Json({"resolve", nullptr}));
  EXPECT_FALSE(fs::exists(staged[0]));
}

}  // namespace
}  // namespace orvel::e2e
