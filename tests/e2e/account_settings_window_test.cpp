// The account settings dialog in the real window against the real gateway and a throw-away
// database: it opens after a sign-in, renames under the server's rules, changes the e-mail with
// the codes of both inboxes and the password with the mailed security code, and publishes profile
// pictures without their metadata. Codes come from the gateway's outbox; error codes from the
// server, from its settings, or from procedures redefined in the test's database.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/driver.hpp"
#include "e2e/hosted_backend.hpp"
#include "e2e/window_test.hpp"
#include "support/temp_dir.hpp"
// The benchmark below prints its figures as every benchmark does.
#include "../../bench/paired.hpp"

namespace orvel::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The account that SetUp creates for each test. The dialog's texts are compared with this address
// too, so it is written in lower case, as the server returns it.
const std::string k_email = "steve.m@example.test";
const std::string k_password = "correct horse 1";

// Page helpers every script below starts with. Requests the account bundle sends are recorded
// (it reaches the network through window.fetch at call time).
const char* k_helpers = R"JS(
const $ = (id) => document.getElementById(id);
const put = (id, v) => { const e = $(id); e.value = v; e.dispatchEvent(new InputEvent('input', {bubbles: true})); };
const feedback = () => ({ text: $('account-settings-feedback').textContent,
  error: $('account-settings-feedback').hasAttribute('data-error') });
const idle = () => !$('account-settings-feedback').closest('dialog').querySelector('#account-settings-signout').disabled;
const settingsOpen = () => $('account-settings-dialog').open;
// Signed out as the account screen draws it (the page's markup reads "Connect" before it loads).
const signedOut = () => $('account-name').textContent === 'Connect' &&
  $('account-trigger').getAttribute('aria-label') === 'Connect Orvel account';
if (!window.__requests) {
  window.__requests = [];
  const original = window.fetch.bind(window);
  window.fetch = (input, init) => { window.__requests.push(String(input instanceof Request ? input.url : input)); return original(input, init); };
}
const paint = (w, h, type) => new Promise((resolve) => {
  const c = document.createElement('canvas'); c.width = w; c.height = h;
  const x = c.getContext('2d');
  x.fillStyle = 'rgb(220,30,30)'; x.fillRect(0, 0, w / 2, h);
  x.fillStyle = 'rgb(30,60,220)'; x.fillRect(w / 2, 0, w - w / 2, h);
  c.toBlob(resolve, type, 0.95);
});
// A JPEG stored sideways: an Exif block with the orientation and a GPS directory (59° N).
const sideways = async (w, h, orientation) => {
  const jpeg = new Uint8Array(await (await paint(w, h, 'image/jpeg')).arrayBuffer());
  const be16 = (n) => [(n >> 8) & 255, n & 255];
  const be32 = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
  const tiff = [77, 77, 0, 42, ...be32(8), ...be16(2), ...be16(0x112), ...be16(3), ...be32(1), ...be16(orientation), 0, 0,
    ...be16(0x8825), ...be16(4), ...be32(1), ...be32(38), ...be32(0),
    ...be16(1), ...be16(1), ...be16(2), ...be32(2), 78, 0, 0, 0, ...be32(0)];
  const payload = [69, 120, 105, 102, 0, 0, ...tiff];
  return new Uint8Array([...jpeg.slice(0, 2), 0xff, 0xe1, ...be16(payload.length + 2), ...payload, ...jpeg.slice(2)]);
};
const choose = (parts, type) => {
  const dt = new DataTransfer();
  dt.items.add(new File(parts, 'picture', { type }));
  const input = $('account-settings-file');
  input.files = dt.files;
  input.dispatchEvent(new Event('change'));
};
)JS";

