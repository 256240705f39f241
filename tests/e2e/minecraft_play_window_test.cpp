// Playing Minecraft through the real window by its own buttons: the play dialog of the home, the
// Microsoft account dialog signing in through the browser stand-in, the start, the failure notice;
// the game settings screen on real modpack folders; the shared-settings watcher on real files. The
// fake services, the browser stand-in and the fake game client are the main road's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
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
using ::testing::HasSubstr;
using ::testing::StartsWith;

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

// Creates the missing parent folders and replaces the whole file. The stream is a temporary, so it
// is flushed and closed before the function returns and another process can read the full text
// straight away.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Each test gets its own fixture, and so its own folders, fakes, launcher and account state.
class MinecraftPlayWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test sees a null
    // session_ or an empty jdk_.
    if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
      GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
    jdk_ = machine_jdk();
    if (!jdk_) GTEST_SKIP() << "no JDK on this machine";
    ASSERT_TRUE(fs::exists(launcher_binary())) << launcher_binary();
    auto published = fakes::publish_fake_client(publisher_, *jdk_ / "bin", work_.path());
    ASSERT_TRUE(published) << published.error();
    fakes::serve_fabric_1_20_1(game_files_, loaders_);

    const fs::path network = work_.path() / "network.json";
    fakes::write_test_network_file(network, fakes::sign_in_and_game_hosts(sign_in_, game_files_));
    const fs::path follow = fakes::write_test_browser(work_.path(), sign_in_,
                                                      fakes::BrowserBehaviour::follow, opened());
    // The stand-in waits while the gate file is missing: a sign-in can be held as long as a test
    // wants, the way a person may take minutes in the browser.
    const fs::path browser = work_.path() / "held-browser.sh";
    write(browser, "#!/bin/sh\nwhile [ ! -e '" + gate().string() + "' ]; do sleep 0.2; done\nexec '" +
                       follow.string() + "' \"$@\"\n");
    // Gives the script its execute bit, without which it could not be started as a program.
    fs::permissions(browser, fs::perms::owner_all);
    // The gate starts open: only a test that removes this file holds the browser back.
    write(gate(), "");
    for (const fs::path& folder : {runtime_dir(), temp_dir()}) {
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
        {"XDG_RUNTIME_DIR", runtime_dir().string()},
        {"TMPDIR", temp_dir().string()},
        {"NO_AT_BRIDGE", "1"}};
    // Started last, once the network file, the opener script and the folders named in its
    // environment exist. Unlike the main road's fixture, this one neither signs in nor saves
    // preferences, so each test does what it needs of that itself.
    session_ = std::make_unique<LauncherSession>(launcher_binary(), home_.path(), env);
    ASSERT_TRUE(session_->ready()) << session_->failure();
  }

  // The value of a page expression.
  nlohmann::json js(const std::string& expression) {
    // The text is pasted between the brackets of done(...), so it must be one expression with no
    // closing semicolon.
    const auto result = session_->run_async("done(" + expression + ");");
    EXPECT_TRUE(result.ok) << expression << ": " << result.value.dump();
    return result.value;
  }
  // Runs statements in the page (they may click, type or set the address).
  void act(const std::string& statements) {
    // The line break lets the last statement go without a semicolon. done runs as soon as the
    // statements have, without waiting for what a click sets off, so callers follow with until.
    const auto result = session_->run_async(statements + "\ndone(null);");
    EXPECT_TRUE(result.ok) << statements << ": " << result.value.dump();
  }
  // The expression's value once it equals `want`, else its last value after `limit`.
  nlohmann::json until(const std::string& expression, const nlohmann::json& want,
                       std::chrono::seconds limit = 30s) {
    // The page is read before the clock is checked, so even a zero limit gives one real value.
    // Returning the last value rather than failing lets the caller's EXPECT_EQ print what the page
    // showed instead.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    nlohmann::json value;
    while (true) {
      value = js(expression);
      if (value == want || std::chrono::steady_clock::now() > deadline) return value;
      std::this_thread::sleep_for(100ms);
    }
  }
  std::string text_of(const std::string& id) {
    // The element must exist in the page: getElementById gives null for an unknown id, and reading
    // textContent of null throws.
    return js("document.getElementById('" + id + "').textContent").get<std::string>();
  }
  // Picks a value in a select the way its custom control does: the value, then a change event.
  void choose(const std::string& id, const std::string& value) {
    // dump() turns the value into a quoted and escaped JavaScript string, while the id is pasted
    // as it is. Setting value from a script fires no event, so the change event is sent by hand,
    // and it bubbles so that a listener on a parent element hears it too.
    act("const s = document.getElementById('" + id + "'); s.value = " + nlohmann::json(value).dump() +
        "; s.dispatchEvent(new Event('change', {bubbles: true}));");
  }

  // Finds the new modpack by name alone, so the names used within a test must differ. A miss
  // records a failure and returns an empty id, which callers assert on before going further.
  std::string create_pack(const std::string& name, const std::string& loader) {
    const auto created = session_->invoke(
        "create_minecraft_modpack", {{"name", name}, {"version", "1.20.1"}, {"loader", loader}});
    // invoke answers with a pair, the outcome first and the value second; creating a modpack
    // resolves with null, which is why the id has to come from the list.
    EXPECT_EQ(created, nlohmann::json({"resolve", nullptr}));
    const auto listed = session_->invoke("list_minecraft_modpacks");
    for (const auto& pack : listed[1]) {
      if (pack.value("name", "") == name) return pack.value("id", "");
    }
    ADD_FAILURE() << "no modpack " << name << " in " << listed;
    return {};
  }
  // The folder is named by what follows the first colon of the id: "local:abc" gives
  // instances/abc. An id without a colon is used whole, since npos + 1 wraps to 0.
  fs::path pack_folder(const std::string& id) const {
    return session_->data_home() / "dev.orvel.design-preview" / "instances" /
           id.substr(id.find(':') + 1);
  }
  void sign_in_by_commands() {
    const auto begun = session_->invoke("begin_microsoft_login");
    ASSERT_EQ(begun[0], "resolve") << begun;
    const auto done =
        session_->invoke("complete_microsoft_login", {{"requestId", begun[1]["requestId"]}});
    ASSERT_EQ(done[0], "resolve") << done;
  }
  // The run of the modpack once it is no longer preparing or running.
  nlohmann::json ended_run(const std::string& pack_id) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto listed = session_->invoke("list_minecraft_launches");
      for (const auto& run : listed[1]) {
        // Takes the first ended run listed for the modpack; no run id is compared, so two ended
        // runs of the same modpack are not told apart.
        if (run["packId"] == pack_id && run["status"] != "preparing" && run["status"] != "running")
          return run;
      }
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the run did not end";
    return {};
  }
  // Counts only notices whose heading is exactly this text. Tests that must rule out every notice
  // count the .launcher-notice elements instead.
  int failure_notices() {
    return js("[...document.querySelectorAll('#launcher-notifications-list .launcher-notice strong')]"
              ".filter((s) => s.textContent === 'Minecraft launch or game failed').length")
        .get<int>();
  }

  fs::path runtime_dir() const { return work_.path() / "run"; }
  fs::path temp_dir() const { return work_.path() / "tmp"; }
  fs::path opened() const { return work_.path() / "opened.log"; }
  // Only the presence of this file matters; it is written empty.
  fs::path gate() const { return work_.path() / "browser-may-go"; }

  // Members are destroyed from the last to the first: the session goes first, then the fakes it
  // talks to, then the folders they all use. Moving session_ up would take the services and files
  // away from under it.
  TempDir work_;
  TempDir home_;
  std::optional<fs::path> jdk_;
  fakes::SignInFake sign_in_;
  // Must stay above publisher_ and loaders_, which are both built on this server.
  fakes::FakeServer game_files_;
  fakes::FakeGamePublisher publisher_{game_files_,
                                      fakes::FakeVersionShape{.main_class = "FakeClient"}};
  fakes::FakeLoaderServices loaders_{game_files_};
  std::unique_ptr<LauncherSession> session_;
};

