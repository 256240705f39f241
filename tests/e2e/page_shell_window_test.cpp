// The page shell in the real window: the start page from the stored preferences, the launcher's own
// reduce-motion switch, and the account and Socials buttons while the account screen is not
// shipped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/window_test.hpp"

namespace orvel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tests here drive a live launcher window through scripts run in its page; a script given to
// page() hands its result back by calling done(value), and the test compares that value as JSON.
// State carried from one step to the next lives in the page's localStorage and address hash, so a
// test that needs other preferences stores them and reloads. The fixture's tests share the
// session_ of WindowTest, while the settings test builds its own session because it needs an extra
// environment variable at launch.
class PageShellWindow : public WindowTest {
 protected:
  // Stores the preferences record and starts the page again on the bare address.
  void restart_with(const nlohmann::json& preferences) {
    // The first dump gives the record as JSON text, the second turns that text into a quoted
    // script string: {"startPage":"library"} arrives as "{\"startPage\":\"library\"}". The whole
    // record is replaced, so keys from an earlier call are gone. Dropping the hash matters because
    // a reload keeps the address, and an old route in it would compete with the start page;
    // replaceState does this without adding a history entry.
    page("localStorage.setItem('orvel.launcher.preferences.v1', " +
         nlohmann::json(preferences.dump()).dump() +
         "); history.replaceState(null, '', location.pathname); done(null);");
    // A failed ASSERT leaves only this helper, so the calling test still runs on with its next
    // line.
    ASSERT_TRUE(session_->reload());
  }
};

// An expression rather than a full script, so a test can wrap it in done() or take one element of
// it: the hash, the ids of the views not hidden, and the history length.
const std::string k_shown =
    "[location.hash, [...document.querySelectorAll('main > .view')].filter((v) => !v.hidden)"
    ".map((v) => v.id), history.length]";

TEST_F(PageShellWindow, OpensTheStoredStartPageByAReplacement) {
  restart_with({{"startPage", "library"}});
  // A history length of 1 is what proves the replacement, since pushing the start page would leave
  // 2 entries. The one-element list shows that no second view stays visible beside it.
  EXPECT_EQ(page("done(" + k_shown + ");"),
            nlohmann::json({"#library", nlohmann::json::array({"library"}), 1}));
  // "last" opens where the rail was last, which the router itself recorded.
  restart_with({{"startPage", "last"}, {"lastPage", "game-settings"}});
  // The [0] picks the hash alone out of the three values.
  EXPECT_EQ(page("done(" + k_shown + "[0]);"), "#game-settings");
  // The script in the last argument sets off the route change, and the first argument is the
  // condition to wait for, so the record is read only once the new view is showing.
  settled_page("!document.getElementById('modpacks').hidden", "null",
               "location.hash = '#modpacks';");
  // The test itself stored "game-settings", so finding "modpacks" here means the page rewrote the
  // field on the route change.
  EXPECT_EQ(
      page("done(JSON.parse(localStorage.getItem('orvel.launcher.preferences.v1')).lastPage);"),
      "modpacks");
}

TEST_F(PageShellWindow, TheLaunchersReduceMotionLeavesNothingMoving) {
  restart_with({{"reduceMotion", true}});
  // The 120 ms give the route change time to start any animation it would. The script returns the
  // names of the moving elements instead of a count, so a failure says what still moves.
  const auto moving = page(
      "location.hash = '#library';"
      "setTimeout(() => done([document.documentElement.hasAttribute('data-static-motion'),"
      " document.getAnimations().filter((a) => a.playState === 'running')"
      ".map((a) => a.effect.target.id || a.effect.target.className)]), 120);");
  // Both halves count: the attribute shows that the stored switch reached the page, the empty list
  // that it took effect.
  EXPECT_EQ(moving, nlohmann::json({true, nlohmann::json::array()}));
  // Without the switch the same route change does move: looked at as soon as the router has
  // heard the change (its listener came first), before a slow machine lets the motion end.
  restart_with(nlohmann::json::object());
  // The listener is added before the hash is set, and listeners run in the order they were added,
  // so the router has already reacted when the animations are counted.
  const auto moves = page(
      "window.addEventListener('hashchange', () => done(document.getAnimations()"
      ".filter((a) => a.playState === 'running').length), {once: true});"
      "location.hash = '#library';");
  // The counterpart of the empty list above, which would also come from a page that had no
  // animations at all.
  EXPECT_GT(moves.get<int>(), 0);
}

