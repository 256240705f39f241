// A BepInEx game's modpack made and given a cover through the real window, then its cover read
// back by the page: the reply must arrive as binary data, not as a list of numbers. And a modded
// start through the window, followed by the page to the game's exit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/driver.hpp"
#include "e2e/window_test.hpp"
#include "fakes/fake_network.hpp"
#include "fakes/thunderstore_fake.hpp"
#include "lethal_company/profile_listing.hpp"
#include "lethal_company/test_scanner.hpp"

namespace orvel::e2e {
namespace {

using nlohmann::json;

class LethalCompanyWindow : public WindowTest {};

TEST_F(LethalCompanyWindow, ACoverReachesThePageAsBinaryData) {
  const json created = session_->invoke(
      "lc_edit", {{"edit", {{"action", "create"}, {"name", "Window pack"}}}, {"game", "repo"}});
  ASSERT_EQ(created[0], "resolve") << created.dump();
  const std::string id = created[1].get<std::string>();
  ASSERT_EQ(id.size(), 32u);

  // Bytes a JSON text would mangle: a NUL, bytes above 127, the markers at both ends.
  const json bytes = {0xFF, 0xD8, 0xFF, 0x00, 0x7F, 0x80, 0xC3, 0x28, 0xFF, 0xD9};
  const json covered = session_->invoke(
      "lc_edit",
      {{"edit", {{"action", "cover"}, {"profileId", id}, {"bytes", bytes}}}, {"game", "repo"}});
  ASSERT_EQ(covered, json({"resolve", nullptr}));

  const json seen =
      page("window.__ORVEL_SHELL__.invoke('lc_cover', {profileId: " + json(id).dump() +
           ", game: 'repo'}).then((v) => done({binary: v instanceof ArrayBuffer,"
           " bytes: v instanceof ArrayBuffer ? Array.from(new Uint8Array(v)) : v}),"
           " (e) => done({error: String(e)}));");
  EXPECT_EQ(seen, json({{"binary", true}, {"bytes", bytes}}));

  const json workspace = session_->invoke("lc_workspace", {{"game", "repo"}});
  ASSERT_EQ(workspace[0], "resolve") << workspace.dump();
  EXPECT_EQ(workspace[1]["packs"][id]["hasCover"], true);
  EXPECT_TRUE(std::filesystem::exists(session_->data_home() / "dev.orvel.design-preview" / "repo" /
                                      (id + ".jpg")));
}

}  // namespace
}  // namespace orvel::e2e

namespace orvel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A modded start through the real window: a modpack made, a mod installed from the loopback
// Thunderstore and scanned by clamscan, the game (a stub that waits to be told its exit code)
// started; the page hears the start's events in order, and the window's close is held back until
// the game has exited.
class LethalCompanyPlayWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
      GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
    lethal_company::testing::ProfileListing listing(fake_);
    listing.serve();
    const fs::path steam = home_.path() / ".local/share/Steam";
    game_ = steam / "steamapps/common/Lethal Company";
    write_text(steam / "steamapps/appmanifest_1966720.acf",
               "\"AppState\"\n{\n\t\"appid\"\t\t\"1966720\"\n\t\"installdir\"\t\t\"Lethal "
               "Company\"\n\t\"buildid\"\t\t\"18562130\"\n}\n");
    fs::create_directories(game_);
    fs::copy_file(fs::path(ORVEL_BINARY_DIR) / "tests" / "lc_stub_game",
                  game_ / "Lethal Company.exe");
    ASSERT_EQ(::mkfifo(control_.c_str(), 0644), 0);
    fs::create_directories(tools_.path() / "proc");
    fakes::write_test_network_file(tools_.path() / "network.json", fake_.connect_entries());
    session_ = std::make_unique<LauncherSession>(
        launcher_binary(), home_.path(),
        std::map<std::string, std::string>{
            {"ORVEL_TEST_NETWORK", (tools_.path() / "network.json").string()},
            {"ORVEL_TEST_SCANNER",
             lethal_company::testing::clamscan_with_test_database(tools_.path()).string()},
            {"LC_STUB_RECORD", (tools_.path() / "record").string()},
            {"LC_STUB_CONTROL", control_.string()},
            // Other suites' stubs carry the game's name: the launcher's running-game check
            // reads an empty process table of this test's own.
            {"ORVEL_TEST_PROC_ROOT", (tools_.path() / "proc").string()}});
    ASSERT_TRUE(session_->ready()) << session_->failure();
  }

  nlohmann::json page(const std::string& body) {
    const auto result = session_->run_async(body);
    EXPECT_TRUE(result.ok) << result.value.dump();
    return result.value;
  }
  nlohmann::json invoked(const std::string& command, const nlohmann::json& args) {
    return page("window.__ORVEL_SHELL__.invoke(" + nlohmann::json(command).dump() + ", " +
                args.dump() + ").then((v) => done({ok: v}), (e) => done({error: String(e)}));");
  }
  nlohmann::json settled(const std::string& condition, const std::string& value) {
    const auto result = settle_page(*session_, condition, value);
    EXPECT_TRUE(result.ok) << result.value.dump();
    return result.value;
  }

  TempDir home_;
  TempDir tools_;
  fs::path control_ = tools_.path() / "control";
  fakes::ThunderstoreFake fake_;
  fs::path game_;
  std::unique_ptr<LauncherSession> session_;
};