// Joins the labels with "|" so that a single comparison checks the number, order and text of the
// choices at once.
const std::string k_play_options =
    "[...document.getElementById('minecraft-play-pack').options].map((o) => o.textContent).join('|')";
// The account dialog's text while signed out; seeing it again after a disconnect shows that the
// page has gone back to that state.
const std::string k_ask = "Sign in in your browser with a Microsoft account that owns Minecraft Java Edition.";

TEST_F(MinecraftPlayWindow, HomePlaySignsInStartsThePendingModpackAndReportsOneFailure) {
  const std::string alpha = create_pack("Alpha", "Fabric");
  const std::string beta = create_pack("Beta", "Vanilla");
  // Fails when either id is empty, not only when both are.
  ASSERT_FALSE(alpha.empty() || beta.empty());
  const auto saved = session_->invoke("save_minecraft_runtime_preferences",
                                      {{"settings", {{"memoryGb", 2}, {"syncSettings", false}, {"sourceId", nullptr}}}});
  ASSERT_EQ(saved[0], "resolve") << saved;

  act("location.hash = '#game'; document.getElementById('minecraft-play').click();");
  // Waits for the list itself, since the dialog's choices are filled after the click.
  EXPECT_EQ(until(k_play_options, "Alpha \u00b7 1.20.1 \u00b7 Fabric|Beta \u00b7 1.20.1 \u00b7 Vanilla"),
            "Alpha \u00b7 1.20.1 \u00b7 Fabric|Beta \u00b7 1.20.1 \u00b7 Vanilla");
  // Nothing has been started yet, and the first modpack of the list is the one chosen.
  EXPECT_EQ(js("document.getElementById('minecraft-play-pack').value"), alpha);
  // Nobody is signed in, so this leads to the account dialog instead of a start; the chosen
  // modpack is kept and starts once the sign-in is done.
  act("document.getElementById('minecraft-play-submit').click();");
  // In JavaScript a && b gives b only when a is true. While the dialog is closed the expression is
  // false, which never equals the text, so one wait covers both conditions.
  EXPECT_EQ(until("document.getElementById('minecraft-account-dialog').open && "
                  "document.getElementById('minecraft-account-text').textContent",
                  k_ask),
            k_ask);
  EXPECT_FALSE(js("document.getElementById('minecraft-play-dialog').open").get<bool>());
  // Whether the progress bar was ever shown while the run prepared, seen as it happens.
  act("window.progressSeen = false;"
      "new MutationObserver(() => {"
      "  const bar = document.getElementById('pack-console-progress');"
      "  const state = document.getElementById('pack-console-state');"
      "  if (!bar.hidden && state.dataset.state === 'preparing') window.progressSeen = true;"
      "}).observe(document.getElementById('modpack-detail'), {attributes: true, subtree: true, childList: true});");
  // The waiting state is painted by the click itself, before the back end answers.
  EXPECT_EQ(session_->run_async("const c = document.getElementById('minecraft-account-connect'); c.click();"
                                "done([c.textContent, c.disabled]);")
                .value,
            nlohmann::json({"Waiting for Microsoft\u2026", true}));

  // The colon of the id is percent-encoded in the address: "local:abc" becomes
  // "#modpacks/local%3Aabc". Arriving there shows that the sign-in ended and went on to the
  // modpack that was waiting.
  const std::string detail = "#modpacks/local%3A" + alpha.substr(alpha.find(':') + 1);
  EXPECT_EQ(until("location.hash", detail, 60s), detail);
  EXPECT_FALSE(js("document.getElementById('minecraft-account-dialog').open").get<bool>());
  // The modpack's page follows the run: its console, opened as soon as it is offered.
  EXPECT_EQ(until("!document.getElementById('pack-console').hidden", true), true);
  act("document.getElementById('pack-console').click();");
  EXPECT_EQ(until("document.getElementById('pack-console-state').textContent", "Closed", 60s), "Closed");
  const auto first = ended_run(alpha);
  EXPECT_EQ(first["status"], "exited") << first;
  // The observer was set before the run began and keeps what it saw, so a bar shown only between
  // two polls still counts.
  EXPECT_EQ(js("window.progressSeen"), true);
  EXPECT_EQ(js("document.getElementById('pack-console-progress').hidden"), true);
  // Each row becomes a pair of its level and its text, taken from the second and third cells.
  const std::string k_rows =
      "[...document.querySelectorAll('#pack-console-lines .pack-console-line')]"
      ".map((r) => [r.children[1].textContent, r.children[2].textContent])";
  // The state label may change before the last lines are drawn, so the closing line is awaited
  // before the rows are copied for the checks below.
  const auto rows = until(k_rows + ".some(([, t]) => t === 'Minecraft closed normally')", true);
  EXPECT_EQ(rows, true);
  const auto shown = js(k_rows);
  // dump() writes compact JSON, so matching the pair as one string checks that the level and the
  // text stand in the same row.
  EXPECT_THAT(shown.dump(), HasSubstr(R"(["STEP","Preparing Minecraft"])"));
  EXPECT_THAT(shown.dump(), HasSubstr(R"(["GAME","[main/INFO]: Setting user: token [redacted]"])"));
  EXPECT_THAT(shown.dump(), HasSubstr(R"(["WARN","[Render thread/WARN]: no sound device"])"));
  EXPECT_THAT(shown.dump(), HasSubstr(R"(["OK","Minecraft closed normally"])"));
  EXPECT_THAT(shown.dump(), testing::Not(HasSubstr(sign_in_.minecraft_access_token())));
  EXPECT_EQ(text_of("pack-launch-status"), "Minecraft closed normally");
  EXPECT_EQ(js("[document.getElementById('pack-play').textContent, document.getElementById('pack-play').disabled]"),
            nlohmann::json({"Play", false}));
  EXPECT_EQ(failure_notices(), 0);

  // The next client exits with code 3; signed in now, Play starts at once, from the modpack last
  // started.
  publisher_.metadata["arguments"]["jvm"].push_back("-Dfake.exit=3");
  publisher_.publish();
  act("location.hash = '#game';");
  // The address has to leave the modpack's page first. Otherwise the later wait for that page
  // would be met at once by the old address and prove nothing about the second start.
  EXPECT_EQ(until("location.hash", "#game"), "#game");
  act("document.getElementById('minecraft-play').click();");
  EXPECT_EQ(until(k_play_options, "Alpha \u00b7 1.20.1 \u00b7 Fabric|Beta \u00b7 1.20.1 \u00b7 Vanilla"),
            "Alpha \u00b7 1.20.1 \u00b7 Fabric|Beta \u00b7 1.20.1 \u00b7 Vanilla");
  EXPECT_EQ(js("document.getElementById('minecraft-play-pack').value"), alpha);
  act("document.getElementById('minecraft-play-submit').click();");
  EXPECT_EQ(until("location.hash", detail, 60s), detail);
  const auto second = ended_run(alpha);
  EXPECT_EQ(second["status"], "failed") << second;
  EXPECT_EQ(second["detail"], "Minecraft exited with code 3");
  EXPECT_EQ(until("document.getElementById('pack-launch-status').textContent", "Minecraft exited with code 3"),
            "Minecraft exited with code 3");
  EXPECT_EQ(text_of("pack-console-state"), "Failed");
  // The panel may still be open from the first run, so the button is pressed only when the panel
  // is hidden.
  if (js("document.getElementById('pack-console-panel').hidden").get<bool>()) {
    act("document.getElementById('pack-console').click();");
  }
  // Leaves out rows of other levels, such as GAME, and reads the last one remaining, or null when
  // there is none, so that game output around the exit does not hide the launcher's closing line.
  const std::string k_last_launcher_line =
      "(() => { const rows = [...document.querySelectorAll('#pack-console-lines .pack-console-line')]"
      ".filter((r) => ['STEP', 'OK', 'ERROR', 'WARN'].includes(r.children[1].textContent));"
      " return rows.length ? rows[rows.length - 1].children[2].textContent : null; })()";
  EXPECT_EQ(until(k_last_launcher_line, "Minecraft exited with code 3"), "Minecraft exited with code 3");
  // Counts notices of every kind, so one success notice beside the failure would break it too.
  EXPECT_EQ(until("document.querySelectorAll('#launcher-notifications-list .launcher-notice').length", 1), 1);
  // Later polls see the same failed run and post nothing more.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(failure_notices(), 1);
  EXPECT_THAT(js("document.getElementById('launcher-notifications-list').textContent").get<std::string>(),
              HasSubstr("Minecraft exited with code 3"));
}