// Gives each test its own database, gateway and launcher home, with one account already made. The
// tests drive the page with scripts through run(), when() and act() and check the outcome on three
// sides: the page's text, the mails in the outbox and the rows in the database.
class AccountSettingsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing tool skips the test instead of failing it, so the suite can run on machines
    // without a display server or database.
    if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
      GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
    if (!on_path("psql") || !fs::exists("/usr/lib/postgresql/15/bin/initdb"))
      GTEST_SKIP() << "needs PostgreSQL 15";
    backend_ = std::make_unique<HostedBackend>(work_.path() / "backend");
    ASSERT_TRUE(backend_->ready()) << backend_->failure();
    user_ = backend_->create_user(k_email, k_password, "Steve_M");
    // An id is the 36 characters of a UUID. Anything else is printed, as it is then the best hint
    // at what went wrong.
    ASSERT_EQ(user_.size(), 36u) << user_;
  }

  // Starts the launcher with the test's own home folder and points its network at the test's
  // gateway. Failures are recorded without ending the test, since a function that returns a value
  // cannot use ASSERT. The caller therefore has to assert ready() before using the session.
  std::unique_ptr<LauncherSession> launch() {
    auto session = std::make_unique<LauncherSession>(
        launcher_binary(), home_.path(),
        std::map<std::string, std::string>{
            {"ORVEL_TEST_NETWORK", backend_->network_file().string()}, {"NO_AT_BRIDGE", "1"}});
    EXPECT_TRUE(session->ready()) << session->failure();
    if (session->ready()) {
      EXPECT_TRUE(session->wait_for_page());
    }
    return session;
  }

  // Runs `body` after the helpers; it ends with done(value).
  Json run(LauncherSession& session, const std::string& body) {
    // The helpers are local to one script, so they are sent again each time. What has to outlast a
    // script is kept on `window`, and the helpers wrap fetch only if an earlier run has not done
    // it.
    return session.run_async(std::string(k_helpers) + body).value;
  }
  // Waits in the page until `condition` holds and returns what `value` evaluates to. Both can use
  // the helpers. Callers that pass "true" use it only to wait.
  Json when(LauncherSession& session, const std::string& condition, const std::string& value) {
    return settle_page(session, condition, value, k_helpers).value;
  }
  // Starts an action with `trigger` and waits for its feedback.
  Json act(LauncherSession& session, const std::string& trigger) {
    // The trigger's script ends at once, without waiting for the action. The second step then
    // polls: the sign-out button is disabled while an action runs, so idle() together with a text
    // that is not empty means that the final answer stands there.
    run(session, trigger + "; done(true);");
    return when(session, "idle() && feedback().text !== ''", "feedback()");
  }

  // Signs in through the account dialog with the mailed code.
  void sign_in(LauncherSession& session, const std::string& email, const std::string& password) {
    // The assertions here end only this helper, not the calling test. It also returns right after
    // submitting the code, so callers wait for the sign-in themselves.
    ASSERT_TRUE(click_when_still(session, "#account-trigger").ok);
    when(session, "!$('account-form').hidden", "true");
    // Dumping a value as JSON gives a quoted and escaped JavaScript literal, so quotes or
    // backslashes in it cannot break the script.
    run(session, "put('account-email', " + Json(email).dump() + "); put('account-password', " +
                     Json(password).dump() + "); $('account-form').requestSubmit(); done(true);");
    // The code row appears once the password has been accepted. Reading the outbox before that
    // could find no code, or the one of an earlier sign-in.
    ASSERT_EQ(when(session, "!$('account-code-row').hidden", "!$('account-code-row').hidden"),
              true);
    const auto code = backend_->last_code(email);
    ASSERT_EQ(code.size(), 8u);
    run(session, "put('account-code', " + Json(code).dump() +
                     "); $('account-form').requestSubmit(); done(true);");
  }

  // The newest mailed code of `digits` digits to `to`.
  std::string mailed(const std::string& to, int digits) const {
    std::string code;
    // Starting at the earliest time lets the first match win whatever its age. On equal times the
    // later one in directory order is taken.
    auto newest = fs::file_time_type::min();
    // If the outbox folder cannot be opened, the error code makes the loop empty and the result is
    // an empty string, which callers catch by checking the length.
    std::error_code ec;
    // The code must fill a line by itself. With `digits` 6, a line of eight digits does not match,
    // so the security code and the e-mail codes are not mixed up.
    const std::regex line("(?:^|\\n)(\\d{" + std::to_string(digits) + "})(?:\\r?\\n|$)");
    for (const auto& entry :
         fs::directory_iterator(work_.path() / "backend" / "outbox" / "new", ec)) {
      const auto text = read_file(entry.path());
      // The recipient has to be the message's first line, in full. The newline at the end keeps an
      // address that merely begins the same way from matching.
      if (text.rfind("To: " + to + "\n", 0) != 0) continue;
      std::smatch match;
      if (std::regex_search(text, match, line) && entry.last_write_time() >= newest) {
        newest = entry.last_write_time();
        code = match[1];
      }
    }
    return code;
  }

  // The setting is written while the gateway is down, so that the new process starts with it. The
  // accounts and sessions are in the database and outlast the restart, which lets a test change a
  // limit midway.
  bool restart_gateway(const std::string& key, Json value) {
    backend_->stop();
    backend_->set_setting(key, std::move(value));
    return backend_->start();
  }

  // Counts the account's sessions that have not been revoked. The tests use it to show that
  // checking a password leaves no extra session behind. An answer that is no number makes
  // std::stoi throw.
  int live_sessions() const {
    return std::stoi(backend_->sql("SELECT count(*) FROM auth.sessions WHERE user_id = '" + user_ +
                                   "' AND revoked_at IS NULL"));
  }

  // Members are destroyed in reverse order, so the backend goes before the folder it works in.
  orvel::testing::TempDir home_;
  orvel::testing::TempDir work_;
  std::unique_ptr<HostedBackend> backend_;
  std::string user_;
};

// Builds the same object as the page's feedback() helper, so the text and the error mark are
// compared together.
Json text_of(const std::string& text, bool error) {
  return Json{{"text", text}, {"error", error}};
}