TEST_F(PageShellWindow, TheAccountAndSocialsButtonsOpenTheBundlesDialogs) {
  // No project answers here: each press opens the account dialog, which finds the sign-in
  // service unreachable; nothing is posted to the inbox and the bundle is loaded once.
  const auto account = page(R"js(
    const trigger = document.getElementById('account-trigger');
    const dialog = document.getElementById('account-dialog');
    const description = document.getElementById('account-description');
    const settled = () => new Promise((resolve) => {
      const check = () => (dialog.open && !description.textContent.startsWith('Checking')
        && !description.textContent.startsWith('Restoring') ? resolve() : setTimeout(check, 10));
      check();
    });
    const texts = [];
    for (let i = 0; i < 3; i += 1) {
      trigger.click();
      await settled();
      texts.push(description.textContent);
      document.getElementById('account-close').click();
    }
    done([texts, dialog.open, document.getElementById('account-form').hidden,
      document.querySelectorAll('#launcher-notifications-list > li').length,
      [...document.scripts].filter((s) => s.src.endsWith('/account.js')).length]);
  )js");
  // Compared as whole text, so a change of the wording in the page has to be made here as well.
  const std::string unreachable =
      "The Orvel sign-in service cannot be reached. Close this window and try again later.";
  // In order: the same final text on all three openings, the dialog closed by its last close
  // click, the form hidden, no rows in the inbox, and one script element for the bundle despite
  // three presses.
  EXPECT_EQ(account, nlohmann::json({nlohmann::json::array({unreachable, unreachable, unreachable}),
                                     false, true, 0, 1}));

  // Without an account the Socials show their guest panel and ask to connect one.
  const auto socials = page(R"js(
    const dialog = document.getElementById('socials-dialog');
    document.getElementById('socials-trigger').click();
    const check = () => dialog.open
      ? done([document.getElementById('socials-welcome-detail').textContent,
              document.querySelectorAll('#launcher-notifications-list > li').length])
      : setTimeout(check, 10);
    check();
  )js");
  // The 0 is the inbox count again, so opening the Socials has added no notice either.
  EXPECT_EQ(socials, nlohmann::json(
                         {"Connect your Orvel account to see your friends, conversations and groups.", 0}));
}

// Two clicks follow each other with no wait, so the second comes before the dialog has been waited
// for; the third comes after the dialog was opened and closed again.
TEST_F(PageShellWindow, PressesWhileTheBundleLoadsShareOneLoad) {
  // The boot's restore and every press share one load of the bundle, which defines one global.
  const auto loads = page(R"js(
    const trigger = document.getElementById('account-trigger');
    const dialog = document.getElementById('account-dialog');
    const opened = () => new Promise((resolve) => {
      const check = () => (dialog.open ? resolve() : setTimeout(check, 10));
      check();
    });
    trigger.click();
    trigger.click();
    await opened();
    dialog.close();
    trigger.click();
    await opened();
    done([[...document.scripts].filter((s) => s.src === 'orvel://localhost/account.js').length,
      Object.keys(window.__ORVEL_DESIGN_ACCOUNT__ ?? {}).sort()]);
  )js");
  // The names are sorted in the script, so this list must stay in alphabetical order when one is
  // added. Without the global the script would return an empty list instead of throwing.
  EXPECT_EQ(loads, nlohmann::json(
                       {1,
                        {"getPublicLauncherBulletins", "getPublicLauncherStatus",
                         "openPreviewAccount", "openPreviewSocials", "restorePreviewAccount"}}));
}