TEST_F(MinecraftPlayWindow, ACancelledSignInSaysSoThenASignInAndDisconnect) {
  sign_in_.set_authorize(fakes::SignInFake::Authorize::cancel);
  act("document.getElementById('minecraft-play').click();");
  EXPECT_EQ(until(k_play_options, "No modpacks yet"), "No modpacks yet");
  EXPECT_EQ(text_of("minecraft-play-status"), "Create a Minecraft modpack to play.");
  act("document.getElementById('minecraft-account-manage').click();");
  EXPECT_EQ(until("document.getElementById('minecraft-account-text').textContent", k_ask), k_ask);
  act("document.getElementById('minecraft-account-connect').click();");
  EXPECT_EQ(until("document.getElementById('minecraft-account-text').textContent",
                  "Microsoft sign-in was cancelled."),
            "Microsoft sign-in was cancelled.");
  // The label is back from its waiting text, so the second try can use the same open dialog.
  EXPECT_EQ(text_of("minecraft-account-connect"), "Sign in with Microsoft");

  sign_in_.set_authorize(fakes::SignInFake::Authorize::grant);
  act("document.getElementById('minecraft-account-connect').click();");
  // The full text is compared, so it checks both the profile name and the ownership line.
  const std::string connected = "Connected as " + sign_in_.profile_name() + ". Minecraft Java Edition";
  EXPECT_EQ(until("document.getElementById('minecraft-account-text').textContent", connected), connected);
  EXPECT_FALSE(js("document.getElementById('minecraft-account-disconnect').hidden").get<bool>());
  act("document.getElementById('minecraft-account-disconnect').click();");
  EXPECT_EQ(until("document.getElementById('minecraft-account-text').textContent", k_ask), k_ask);
  EXPECT_TRUE(js("document.getElementById('minecraft-account-disconnect').hidden").get<bool>());
  // Asks the launcher itself, as the page's text alone would not show that the account is gone
  // there; [1] is the value after the outcome.
  EXPECT_EQ(session_->invoke("get_auth_status")[1]["state"], "signedOut");
}