TEST_F(AccountSettingsWindow, OpensAfterASignInAndRenamesUnderTheServersRules) {
  // A second account, whose only purpose is to hold the name that the rename below tries to take.
  ASSERT_EQ(backend_->create_user("alex.k@example.test", "another horse 2", "Alex_K").size(), 36u);
  auto session = launch();
  ASSERT_TRUE(session->ready());
  when(*session, "signedOut()", "true");
  sign_in(*session, k_email, k_password);
  // The dialog opens before its data is there, so the wait also asks for a filled name field.
  auto v = when(*session, "settingsOpen() && $('account-settings-username').value !== ''",
                "[settingsOpen(), $('account-dialog').open, $('account-settings-name').textContent,"
                " $('account-settings-email').textContent, $('account-settings-username').value]");
  // The sign-in dialog has closed and the settings dialog has opened in its place.
  EXPECT_EQ(v, Json::array({true, false, "Steve_M", k_email, "Steve_M"}));

  // A section change animates the dialog's size and sets the motion flag while it runs.
  v = run(*session,
          "const d = $('account-settings-dialog');"
          "document.querySelector('[data-account-section=\"username\"]').click();"
          "done([d.hasAttribute('data-layout-motion'), d.getAnimations().filter((a) => !(a "
          "instanceof CSSAnimation) && !(a instanceof CSSTransition))"
          ".map((a) => a.effect.getTiming().duration)]);");
  // The filter leaves out animations that come from style sheets, so what remains is the one the
  // script started, with its length of 420 ms. It is read in the same script as the click, while
  // the motion is still running.
  EXPECT_EQ(v, Json::array({true, Json::array({420})})) << v.dump();
  // Lets the motion end before the form is used.
  when(*session, "!$('account-settings-dialog').hasAttribute('data-layout-motion') && idle()",
       "true");
  EXPECT_EQ(when(*session, "!$('account-settings-save-username').disabled",
                 "$('account-settings-save-username').disabled"),
            false);

  // A blocked name fails in the page; the procedure is never called.
  const std::string rename =
      "window.__requests.length = 0; put('account-settings-username', NAME);"
      " $('account-settings-username-form').requestSubmit()";
  // Puts the name in as a JavaScript literal. std::regex_replace gives "$" in the replacement a
  // special meaning, so the names used here must not contain one.
  const auto renamed = [&](const std::string& name) {
    return act(*session, std::regex_replace(rename, std::regex("NAME"), Json(name).dump()));
  };
  EXPECT_EQ(renamed("Badger_99"),
            text_of("This Orvel name is not allowed. Please choose a different name.", true));
  // The rename script empties the request list before it submits, so this counts the calls of the
  // last attempt alone.
  EXPECT_EQ(run(*session,
                "done(window.__requests.filter((u) => "
                "u.includes('orvel_change_account_username')).length);"),
            0);
  // The other account is called "Alex_K": names that differ only in case count as the same.
  EXPECT_EQ(renamed("alex_k"), text_of("That username is already taken.", true));
  EXPECT_EQ(renamed("Player0123abcdef"),
            text_of("That username is not allowed. Choose a different one.", true));

  EXPECT_EQ(renamed("Steve_New"), text_of("Username updated.", false));
  // The account button outside the dialog has to follow the new name as well.
  EXPECT_EQ(when(*session, "$('account-name').textContent === 'Steve_New'",
                 "$('account-name').textContent"),
            "Steve_New");
  // A successful change closes its section, which is why the next step has to open it again.
  EXPECT_EQ(run(*session, "done($('account-settings-username-panel').hidden);"), true);

  // Now the server locks the name for 7 days: the date stands in the detail and the hint.
  run(*session,
      "document.querySelector('[data-account-section=\"username\"]').click(); done(true);");
  // The hint changes only after the status answer has arrived, so its new beginning is what is
  // waited for.
  v = when(*session,
           "idle() && $('account-settings-username-hint').textContent.startsWith('You can')",
           "[$('account-settings-save-username').disabled, "
           "$('account-settings-username-detail').textContent,"
           " $('account-settings-username-hint').textContent]");
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], true);
  const std::string detail = v[1].get<std::string>();
  ASSERT_EQ(detail.rfind("Available again ", 0), 0u) << v.dump();
  // "Available again " has 16 characters. What follows is the date, and both places must show the
  // same one.
  EXPECT_EQ(v[2], "You can change your username again on " + detail.substr(16) + ".");

  // A status that says otherwise leaves the server's own sentence to the second rename.
  ASSERT_EQ(backend_->sql(
                "CREATE OR REPLACE FUNCTION public.orvel_account_username_status() RETURNS jsonb"
                " LANGUAGE sql SECURITY DEFINER SET search_path = '' AS"
                " $$ SELECT jsonb_build_object('username', 'Steve_New', 'nextChangeAt', null) $$"),
            "");
  // The section is open at this point, so the first click closes it and the second opens it again,
  // which loads the status anew.
  const std::string reopen =
      "const row = document.querySelector('[data-account-section=\"username\"]'); row.click(); "
      "row.click(); done(true);";
  run(*session, reopen);
  when(*session, "idle() && !$('account-settings-save-username').disabled", "true");
  // The page now believes that a rename is allowed and sends it. The refusal can therefore come
  // only from the server, which still counts the 7 days.
  EXPECT_EQ(renamed("Steve_Two"), text_of("You can change your username every 7 days.", true));

  ASSERT_EQ(backend_->sql("CREATE OR REPLACE FUNCTION public.orvel_change_account_username(p_name "
                          "text) RETURNS jsonb"
                          " LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION USING ERRCODE = '42501',"
                          " MESSAGE = 'permission denied'; END $$"),
            "");
  // 42501 is PostgreSQL's code for insufficient privilege. The page answers it with a sentence of
  // its own and does not show the raw message.
  EXPECT_EQ(
      renamed("Steve_Two"),
      text_of("This change is not available in your current session. Sign in again and retry.",
              true));
  // With the function gone, the page must describe a server that lacks the feature and not a
  // mistake of the user.
  ASSERT_EQ(backend_->sql("DROP FUNCTION public.orvel_change_account_username(text)"), "");
  EXPECT_EQ(renamed("Steve_Two"),
            text_of("Username changes are not enabled on this server yet.", true));

  // Status answers of the wrong shape.
  for (const std::string shape :
       {"jsonb_build_object('username', 'ab', 'nextChangeAt', null)",
        "jsonb_build_object('username', 'Steve_New', 'nextChangeAt', 'soon')"}) {
    // Both answers are valid JSON with the expected keys. The first holds a name shorter than the
    // 3 characters a name needs, the second a text that is no date.
    ASSERT_EQ(backend_->sql(
                  "CREATE OR REPLACE FUNCTION public.orvel_account_username_status() RETURNS jsonb"
                  " LANGUAGE sql SECURITY DEFINER SET search_path = '' AS $$ SELECT " +
                  shape + " $$"),
              "");
    run(*session, reopen);
    // Without a usable status the save button stays disabled, so no rename can be sent on a guess.
    EXPECT_EQ(
        when(*session,
             "idle() && $('account-settings-username-hint').textContent.includes('could not')",
             "[$('account-settings-username-hint').textContent, "
             "$('account-settings-save-username').disabled]"),
        Json::array({"Username availability could not be loaded.", true}))
        << shape;
  }

  // With the launcher's reduced motion nothing moves. A button fade the last answer started
  // before the setting changed may still be running: let it end first.
  run(*session, "document.documentElement.setAttribute('data-static-motion', ''); done(true);");
  // Waits until nothing but CSS animations is left, as the next check counts all others and
  // expects none.
  when(*session,
       "$('account-settings-dialog').getAnimations({subtree: true}).every((a) => a instanceof "
       "CSSAnimation)",
       "true");
  // The same kind of section change as at the start of the test. This time there must be no motion
  // flag and no animation, and the panel must be visible at once, within the same script.
  v = run(*session,
          "document.querySelector('[data-account-section=\"email\"]').click();"
          "const d = $('account-settings-dialog');"
          "done([d.hasAttribute('data-layout-motion'), d.getAnimations({subtree: true}).filter((a) "
          "=> !(a instanceof CSSAnimation)).length,"
          " !$('account-settings-email-panel').hidden]);");
  EXPECT_EQ(v, Json::array({false, 0, true}));

  // Sign-out closes the dialog; a sign-in with another dialog open leaves it closed.
  run(*session,
      "document.documentElement.removeAttribute('data-static-motion'); "
      "$('account-settings-signout').click(); done(true);");
  EXPECT_EQ(when(*session, "signedOut() && !settingsOpen()",
                 "[$('account-name').textContent, settingsOpen()]"),
            Json::array({"Connect", false}));
  // The sign-in is done step by step here because sign_in() submits the code itself and leaves no
  // room to open another dialog before it.
  ASSERT_TRUE(click_when_still(*session, "#account-trigger").ok);
  when(*session, "!$('account-form').hidden", "true");
  run(*session, "put('account-email', " + Json(k_email).dump() + "); put('account-password', " +
                    Json(k_password).dump() + "); $('account-form').requestSubmit(); done(true);");
  when(*session, "!$('account-code-row').hidden", "true");
  const auto code = backend_->last_code(k_email);
  ASSERT_EQ(code.size(), 8u);
  // The other dialog is opened in the same script that submits the code, so it is certain to be
  // open when the sign-in completes.
  run(*session, "$('launcher-release-dialog').showModal(); put('account-code', " +
                    Json(code).dump() + "); $('account-form').requestSubmit(); done(true);");
  // The name on the account button proves that the sign-in went through, so a closed settings
  // dialog is not just a sign-in still on its way.
  EXPECT_EQ(when(*session, "$('account-name').textContent === 'Steve_New'",
                 "[$('account-name').textContent, settingsOpen()]"),
            Json::array({"Steve_New", false}));
}

