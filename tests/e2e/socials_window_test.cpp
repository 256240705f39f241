// The Socials in the real window against the real gateway and a throw-away database: the badge,
// friends and requests with their actions, the player search and its table fallback, the direct
// chat with another person writing through the gateway, the profile view, the cooldown text and
// signing out with the dialog open. Rows are seeded with times relative to now; the other people
// act with sessions of their own from the mailed codes.
#include <gtest/gtest.h>

#include <map>
#include <memory>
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

// Each test seeds a fresh database through SQL, opens the launcher with a stored session and then
// reads the page with small scripts until it shows the expected state. The fixture owns the
// backend and the temporary folders, while a test holds its window in a local variable, so the
// window closes before the backend goes away. Rows must be seeded before signed_in() if the first
// snapshot is to contain them; later changes need a refresh, a poll or a reopened view to appear.
// The waits return what the page held even when their time ran out, so the assertion after a wait
// decides the result and prints that state.
const std::string k_password = "correct horse 1";

// What the Socials show, read in one go.
const char* k_view = R"js(performance.setResourceTimingBufferSize(100000);
const v = () => {
  const q = (s) => document.querySelector(s);
  const all = (s) => [...document.querySelectorAll(s)];
  const text = (e) => (e ? e.textContent : null);
  const count = q('#socials-count');
  return {
    open: q('#socials-dialog').open,
    badge: count.hidden ? null : count.textContent,
    label: q('#socials-trigger').getAttribute('aria-label'),
    guest: !q('#socials-guest').hidden,
    workspace: Boolean(q('.socials-workspace')),
    tabs: all('.social-tabs button').map((b) => b.textContent),
    friendsHead: text(q('.social-list-head')),
    friends: all('.social-friend').map((b) => [text(b.querySelector('strong')), text(b.querySelector('small'))]),
    rows: all('.social-page .social-row').map((r) => [text(r.querySelector('strong')), text(r.querySelector('.social-tag')),
      all('.social-row-actions button').filter((b) => r.contains(b)).map((b) => b.textContent)]),
    error: text(q('.socials-workspace > .social-error span')),
    empty: text(q('.social-empty strong')),
    busy: Boolean(q('.social-icon')?.disabled),
  };
};
const calls = (name) => performance.getEntriesByType('resource').filter((e) => e.name.includes(name)).length;
)js";