// WebDriver's key codes for the keys the walk below presses.
const std::string k_tab = "\uE004";
// These codes lie in Unicode's private use range, which WebDriver gives to keys without a
// printable character; a printable key such as the comma below is sent as itself.
const std::string k_enter = "\uE007";
const std::string k_shift = "\uE008";
const std::string k_control = "\uE009";
const std::string k_escape = "\uE00C";
const std::string k_f10 = "\uE03A";

// One long walk in which each part starts with nothing open, so a pop-up that fails to close also
// upsets the parts after it.
TEST_F(PageShellWindow, KeysAloneOpenAndCloseTheFramesPopUpsAndFocusComesBack) {
  // Presses one chord through the driver, as the keyboard does: keys down in order, up in reverse.
  const auto press = [&](const std::vector<std::string>& chord) {
    nlohmann::json steps = nlohmann::json::array();
    // Control and comma become control down, comma down, comma up, control up, so the modifier is
    // still held when the comma arrives.
    for (const auto& key : chord) steps.push_back({{"type", "keyDown"}, {"value", key}});
    // Each key must be released, because the driver remembers the pressed keys of an input source
    // between commands and a held Shift would alter the next chord.
    for (auto key = chord.rbegin(); key != chord.rend(); ++key)
      steps.push_back({{"type", "keyUp"}, {"value", *key}});
    const auto sent = session_->command(
        "POST", "/session/" + session_->session_id() + "/actions",
        {{"actions",
          nlohmann::json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}})}});
    EXPECT_TRUE(sent.ok) << sent.value.dump();
  };
  // Waits until the pop-ups are as `open` says (the account and Socials loads answer later),
  // then names the focused control and what is open.
  // A menu closes at the end of its closing animation, which a loaded machine may draw late.
  const auto settled = [&](const std::string& open) {
    // state() gives two strings. The first joins the open dialogs' ids, then "inbox", then "menu",
    // with commas: "" when nothing is open, and two names at once match no single-name wait. The
    // second names the focused element by its id, else its game action, else its class. Only the
    // first is waited for; the focus is returned for the caller to compare.
    return settled_page(
        "state()[0] === " + nlohmann::json(open).dump(), "state()",
        "const state = () => [[...document.querySelectorAll('dialog[open]')].map((d) => d.id)"
        "  .concat(document.getElementById('launcher-notifications-trigger')"
        "    .getAttribute('aria-expanded') === 'true' ? ['inbox'] : [],"
        "    document.getElementById('library-game-menu').hidden ? [] : ['menu']).join(),"
        "  (() => { const e = document.activeElement; return !e || e === document.body ? 'body' :"
        "    e.id || e.dataset.gameAction || e.className; })()];");
  };
  // Driver keys go to whatever has the focus, so this decides which control the next chord
  // reaches.
  const auto focus = [&](const std::string& selector) {
    page("document.querySelector(" + nlohmann::json(selector).dump() + ").focus(); done(null);");
  };
  using nlohmann::json;

  focus("#account-trigger");
  press({k_enter});
  EXPECT_EQ(settled("account-dialog"), json({"account-dialog", "account-close"}));
  press({k_escape});
  EXPECT_EQ(settled(""), json({"", "account-trigger"}));

  focus("#socials-trigger");
  press({k_enter});
  EXPECT_EQ(settled("socials-dialog"), json({"socials-dialog", "socials-close"}));
  press({k_escape});
  EXPECT_EQ(settled(""), json({"", "socials-trigger"}));

  focus("#launcher-settings-trigger");
  press({k_enter});
  EXPECT_EQ(settled("launcher-settings-dialog"),
            json({"launcher-settings-dialog", "launcher-settings-close"}));
  press({k_escape});
  EXPECT_EQ(settled(""), json({"", "launcher-settings-trigger"}));
  // The shortcut from the library's search field, and back to it.
  settled_page("!document.getElementById('library').hidden", "null", "location.hash = '#library';");
  focus("#game-search");
  press({k_control, ","});
  EXPECT_EQ(settled("launcher-settings-dialog"),
            json({"launcher-settings-dialog", "launcher-settings-close"}));
  // The same chord closes the dialog again, and the focus must return to the search field it was
  // pressed in, not to the settings button.
  press({k_control, ","});
  EXPECT_EQ(settled(""), json({"", "game-search"}));

  focus("#launcher-notifications-trigger");
  press({k_enter});
  // The inbox is no dialog element, so it is recognised by its trigger's aria-expanded, and the
  // focus is expected on its title.
  EXPECT_EQ(settled("inbox"), json({"inbox", "launcher-notifications-title"}));
  press({k_escape});
  EXPECT_EQ(settled(""), json({"", "launcher-notifications-trigger"}));

  focus("#minecraft-tile .library-game");
  press({k_shift, k_f10});
  // "open" is here the focused item's game action, used because that item has no id.
  EXPECT_EQ(settled("menu"), json({"menu", "open"}));
  press({k_escape});
  EXPECT_EQ(settled(""), json({"", "library-game"}));
  press({k_shift, k_f10});
  // Unlike Escape, Tab closes the menu without giving the focus back to the tile: it ends on the
  // favorite control.
  press({k_tab});
  EXPECT_EQ(settled(""), json({"", "library-favorite"}));
}