TEST_F(LethalCompanyPlayWindow, TheStartsEventsReachThePageAndTheCloseWaitsForTheGame) {
  ASSERT_EQ(page("window.lc = []; window.blocked = [];"
                 "Promise.all([window.__ORVEL_SHELL__.listen('launch-status',"
                 " (e) => window.lc.push(e.payload)),"
                 " window.__ORVEL_SHELL__.listen('orvel-lc-close-blocked',"
                 " (e) => window.blocked.push(e.payload))])"
                 ".then(() => done(null), (e) => done(String(e)));"),
            nullptr);
  const nlohmann::json created =
      invoked("lc_edit", {{"edit", {{"action", "create"}, {"name", "Window pack"}}}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string id = created["ok"].get<std::string>();
  const nlohmann::json installed =
      invoked("lc_install", {{"profileId", id}, {"fullName", "Team-Mod"}, {"version", "1.0.0"}});
  ASSERT_EQ(installed, nlohmann::json({{"ok", nullptr}}));
  const nlohmann::json played = invoked("lc_play", {{"profileId", id}});
  ASSERT_TRUE(played.contains("ok")) << played.dump();
  EXPECT_EQ(played["ok"]["modded"], true);
  EXPECT_EQ(played["ok"]["installedPackages"], 4);

  // The stub runs once it holds its control FIFO open.
  const int control = ::open(control_.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(control, 0);
  EXPECT_TRUE(fs::exists(game_ / "winhttp.dll"));
  const nlohmann::json early = settled("window.lc.length >= 2", "window.lc");
  ASSERT_EQ(early.size(), 2u) << early.dump();
  EXPECT_EQ(early[0]["status"], "preparing");
  EXPECT_EQ(early[1]["status"], "running");

  const auto launcher = session_->launcher_pid();
  ASSERT_TRUE(launcher);
  page("document.getElementById('window-close').click(); done(null);");
  const nlohmann::json blocked = settled("window.blocked.length > 0", "window.blocked");
  EXPECT_EQ(blocked, nlohmann::json::array(
                         {"Close Lethal Company first so Orvel can clean up its BepInEx files."}));
  EXPECT_FALSE(process_ended(*launcher));

  ASSERT_EQ(::write(control, "4", 1), 1);
  ::close(control);
  const nlohmann::json all = settled("window.lc.length >= 3", "window.lc");
  ASSERT_EQ(all.size(), 3u) << all.dump();
  EXPECT_EQ(all[2], nlohmann::json({{"instanceId", "lethal-company"},
                                    {"status", "exited"},
                                    {"detail", "Lethal Company closed."},
                                    {"exitCode", 4}}));
  EXPECT_FALSE(fs::exists(game_ / "winhttp.dll"));
  EXPECT_EQ(settled("window.blocked.length", "window.blocked.length"), 1);

  // Nothing holds the window now.
  page("setTimeout(() => document.getElementById('window-close').click(), 100); done(null);");
  EXPECT_TRUE(wait_until([&] { return process_ended(*launcher); }));
}

}  // namespace
}  // namespace orvel::e2e