// googletest builds a new fixture for every test, so each one starts with its own database,
// launcher home and signed-in person. The helpers that return a value use EXPECT instead of
// ASSERT, because ASSERT needs a function returning void; callers therefore check the result
// themselves, for example with ready().
class SocialsWindow : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT in here keeps the test body from running, so the bodies can rely on
  // a ready backend and a valid me_.
  void SetUp() override {
    if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
      GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
    // The path names version 15 itself, so another installed PostgreSQL version does not satisfy
    // this check.
    if (!on_path("psql") || !fs::exists("/usr/lib/postgresql/15/bin/initdb"))
      GTEST_SKIP() << "needs PostgreSQL 15";
    backend_ = std::make_unique<HostedBackend>(work_.path() / "backend");
    ASSERT_TRUE(backend_->ready()) << backend_->failure();
    me_ = user("steve.m@example.test", "Steve_M");
    // A UUID in text form has 36 characters. Any other length means the user was not created, and
    // the returned text is printed as the reason.
    ASSERT_EQ(me_.size(), 36u) << me_;
  }

  std::string sql(const std::string& text) const { return backend_->sql(text); }

  std::string user(const std::string& email, const std::string& name) const {
    return backend_->create_user(email, k_password, name);
  }
  // A user with a profile row; `seen` is an SQL interval ago, or empty for never.
  std::string player(const std::string& email, const std::string& name,
                     const std::string& seen = "") const {
    // The new user's id serves both as the key of the profile row and, behind "orvel:", as its
    // minecraft_id, so two players with the same name still get different ids.
    const auto id = user(email, name);
    sql("INSERT INTO public.social_profiles (user_id, minecraft_id, minecraft_name, last_seen) "
        "VALUES ('" +
        id + "', 'orvel:" + id + "', '" + name + "', " +
        (seen.empty() ? "NULL" : "now() - interval '" + seen + "'") + ")");
    return id;
  }
  // Stores the pair with the smaller UUID first, whichever way round the arguments come:
  // befriend(a, b) and befriend(b, a) write the same members. Returns the new friendship's id,
  // which messages need as their friendship_id.
  std::string befriend(const std::string& a, const std::string& b) const {
    return sql("INSERT INTO public.friendships (member_a, member_b) VALUES (least('" + a +
               "'::uuid, '" + b + "'::uuid), greatest('" + a + "'::uuid, '" + b +
               "'::uuid)) RETURNING id");
  }
  // The age sets created_at, and the tests depend on it for the order of the rows in the Requests
  // tab.
  void request(const std::string& from, const std::string& to, const std::string& ago) const {
    sql("INSERT INTO public.friend_requests (sender_id, receiver_id, created_at) VALUES ('" + from +
        "', '" + to + "', now() - interval '" + ago + "')");
  }

  // Starts the launcher with home_ as its home and the backend's network file in its environment.
  // A window that did not start is still returned, with the failure recorded, so callers must test
  // ready() before using it.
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

  // A verified session of `email` from the login function, as the page's own requests get it.
  Json tokens(LauncherSession& session, const std::string& email) {
    // The body is dumped twice: body.dump() makes the JSON text, and wrapping that text in Json
    // and dumping it again turns it into a quoted script string with its inner quotes escaped.
    const auto call = [&](const Json& body) {
      return session
          .run_async("fetch('https://" + k_project_host +
                     "/functions/v1/orvel-login', {method: 'POST', headers: {apikey: " +
                     Json(k_project_key).dump() +
                     ", 'Content-Type': 'application/json'}, body: " + Json(body.dump()).dump() +
                     "}).then((r) => r.json()).then(done, (e) => done(String(e)));")
          .value;
    };
    const auto challenge = call(
        {{"action", "request"}, {"mode", "signin"}, {"email", email}, {"password", k_password}});
    EXPECT_TRUE(challenge.contains("challengeId")) << challenge.dump();
    // The mailed code is read only after the first call has returned, since that call is what
    // makes the backend send it.
    return call({{"action", "verify"},
                 {"challengeId", challenge.value("challengeId", "")},
                 {"challengeSecret", challenge.value("challengeSecret", "")},
                 {"code", backend_->last_code(email)}});
  }

  // The window signed in as Steve_M through a stored session, as after a restart.
  std::unique_ptr<LauncherSession> signed_in() {
    auto session = launch();
    if (!session->ready()) return session;
    const auto t = tokens(*session, "steve.m@example.test");
    EXPECT_TRUE(t.contains("refreshToken")) << t.dump();
    // The login function answers in camel case, while the stored session uses access_token and
    // refresh_token, so the pair is rebuilt under the other names.
    const auto pair = Json{{"access_token", t.value("accessToken", "")},
                           {"refresh_token", t.value("refreshToken", "")}};
    EXPECT_EQ(session->invoke("save_preview_session", {{"session", pair.dump()}})[0], "resolve");
    EXPECT_TRUE(session->reload());
    const auto name =
        settle_page(*session, "document.getElementById('account-name').textContent === 'Steve_M'",
                    "document.getElementById('account-name').textContent");
    EXPECT_EQ(name.value, "Steve_M");
    return session;
  }

  // Waits for `condition`, a script expression that may use v() and calls(), and returns a
  // complete view. If the wait runs out, the view is still returned and shows what was there
  // instead.
  Json view_when(LauncherSession& session, const std::string& condition) {
    return settle_page(session, condition, "v()", k_view).value;
  }
  // Runs `script` (with v() and calls() at hand) and ends with its value.
  Json run(LauncherSession& session, const std::string& script) {
    return session.run_async(std::string(k_view) + script).value;
  }

  // Types `text` into the element as key presses of the driver.
  bool type_into(LauncherSession& session, const std::string& selector, const std::string& text) {
    const auto found = session.command("POST", "/session/" + session.session_id() + "/element",
                                       {{"using", "css selector"}, {"value", selector}});
    if (!found.ok || !found.value.is_object() || found.value.empty()) {
      ADD_FAILURE() << selector << " not found: " << found.value.dump();
      return false;
    }
    // The driver answers with an object whose single key is a fixed identifier from the WebDriver
    // standard and whose value is the element id. Taking the first value avoids spelling out that
    // key.
    const auto id = found.value.begin().value().get<std::string>();
    const auto typed = session.command(
        "POST", "/session/" + session.session_id() + "/element/" + id + "/value", {{"text", text}});
    if (!typed.ok) ADD_FAILURE() << "typing into " << selector << ": " << typed.value.dump();
    return typed.ok;
  }
  // Empties a text field the way a person does: select all, delete.
  bool clear_field(LauncherSession& session, const std::string& selector) {
    // These are WebDriver key codes in UTF-8: Control down, "a", the null key that releases
    // Control, then Backspace. The literal is split before "a" because "a" is a hex digit and
    // would otherwise be read as part of the escape \x89.
    return type_into(session, selector,
                     "\xEE\x80\x89"
                     "a\xEE\x80\x80\xEE\x80\x83");
  }

  orvel::testing::TempDir home_;
  orvel::testing::TempDir work_;
  // Declared after work_, so it is destroyed first and its folder inside work_ still exists while
  // the backend shuts down.
  std::unique_ptr<HostedBackend> backend_;
  std::string me_;
};