TEST_F(PageShellWindow, TheCloseButtonEndsTheProgramWhenNoGuardApplies) {
  // Minimizing comes first, and the script's answer 200 ms later shows that the page still runs
  // after it.
  EXPECT_EQ(page("document.getElementById('window-minimize').click(); setTimeout(() => "
                 "done(document.documentElement.classList.contains('app-window')), 200);"),
            true);
  // Read while the window still lives, since the process is looked for after the page is gone.
  const auto pid = session_->launcher_pid();
  ASSERT_TRUE(pid);
  // The click is put off by 100 ms so that done() can answer first; an immediate close could take
  // the page away before the driver has its reply.
  page("setTimeout(() => document.getElementById('window-close').click(), 100); done(null);");
  EXPECT_TRUE(wait_until([&] { return process_ended(*pid); }));
}

// A plain TEST without the fixture, so it checks for the needed tools itself and skips where they
// are absent.
TEST(PageShellSettings, TheSettingsDialogReachesTheWindowTheFolderAndTheClipboard) {
  if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
    GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
  // Declared before the session so that it is destroyed after it: the launcher's home and the
  // opener lie in this folder.
  TempDir work;
  // The test opener writes down what it was asked to open.
  const fs::path opened = work.path() / "opened.log";
  const fs::path opener = work.path() / "opener.sh";
  // The empty loop walks over the arguments and leaves the last one in $last, so options before
  // the target are ignored: called with "-a /x/y" it would log "/x/y" and a newline. The unnamed
  // stream closes at the end of the statement, so the script is complete before it can be run.
  std::ofstream(opener) << "#!/bin/sh\nfor last; do :; done\nprintf '%s\\n' \"$last\" >> '"
                        << opened.string() << "'\n";
  fs::permissions(opener, fs::perms::owner_all);
  LauncherSession session(launcher_binary(), work.path() / "home",
                          {{"ORVEL_TEST_OPENER", opener.string()}});
  ASSERT_TRUE(session.ready()) << session.failure();
  // A script that fails is reported here with its answer, but the test goes on to the comparison.
  const auto run = [&](const std::string& body) {
    const auto result = session.run_async(body);
    EXPECT_TRUE(result.ok) << result.value.dump();
    return result.value;
  };
  // dispatchEvent runs the listeners before it returns, so the next statement of a script can
  // already read the dialog's state.
  const std::string ctrl_comma =
      "document.dispatchEvent(new KeyboardEvent('keydown', {key: ',', code: 'Comma', ctrlKey: true,"
      " bubbles: true, cancelable: true}));";
  const std::string settings_open = "document.getElementById('launcher-settings-dialog').open";

  // Ctrl+, toggles the dialog, but never over another dialog.
  EXPECT_EQ(run(ctrl_comma + "const a = " + settings_open + ";" + ctrl_comma + "done([a, " +
                settings_open + "]);"),
            nlohmann::json({true, false}));
  // The shortcut is sent only once the account dialog is open, and the dialog is closed again
  // before done() so that the next step can open the settings.
  EXPECT_EQ(run("document.getElementById('account-trigger').click();"
                "const dialog = document.getElementById('account-dialog');"
                "const check = () => { if (!dialog.open) return setTimeout(check, 10);" +
                ctrl_comma + "const shown = " + settings_open +
                "; dialog.close(); done(shown); };"
                "check();"),
            false);

  // Placed in front of each script that waits for a feedback text, as constants declared in one
  // script are not there in the next. The text must match exactly.
  const std::string feedback =
      "const feedback = document.getElementById('launcher-settings-feedback');"
      "const waitFor = (text) => new Promise((resolve) => { const check = () =>"
      " feedback.textContent === text ? resolve(text) : setTimeout(check, 20); check(); });";
  // The feedback text may come before the window has its new size, so the width is polled for up
  // to 20 seconds. When time runs out the last size is returned, and the failure shows the real
  // numbers.
  EXPECT_EQ(run(ctrl_comma + feedback +
                "document.querySelector('[data-window-preset=\"wide\"]').click();"
                "await waitFor('Window resized.');"
                "const size = () => [window.outerWidth, window.outerHeight];"
                "const until = Date.now() + 20000;"
                "while (size()[0] !== 1440 && Date.now() < until)"
                "  await new Promise((r) => setTimeout(r, 20));"
                "done(size());"),
            nlohmann::json({1440, 880}));

  EXPECT_EQ(run(feedback + "document.getElementById('launcher-tab-storage').click();"
                           "document.querySelector('[data-launcher-folder=\"launcher\"]').click();"
                           "done(await waitFor('Opened in File Explorer.'));"),
            "Opened in File Explorer.");
  std::string log;
  // The opener is a process of its own and may write after the page has reported success, so the
  // log is read again until it holds something.
  wait_until([&] { return !(log = read_file(opened)).empty(); });
  // An exact match, with the newline the opener adds, so a second opening already in the log would
  // fail it too.
  EXPECT_EQ(log, (session.data_home() / "dev.orvel.design-preview").string() + "\n");

  // The copy goes through the real clipboard (a trusted click of the driver's), watched on its way.
  run("document.getElementById('launcher-tab-about').click();"
      "const real = navigator.clipboard.writeText.bind(navigator.clipboard);"
      "navigator.clipboard.writeText = (text) => { window.copied = text; return real(text); };"
      "done(null);");
  // The wrapper set above stays in the page between scripts, because nothing reloads it, and still
  // calls the real writeText. That lets the next script read window.copied.
  const auto clicked = click_when_still(session, "#launcher-copy-build");
  ASSERT_TRUE(clicked.ok) << clicked.value;
  // Waiting for the feedback first makes sure the copy has been handled before the text is read.
  EXPECT_EQ(run(feedback + "done([await waitFor('Build info copied.'), window.copied]);"),
            nlohmann::json({"Build info copied.", "Orvel 0.1.77 (Windows)"}));
}