// The back end waits up to five minutes for the browser; nothing between the page and it gives up
// on the call sooner.
TEST_F(MinecraftPlayWindow, ASignInHeldForMoreThanAMinuteStillStartsThePendingModpack) {
  const std::string alpha = create_pack("Alpha", "Vanilla");
  ASSERT_FALSE(alpha.empty());
  fs::remove(gate());
  act("document.getElementById('minecraft-play').click();");
  EXPECT_EQ(until(k_play_options, "Alpha \u00b7 1.20.1 \u00b7 Vanilla"), "Alpha \u00b7 1.20.1 \u00b7 Vanilla");
  act("document.getElementById('minecraft-play-submit').click();");
  // The markup already holds the asking text: the dialog is open once the account check has
  // answered, and only a sign-in begun from then on carries the pending modpack.
  EXPECT_EQ(until("document.getElementById('minecraft-account-dialog').open && "
                  "document.getElementById('minecraft-account-text').textContent",
                  k_ask),
            k_ask);
  act("document.getElementById('minecraft-account-connect').click();");
  // Five seconds past a minute: a one-minute limit on the call would have run out by now and
  // changed the dialog.
  std::this_thread::sleep_for(65s);
  // The three values are read in one script, so they describe the same moment.
  EXPECT_EQ(js("[document.getElementById('minecraft-account-text').textContent,"
               " document.getElementById('minecraft-account-connect').textContent,"
               " document.getElementById('minecraft-account-connect').disabled]"),
            nlohmann::json({"Finish signing in in your browser.", "Waiting for Microsoft\u2026", true}));
  write(gate(), "");
  const std::string detail = "#modpacks/local%3A" + alpha.substr(alpha.find(':') + 1);
  EXPECT_EQ(until("location.hash", detail, 60s), detail);
}

