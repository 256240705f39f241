// The Orvel account in the real window against the real gateway and a throw-away database: sign-in
// with the mailed code, the saved session across restarts, sign-out, and what each kind of stored
// session gives at start-up. The page is built with the shipped project origin; the shell's test
// proxy carries its requests to the gateway.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/driver.hpp"
#include "e2e/hosted_backend.hpp"
#include "e2e/window_test.hpp"
#include "support/temp_dir.hpp"

namespace orvel::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The first test types this address with outer spaces and capitals and expects it shown in exactly
// this trimmed, lower-case form. The account is created with it and mailed codes are looked up by
// it, so one spelling must serve for both.
const std::string k_email = "steve.m@example.test";
const std::string k_password = "correct horse 1";

// The account dialog and button as the page shows them. The name is null until the account
// screen has drawn the button itself: the page's markup reads "Connect" before it loads.
const char* k_view =
    "(() => { const t = (id) => document.getElementById(id).textContent;"
    " const shown = (id) => !document.getElementById(id).hidden;"
    " const rendered = document.getElementById('account-trigger').getAttribute('aria-label') !=="
    " 'Orvel account';"
    " return { name: rendered ? t('account-name') : null, letter: t('account-letter'), title: t('account-title'),"
    " description: t('account-description'), form: shown('account-form'), code: "
    "shown('account-code-row'),"
    " recovery: shown('account-recovery'), signout: shown('account-signout'),"
    " error: shown('account-error') ? t('account-error') : null,"
    " sessionError: shown('account-session-error') ? t('account-session-error') : null,"
    " warning: shown('account-session-warning') ? t('account-session-warning') : null,"
    " open: document.getElementById('account-dialog').open }; })()";

// Conditions are JavaScript expressions that may call v(), the snapshot function defined in the
// page from k_view. The same function supplies the result, so one object carries the field waited
// for and the others a test checks. Callers still check the awaited field, because this helper
// raises no failure itself.
Json view_when(LauncherSession& session, const std::string& condition) {
  return settle_page(session, condition, "v()", "const v = () => " + std::string(k_view) + ";")
      .value;
}