TEST_F(SocialsWindow, FriendsRequestsAndThePlayerSearch) {
  // Ten incoming requests are one more than the badge can show as a plain digit. Req_0 is the
  // newest and Req_9 nine minutes old, which puts Req_0 at the top of the list.
  for (int i = 0; i < 10; ++i) {
    const auto id =
        player("req" + std::to_string(i) + "@example.test", "Req_" + std::to_string(i), "1 hour");
    request(id, me_, std::to_string(i) + " minutes");
  }
  const auto sent = player("out@example.test", "Out_Sent", "1 hour");
  request(me_, sent, "2 hours");
  // "_" stands for any one character in an SQL LIKE pattern, so an unescaped search for "a_b"
  // would also find "axb". The two names exist to tell these cases apart.
  request(me_, player("ab@example.test", "a_b", "1 hour"), "3 hours");
  request(me_, player("axb@example.test", "axb", "1 hour"), "4 hours");
  player("abby@example.test", "Abby_Q", "1 hour");
  const auto near = player("near@example.test", "Near_Now", "1 hour");
  const auto far = player("far@example.test", "Far_Away", "1 hour");
  befriend(me_, near);
  // With the next friendship the database holds three, of which two can be shown; the counts
  // further down build on this.
  befriend(me_, far);
  // A friend whose profile row is missing is not shown.
  befriend(me_, user("ghost@example.test", "No_Profile"));

  auto session = signed_in();
  ASSERT_TRUE(session->ready());
  // The badge from the background snapshot, while the dialog is closed.
  auto v = view_when(*session, "v().badge === '9+'");
  EXPECT_EQ(v["badge"], "9+") << v.dump();
  // The badge is shortened to "9+", but the spoken label keeps the exact number.
  EXPECT_EQ(v["label"], "Open Socials, 10 incoming requests");

  ASSERT_TRUE(click_when_still(*session, "#socials-trigger").ok);
  v = view_when(*session, "v().friends.length === 2");
  EXPECT_EQ(v["guest"], false);
  EXPECT_EQ(v["friendsHead"], "FRIENDS 2") << v.dump();
  // The count is an element inside the button, and textContent joins it to the label without a
  // space, hence "Requests10".
  EXPECT_EQ(v["tabs"], Json({"Friends", "Requests10", "Add player", "Groups"}));

  // Presence from last_seen written just before a refresh: under 90 s is online.
  sql("UPDATE public.social_profiles SET last_seen = now() - interval '89 seconds' WHERE user_id = "
      "'" +
      near + "'");
  sql("UPDATE public.social_profiles SET last_seen = now() - interval '91 seconds' WHERE user_id = "
      "'" +
      far + "'");
  // The number of profile reads so far is the baseline. If it is 2, the wait below needs a third
  // read and an enabled refresh button, so it cannot end on the list from before the click.
  const auto before = run(*session, "done(calls('/rest/v1/social_profiles?select=user_id'));");
  run(*session, "document.querySelector('.social-icon').click(); done(true);");
  v = view_when(*session, "calls('/rest/v1/social_profiles?select=user_id') > " + before.dump() +
                              " && !v().busy");
  // Json::array is spelled out because a plain list of pairs that each begin with a string would
  // become a JSON object instead of an array of arrays.
  EXPECT_EQ(v["friends"], Json::array({Json::array({"Near_Now", "Online recently"}),
                                       Json::array({"Far_Away", "Offline"})}))
      << v.dump();

  // Requests: accept one, decline one, cancel a sent one; the lists and the badge follow.
  ASSERT_TRUE(click_when_still(*session, ".social-tabs button:nth-child(2)").ok);
  v = view_when(*session, "v().rows.length === 13");
  // Ten incoming and three sent requests make 13 rows. This is an ASSERT because the next lines
  // index into the list.
  ASSERT_EQ(v["rows"].size(), 13u) << v.dump();
  EXPECT_EQ(v["rows"][0], Json({"Req_0", "Incoming", {"Accept", "Decline"}}));
  EXPECT_EQ(v["rows"][10], Json({"Out_Sent", "Sent", {"Cancel request"}}));
  // Finds the row by its player name, not its position, since each action removes a row and moves
  // the others. The button is then matched by its text within that row.
  const auto press = [&](const std::string& name, const std::string& button) {
    return run(*session,
               "const row = [...document.querySelectorAll('.social-page .social-row')]"
               ".find((r) => r.querySelector('strong').textContent === " +
                   Json(name).dump() +
                   ");"
                   "const b = [...row.querySelectorAll('button')].find((x) => x.textContent === " +
                   Json(button).dump() + "); b.click(); done(true);");
  };
  press("Req_0", "Accept");
  // Accepting takes one row and one incoming request away: 13 rows become 12, and the count falls
  // from 10 to 9, which the badge shows without the plus.
  v = view_when(*session, "v().rows.length === 12 && v().badge === '9'");
  EXPECT_EQ(v["badge"], "9") << v.dump();
  EXPECT_EQ(v["label"], "Open Socials, 9 incoming requests");
  // Three seeded friendships, including the one without a profile, plus the accepted one.
  EXPECT_EQ(sql("SELECT count(*) FROM public.friendships"), "4");
  press("Req_1", "Decline");
  v = view_when(*session, "v().rows.length === 11 && v().badge === '8'");
  EXPECT_EQ(v["badge"], "8") << v.dump();
  // Declining removes the request without creating a friendship, so the count stays at 4.
  EXPECT_EQ(sql("SELECT count(*) FROM public.friendships"), "4");
  press("Out_Sent", "Cancel request");
  // Eight incoming and two sent requests remain. The badge is not part of this wait, as cancelling
  // a sent request leaves the incoming count unchanged.
  v = view_when(*session, "v().rows.length === 10");
  EXPECT_EQ(v["rows"].size(), 10u) << v.dump();
  EXPECT_EQ(sql("SELECT count(*) FROM public.friend_requests WHERE receiver_id = '" + sent + "'"),
            "0");
  ASSERT_TRUE(click_when_still(*session, ".social-tabs button:nth-child(1)").ok);
  // Near_Now, Far_Away and the newly accepted Req_0; the friendship without a profile is still
  // left out.
  v = view_when(*session, "v().friends.length === 3");
  EXPECT_EQ(v["friendsHead"], "FRIENDS 3") << v.dump();

  // The search: " a " cannot be sent; "ab!" searches "ab".
  ASSERT_TRUE(click_when_still(*session, ".social-tabs button:nth-child(3)").ok);
  ASSERT_TRUE(type_into(*session, ".social-search input", " a "));
  ASSERT_TRUE(type_into(*session, ".social-search input", "\xEE\x80\x87"));  // Enter
  // Checks three things at once: the button is disabled, Enter has not called the search
  // procedure, and no result rows have appeared.
  const auto refused = run(*session,
                           "done([document.querySelector('.social-search button').disabled,"
                           " calls('/rpc/social_search_players'), "
                           "document.querySelectorAll('.social-page .social-row').length]);");
  EXPECT_EQ(refused, Json({true, 0, 0}));
  ASSERT_TRUE(clear_field(*session, ".social-search input"));
  ASSERT_TRUE(type_into(*session, ".social-search input", "ab!\xEE\x80\x87"));
  // A result, an empty answer or an error each ends the wait, so a wrong outcome shows up in the
  // view without waiting out the full time.
  v = view_when(*session, "v().rows.length > 0 || v().empty !== null || v().error !== null");
  EXPECT_EQ(v["rows"], Json({{"Abby_Q", nullptr, {"Send request"}}})) << v.dump();

  // Without the search procedure the table answers: at most 8 rows, and "_" matches only itself.
  ASSERT_EQ(sql("DROP FUNCTION public.social_search_players(text); SELECT "
                "orvel_private.reload_schema_cache()"),
            "");
  ASSERT_TRUE(clear_field(*session, ".social-search input"));
  ASSERT_TRUE(type_into(*session, ".social-search input", "Req\xEE\x80\x87"));
  v = view_when(*session, "v().rows.length > 0 || v().error !== null");
  // Ten seeded names contain "Req", so eight rows show that the limit is applied.
  EXPECT_EQ(v["rows"].size(), 8u) << v.dump();
  EXPECT_EQ(v["error"], nullptr);
  ASSERT_TRUE(clear_field(*session, ".social-search input"));
  ASSERT_TRUE(type_into(*session, ".social-search input", "a_b\xEE\x80\x87"));
  // Rows of the previous search may still be on the page, so the wait also asks for a first row
  // other than Req_0. An error ends it as well.
  v = view_when(*session,
                "v().rows.length > 0 && v().rows[0][0] !== 'Req_0' || v().error !== null");
  // "axb" is missing, so the underscore was taken literally. The request sent to a_b at the start
  // makes the row "Pending" and leaves it without buttons.
  EXPECT_EQ(v["rows"], Json({{"a_b", "Pending", Json::array()}})) << v.dump();
}