TEST_F(MinecraftPlayWindow, DebuggingShowsRealLogsAndStorageOpensOrExplains) {
  const std::string alpha = create_pack("Alpha", "Vanilla");
  const std::string beta = create_pack("Beta", "Vanilla");
  ASSERT_FALSE(alpha.empty() || beta.empty());
  std::string log;
  // Stops at the first line that brings the log to 204800 bytes or more, long enough for the page
  // to show only its end.
  for (int i = 0; log.size() < 200 * 1024; ++i) log += "[12:00:00] [main/INFO]: line " + std::to_string(i) + "\n";
  // Neither byte can occur in UTF-8; each must come out as one replacement character, which is why
  // two are expected below.
  log += "[12:00:01] [main/INFO]: bytes \xff\xfe that are not text\n";
  // The tags must be shown as plain text, so the page may hold no b element. With no line break at
  // the end, the shown text ends exactly here.
  log += "[12:00:01] [main/INFO]: <b>the last line</b>";
  write(pack_folder(alpha) / "logs" / "latest.log", log);
  // At least 153600 bytes, so that this file is cut as well; unlike the log, a report is shown
  // from its start.
  std::string report = "---- Minecraft Crash Report ----\n";
  while (report.size() < 150 * 1024) report += "\tat net.minecraft.client.Main.run(Main.java:1)\n";
  write(pack_folder(alpha) / "crash-reports" / "crash-2026-03-01_12.00.00-client.txt", report);

  act("location.hash = '#game-settings'; document.getElementById('game-debug-tab').click();");
  const std::string end_line = "Showing the end of the file";
  EXPECT_THAT(until("document.getElementById('game-debug-file').textContent.endsWith('" + end_line + "')", true),
              true);
  EXPECT_THAT(text_of("game-debug-file"), StartsWith("latest.log \u00b7 "));
  EXPECT_THAT(text_of("game-debug-text"), testing::EndsWith("<b>the last line</b>"));
  EXPECT_EQ(js("document.querySelectorAll('#game-debug-text b').length"), 0);
  EXPECT_THAT(text_of("game-debug-text"), HasSubstr("bytes \ufffd\ufffd that are not text"));
  // True when the text is taller than its box and scrolled to the end. With a height of 5000, a
  // box of 400 and a scrollTop of 4599.5, 0.5 is left, which passes; the margin of 2 allows for
  // such fractions. The first condition keeps a text that fits from passing.
  const std::string gap =
      "(() => { const t = document.getElementById('game-debug-text');"
      " return t.scrollHeight > t.clientHeight && t.scrollHeight - t.scrollTop - t.clientHeight < 2; })()";
  EXPECT_EQ(js(gap), true) << "the end of the log is in view";

  choose("game-debug-kind", "crash");
  EXPECT_EQ(until("document.getElementById('game-debug-file').textContent.endsWith('Showing the start of the report')", true),
            true);
  EXPECT_THAT(text_of("game-debug-text"), StartsWith("---- Minecraft Crash Report ----"));
  EXPECT_EQ(js("document.getElementById('game-debug-text').scrollTop"), 0);

  // The kind stays on crash while the modpack changes, so this asks for Beta's crash report, and
  // Beta has none.
  choose("game-settings-pack", beta);
  EXPECT_EQ(until("document.getElementById('game-debug-status').textContent", "No crash report in this modpack."),
            "No crash report in this modpack.");
  choose("game-debug-kind", "latest");
  EXPECT_EQ(until("document.getElementById('game-debug-status').textContent",
                  "No game log yet. Minecraft creates one when it runs."),
            "No game log yet. Minecraft creates one when it runs.");
  // An empty log must read differently from a missing one. The page is told to look again by the
  // refresh button.
  write(pack_folder(beta) / "logs" / "latest.log", "");
  act("document.getElementById('game-debug-refresh').click();");
  EXPECT_EQ(until("document.getElementById('game-debug-text').textContent", "This file is empty."),
            "This file is empty.");
  EXPECT_THAT(text_of("game-debug-file"), StartsWith("latest.log"));

  // Storage: a folder that is there goes to the opener; the others are explained.
  act("document.getElementById('game-storage-tab').click();"
      "document.querySelector('[data-game-folder=\"legacy\"]').click();");
  EXPECT_EQ(until("document.getElementById('game-storage-status').textContent",
                  "No older Orvel modpacks were found on this PC."),
            "No older Orvel modpacks were found on this PC.");
  // No game has been started in this test, so there are no Minecraft files to open yet.
  act("document.querySelector('[data-game-folder=\"runtime\"]').click();");
  EXPECT_EQ(until("document.getElementById('game-storage-status').textContent",
                  "Minecraft files will appear after the first launch."),
            "Minecraft files will appear after the first launch.");
  act("document.querySelector('[data-game-folder=\"packs\"]').click();");
  EXPECT_EQ(until("document.getElementById('game-storage-status').hidden", true), true);
  const fs::path instances = pack_folder(alpha).parent_path();
  // The opener is a process of its own and may write its log after the page has already settled,
  // so the log is polled. The check after the loop fails with the log's contents if the folder
  // never appears.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (read_file(opened()).find(instances.string()) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_THAT(read_file(opened()), HasSubstr(instances.string()));
}