// A base64url text of `text`, for hand-made tokens.
std::string base64url(const std::string& text) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // bits is the count of unread bits less six, so zero or more means that a whole six-bit group is
  // ready. It starts at -6 because nothing is waiting; an empty text passes both the loop and the
  // tail and gives an empty result.
  int value = 0, bits = -6;
  for (unsigned char c : text) {
    value = (value << 8) + c;
    bits += 8;
    // For "Ma", M (77) sets bits to 2 and gives 77 >> 2 = 19, T, leaving -4. Then a (97) makes
    // value 19809 and bits 4, which gives (19809 >> 4) & 63 = 22, W, leaving -2. The mask drops
    // older bits that stay in value.
    while (bits >= 0) {
      out.push_back(table[(value >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  // A length that is not a multiple of three leaves two or four bits, which are filled up with
  // zeros on the right. For "Ma" bits is -2, so (19809 << 8) >> 6, masked, is 4, E, and the result
  // is TWE, without padding.
  if (bits > -6) out.push_back(table[((value << 8) >> (bits + 8)) & 0x3F]);
  return out;
}

// An access token the library reads as long expired, so it goes straight to the refresh grant.
std::string expired_access_token(const std::string& user) {
  // An exp of 1000 is 1000 seconds after the start of 1970. The third part is a fixed text, not a
  // signature computed over the first two, so the token can start a refresh but would not pass a
  // signature check.
  return base64url(R"({"alg":"HS256","typ":"JWT"})") + "." +
         base64url(Json{{"sub", user}, {"exp", 1000}, {"role", "authenticated"}}.dump()) + ".c2ln";
}

// GoogleTest builds a new fixture for each test, so the database, the user and the launcher's data
// folder start afresh. Windows are locals of the tests and go before these members, while a test
// that launches twice finds the first window's data still in home_.
class AccountWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body is then not run. The tool checks come before
    // the backend is built, so a machine without the tools reports a skip instead of a failure.
    if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
      GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
    if (!on_path("psql") || !fs::exists("/usr/lib/postgresql/15/bin/initdb"))
      GTEST_SKIP() << "needs PostgreSQL 15";
    backend_ = std::make_unique<HostedBackend>(work_.path() / "backend");
    ASSERT_TRUE(backend_->ready()) << backend_->failure();
    user_ = backend_->create_user(k_email, k_password, "Steve_M");
    // 36 characters is the length of a UUID in text: 32 hex digits and four hyphens. Another
    // length is taken as a failed creation, and the returned text is printed to show why.
    ASSERT_EQ(user_.size(), 36u) << user_;
  }

  // Each call uses the same home_ folder, so a second window starts from what the first one saved.
  // ASSERT macros cannot be used in a function that returns a value, so failures are recorded with
  // EXPECT and the session is returned regardless; callers must check ready() themselves.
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

  // This must match the place where the launcher writes. A wrong path would let the checks that no
  // file exists pass without testing anything; the first test guards against that by waiting for
  // the file to appear.
  fs::path session_file() const {
    return home_.path() / "data" / "dev.orvel.design-preview" / "verified-session.bin";
  }

  // The page's own sign-in requests, for tokens a test stores by hand.
  Json tokens_from_page(LauncherSession& session) {
    // Signs in with two direct requests: the first answers with a challenge id and secret, the
    // second trades these and the mailed code for tokens. The account dialog takes no part, so a
    // test must store the tokens itself. Json(...).dump() turns each C++ string into a quoted and
    // escaped JavaScript literal.
    const auto request =
        session.run_async("const key = " + Json(k_project_key).dump() +
                          ";"
                          "fetch('https://" +
                          k_project_host +
                          "/functions/v1/orvel-login', {method: 'POST', headers: {apikey: key,"
                          " 'Content-Type': 'application/json'}, body: JSON.stringify({action: "
                          "'request', mode: 'signin', email: " +
                          Json(k_email).dump() + ", password: " + Json(k_password).dump() +
                          "})}).then((r) => r.json()).then(done, (e) => done(String(e)));");
    // A failed fetch hands over its error as a text, and contains() on a text is false, so this
    // check catches network errors too.
    EXPECT_TRUE(request.value.contains("challengeId")) << request.value.dump();
    const auto code = backend_->last_code(k_email);
    const auto verify = session.run_async(
        "fetch('https://" + k_project_host +
        "/functions/v1/orvel-login', {method: 'POST', headers: {apikey: " +
        Json(k_project_key).dump() +
        ", 'Content-Type': 'application/json'}, body: JSON.stringify({action: 'verify',"
        " challengeId: " +
        request.value.value("challengeId", Json("")).dump() + ", challengeSecret: " +
        request.value.value("challengeSecret", Json("")).dump() + ", code: " + Json(code).dump() +
        "})}).then((r) => r.json()).then(done, (e) => done(String(e)));");
    // The reply names its fields accessToken and refreshToken, whereas a stored session uses
    // access_token and refresh_token. Callers have to translate before they save.
    return verify.value;
  }

  // Members are destroyed in reverse order, so the backend goes before work_, the folder it was
  // given.
  orvel::testing::TempDir home_;
  orvel::testing::TempDir work_;
  std::unique_ptr<HostedBackend> backend_;
  std::string user_;
};

TEST_F(AccountWindow, SignsInWithTheMailedCodeKeepsTheSessionAcrossARestartAndSignsOut) {
  // The resend wait is cut to three seconds before the launch so that the test can watch the whole
  // countdown. sql() gives an empty text when this statement succeeds, so an error would show up
  // as the difference.
  ASSERT_EQ(
      backend_->sql(
          "UPDATE orvel_private.settings SET value = 3 WHERE key = 'login_resend_delay_seconds'"),
      "");
  std::string stored;
  {
    // The inner block ends the first window before the second is launched on the same home folder.
    // The stored text is declared outside it because the refresh token is tried again at the very
    // end.
    auto session = launch();
    ASSERT_TRUE(session->ready());
    auto v = view_when(*session, "v().name === 'Connect'");
    EXPECT_EQ(v["name"], "Connect");
    EXPECT_EQ(v["letter"], "O");
    ASSERT_TRUE(click_when_still(*session, "#account-trigger").ok);
    v = view_when(*session, "v().form");
    ASSERT_TRUE(v["form"]) << v.dump();
    EXPECT_EQ(v["description"],
              "Sign in with your Orvel email and password, then confirm the email code.");

    // Every text the resend button shows is kept, to see the countdown it ran.
    ASSERT_TRUE(
        session
            ->run_async(
                "window.resendTexts = []; const b = document.getElementById('account-resend');"
                "new MutationObserver(() => { if (window.resendTexts.at(-1) !== b.textContent) "
                "window.resendTexts.push(b.textContent); })"
                ".observe(b, {childList: true, characterData: true, subtree: true});"
                "document.getElementById('account-email').value = ' Steve.M@Example.test ';"
                "document.getElementById('account-password').value = " +
                Json(k_password).dump() +
                ";"
                "document.getElementById('account-form').requestSubmit(); done(true);")
            .ok);
    v = view_when(*session, "v().code");
    ASSERT_TRUE(v["code"]) << v.dump();
    EXPECT_EQ(v["title"], "Check your email");
    EXPECT_EQ(v["description"], "Enter the eight-digit code sent to " + k_email + ".");

    // Seven digits never reach the function; a pasted code with a space becomes its eight digits.
    const auto local = session->run_async(
        "const c = document.getElementById('account-code'); c.value = '1234567';"
        "c.dispatchEvent(new InputEvent('input', {bubbles: true}));"
        "const valid = document.getElementById('account-form').checkValidity();"
        "document.getElementById('account-form').requestSubmit();"
        "c.value = '1234 5678'; c.dispatchEvent(new InputEvent('input', {bubbles: true, inputType: "
        "'insertFromPaste'}));"
        "done([valid, c.value]);");
    // Seven digits fail the form's own validity check, so requestSubmit sends nothing. The pasted
    // text has nine characters, and dropping the space leaves the eight digits with none cut off.
    EXPECT_EQ(local.value, Json::array({false, "12345678"}));
    // Zero shows that the short code was not counted as an attempt. The query has no WHERE clause,
    // so a plain "0" also relies on there being one challenge.
    EXPECT_EQ(backend_->sql("SELECT wrong_codes FROM orvel_private.login_challenges"), "0");

    // The test waits for the resend button to become usable but does not click it, so the first
    // mailed code stays the one to enter.
    const auto countdown =
        settle_page(*session,
                    "document.getElementById('account-resend').textContent === 'Resend code' && "
                    "!document.getElementById('account-resend').disabled",
                    "window.resendTexts");
    // With a delay of 3 the observer keeps 3s, 2s, 1s and "Resend code", four texts, or three when
    // the first drawing already says 2s. The size check also guards the index size() - 2 used
    // below.
    ASSERT_GE(countdown.value.size(), 3u) << countdown.value.dump();
    EXPECT_EQ(countdown.value.back(), "Resend code");
    EXPECT_EQ(countdown.value[countdown.value.size() - 2], "Resend in 1s")
        << countdown.value.dump();
    EXPECT_TRUE(countdown.value[0] == "Resend in 3s" || countdown.value[0] == "Resend in 2s")
        << countdown.value.dump();

    const auto code = backend_->last_code(k_email);
    ASSERT_EQ(code.size(), 8u);
    ASSERT_TRUE(
        session
            ->run_async("const c = document.getElementById('account-code'); c.value = " +
                        Json(code).dump() +
                        "; document.getElementById('account-form').requestSubmit(); done(true);")
            .ok);
    v = view_when(*session, "v().name === 'Steve_M'");
    EXPECT_EQ(v["name"], "Steve_M") << v.dump();
    EXPECT_EQ(v["title"], "Orvel account");
    EXPECT_EQ(v["description"], "Signed in as Steve_M.");
    EXPECT_TRUE(v["signout"]);
    // A failed save would put a text here while the user is still signed in, so null is part of
    // the proof that the session was stored.
    EXPECT_EQ(v["warning"], nullptr);

    // The name can be drawn before the file is written, hence the wait.
    ASSERT_TRUE(wait_until([&] { return fs::exists(session_file()); }));
    const auto bytes = read_file(session_file());
    // JSON that opens with a brace, a quote and a lower-case letter begins with eyJ in base64url:
    // the bytes 7B 22 give e and y, and their last four bits with the letter's top two give J. A
    // token's header opens like that, so a find would mean a readable token.
    EXPECT_EQ(bytes.find("eyJ"), std::string::npos) << "a token in the clear";
    EXPECT_EQ(bytes.find("refresh_token"), std::string::npos);
    // invoke gives a pair, how the command ended and its value. The value is the session as JSON
    // text, readable through the shell although the file is not.
    const auto loaded = session->invoke("load_preview_session");
    ASSERT_EQ(loaded[0], "resolve") << loaded.dump();
    stored = loaded[1].get<std::string>();
  }

  auto session = launch();
  ASSERT_TRUE(session->ready());
  auto v = view_when(*session, "v().name === 'Steve_M'");
  ASSERT_EQ(v["name"], "Steve_M") << v.dump();
  EXPECT_EQ(v["letter"], "S");

  // Signed in, the account button opens the account settings, whose sign-out ends the session.
  ASSERT_TRUE(click_when_still(*session, "#account-trigger").ok);
  EXPECT_EQ(settle_page(*session, "document.getElementById('account-settings-dialog').open",
                        "document.getElementById('account-settings-dialog').open")
                .value,
            true);
  ASSERT_TRUE(click_when_still(*session, "#account-settings-signout").ok);
  v = view_when(*session, "v().name === 'Connect'");
  EXPECT_EQ(v["name"], "Connect");
  // An empty store is a normal answer, resolve with null, and not a rejected command. The file
  // itself must be gone too.
  EXPECT_EQ(session->invoke("load_preview_session"), Json::array({"resolve", nullptr}));
  EXPECT_FALSE(fs::exists(session_file()));

  // The server ended the session too: the last saved refresh token is refused.
  const auto refresh = Json::parse(stored)["refresh_token"].get<std::string>();
  const auto refused = session->run_async(
      "fetch('https://" + k_project_host +
      "/auth/v1/token?grant_type=refresh_token', {method: 'POST', headers:"
      " {apikey: " +
      Json(k_project_key).dump() +
      ", 'Content-Type': 'application/json'}, body: JSON.stringify({refresh_token: " +
      Json(refresh).dump() + "})}).then((r) => done(r.status), (e) => done(String(e)));");
  // A failed fetch hands back a text, so the type is checked before get<int>, which would throw on
  // it.
  EXPECT_TRUE(refused.value.is_number() && refused.value.get<int>() >= 400) << refused.value.dump();
}

// One window serves for all the cases: each stores a text, reloads the page so that the start-up
// restore runs again, and looks at the account dialog or button. The order matters, because later
// cases reuse the pair saved by the refresh case and replace a database function whose normal
// answer that case needs.
TEST_F(AccountWindow, EachKindOfStoredSessionEndsTheRestoreAsItShould) {
  auto session = launch();
  ASSERT_TRUE(session->ready());
  view_when(*session, "v().name === 'Connect'");
  const auto tokens = tokens_from_page(*session);
  ASSERT_TRUE(tokens.contains("refreshToken")) << tokens.dump();
  const auto store = [&](const std::string& text) {
    EXPECT_EQ(session->invoke("save_preview_session", {{"session", text}})[0], "resolve");
  };
  const auto stored = [&]() { return session->invoke("load_preview_session")[1]; };
  const auto pair = [](const std::string& access, const std::string& refresh) {
    return Json{{"access_token", access}, {"refresh_token", refresh}}.dump();
  };
  const std::string failed =
      "Your saved sign-in could not be restored. Retry or start a fresh sign-in.";

  // Damaged texts fail; "Sign in again" clears the store and, after a probe, shows the form.
  for (const std::string& text : {std::string("not json"), Json{{"access_token", "a"}}.dump()}) {
    // The first text is not JSON at all; the second is, but has no refresh_token. Both must end in
    // the same view.
    store(text);
    ASSERT_TRUE(session->reload());
    ASSERT_TRUE(click_when_still(*session, "#account-trigger").ok);
    auto v = view_when(*session, "v().recovery");
    EXPECT_EQ(v["description"], failed) << text;
    EXPECT_TRUE(v["recovery"]) << text;
    EXPECT_FALSE(v["form"]);
  }
  ASSERT_TRUE(click_when_still(*session, "#account-reset").ok);
  auto v = view_when(*session, "v().form");
  EXPECT_TRUE(v["form"]) << v.dump();
  EXPECT_EQ(stored(), nullptr);

  // An expired access token with a live refresh token restores the account and saves the rotation.
  const auto refresh = tokens["refreshToken"].get<std::string>();
  // The refresh token is real and the access token made by hand, so a restored name shows that the
  // refresh grant was used.
  store(pair(expired_access_token(user_), refresh));
  ASSERT_TRUE(session->reload());
  v = view_when(*session, "v().name === 'Steve_M'");
  EXPECT_EQ(v["name"], "Steve_M") << v.dump();
  // The name can appear before the new pair is saved. The type is checked first because an empty
  // store gives null, which cannot be parsed; the old token counts as not yet.
  ASSERT_TRUE(wait_until([&] {
    const auto now = stored();
    return now.is_string() && Json::parse(now.get<std::string>())["refresh_token"] != refresh;
  }));
  const auto rotated = Json::parse(stored().get<std::string>());
  EXPECT_EQ(rotated["access_token"].get<std::string>().rfind("eyJ", 0), 0u);

  // A refresh token the server no longer holds: signed out, the store cleared, no message.
  store(pair(expired_access_token(user_), "no-such-refresh-token"));
  ASSERT_TRUE(session->reload());
  ASSERT_TRUE(click_when_still(*session, "#account-trigger").ok);
  v = view_when(*session, "v().form");
  EXPECT_EQ(v["name"], "Connect") << v.dump();
  EXPECT_EQ(v["sessionError"], nullptr);
  EXPECT_TRUE(wait_until([&] { return stored() == nullptr; }));

  // The session check answering false clears the store silently; raising leaves it and fails.
  const auto good = rotated.dump();
  // CREATE OR REPLACE changes the check in the running database, so no restart is needed. The pair
  // in good came from the refresh above; the unknown token took its place in the local store only.
  ASSERT_EQ(
      backend_->sql(
          "CREATE OR REPLACE FUNCTION public.orvel_session_allowed() RETURNS boolean LANGUAGE sql"
          " AS $$ SELECT false $$"),
      "");
  store(good);
  ASSERT_TRUE(session->reload());
  ASSERT_TRUE(click_when_still(*session, "#account-trigger").ok);
  v = view_when(*session, "v().form");
  EXPECT_EQ(v["name"], "Connect") << v.dump();
  EXPECT_FALSE(v["recovery"]);
  EXPECT_TRUE(wait_until([&] { return stored() == nullptr; }));

  // RAISE needs PL/pgSQL; plain SQL functions do not have it. An error says nothing about whether
  // the session is valid, so the saved text must survive for a retry.
  ASSERT_EQ(backend_->sql("CREATE OR REPLACE FUNCTION public.orvel_session_allowed() RETURNS "
                          "boolean LANGUAGE plpgsql"
                          " AS $$ BEGIN RAISE EXCEPTION 'checker down'; END $$"),
            "");
  // A new pair is fetched because the previous one has just been refused and cleared from the
  // store.
  const auto fresh = tokens_from_page(*session);
  const auto kept = pair(fresh.value("accessToken", ""), fresh.value("refreshToken", ""));
  store(kept);
  ASSERT_TRUE(session->reload());
  ASSERT_TRUE(click_when_still(*session, "#account-trigger").ok);
  v = view_when(*session, "v().recovery");
  EXPECT_EQ(v["description"], failed) << v.dump();
  EXPECT_EQ(stored(), kept);
}

// The service status from the real procedures: maintenance set in the database holds the window
// from the next poll, survives a restart with the gateway gone, and ends on the next online answer.
TEST_F(AccountWindow, MaintenanceHoldsTheWindowAndTheBulletinsReachTheInbox) {
  // 31 bulletins, the first two updates: the running 0.1.77 drops its own, keeps 0.1.78.
  ASSERT_EQ(
      backend_->sql(
          "CREATE OR REPLACE FUNCTION public.orvel_launcher_bulletins() RETURNS jsonb LANGUAGE sql"
          " SECURITY DEFINER SET search_path = '' AS $$ SELECT "
          "'[{\"id\":\"u77\",\"kind\":\"update\","
          "\"title\":\"Update 77\",\"version\":\"0.1.77\"},{\"id\":\"u78\",\"kind\":\"update\","
          "\"title\":\"Update 78\",\"version\":\"0.1.78\"}]'::jsonb || "
          "jsonb_agg(jsonb_build_object("
          "'id', 'b' || i, 'kind', 'announcement', 'title', '<b>Bulletin</b> ' || i) ORDER BY i)"
          " FROM generate_series(1, 29) i $$"),
      "");
  auto session = launch();
  ASSERT_TRUE(session->ready());
  const auto inbox = settle_page(
      *session,
      "(localStorage.getItem('orvel.launcher.notifications.v1') || '').includes('Update 78')",
      "JSON.parse(localStorage.getItem('orvel.launcher.notifications.v1') || '[]')");
  std::vector<std::string> titles;
  // The saved inbox may be a bare array or an object that holds it under entries; both are read.
  const auto& entries =
      inbox.value.is_object() ? inbox.value.value("entries", Json::array()) : inbox.value;
  for (const auto& entry : entries) titles.push_back(entry.value("title", ""));
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Update 78"), 1) << inbox.value.dump();
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Update 77"), 0);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "<b>Bulletin</b> 28"), 1);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "<b>Bulletin</b> 29"), 0)
      << "only the first 30 count";

  // One snapshot expression shared by the checks below. The list status is read with ?. because
  // its element may not be in the page, which then gives undefined instead of an exception.
  const char* state =
      "({ maintenance: document.getElementById('launcher-maintenance-dialog').open,"
      " account: document.getElementById('account-dialog').open,"
      " message: document.getElementById('launcher-maintenance-message').textContent,"
      " hash: location.hash, list: document.getElementById('modpack-status')?.textContent })";
  // The account dialog is opened first so that maintenance can be seen to close it.
  ASSERT_TRUE(click_when_still(*session, "#account-trigger").ok);
  ASSERT_TRUE(
      settle_page(*session, "document.getElementById('account-dialog').open", "true").value ==
      true);

  ASSERT_EQ(backend_->sql("UPDATE orvel_private.service_status SET maintenance = true, message = "
                          "'Moving <i>servers</i>'"),
            "");
  // The online event brings on the next status poll at once, so the test need not wait for it.
  ASSERT_TRUE(session->run_async("window.dispatchEvent(new Event('online')); done(true);").ok);
  auto v =
      settle_page(*session, "document.getElementById('launcher-maintenance-dialog').open", state)
          .value;
  EXPECT_TRUE(v["maintenance"]) << v.dump();
  EXPECT_FALSE(v["account"]);
  // textContent leaves out tags that were parsed as markup, so finding <i> in it shows that the
  // message was set as plain text.
  EXPECT_EQ(v["message"], "Moving <i>servers</i>");

  // Esc does nothing, and the command bridge refuses the screens' commands: the modpacks list
  // cannot load.
  const std::string escape = "\xEE\x80\x8C";
  // The key goes through WebDriver as real input, because a scripted key event would not set off a
  // dialog's built-in closing. WebDriver names Escape by the code point U+E00C, which is EE 80 8C
  // in UTF-8.
  session->command(
      "POST", "/session/" + session->session_id() + "/actions",
      {{"actions",
        Json::array({{{"type", "key"},
                      {"id", "keys"},
                      {"actions", Json::array({{{"type", "keyDown"}, {"value", escape}},
                                               {{"type", "keyUp"}, {"value", escape}}})}}})}});
  ASSERT_TRUE(session->run_async("location.hash = '#modpacks'; done(true);").ok);
  v = settle_page(*session,
                  "document.getElementById('modpack-status')?.textContent === 'Launcher "
                  "maintenance is active.'",
                  state)
          .value;
  EXPECT_TRUE(v["maintenance"]) << v.dump();
  EXPECT_EQ(v["list"], "Could not load your modpacks. Reopen this page to retry.");

  ASSERT_EQ(backend_->sql("UPDATE orvel_private.service_status SET maintenance = false"), "");
  ASSERT_TRUE(session->run_async("window.dispatchEvent(new Event('online')); done(true);").ok);
  // The test left the route at #modpacks, so #game shows that the page moved by itself when
  // maintenance ended.
  v = settle_page(*session,
                  "!document.getElementById('launcher-maintenance-dialog').open && location.hash "
                  "=== '#game'",
                  state)
          .value;
  EXPECT_FALSE(v["maintenance"]) << v.dump();
  EXPECT_EQ(v["hash"], "#game");

  // Maintenance again, then the page started anew with the gateway gone: the cache shows it first.
  ASSERT_EQ(
      backend_->sql(
          "UPDATE orvel_private.service_status SET maintenance = true, message = 'Still moving'"),
      "");
  ASSERT_TRUE(session->run_async("window.dispatchEvent(new Event('online')); done(true);").ok);
  // The dialog must be open before the gateway stops; otherwise the page may not have received the
  // new state and would have nothing to show after the reload.
  ASSERT_TRUE(
      settle_page(*session, "document.getElementById('launcher-maintenance-dialog').open", "true")
          .value == true);
  backend_->stop();
  ASSERT_TRUE(session->reload());
  v = settle_page(*session, "document.getElementById('launcher-maintenance-dialog').open", state)
          .value;
  EXPECT_TRUE(v["maintenance"]) << v.dump();
  EXPECT_EQ(v["message"], "Still moving");
}

// A store that cannot be written leaves the user signed in, with the warning.
TEST_F(AccountWindow, AFailedSaveKeepsTheUserSignedInAndWarns) {
  auto session = launch();
  ASSERT_TRUE(session->ready());
  view_when(*session, "v().name === 'Connect'");
  // After the start-up's restore, which a folder in the file's place would fail.
  const auto blocked = session_file();
  // A folder at the file's path cannot be opened for writing as a file, and because it is not
  // empty a rename or a plain remove cannot put a file in its place either.
  fs::create_directories(blocked / "inside");
  std::ofstream(blocked / "inside" / "file") << "x";
  ASSERT_TRUE(click_when_still(*session, "#account-trigger").ok);
  ASSERT_TRUE(view_when(*session, "v().form")["form"]);
  ASSERT_TRUE(
      session
          ->run_async(
              "document.getElementById('account-email').value = " + Json(k_email).dump() +
              "; document.getElementById('account-password').value = " + Json(k_password).dump() +
              "; document.getElementById('account-form').requestSubmit(); done(true);")
          .ok);
  ASSERT_TRUE(view_when(*session, "v().code")["code"]);
  const auto code = backend_->last_code(k_email);
  ASSERT_TRUE(
      session
          ->run_async("document.getElementById('account-code').value = " + Json(code).dump() +
                      "; document.getElementById('account-form').requestSubmit(); done(true);")
          .ok);
  const auto v = view_when(*session, "v().warning !== null");
  EXPECT_EQ(v["name"], "Steve_M") << v.dump();
  EXPECT_EQ(
      v["warning"],
      "Windows could not save your sign-in. You may need to sign in again after closing Orvel.");
  EXPECT_TRUE(fs::is_directory(blocked));
}

// The code verifies, but the user behind it has another address by then: the page signs the new
// session out locally and keeps the challenge, saving nothing.
TEST_F(AccountWindow, AVerifiedUserWithAnotherAddressIsSignedOutAndKeepsTheChallenge) {
  auto session = launch();
  ASSERT_TRUE(session->ready());
  view_when(*session, "v().name === 'Connect'");
  ASSERT_TRUE(click_when_still(*session, "#account-trigger").ok);
  ASSERT_TRUE(view_when(*session, "v().form")["form"]);
  ASSERT_TRUE(
      session
          ->run_async(
              "document.getElementById('account-email').value = " + Json(k_email).dump() +
              "; document.getElementById('account-password').value = " + Json(k_password).dump() +
              "; document.getElementById('account-form').requestSubmit(); done(true);")
          .ok);
  ASSERT_TRUE(view_when(*session, "v().code")["code"]);
  const auto code = backend_->last_code(k_email);
  ASSERT_EQ(code.size(), 8u);
  // The address changes between mailing and verifying, so the code is still right while the
  // verified user no longer matches the address typed. The code is read before this, since codes
  // are looked up by address.
  ASSERT_EQ(backend_->sql("UPDATE auth.users SET email = 'other.m@example.test' WHERE id = '" +
                          user_ + "'"),
            "");
  ASSERT_TRUE(
      session
          ->run_async("document.getElementById('account-code').value = " + Json(code).dump() +
                      "; document.getElementById('account-form').requestSubmit(); done(true);")
          .ok);
  const auto v = view_when(*session, "v().error !== null");
  EXPECT_EQ(v["error"], "The verified account did not match this sign-in.") << v.dump();
  EXPECT_EQ(v["name"], "Connect");
  // The code row and the title together tell a kept challenge from a return to the first form.
  EXPECT_TRUE(v["code"]) << "the challenge was dropped";
  EXPECT_EQ(v["title"], "Check your email");
  EXPECT_FALSE(v["signout"]);
  EXPECT_EQ(session->run_async("done(document.getElementById('account-code').value)").value, code);
  EXPECT_EQ(session->invoke("load_preview_session"), Json::array({"resolve", nullptr}));
  EXPECT_FALSE(fs::exists(session_file()));
}

// Pictures for a person to look at (scripts/screenshots.sh): the account dialog's form, code step,
// restoring and failed views, and the maintenance dialog.
TEST_F(AccountWindow, Screenshots) {
  const char* dir = std::getenv("ORVEL_SCREENSHOT_DIR");
  if (!dir || !*dir) {
    GTEST_SKIP() << "ORVEL_SCREENSHOT_DIR is not set";
  }
  fs::create_directories(dir);
  auto session = launch();
  ASSERT_TRUE(session->ready());
  // ASSERT inside a lambda returns from the lambda alone, so an empty picture fails the test but
  // the later pictures are still taken.
  const auto shot = [&](const std::string& name) {
    // The dialog's opening motion has ended before the picture.
    settle_page(*session, "document.getAnimations().every((a) => a.playState !== 'running')",
                "true");
    const auto png = session->screenshot();
    ASSERT_FALSE(png.empty()) << name;
    std::ofstream(fs::path(dir) / (name + ".png"), std::ios::binary) << png;
  };
  view_when(*session, "v().name === 'Connect'");
  ASSERT_TRUE(click_when_still(*session, "#account-trigger").ok);
  view_when(*session, "v().form");
  shot("account-form");
  ASSERT_TRUE(
      session
          ->run_async(
              "document.getElementById('account-email').value = " + Json(k_email).dump() +
              "; document.getElementById('account-password').value = " + Json(k_password).dump() +
              "; document.getElementById('account-form').requestSubmit(); done(true);")
          .ok);
  view_when(*session, "v().code");
  shot("account-code");

  const auto tokens = tokens_from_page(*session);
  const auto text = Json{{"access_token", tokens.value("accessToken", "")},
                         {"refresh_token", tokens.value("refreshToken", "")}}
                        .dump();
  ASSERT_EQ(session->invoke("save_preview_session", {{"session", text}})[0], "resolve");
  // The check sleeps for 30 seconds, which holds the restoring view long enough for its picture.
  // pg_sleep returns void, so IS NOT NULL supplies the boolean that the function must return.
  ASSERT_EQ(
      backend_->sql("CREATE OR REPLACE FUNCTION public.orvel_session_allowed() RETURNS boolean"
                    " LANGUAGE sql AS $$ SELECT pg_sleep(30) IS NOT NULL $$"),
      "");
  ASSERT_TRUE(session->reload());
  ASSERT_TRUE(click_when_still(*session, "#account-trigger").ok);
  view_when(*session, "v().open && v().description.startsWith('Restoring')");
  shot("account-restoring");

  // This text cannot be parsed, so the restore fails without waiting for the slow check, which is
  // still in place.
  ASSERT_EQ(session->invoke("save_preview_session", {{"session", "not json"}})[0], "resolve");
  ASSERT_TRUE(session->reload());
  ASSERT_TRUE(click_when_still(*session, "#account-trigger").ok);
  view_when(*session, "v().recovery");
  shot("account-failed");

  ASSERT_EQ(backend_->sql(
                "UPDATE orvel_private.service_status SET maintenance = true, message ="
                " 'Orvel is moving to new servers.', planned_online_at = '2027-01-05T12:00:00Z'"),
            "");
  ASSERT_TRUE(session->run_async("window.dispatchEvent(new Event('online')); done(true);").ok);
  settle_page(*session, "document.getElementById('launcher-maintenance-dialog').open", "true");
  shot("maintenance");
}

}  // namespace
}  // namespace orvel::e2e