TEST_F(AccountSettingsWindow, ChangesTheEmailWithBothCodesAndThePasswordWithTheSecurityCode) {
  ASSERT_EQ(backend_->create_user("alex.k@example.test", "another horse 2", "Alex_K").size(), 36u);
  // Every sign-in is old enough to need the security code for a new password.
  ASSERT_TRUE(restart_gateway("reauthentication_window_seconds", 0));
  auto session = launch();
  ASSERT_TRUE(session->ready());
  when(*session, "signedOut()", "true");
  sign_in(*session, k_email, k_password);
  when(*session, "settingsOpen() && idle()", "true");
  // The starting point for the later counts: the page's own sign-in and nothing else.
  ASSERT_EQ(live_sessions(), 1);

  run(*session, "document.querySelector('[data-account-section=\"email\"]').click(); done(true);");
  // Fills in and submits the e-mail form and returns its feedback. The request list is emptied
  // first, so a count taken afterwards belongs to this attempt.
  const auto request = [&](const std::string& address, const std::string& password) {
    return act(*session, "window.__requests.length = 0; put('account-settings-new-email', " +
                             Json(address).dump() + "); put('account-settings-email-password', " +
                             Json(password).dump() +
                             "); $('account-settings-email-form').requestSubmit()");
  };
  // Counts the requests that sent a password to the server, which is how the page checks the
  // current one.
  const std::string grants =
      "done(window.__requests.filter((u) => u.includes('grant_type=password')).length);";
  // The same address in another case is no change. The page sees that itself, so the count below
  // is 0 and no password has left it.
  EXPECT_EQ(request("Steve.M@EXAMPLE.test", k_password),
            text_of("Enter a different email address.", true));
  EXPECT_EQ(run(*session, grants), 0);
  EXPECT_EQ(request("alex.k@example.test", k_password),
            text_of("That email address is already in use.", true));
  EXPECT_EQ(request("steve.new@example.test", "wrong horse 9"),
            text_of("The current password is incorrect.", true));
  // The wrong password was sent once and not tried again.
  EXPECT_EQ(run(*session, grants), 1);
  // The main session still works and was never replaced: a procedure call passes.
  EXPECT_EQ(live_sessions(), 1);
  run(*session,
      "const r = document.querySelector('[data-account-section=\"username\"]'); r.click(); "
      "done(true);");
  // The hint first says that the status is being checked, so the wait is for any other text. The
  // name and the plain rule in the hint show that the call was answered.
  EXPECT_EQ(
      when(*session,
           "idle() && $('account-settings-username-hint').textContent !== 'Checking availability…'",
           "[$('account-settings-username').value, "
           "$('account-settings-username-hint').textContent]"),
      Json::array({"Steve_M", "3–16 letters, numbers or underscores."}));
  run(*session, "document.querySelector('[data-account-section=\"email\"]').click(); done(true);");

  // The address is accepted in mixed case and shown in lower case in the instructions below.
  EXPECT_EQ(request("Steve.New@example.test", k_password), text_of("Confirmation sent.", false));
  EXPECT_EQ(live_sessions(), 1) << "the check's own session is signed out";
  // Once the mail is sent, the code field has the focus and the password has been cleared from its
  // field.
  auto v = when(*session, "document.activeElement === $('account-settings-email-code')",
                "[$('account-settings-email-instructions').textContent, "
                "!$('account-settings-email-code-form').hidden,"
                " $('account-settings-email-password').value]");
  EXPECT_EQ(
      v, Json::array({"Enter the code sent to your new email: steve.new@example.test.", true, ""}));

  // Nine digits keep eight; seven leave the form invalid; a pasted code with spaces is its digits.
  v = run(*session,
          "put('account-settings-email-code', '123456789'); const nine = "
          "$('account-settings-email-code').value;"
          "put('account-settings-email-code', '1234567'); const valid = "
          "$('account-settings-email-code-form').checkValidity();"
          "put('account-settings-email-code', '1234 5678'); done([nine, valid, "
          "$('account-settings-email-code').value]);");
  EXPECT_EQ(v, Json::array({"12345678", false, "12345678"}));
  const std::string confirm =
      "put('account-settings-email-code', CODE); "
      "$('account-settings-email-code-form').requestSubmit()";
  // Fills the code in as a quoted literal. As a bare number it would lose its leading zeros.
  const auto confirmed = [&](const std::string& code) {
    return act(*session, std::regex_replace(confirm, std::regex("CODE"), Json(code).dump()));
  };
  const auto fresh = mailed("steve.new@example.test", 8);
  ASSERT_EQ(fresh.size(), 8u);
  // The wrong code must not happen to be the real one, so another is chosen in that case.
  EXPECT_EQ(confirmed(fresh == "00000000" ? "11111111" : "00000000"),
            text_of("That code has expired or was already used. Request a new one.", true));
  // The first of the two codes alone changes nothing yet: the page goes on to ask for the one
  // mailed to the current address.
  EXPECT_EQ(confirmed(fresh),
            text_of("New email confirmed. Check your current inbox to finish.", false));
  EXPECT_EQ(run(*session, "done($('account-settings-email-instructions').textContent);"),
            "Enter the code sent to your current email: " + k_email + ".");
  // The sign-in code in this inbox has 8 digits too. The right one is found because mailed() takes
  // the newest message.
  const auto current = mailed(k_email, 8);
  ASSERT_EQ(current.size(), 8u);
  EXPECT_EQ(confirmed(current), text_of("Email updated.", false));
  EXPECT_EQ(run(*session,
                "done([$('account-settings-email').textContent, "
                "$('account-settings-email-panel').hidden]);"),
            Json::array({"steve.new@example.test", true}));
  // The page's text alone could be ahead of the server, so the stored address is read as well.
  EXPECT_EQ(backend_->sql("SELECT email FROM auth.users WHERE id = '" + user_ + "'"),
            "steve.new@example.test");
  EXPECT_EQ(live_sessions(), 1);

  // The password: local checks first, then the current password, then the security code.
  run(*session,
      "document.querySelector('[data-account-section=\"password\"]').click(); done(true);");
  // Fills in and submits the password form. The code field is disabled until the server has asked
  // for a code, so before that `code` is ignored and callers pass an empty text.
  const auto change = [&](const std::string& current_password, const std::string& next,
                          const std::string& repeat, const std::string& code) {
    return act(*session,
               "put('account-settings-current-password', " + Json(current_password).dump() +
                   "); put('account-settings-new-password', " + Json(next).dump() +
                   "); put('account-settings-repeat-password', " + Json(repeat).dump() +
                   "); if (!$('account-settings-password-code').disabled) "
                   "put('account-settings-password-code', " +
                   Json(code).dump() + "); $('account-settings-password-form').requestSubmit()");
  };
  const std::string next = "a newer horse 3";
  // One sentence covers two refusals: a new password equal to the current one, and one that is too
  // short.
  const auto different = text_of("Choose a different password with at least 8 characters.", true);
  // Unlike `request`, `change` does not empty the request list. It is done once here, so the count
  // of 0 further down covers all three local refusals.
  run(*session, "window.__requests.length = 0; done(true);");
  EXPECT_EQ(change(k_password, k_password, k_password, ""), different);
  EXPECT_EQ(change(k_password, "short", "short", ""), different);
  EXPECT_EQ(change(k_password, next, next + "!", ""),
            text_of("The new passwords do not match.", true));
  EXPECT_EQ(run(*session, grants), 0);
  EXPECT_EQ(change("wrong horse 9", next, next, ""),
            text_of("The current password is incorrect.", true));
  // The current password is right, but with a window of 0 seconds the sign-in is too old, so this
  // attempt ends with a mailed code and the password is not yet changed.
  EXPECT_EQ(change(k_password, next, next, ""),
            text_of("A security code was sent to your email.", false));
  v = run(*session,
          "done([!$('account-settings-password-code-row').hidden, document.activeElement.id]);");
  EXPECT_EQ(v, Json::array({true, "account-settings-password-code"}));
  // The code goes to the new address, as the e-mail change is complete by now. It has 6 digits,
  // where the e-mail codes have 8.
  const auto security = mailed("steve.new@example.test", 6);
  ASSERT_EQ(security.size(), 6u);
  EXPECT_EQ(change(k_password, next, next, security == "000000" ? "111111" : "000000"),
            text_of("That security code is invalid or expired.", true));
  EXPECT_EQ(change(k_password, next, next, security), text_of("Password updated.", false));
  EXPECT_EQ(run(*session,
                "done([$('account-settings-password-panel').hidden, "
                "$('account-settings-current-password').value]);"),
            Json::array({true, ""}));
  // Several password checks have run by now, and none has left a session of its own or cost the
  // page its session.
  EXPECT_EQ(live_sessions(), 1);

  // The new password signs in.
  const auto grant =
      run(*session, "fetch('https://" + k_project_host +
                        "/auth/v1/token?grant_type=password', {method: 'POST',"
                        " headers: {apikey: " +
                        Json(k_project_key).dump() +
                        ", 'Content-Type': 'application/json'},"
                        " body: JSON.stringify({email: 'steve.new@example.test', password: " +
                        Json(next).dump() +
                        "})}).then((r) => done(r.status), (e) => done(String(e)));");
  // This request goes straight to the sign-in address, without the dialog, so the answer depends
  // only on what the server has stored.
  EXPECT_EQ(grant, 200);

  // The two rate limits, as the gateway's settings.
  ASSERT_TRUE(restart_gateway("mails_per_window", 1));
  run(*session,
      "document.querySelector('[data-account-section=\"password\"]').click(); done(true);");
  // The password is changed back, so the form's local checks pass and the request gets as far as
  // the limit.
  EXPECT_EQ(change(next, k_password, k_password, ""),
            text_of("Please wait a minute and try again.", true));
  // Here the checks of the current password are limited, not the mails. The user reads the same
  // sentence in both cases.
  ASSERT_TRUE(restart_gateway("password_grants_per_window", 1));
  run(*session, "document.querySelector('[data-account-section=\"email\"]').click(); done(true);");
  EXPECT_EQ(request("steve.other@example.test", next),
            text_of("Please wait a minute and try again.", true));
}