TEST_F(MinecraftPlayWindow, TheWatcherCopiesAChangedSourceUnlessJavaRunsAndSyncNowWaitsForTheGame) {
  const std::string alpha = create_pack("Alpha", "Vanilla");
  const std::string beta = create_pack("Beta", "Vanilla");
  ASSERT_FALSE(alpha.empty() || beta.empty());
  // The two files differ in renderDistance, 8 against 4, and the later change writes 12, so the
  // value found in Beta tells which version was copied, if any.
  write(pack_folder(alpha) / "options.txt", "version:3465\nrenderDistance:8\n");
  write(pack_folder(beta) / "options.txt", "version:3465\nrenderDistance:4\n");

  // Sharing on with Alpha as the source, saved from the form.
  act("location.hash = '#game-settings';");
  // The form is hidden until it is ready, so the choices are made only after that.
  EXPECT_EQ(until("!document.getElementById('game-runtime-form').hidden", true), true);
  choose("game-sync-source", alpha);
  // A click flips the box, so it is clicked only when it is off.
  act("const s = document.getElementById('game-sync-enabled'); if (!s.checked) s.click();"
      "document.getElementById('game-runtime-save').click();");
  EXPECT_EQ(until("document.getElementById('game-runtime-status').textContent", "Minecraft settings saved."),
            "Minecraft settings saved.");

  // While a Java program runs, a change is not copied.
  const fs::path hold_source = work_.path() / "Hold.java";
  // Sleeps for 600000 ms, ten minutes, well past the 30 and 18 seconds this block may take. Java
  // runs the single source file directly, so no compile step is needed.
  write(hold_source, "public class Hold { public static void main(String[] a) throws Exception { Thread.sleep(600000); } }\n");
  {
    Child java({(*jdk_ / "bin" / "java").string(), hold_source.string()}, {});
    // The watcher knows Java by the running executable's name, there once the child has become
    // java; a change written before then may rightly be copied.
    const fs::path exe = "/proc/" + std::to_string(java.pid()) + "/exe";
    const auto started = std::chrono::steady_clock::now() + 30s;
    std::error_code ec;
    // If the link cannot be read, the path comes back empty, which is not "java", so the loop goes
    // on to its deadline. The assertion after it then tells a timeout from success.
    while (fs::read_symlink(exe, ec).filename() != "java" &&
           std::chrono::steady_clock::now() < started) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(fs::read_symlink(exe, ec).filename(), "java") << exe;
    write(pack_folder(alpha) / "options.txt", "version:3465\nrenderDistance:12\n");
    std::this_thread::sleep_for(18s);  // two of the watcher's ticks
    // Beta must still hold its own 4, so neither Alpha's first 8 nor the new 12 may have arrived.
    EXPECT_THAT(read_file(pack_folder(beta) / "options.txt"), HasSubstr("renderDistance:4"));
  }
  // Once it has ended the change is picked up (by a later tick when other Java programs of this
  // machine happen to run at that moment).
  EXPECT_EQ(until("document.getElementById('game-sync-status').textContent", "Auto-synced 1 modpack.", 90s),
            "Auto-synced 1 modpack.");
  // The file is read without a wait because the page reports the sync only after the copy.
  EXPECT_THAT(read_file(pack_folder(beta) / "options.txt"), HasSubstr("renderDistance:12"));

  // A game held running: Sync now is refused and posts nothing.
  sign_in_by_commands();
  const fs::path release = work_.path() / "release";
  ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
  // Opened for both reading and writing, the pipe never makes the game wait to open it, only to
  // read from it. The byte sent on destruction lets the game end even when an assertion leaves the
  // test early, and it goes out before the fixture stops the launcher.
  struct Release {
    int fd;
    ~Release() {
      if (fd >= 0) {
        (void)::write(fd, "x", 1);
        ::close(fd);
      }
    }
  } const hold{::open(release.c_str(), O_RDWR | O_CLOEXEC)};
  publisher_.metadata["arguments"]["jvm"].push_back("-Dfake.hold=" + release.string());
  publisher_.publish();
  // Sharing stays on with Alpha as the source, so Sync now has something to do and the running
  // game is what stops it.
  const auto saved = session_->invoke("save_minecraft_runtime_preferences",
                                      {{"settings", {{"memoryGb", 2}, {"syncSettings", true}, {"sourceId", alpha}}}});
  ASSERT_EQ(saved[0], "resolve") << saved;
  const auto started = session_->invoke("start_minecraft_modpack", {{"id", beta}});
  ASSERT_EQ(started[0], "resolve") << started;
  // Setting the address it already has would fire no hashchange event, so the page goes by way of
  // another one to be shown afresh.
  act("location.hash = '#modpacks'; location.hash = '#game-settings';");
  EXPECT_EQ(until("!document.getElementById('game-runtime-form').hidden && "
                  "!document.getElementById('game-sync-now').disabled", true),
            true);
  // The start has been accepted, and the run cannot end before the pipe gives its byte, so the
  // refusal does not depend on how far the game has come.
  act("document.getElementById('game-sync-now').click();");
  EXPECT_EQ(until("document.getElementById('game-sync-status').textContent",
                  "Close Minecraft before syncing its settings."),
            "Close Minecraft before syncing its settings.");
  EXPECT_EQ(js("document.querySelectorAll('#launcher-notifications-list .launcher-notice').length"), 0);
}