// Not a check: writes pictures of the frame for a person to look at, when ORVEL_SCREENSHOT_DIR
// names a folder (scripts/screenshots.sh sets it).
TEST_F(PageShellWindow, Screenshots) {
  const char* dir = std::getenv("ORVEL_SCREENSHOT_DIR");
  // An empty value counts as unset, so an ordinary test run writes no pictures.
  if (!dir || !*dir) GTEST_SKIP() << "ORVEL_SCREENSHOT_DIR is not set";
  fs::create_directories(dir);
  // A few stored notices, so that the open inbox shows its rows (read and unread, each tone).
  page(R"js(
    const now = Date.now();
    localStorage.setItem('orvel.launcher.notifications.v1', JSON.stringify([
      {id: 'n1', title: 'Minecraft launch or game failed', message: 'The game exited with code 1 ' +
        'before its window opened. See the launch console for the full log.', tone: 'error',
        kind: 'failure', createdAt: now - 60000, read: false},
      {id: 'n2', title: 'Updated to Orvel 0.1.77', message: 'Your local data was kept.',
        tone: 'success', kind: 'update', createdAt: now - 3600000, read: false},
      {id: 'n3', title: 'Launcher maintenance', message: '', tone: 'info', kind: 'maintenance',
        createdAt: now - 86400000, read: true}]));
    done(null);
  )js");
  // The reload makes the page start with the notices just stored, which sit under another key and
  // are kept. Reduced motion keeps a picture from catching an animation halfway.
  restart_with({{"reduceMotion", true}});
  struct Shot {
    std::string name;
    std::string script;  // run before the picture; ends with done()
  };
  // The order matters, as each script starts from what the one before left open: "inbox" hides the
  // tile's menu, "account" clicks the inbox trigger again to close it, and "settings-appearance"
  // clicks the select a second time. A new or moved entry has to clean up in the same way.
  const Shot shots[] = {
      {"home", "location.hash = '#game'; setTimeout(() => done(null), 200);"},
      {"library", "location.hash = '#library'; setTimeout(() => done(null), 200);"},
      {"tile-menu",
       "const link = document.querySelector('#minecraft-tile .library-game'); link.focus();"
       "link.dispatchEvent(new KeyboardEvent('keydown', {key: 'F10', shiftKey: true, bubbles: "
       "true}));"
       "setTimeout(() => done(null), 200);"},
      {"inbox",
       "document.getElementById('library-game-menu').hidden = true;"
       "document.getElementById('launcher-notifications-trigger').click();"
       "setTimeout(() => done(null), 200);"},
      {"account",
       "document.getElementById('launcher-notifications-trigger').click();"
       "document.getElementById('account-trigger').click();"
       "setTimeout(() => done(null), 300);"},
      {"settings-general",
       "document.getElementById('account-dialog').close();"
       "document.getElementById('launcher-settings-trigger').click();"
       "document.getElementById('launcher-tab-general').click();"
       "setTimeout(() => done(null), 200);"},
      {"settings-select",
       "document.querySelector('#launcher-settings-general .orvel-select').click();"
       "setTimeout(() => done(null), 200);"},
      {"settings-appearance",
       "document.querySelector('#launcher-settings-general .orvel-select').click();"
       "document.getElementById('launcher-tab-appearance').click(); setTimeout(() => done(null), "
       "200);"},
      {"settings-notifications",
       "document.getElementById('launcher-tab-notifications').click(); setTimeout(() => "
       "done(null), 200);"},
      {"settings-storage",
       "document.getElementById('launcher-tab-storage').click(); setTimeout(() => done(null), "
       "200);"},
      {"settings-about",
       "document.getElementById('launcher-tab-about').click(); setTimeout(() => done(null), 200);"},
  };
  // The whole series is taken once per window size.
  for (const auto& size : {std::pair{1180, 720}, std::pair{740, 480}}) {
    const std::string rect = "/session/" + session_->session_id() + "/window/rect";
    session_->command("POST", rect, {{"width", size.first}, {"height", size.second}});
    // Gives the window time to take its new size and lay the page out again.
    std::this_thread::sleep_for(300ms);
    // The last picture of a round leaves the settings dialog open, which would otherwise cover the
    // first one of the next size.
    page("document.querySelectorAll('dialog[open]').forEach((d) => d.close()); done(null);");
    for (const auto& shot : shots) {
      page(shot.script);
      const std::string png = session_->screenshot();
      ASSERT_FALSE(png.empty()) << shot.name;
      // The size is part of the name, as in home-1180x720.png, so the second round does not
      // overwrite the first.
      std::ofstream(fs::path(dir) / (shot.name + "-" + std::to_string(size.first) + "x" +
                                     std::to_string(size.second) + ".png"),
                    std::ios::binary)
          << png;
    }
  }
}

}  // namespace
}  // namespace orvel::e2e