TEST_F(AccountSettingsWindow, PublishesPicturesWithoutTheirMetadata) {
  // The profile rows take only addresses under the project this database serves.
  ASSERT_EQ(backend_->sql("UPDATE orvel_private.text_settings SET value = 'https://" +
                          k_project_host + "' WHERE key = 'project_url'"),
            "");
  auto session = launch();
  ASSERT_TRUE(session->ready());
  when(*session, "signedOut()", "true");
  sign_in(*session, k_email, k_password);
  when(*session, "settingsOpen() && idle()", "true");
  const std::string profile_rows =
      "SELECT count(*) FROM public.social_profiles WHERE user_id = '" + user_ + "'";
  // The Socials sync the profile as soon as the account is known; once they have, the row is
  // taken away, so the first upload has to make it again although a sync ran moments ago.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls for up to 30 seconds. Running out of time is not reported here but by the assertion
  // after the loop.
  while (backend_->sql(profile_rows) != "1" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(backend_->sql(profile_rows), "1");
  ASSERT_EQ(backend_->sql("DELETE FROM public.social_profiles WHERE user_id = '" + user_ + "'"),
            "");
  // Makes sure that no sync has put the row back before the uploads begin.
  ASSERT_EQ(backend_->sql(profile_rows), "0");

  // Hands a file to the dialog's input as a user's choice would and returns the feedback. The
  // argument is the two JavaScript arguments of choose(): the list of the file's parts and its
  // type.
  const auto upload = [&](const std::string& parts_and_type) {
    return act(*session, "(async () => { choose(" + parts_and_type + "); })()");
  };
  const auto refused = text_of("Choose a PNG, JPEG or WebP under 5 MB.", true);
  const auto unopenable = text_of("That image could not be opened.", true);
  // The file's parts are made in the page before the choice.
  const auto choose_made = [&](const std::string& make, const std::string& type) {
    // Making a picture takes time, so it is finished in a first script and kept on `window`. The
    // second script can then choose it at once.
    run(*session, "(async () => { window.__made = [await " + make + "]; done(true); })();");
    return upload("window.__made, " + Json(type).dump());
  };
  // An empty file is refused with the same sentence as a wrong type.
  EXPECT_EQ(upload("[], 'image/png'"), refused);
  // 5 MiB is 5242880 bytes, so this is one byte too many.
  EXPECT_EQ(upload("[new Uint8Array(5242881)], 'image/png'"), refused);
  // The bytes are a proper PNG. It is the declared type that is refused.
  EXPECT_EQ(choose_made("paint(8, 6, 'image/png')", "image/gif"), refused);
  // The size, the type and the eight bytes of the PNG signature are right, so this fails only when
  // the picture is decoded.
  EXPECT_EQ(upload("[new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), 'just "
                   "text'], 'image/png'"),
            unopenable);
  // One column wider than 4096 × 4096. Two flat colours compress very well, so the file passes the
  // size check and its dimensions are what is refused.
  EXPECT_EQ(choose_made("paint(4097, 4096, 'image/png')", "image/png"),
            text_of("Choose a smaller image.", true));
  // The last 30 bytes are cut off: the start is that of a good JPEG, but its end is missing.
  EXPECT_EQ(
      choose_made("paint(8, 6, 'image/jpeg').then((b) => b.slice(0, b.size - 30))", "image/jpeg"),
      unopenable);
  // None of the refused files got as far as making the profile row.
  EXPECT_EQ(backend_->sql(profile_rows), "0");

  // The first upload makes the profile row, then points it and the account at the picture.
  EXPECT_EQ(choose_made("paint(8, 6, 'image/png')", "image/png"),
            text_of("Profile picture updated.", false));
  const std::string base =
      "https://" + k_project_host + "/storage/v1/object/public/profile-images/" + user_;
  const auto png_url = backend_->sql(
      "SELECT avatar_url FROM public.social_profiles WHERE user_id = '" + user_ + "'");
  // Only the beginning is compared, since the value after "?v=" differs from upload to upload. The
  // account's own data must hold exactly the same address, as the next check shows.
  EXPECT_EQ(png_url.rfind(base + "/avatar.png?v=", 0), 0u) << png_url;
  EXPECT_EQ(
      backend_->sql("SELECT raw_user_meta_data ->> 'avatar_url' FROM auth.users WHERE id = '" +
                    user_ + "'"),
      png_url);
  // The picture has to have been loaded from that address, not only be named in the page.
  EXPECT_EQ(
      when(*session, "!$('account-settings-image').hidden && $('account-settings-image').complete",
           "$('account-settings-image').getAttribute('src')"),
      png_url);

  // A sideways photo with a GPS block: another type, so the first object stays.
  EXPECT_EQ(choose_made("sideways(8, 6, 6)", "image/jpeg"),
            text_of("Profile picture updated.", false));
  const auto jpg_url = backend_->sql(
      "SELECT avatar_url FROM public.social_profiles WHERE user_id = '" + user_ + "'");
  EXPECT_EQ(jpg_url.rfind(base + "/avatar.jpg?v=", 0), 0u) << jpg_url;
  EXPECT_EQ(
      backend_->sql("SELECT raw_user_meta_data ->> 'avatar_path' FROM auth.users WHERE id = '" +
                    user_ + "'"),
      user_ + "/avatar.jpg");
  // Fetches both objects past the cache, so that the answers come from the storage. It then looks
  // for traces of the metadata in the JPEG's raw bytes, as the text "Exif" and as the marker 0xFF
  // 0xE1, and draws the picture to see which way up it is.
  const auto published =
      run(*session,
          "(async () => { const get = async (u) => { const r = await fetch(u, {cache: "
          "'no-store'}); return [r.status, new Uint8Array(await r.arrayBuffer())]; };"
          " const [pngStatus] = await get(" +
              Json(base + "/avatar.png").dump() +
              ");"
              " const [jpgStatus, bytes] = await get(" +
              Json(base + "/avatar.jpg").dump() +
              ");"
              " const text = new TextDecoder('latin1').decode(bytes);"
              " const bitmap = await createImageBitmap(new Blob([bytes], {type: 'image/jpeg'}));"
              " const c = document.createElement('canvas'); c.width = bitmap.width; c.height = "
              "bitmap.height;"
              " const x = c.getContext('2d'); x.drawImage(bitmap, 0, 0);"
              " const top = [...x.getImageData(Math.floor(c.width / 2), 0, 1, 1).data].slice(0, 3);"
              " done({pngStatus, jpgStatus, exif: text.includes('Exif'), app1: bytes.some((b, i) "
              "=> b === 0xff && bytes[i + 1] === 0xe1),"
              " size: [bitmap.width, bitmap.height], topRed: top[0] > 150 && top[2] < 100}); "
              "})().catch((e) => done(String(e)));");
  // Orientation 6 means that the picture is to be turned by 90° clockwise. The 8 × 6 picture
  // becomes 6 × 8 and its red left half comes to the top. With the Exif block gone, the pixels
  // themselves must have been turned.
  EXPECT_EQ(published, (Json{{"pngStatus", 200},
                             {"jpgStatus", 200},
                             {"exif", false},
                             {"app1", false},
                             {"size", Json::array({6, 8})},
                             {"topRed", true}}))
      << published.dump();

  // A step after the upload that fails leaves the object replaced and the row on the earlier
  // address.
  ASSERT_EQ(backend_->sql(
                "CREATE FUNCTION public.refuse_profile_update() RETURNS trigger LANGUAGE plpgsql AS"
                " $$ BEGIN RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = 'refused'; END $$;"
                " CREATE TRIGGER refuse_profile_update BEFORE UPDATE ON public.social_profiles"
                " FOR EACH ROW EXECUTE FUNCTION public.refuse_profile_update()"),
            "");
  // The picture is 10 × 4, a size not used before, so the stored object can be told apart from the
  // earlier 6 × 8 one.
  EXPECT_EQ(
      choose_made("paint(10, 4, 'image/jpeg')", "image/jpeg"),
      text_of("This change is not available in your current session. Sign in again and retry.",
              true));
  // The row still has the whole earlier address, including its old version value.
  EXPECT_EQ(backend_->sql("SELECT avatar_url FROM public.social_profiles WHERE user_id = '" +
                          user_ + "'"),
            jpg_url);
  const auto replaced = run(*session, "fetch(" + Json(base + "/avatar.jpg").dump() +
                                          ", {cache: 'no-store'}).then((r) => r.blob())"
                                          ".then((b) => createImageBitmap(b)).then((i) => "
                                          "done([i.width, i.height]), (e) => done(String(e)));");
  // The upload had already replaced the object when the later step failed, and it is not taken
  // back.
  EXPECT_EQ(replaced, Json::array({10, 4}));
}

// Pictures for a person to look at (scripts/screenshots.sh): the dialog with each section open,
// the e-mail code step and the password's security-code row, at both window sizes.
TEST_F(AccountSettingsWindow, Screenshots) {
  // Without a folder to write to there is nothing to do, so an ordinary test run skips this.
  const char* dir = std::getenv("ORVEL_SCREENSHOT_DIR");
  if (!dir || !*dir) {
    GTEST_SKIP() << "ORVEL_SCREENSHOT_DIR is not set";
  }
  fs::create_directories(dir);
  ASSERT_TRUE(restart_gateway("reauthentication_window_seconds", 0));
  auto session = launch();
  ASSERT_TRUE(session->ready());
  when(*session, "signedOut()", "true");
  sign_in(*session, k_email, k_password);
  when(*session, "settingsOpen() && idle()", "true");
  for (const auto& [width, height] : {std::pair{1180, 720}, std::pair{740, 480}}) {
    // The size is set through WebDriver. The page lays itself out afterwards, so the next line
    // waits for the width to arrive there.
    session->command("POST", "/session/" + session->session_id() + "/window/rect",
                     {{"width", width}, {"height", height}});
    ASSERT_EQ(when(*session, "innerWidth === " + std::to_string(width), "innerWidth"), width);
    // Waits until no action, size change or animation is running, so that the picture does not
    // show a state in between. The file name carries the size, for example
    // "account-settings-1180x720.png".
    const auto shot = [&](const std::string& name) {
      when(*session,
           "idle() && !$('account-settings-dialog').hasAttribute('data-layout-motion') &&"
           " document.getAnimations().every((a) => a.playState !== 'running')",
           "true");
      const auto png = session->screenshot();
      ASSERT_FALSE(png.empty()) << name;
      std::ofstream(fs::path(dir) / (name + "-" + std::to_string(width) + "x" +
                                     std::to_string(height) + ".png"),
                    std::ios::binary)
          << png;
    };
    const auto section = [&](const std::string& name) {
      run(*session,
          "document.querySelector('[data-account-section=\"" + name + "\"]').click(); done(true);");
    };
    // In the second round the dialog is still open from the first. Closing everything lets both
    // sizes start the same way.
    run(*session,
        "document.querySelectorAll('dialog[open]').forEach((d) => d.close()); done(true);");
    // The account is signed in, so the button opens the settings and not the sign-in form.
    ASSERT_TRUE(click_when_still(*session, "#account-trigger").ok);
    when(*session, "settingsOpen()", "true");
    shot("account-settings");
    section("username");
    shot("account-settings-username");
    section("password");
    shot("account-settings-password");
    // The restart above set the window to 0 seconds, so a correct form leads to the security-code
    // row that is to be shown. The code is not entered, and the password stays the same for the
    // second size.
    act(*session, "put('account-settings-current-password', " + Json(k_password).dump() +
                      "); put('account-settings-new-password', 'a newer horse 3'); "
                      "put('account-settings-repeat-password',"
                      " 'a newer horse 3'); $('account-settings-password-form').requestSubmit()");
    shot("account-settings-password-code");
    section("email");
    shot("account-settings-email");
    act(*session,
        "put('account-settings-new-email', 'steve.new@example.test'); "
        "put('account-settings-email-password', " +
            Json(k_password).dump() + "); $('account-settings-email-form').requestSubmit()");
    shot("account-settings-email-code");
    // Leaves the code step again, so that the second size can begin with the address form.
    run(*session, "$('account-settings-email-reset').click(); done(true);");
  }
}

// A benchmark, not a test (bench/shell/account_avatar_upload.py sets ORVEL_BENCH_AVATAR_ROUNDS):
// a PNG of about 5 MiB from the file input to "Profile picture updated." against curl uploading
// the same bytes to the same object with the same token. Both sides overwrite the one object.
TEST_F(AccountSettingsWindow, AvatarUploadBenchmark) {
  const char* rounds_text = std::getenv("ORVEL_BENCH_AVATAR_ROUNDS");
  if (!rounds_text || !*rounds_text) {
    GTEST_SKIP() << "ORVEL_BENCH_AVATAR_ROUNDS is not set";
  }
  // std::atoi gives 0 for a text that is no number, and the lower bound turns that into one round.
  const int rounds = std::max(1, std::atoi(rounds_text));
  ASSERT_EQ(backend_->sql("UPDATE orvel_private.text_settings SET value = 'https://" +
                          k_project_host + "' WHERE key = 'project_url'"),
            "");
  auto session = launch();
  ASSERT_TRUE(session->ready());
  when(*session, "signedOut()", "true");
  sign_in(*session, k_email, k_password);
  when(*session, "settingsOpen() && idle()", "true");

  // Noise, so the picture does not shrink in its encoding: as large as the limit lets it be.
  const auto made = run(*session, R"JS(
    (async () => {
      let height = 1340;
      for (;;) {
        const c = document.createElement('canvas'); c.width = 1300; c.height = height;
        const x = c.getContext('2d'); const image = x.createImageData(c.width, c.height);
        for (let i = 0; i < image.data.length; i += 65536) crypto.getRandomValues(image.data.subarray(i, i + 65536));
        for (let i = 3; i < image.data.length; i += 4) image.data[i] = 255;
        x.putImageData(image, 0, 0);
        const blob = await new Promise((resolve) => c.toBlob(resolve, 'image/png'));
        if (blob.size <= 5242880) {
          window.__benchPicture = blob;
          const bytes = new Uint8Array(await blob.arrayBuffer());
          let text = '';
          for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode(...bytes.subarray(i, i + 32768));
          return done([blob.size, btoa(text)]);
        }
        height -= 20;
      }
    })().catch((e) => done(String(e)));)JS");
  // The script above takes 20 rows off until the PNG is at most 5242880 bytes, the most the dialog
  // accepts. It returns the size and the bytes as base64, because a script's result is JSON and
  // cannot carry raw bytes. After an error it is a plain text, which is cut short for the message.
  ASSERT_TRUE(made.is_array()) << made.dump().substr(0, 300);
  const auto size = made[0].get<std::size_t>();
  std::string bytes;
  {
    static const std::string table =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto& text = made[1].get_ref<const std::string&>();
    // Base64 decoding, 6 bits for each character. `bits` tells how many bits are left over beyond
    // a full byte and starts at -8 because none has been read. With "TW", 19 and 22 give 19 * 64 +
    // 22 = 1238 and `bits` goes from -8 to -2 to 4: 1238 >> 4 is 77, the letter "M".
    int value = 0, bits = -8;
    for (char ch : text) {
      const auto at = table.find(ch);
      // The padding at the end is not in the table and ends the loop.
      if (at == std::string::npos) break;
      value = (value << 6) + static_cast<int>(at);
      bits += 6;
      if (bits >= 0) {
        bytes.push_back(static_cast<char>((value >> bits) & 0xFF));
        bits -= 8;
      }
    }
  }
  // Compares with the size the page reported, so curl is certain to send a picture of the same
  // length.
  ASSERT_EQ(bytes.size(), size);
  const auto picture = work_.path() / "bench.png";
  std::ofstream(picture, std::ios::binary) << bytes;

  // Measures one round in the page, from just before the file is chosen until the success text
  // stands there and the dialog is idle again. It returns milliseconds, or -1 after an error text.
  // The wrapper around fetch is installed once and notes each request when its answer arrives,
  // with times counted from `window.__t0`, which every round sets anew.
  const std::string ours_script = R"JS(
    const started = performance.now();
    window.__timing = [];
    if (!window.__timed) { window.__timed = true; const f = window.fetch; window.fetch = (i, o) => { const t0 = performance.now(); const u = `${o?.method ?? 'GET'} ${new URL(String(i)).pathname.replace(/[0-9a-f-]{36}/g, '{id}')}`; return f(i, o).then((r) => { window.__timing.push([u, Math.round(t0 - window.__t0), Math.round(performance.now() - window.__t0)]); return r; }); }; }
    window.__t0 = started;
    // The new picture then loads where the account is shown; the round ends once it has, so its
    // download overlaps neither the next round nor curl's.
    const settled = (took) => Promise.all([...document.images].filter((i) => i.src && !i.complete).map((i) =>
      new Promise((r) => { i.addEventListener('load', r, {once: true}); i.addEventListener('error', r, {once: true}); })))
      .then(() => done(took));
    const line = $('account-settings-feedback');
    const seen = new MutationObserver(() => {
      if (line.textContent === 'Profile picture updated.' && idle()) { seen.disconnect(); settled(performance.now() - started); }
      else if (line.hasAttribute('data-error') && line.textContent) { seen.disconnect(); done(-1); }
    });
    seen.observe(line, {childList: true, characterData: true, subtree: true, attributes: true});
    // The action ends after its text is set: the sign-out button's state tells when.
    seen.observe($('account-settings-signout'), {attributes: true});
    choose([window.__benchPicture], 'image/png');
  )JS";
  // The session's own token, as the page holds it.
  const auto stored = session->invoke("load_preview_session");
  // The first element tells how the call ended, the second is the result. That result is itself a
  // JSON text, so it has to be parsed once more to get at the token.
  ASSERT_EQ(stored[0], "resolve");
  const auto token = Json::parse(stored[1].get<std::string>())["access_token"].get<std::string>();
  // curl connects to the gateway on localhost directly, so it has to be given the certificate that
  // the launcher is told of in this file.
  const auto network = Json::parse(read_file(backend_->network_file()));
  const auto certificate = network["pageCertificates"][k_project_host].get<std::string>();
  const std::string url = "https://localhost:" + std::to_string(backend_->port()) +
                          "/storage/v1/object/profile-images/" + user_ + "/avatar.png";

  std::vector<Json> timings;  // each round's requests: [method and path, call, answer] in ms
  // One round through the dialog, in seconds, or -1 if it failed. The request times are fetched
  // right away because the next round empties the list.
  const bench::Timed ours = [&]() -> double {
    const auto result = run(*session, ours_script);
    timings.push_back(run(*session, "done(window.__timing);"));
    return result.is_number() && result.get<double>() >= 0 ? result.get<double>() / 1000 : -1;
  };
  // One upload with curl, in seconds, or -1 for any status but 200. The header x-upsert allows the
  // existing object to be overwritten. The body is thrown away, so the status code is all that is
  // printed.
  const bench::Timed theirs = [&]() -> double {
    const auto options =
        spawn_options("curl", {"-sS",          "-o",
                               "/dev/null",    "-w",
                               "%{http_code}", "--cacert",
                               certificate,    "-X",
                               "POST",         url,
                               "-H",           "apikey: " + k_project_key,
                               "-H",           "Authorization: Bearer " + token,
                               "-H",           "x-upsert: true",
                               "-F",           "cacheControl=3600",
                               "-F",           "file=@" + picture.string() + ";type=image/png"});
    std::string status;
    const double took = bench::seconds_of([&] { status = run_checked(options); });
    return status == "200" ? took : -1;
  };
  std::printf("picture: %zu bytes\n", size);
  // A first upload pays once for what later ones reuse (the preflights, the code run cold).
  ours();
  EXPECT_TRUE(
      bench::run_and_print(rounds, "profile picture: 5 MiB PNG from the file input to its update",
                           "curl uploading the same bytes", ours, theirs, bench::Goal::below(2.0)));
  // The last round's requests in full, to read next to the medians below.
  std::printf("%s\n", timings.back().dump().c_str());

  // Where the measured rounds' time goes (the first two are the cold one and the warm-up): each
  // request from its call to its answer in the page, and how long the upload, the first write, was
  // held after the checks had answered: the picture not yet decoded and checked.
  std::vector<std::vector<double>> spans;
  std::vector<double> held;
  std::vector<std::string> names;
  for (std::size_t round = std::min<std::size_t>(2, timings.size()); round < timings.size();
       ++round) {
    const auto& requests = timings[round];
    if (!requests.is_array()) continue;
    // The first usable round sets the list of requests that the others are matched with by
    // position.
    if (names.empty()) {
      for (const auto& r : requests) names.push_back(r[0].get<std::string>());
      spans.resize(names.size());
    }
    // A round with another number of requests cannot be matched by position and is left out.
    if (requests.size() != names.size()) continue;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      spans[i].push_back(requests[i][2].get<double>() - requests[i][1].get<double>());
      // Requests are listed in the order of their answers, so the one before the upload is the
      // last to be answered before it. If that answer came at 40 ms and the upload was called at
      // 55 ms, it was held for 15 ms. An upload called before that answer counts as 0.
      if (i > 0 && names[i].find("/storage/v1/object/") != std::string::npos)
        held.push_back(
            std::max(0.0, requests[i][1].get<double>() - requests[i - 1][2].get<double>()));
    }
  }
  // The round that filled `names` was counted too, so each list of spans has at least one value to
  // take a median of.
  for (std::size_t i = 0; i < names.size(); ++i)
    std::printf("  %s: %.0f ms (median, call to answer)\n", names[i].c_str(),
                bench::spread_of(spans[i]).median);
  if (!held.empty())
    std::printf("  the upload held for the picture after the checks: %.0f ms (median; max %.0f)\n",
                bench::spread_of(held).median, bench::spread_of(held).max);
}

}  // namespace
}  // namespace orvel::e2e