TEST_F(SocialsWindow, ChatProfileCooldownAndSigningOut) {
  const auto grace = player("grace@example.test", "Grace_H", "10 minutes");
  sql("UPDATE public.social_profiles SET avatar_url = "
      "'https://elsewhere.example.test/storage/v1/object/public/"
      "profile-images/" +
      grace + "/avatar.png' WHERE user_id = '" + grace + "'");
  // The bio holds markup that would create an image element if it were parsed. The pronouns hold a
  // line break: the doubled backslash reaches SQL as \n, which the E'' string turns into a
  // newline.
  sql("INSERT INTO public.social_profile_details (user_id, bio, pronouns) VALUES ('" + grace +
      "', '<img src=x onerror=alert(1)>', E'she\\nher')");
  const auto friendship = befriend(me_, grace);
  ASSERT_EQ(friendship.size(), 36u) << friendship;
  // Adds a message from Grace. `columns` and `values` extend the two lists of the INSERT, so each
  // must begin with a comma and they must match in number and order.
  const auto message = [&](const std::string& columns, const std::string& values,
                           const std::string& ago) {
    sql("INSERT INTO public.social_messages (friendship_id, sender_id, created_at" + columns +
        ") VALUES ('" + friendship + "', '" + grace + "', now() - interval '" + ago + "'" + values +
        ")");
  };
  message(", body", ", 'first words'", "5 minutes");
  // This modpack message is expected to stay out of the chat although it has a body: three
  // messages are seeded and two bubbles are awaited below. The file message after it has no body
  // and does appear.
  message(
      ", body, attachment_kind, attachment_path, attachment_name, attachment_mime, attachment_size",
      ", 'stale pack', 'modpack', 'u/old/pack.zip', 'pack.zip', 'application/zip', 10",
      "4 minutes");
  message(
      ", body, attachment_kind, attachment_path, attachment_name, attachment_mime, attachment_size",
      ", NULL, 'file', 'u/chat-v2/notes.txt', 'notes.txt', 'text/plain', 12", "3 minutes");

  auto session = signed_in();
  ASSERT_TRUE(session->ready());
  ASSERT_TRUE(click_when_still(*session, "#socials-trigger").ok);
  view_when(*session, "v().friends.length === 1");
  ASSERT_TRUE(click_when_still(*session, ".social-friend").ok);
  // Gives one string per bubble, with its paragraphs joined by "|". innerText keeps the line
  // breaks as they are displayed, which is why the attachment text below contains one.
  const char* bubbles =
      "[...document.querySelectorAll('.social-bubble')].map((b) => "
      "[...b.querySelectorAll('p')].map((p) => p.innerText).join('|'))";
  auto chat =
      settle_page(*session, "document.querySelectorAll('.social-bubble').length === 2", bubbles)
          .value;
  EXPECT_EQ(chat, Json({"first words", "Attachment: notes.txt\nOpen it in the main launcher."}))
      << chat.dump();

  // An unchanged poll changes no node of the list; two more polls make sure one has landed. The
  // page's scroll treatment marks the list as it scrolls, which is no change of the list's own.
  run(*session,
      "window.changes = []; new MutationObserver((m) => { window.changes.push(...m"
      ".filter((r) => !(r.attributeName ?? '').startsWith('data-orvel-scroll')).map((r) =>"
      " `${r.type} ${r.target.nodeName}.${r.target.className} ${r.attributeName ?? ''}`)); })"
      ".observe(document.querySelector('.social-messages'), {subtree: true, childList: true,"
      " characterData: true, attributes: true}); window.polls = "
      "calls('/rest/v1/social_messages?select'); done(true);");
  const auto unchanged =
      settle_page(*session, "calls('/rest/v1/social_messages?select') >= window.polls + 2",
                  "[calls('/rest/v1/social_messages?select') - window.polls, window.changes]",
                  k_view)
          .value;
  // Without this check an empty list of changes would also pass when no poll had happened at all.
  EXPECT_GE(unchanged[0].get<int>(), 2) << unchanged.dump();
  EXPECT_EQ(unchanged[1], Json::array()) << unchanged.dump();

  // 500 characters are sent; a 501st cannot be typed. The first 498 go in as one input event
  // (501 single key presses outlast the driver's answer on a busy machine), the rest as keys.
  run(*session,
      "const input = document.querySelector('.social-composer input');"
      " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, "
      "'x'.repeat(498));"
      " input.dispatchEvent(new Event('input', {bubbles: true})); done(true);");
  // 498 characters and three more would make 501; the field stops at 500, so the last key press
  // has no effect.
  ASSERT_TRUE(type_into(*session, ".social-composer input", "xxx"));
  EXPECT_EQ(run(*session, "done(document.querySelector('.social-composer input').value.length);"),
            500);
  ASSERT_TRUE(click_when_still(*session, ".social-send").ok);
  // Waiting for the emptied field as well as the own bubble means the message has been taken over
  // from the composer. The two earlier bubbles and this one make three.
  chat = settle_page(*session,
                     "document.querySelectorAll('.social-bubble.mine').length === 1 && "
                     "document.querySelector('.social-composer input').value === ''",
                     bubbles)
             .value;
  EXPECT_EQ(chat.size(), 3u) << chat.dump();
  EXPECT_EQ(sql("SELECT length(body) FROM public.social_messages WHERE sender_id = '" + me_ + "'"),
            "500");

  // Grace writes through the gateway with her own session; it shows at the next poll.
  const auto theirs = tokens(*session, "grace@example.test");
  ASSERT_TRUE(theirs.contains("accessToken")) << theirs.dump();
  // The request carries the project key together with Grace's own access token, and sender_id
  // names her as well. Status 201 says that the row was created.
  const auto posted = run(
      *session,
      "fetch('https://" + k_project_host +
          "/rest/v1/social_messages', {method: 'POST', headers: {apikey: " +
          Json(k_project_key).dump() + ", Authorization: 'Bearer ' + " +
          Json(theirs["accessToken"]).dump() +
          ", 'Content-Type': 'application/json', Prefer: 'return=minimal'}, body: "
          "JSON.stringify({friendship_id: " +
          Json(friendship).dump() + ", sender_id: " + Json(grace).dump() +
          ", body: 'hello from Grace'})}).then((r) => done(r.status), (e) => done(String(e)));");
  EXPECT_EQ(posted, 201);
  chat = settle_page(*session, "document.querySelectorAll('.social-bubble').length === 4", bubbles)
             .value;
  ASSERT_EQ(chat.size(), 4u) << chat.dump();
  EXPECT_EQ(chat[3], "hello from Grace");

  // The profile: markup in the bio is text, pronouns on one line, no picture from another host.
  ASSERT_TRUE(click_when_still(*session, ".social-profile-link").ok);
  // Returns four parts: the texts of the terms and their values in page order, the number of
  // images or of elements other than dt and dd, the number of avatar images, and the requests made
  // to the other host. Bio markup that was parsed would raise the second number above 0.
  const auto info = settle_page(*session, "document.querySelector('.social-profile-info')",
                                "[[...document.querySelectorAll('.social-profile-info dt, "
                                ".social-profile-info dd')].map((e) => e.textContent),"
                                " document.querySelectorAll('.social-profile img, "
                                ".social-profile-info *:not(dt):not(dd)').length,"
                                " document.querySelectorAll('.social-avatar img').length,"
                                " performance.getEntriesByType('resource').filter((e) => "
                                "e.name.includes('elsewhere')).length]")
                        .value;
  ASSERT_TRUE(info.is_array()) << info.dump();
  EXPECT_EQ(info[0][0], "Pronouns");
  // The stored line break between the two words has become a space.
  EXPECT_EQ(info[0][1], "she her");
  EXPECT_EQ(info[0][2], "Bio");
  EXPECT_EQ(info[0][3], "<img src=x onerror=alert(1)>");
  EXPECT_EQ(info[0][4], "Member since") << info.dump();
  EXPECT_EQ(info[1], 0);
  EXPECT_EQ(info[2], 0);
  EXPECT_EQ(info[3], 0);

  // A server without the details table still shows the profile; without the mutual-friends
  // procedure that tab says what the server lacks.
  ASSERT_EQ(sql("DROP TABLE public.social_profile_details; DROP FUNCTION "
                "public.social_mutual_friends(uuid);"
                " SELECT orvel_private.reload_schema_cache()"),
            "");
  // Going back and opening the profile again makes the view load anew, now against the reduced
  // database.
  ASSERT_TRUE(click_when_still(*session, ".social-back").ok);
  ASSERT_TRUE(click_when_still(*session, ".social-profile-link").ok);
  // Either the profile or an error ends the wait, and the texts of both are collected, so a
  // failure shows which of the two appeared.
  const auto bare =
      settle_page(*session,
                  "document.querySelector('.social-profile-info, .social-profile .social-error')",
                  "[...document.querySelectorAll('.social-profile-info dt, .social-profile-info "
                  "dd, .social-profile .social-error')]"
                  ".map((e) => e.textContent)")
          .value;
  ASSERT_GE(bare.size(), 3u) << bare.dump();
  // With the details gone the pronouns entry is left out altogether, while the bio keeps its place
  // with a substitute text.
  EXPECT_EQ(bare[0], "Bio") << bare.dump();
  EXPECT_EQ(bare[1], "No bio yet.");
  EXPECT_EQ(bare[2], "Member since");
  ASSERT_TRUE(click_when_still(*session, ".social-profile-tabs button:nth-child(2)").ok);
  const auto mutual =
      settle_page(*session, "document.querySelector('.social-profile .social-error')",
                  "document.querySelector('.social-profile .social-error')?.textContent ?? "
                  "document.getElementById('socials-dialog').innerText")
          .value;
  // The page text when the wait ran out tells what the dialog held instead.
  EXPECT_EQ(mutual, "Mutual friends need the Social profiles server update.");

  // A procedure that answers 429: the cooldown text.
  ASSERT_EQ(sql("CREATE OR REPLACE FUNCTION public.social_search_players(p_query text) RETURNS "
                "SETOF jsonb"
                " LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION USING ERRCODE = 'PT429', MESSAGE = "
                "'slow down';"
                " END $$; SELECT orvel_private.reload_schema_cache()"),
            "");
  ASSERT_TRUE(click_when_still(*session, ".social-tabs button:nth-child(3)").ok);
  ASSERT_TRUE(type_into(*session, ".social-search input", "Grace\xEE\x80\x87"));
  auto v = view_when(*session, "v().error !== null");
  EXPECT_EQ(v["error"],
            "Orvel Social is cooling down after too many sign-in attempts. Orvel will retry "
            "automatically "
            "in about 1 minute.")
      << v.dump();

  // Signing out while the dialog is open: the guest panel takes the workspace's place.
  run(*session, "document.getElementById('account-signout').click(); done(true);");
  // Both conditions are needed: the guest panel must be visible and the workspace must be gone
  // from the page, not just hidden. The dialog itself stays open and the badge disappears.
  v = view_when(*session, "v().guest && !v().workspace");
  EXPECT_EQ(v["guest"], true) << v.dump();
  EXPECT_EQ(v["workspace"], false);
  EXPECT_EQ(v["open"], true);
  EXPECT_EQ(v["badge"], nullptr);
  EXPECT_EQ(run(*session, "done(document.getElementById('socials-welcome-detail').textContent);"),
            "Connect your Orvel account to see your friends, conversations and groups.");
}