// Not a check: pictures of the dialogs, a modpack page with its console and each game settings tab
// for a person to look at, when ORVEL_SCREENSHOT_DIR names a folder (scripts/screenshots.sh).
TEST_F(MinecraftPlayWindow, Screenshots) {
  const char* dir = std::getenv("ORVEL_SCREENSHOT_DIR");
  // An empty value counts as unset.
  if (!dir || !*dir) GTEST_SKIP() << "ORVEL_SCREENSHOT_DIR is not set";
  fs::create_directories(dir);
  // Written straight into the page's storage, so the page has to be loaded again to start with it.
  act("localStorage.setItem('orvel.launcher.preferences.v1', JSON.stringify({reduceMotion: true}));");
  ASSERT_TRUE(session_->reload());
  const std::string alpha = create_pack("Alpha", "Fabric");
  const std::string beta = create_pack("Beta", "Vanilla");
  ASSERT_FALSE(alpha.empty() || beta.empty());
  std::string log;
  // 10 + i % 50 keeps the seconds between 10 and 59, always two digits: i = 49 gives 59 and i = 50
  // goes back to 10.
  for (int i = 0; i < 400; ++i) log += "[12:00:" + std::to_string(10 + i % 50) + "] [Render thread/INFO]: Loaded chunk section " + std::to_string(i) + "\n";
  write(pack_folder(alpha) / "logs" / "latest.log", log);
  write(pack_folder(alpha) / "options.txt", "version:3465\nrenderDistance:8\n");
  const auto saved = session_->invoke("save_minecraft_runtime_preferences",
                                      {{"settings", {{"memoryGb", 2}, {"syncSettings", true}, {"sourceId", alpha}}}});
  ASSERT_EQ(saved[0], "resolve") << saved;

  // The pause lets the page settle before the picture. The size goes into the name, as in
  // modpack-console-1180x720.png, so the second round does not overwrite the first. The assertion
  // leaves only this lambda, and the other pictures are still taken.
  const auto shoot = [&](const std::string& name, int width, int height) {
    std::this_thread::sleep_for(300ms);
    const std::string png = session_->screenshot();
    ASSERT_FALSE(png.empty()) << name;
    std::ofstream(fs::path(dir) / (name + "-" + std::to_string(width) + "x" + std::to_string(height) + ".png"),
                  std::ios::binary) << png;
  };
  const auto resize = [&](int width, int height) {
    session_->command("POST", "/session/" + session_->session_id() + "/window/rect",
                      {{"width", width}, {"height", height}});
    std::this_thread::sleep_for(300ms);
  };
  const std::string detail = "#modpacks/local%3A" + alpha.substr(alpha.find(':') + 1);
  // The game is run in the first round only; the second shows the same run at the smaller size.
  bool ran = false;
  for (const auto& [width, height] : {std::pair{1180, 720}, std::pair{740, 480}}) {
    resize(width, height);
    // Closes what the round before left open, so each round starts from the same view.
    act("document.querySelectorAll('dialog[open]').forEach((d) => d.close()); location.hash = '#game';");
    act("document.getElementById('minecraft-play').click();");
    // The results of these waits are dropped on purpose: a timeout only delays the picture and
    // fails nothing.
    until(k_play_options + ".includes('Alpha')", true);
    shoot("minecraft-play-dialog", width, height);
    if (!ran) {
      act("document.getElementById('minecraft-account-manage').click();");
      until("document.getElementById('minecraft-account-text').textContent", k_ask);
      // Taken before the sign-in below, so the first size shows the dialog signed out and the
      // second shows it connected.
      shoot("minecraft-account-dialog", width, height);
      // One run that fails at its end shows a line of every level.
      sign_in_by_commands();
      publisher_.metadata["arguments"]["jvm"].push_back("-Dfake.exit=3");
      publisher_.publish();
      act("document.getElementById('minecraft-account-dialog').close();"
          "document.getElementById('minecraft-play').click();");
      until(k_play_options + ".includes('Alpha')", true);
      act("document.getElementById('minecraft-play-submit').click();");
      until("location.hash", detail, 60s);
      until("!document.getElementById('pack-console').hidden", true);
      act("document.getElementById('pack-console').click();");
      until("document.getElementById('pack-console-state').textContent", "Failed", 60s);
      ran = true;
    } else {
      // The account is still signed in from the first round, so the text starts with "Connected"
      // and not with the asking text.
      act("document.getElementById('minecraft-account-manage').click();");
      until("document.getElementById('minecraft-account-text').textContent.startsWith('Connected')", true);
      shoot("minecraft-account-dialog", width, height);
      act("document.querySelectorAll('dialog[open]').forEach((d) => d.close()); location.hash = '" + detail + "';");
      until("!document.getElementById('pack-console').hidden", true);
      act("document.getElementById('pack-console').click();");
      // Waits for more than five rows, so the console is not pictured while it is still filling.
      until("document.querySelectorAll('.pack-console-line').length > 5", true);
    }
    // Brings the console into view, which the small window may not show without scrolling.
    act("document.querySelectorAll('dialog[open]').forEach((d) => d.close());"
        "document.getElementById('pack-console-panel').scrollIntoView({block: 'center'});");
    shoot("modpack-console", width, height);
    act("location.hash = '#game-settings'; document.getElementById('game-runtime-tab').click();");
    until("!document.getElementById('game-runtime-form').hidden", true);
    shoot("game-settings-settings", width, height);
    act("document.getElementById('game-debug-tab').click();");
    until("!document.getElementById('game-debug-view').hidden", true);
    shoot("game-settings-debugging", width, height);
    act("document.getElementById('game-storage-tab').click();");
    shoot("game-settings-storage", width, height);
  }
}

}  // namespace
}  // namespace orvel::e2e