// Pictures for a person to look at (scripts/screenshots.sh): each tab, a chat and a profile, at
// both window sizes.
TEST_F(SocialsWindow, Screenshots) {
  const char* dir = std::getenv("ORVEL_SCREENSHOT_DIR");
  // An empty value counts as not set, so the pictures are never written to a path made from an
  // empty string.
  if (!dir || !*dir) {
    GTEST_SKIP() << "ORVEL_SCREENSHOT_DIR is not set";
  }
  fs::create_directories(dir);
  // The three friends are seen 20 seconds, 30 seconds and 5 minutes ago, on both sides of the
  // 90-second limit, so that the pictures show both kinds of presence.
  const auto grace = player("grace@example.test", "Grace_H", "20 seconds");
  sql("INSERT INTO public.social_profile_details (user_id, bio, pronouns, quote) VALUES ('" +
      grace +
      "', E'Builds redstone clocks and loses them.\nAsk about the rail network.', 'she/her', 'Mine "
      "first, ask later.')");
  const auto friendship = befriend(me_, grace);
  befriend(me_, player("mo@example.test", "Mo_Tanaka", "5 minutes"));
  befriend(me_, player("ines@example.test", "Ines_V", "30 seconds"));
  request(player("kit@example.test", "Kit_Carver", "2 minutes"), me_, "1 minute");
  request(me_, player("lou@example.test", "Lou_Park", "1 day"), "2 hours");
  // These two names both contain "ab" and give the later search its two result rows.
  player("abby@example.test", "Abby_Q", "1 hour");
  player("abel@example.test", "Abel_R", "1 hour");
  // The body is placed inside an SQL string as it stands, so the texts passed here must not
  // contain a single quote.
  const auto say = [&](const std::string& from, const std::string& body, const std::string& ago) {
    sql("INSERT INTO public.social_messages (friendship_id, sender_id, body, created_at) VALUES "
        "('" +
        friendship + "', '" + from + "', '" + body + "', now() - interval '" + ago + "')");
  };
  say(grace, "Are you on tonight?", "30 minutes");
  say(me_, "After dinner. Bring the seeds.", "28 minutes");
  say(grace, "Deal. I found a village by the river.", "27 minutes");
  // The fourth message, an attachment without a body; the chat picture waits for four bubbles.
  sql("INSERT INTO public.social_messages (friendship_id, sender_id, attachment_kind, "
      "attachment_path,"
      " attachment_name, attachment_mime, attachment_size, created_at) VALUES ('" +
      friendship + "', '" + grace +
      "', 'file', 'u/chat-v2/map.txt', 'village-map.txt', 'text/plain', 120, now() - interval '26 "
      "minutes')");

  auto session = signed_in();
  ASSERT_TRUE(session->ready());
  // Waits for running animations to end before taking the picture. The ASSERT leaves only this
  // lambda, so a failed picture is recorded and the test goes on to the next one.
  const auto shot = [&](const std::string& name, int width, int height) {
    settle_page(*session, "document.getAnimations().every((a) => a.playState !== 'running')",
                "true");
    const auto png = session->screenshot();
    ASSERT_FALSE(png.empty()) << name;
    std::ofstream(fs::path(dir) / ("socials-" + name + "-" + std::to_string(width) + "x" +
                                   std::to_string(height) + ".png"),
                  std::ios::binary)
        << png;
  };
  for (const auto& [width, height] : {std::pair{1180, 720}, std::pair{740, 480}}) {
    session->command("POST", "/session/" + session->session_id() + "/window/rect",
                     {{"width", width}, {"height", height}});
    // The window may take the new size some time after the driver has answered, so the page's own
    // width is awaited before anything is opened.
    settle_page(*session, "window.outerWidth === " + std::to_string(width), "true");
    // The second size starts with the dialog still open from the first, so it is closed to begin
    // again from the trigger. On the first pass it is already closed, and close() does nothing.
    run(*session, "document.getElementById('socials-dialog').close(); done(true);");
    ASSERT_TRUE(click_when_still(*session, "#socials-trigger").ok);
    view_when(*session, "v().friends.length === 3");
    shot("friends", width, height);
    // The friend is chosen by name because the order of the list depends on more than the seeding
    // order.
    run(*session,
        "[...document.querySelectorAll('.social-friend')].find((b) => "
        "b.textContent.includes('Grace')).click();"
        " done(true);");
    settle_page(*session, "document.querySelectorAll('.social-bubble').length === 4", "true");
    shot("chat", width, height);
    ASSERT_TRUE(click_when_still(*session, ".social-profile-link").ok);
    settle_page(*session, "document.querySelector('.social-profile-info')", "true");
    shot("profile", width, height);
    ASSERT_TRUE(click_when_still(*session, ".social-tabs button:nth-child(2)").ok);
    // One incoming request from Kit_Carver and one sent to Lou_Park.
    view_when(*session, "v().rows.length === 2");
    shot("requests", width, height);
    ASSERT_TRUE(click_when_still(*session, ".social-tabs button:nth-child(3)").ok);
    ASSERT_TRUE(type_into(*session, ".social-search input", "ab\xEE\x80\x87"));
    view_when(*session, "v().rows.length === 2");
    shot("add-player", width, height);
    ASSERT_TRUE(click_when_still(*session, ".social-tabs button:nth-child(4)").ok);
    shot("groups", width, height);
  }
}

}  // namespace
}  // namespace orvel::e2e
