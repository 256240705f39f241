// Group conversations in the real window against the real gateway and a throw-away database:
// creating with nine friends, an invitee accepting through the gateway, the invite limits, a failed
// send retried with its nonce, older pages keeping the view in place, masked deleted senders,
// leaving and a deletion by the owner elsewhere, and a server without the group procedures. The
// other people act through the gateway with sessions of their own from the mailed codes.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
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

// Each account made in this file gets this password, so tokens() can sign anybody in from the
// address alone.
const std::string k_password = "correct horse 1";

// What the Groups tab shows, read in one go.
const char* k_view = R"js(performance.setResourceTimingBufferSize(100000);
const g = () => {
  const q = (s) => document.querySelector(s);
  const all = (s) => [...document.querySelectorAll(s)];
  const text = (e) => (e ? e.textContent : null);
  return {
    groups: all('.group-list-item').map((b) => [text(b.querySelector('strong')), text(b.querySelector('.group-list-text span')),
      b.classList.contains('is-selected')]),
    invitations: all('.group-invitation strong').map(text),
    name: text(q('.group-chat-title strong')),
    title: text(q('.group-chat-title span')),
    placeholder: text(q('.group-chat-placeholder strong')),
    error: text(q('.group-error span')),
    places: text(q('.group-drawer .group-places')),
    boxes: all('.group-drawer .group-friend-choice input').map((b) => [b.checked, b.disabled]),
    bubbles: all('.group-bubble').map((b) => [text(b.querySelector('.group-sender')), text(b.querySelector('.group-body'))]),
    older: text(q('.group-older button')),
    invite: Boolean(q('.group-invite')),
    confirm: text(q('.group-confirm p')),
    draft: q('.group-composer input')?.value ?? null,
  };
};
const calls = (name) => performance.getEntriesByType('resource').filter((e) => e.name.includes(name)).length;
)js";

// Each test has a backend, a launcher home and a work folder of its own. The order matters: a test
// first writes its people, groups and messages straight into the database, then opens the window,
// so the first snapshot the page asks for already holds them. Later changes by others go through
// rpc_as() or sql() and reach the window by its polling, which is why the tests wait for a
// condition and do not read at once.
class GroupsWindow : public ::testing::Test {
 protected:
  // A skip or a failed assertion in here also keeps the test body from running, so the bodies may
  // take backend_ and me_ as set.
  void SetUp() override {
    if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
      GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
    // initdb is looked for by its full path because a versioned PostgreSQL folder is normally not
    // on PATH, while psql is.
    if (!on_path("psql") || !fs::exists("/usr/lib/postgresql/15/bin/initdb"))
      GTEST_SKIP() << "needs PostgreSQL 15";
    backend_ = std::make_unique<HostedBackend>(work_.path() / "backend");
    ASSERT_TRUE(backend_->ready()) << backend_->failure();
    me_ = backend_->create_user("steve.m@example.test", k_password, "Steve_M");
    // A uuid written as text has 36 characters. Any other answer is printed and stops the test
    // before it is pasted into later statements as an id.
    ASSERT_EQ(me_.size(), 36u) << me_;
  }

  // Statements are put together by joining strings with nothing escaped, so names and message
  // texts given to the helpers below must not hold a single quote.
  std::string sql(const std::string& text) const { return backend_->sql(text); }

  static std::string email_of(std::string name) {
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name + "@example.test";
  }
  // A friend of Steve_M with a profile row.
  std::string friend_of_me(const std::string& name) const {
    // The name serves for the account, the profile and, through email_of(), the address, so it
    // must be new within a test.
    const auto id = backend_->create_user(email_of(name), k_password, name);
    sql("INSERT INTO public.social_profiles (user_id, minecraft_id, minecraft_name, last_seen) VALUES ('" + id +
        "', 'orvel:" + id + "', '" + name + "', now())");
    // A friendship is one row for both people. least and greatest put the smaller uuid in member_a
    // whichever of the two that is, so the caller need not know how the ids compare.
    sql("INSERT INTO public.friendships (member_a, member_b) VALUES (least('" + me_ + "'::uuid, '" + id +
        "'::uuid), greatest('" + me_ + "'::uuid, '" + id + "'::uuid))");
    return id;
  }
  // A group with its owner and `others` as {id, state}; created `ago` (an SQL interval) ago.
  std::string group(const std::string& name, const std::string& owner,
                    const std::vector<std::pair<std::string, std::string>>& others,
                    const std::string& ago = "1 hour") const {
    // The age decides the place in the window's list: the tests expect the youngest group on top
    // and selected first. Groups of one test therefore need different ages. RETURNING hands back
    // the new id for the member rows below.
    const auto id = sql("INSERT INTO orvel_private.groups (name, owner_id, created_at) VALUES ('" + name + "', '" +
                        owner + "', now() - interval '" + ago + "') RETURNING id");
    // The owner needs a member row as well and is added here, so `others` must leave the owner
    // out. Nine others thus make a full group of ten.
    sql("INSERT INTO orvel_private.group_members (group_id, user_id, state) VALUES ('" + id + "', '" + owner +
        "', 'member')");
    for (const auto& [user, state] : others)
      sql("INSERT INTO orvel_private.group_members (group_id, user_id, state) VALUES ('" + id + "', '" + user +
          "', '" + state + "')");
    return id;
  }

  // The session is returned even when it did not start, so callers must check ready() before using
  // it. home_ belongs to the fixture and so outlives the session, which is a local of the test.
  std::unique_ptr<LauncherSession> launch() {
    auto session = std::make_unique<LauncherSession>(
        launcher_binary(), home_.path(),
        std::map<std::string, std::string>{
            {"ORVEL_TEST_NETWORK", backend_->network_file().string()}, {"NO_AT_BRIDGE", "1"}});
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
    // void.
    EXPECT_TRUE(session->ready()) << session->failure();
    if (session->ready()) {
      EXPECT_TRUE(session->wait_for_page());
    }
    return session;
  }

  // A verified session of `email` from the login function, as the page's own requests get it.
  Json tokens(LauncherSession& session, const std::string& email) {
    // The body is dumped twice: the first dump makes the JSON text, the second turns that text
    // into a quoted script literal, so {"a":1} is written as "{\"a\":1}". A failed fetch ends with
    // a string instead of an object, which the check for challengeId below reports.
    const auto call = [&](const Json& body) {
      return session
          .run_async("fetch('https://" + k_project_host +
                     "/functions/v1/orvel-login', {method: 'POST', headers: {apikey: " +
                     Json(k_project_key).dump() +
                     ", 'Content-Type': 'application/json'}, body: " + Json(body.dump()).dump() +
                     "}).then((r) => r.json()).then(done, (e) => done(String(e)));")
          .value;
    };
    // Signing in takes two steps. This one sends address and password and gets back a challenge;
    // the next one proves it with the mailed code.
    const auto challenge = call({{"action", "request"}, {"mode", "signin"}, {"email", email},
                                 {"password", k_password}});
    EXPECT_TRUE(challenge.contains("challengeId")) << challenge.dump();
    // last_code() must be read after the request above, as only then is the code for this
    // challenge there to be found. The id and the secret come from the same reply.
    return call({{"action", "verify"},
                 {"challengeId", challenge.value("challengeId", "")},
                 {"challengeSecret", challenge.value("challengeSecret", "")},
                 {"code", backend_->last_code(email)}});
  }

  // Another person's procedure call through the gateway: [status, body].
  Json rpc_as(LauncherSession& session, const Json& who, const std::string& name, const Json& args) {
    // The reply is read as text because a procedure without a result answers 204 with no body, on
    // which r.json() would fail. Status 0 stands for a fetch that failed, so a caller comparing
    // with 204 sees that too.
    return session
        .run_async("fetch('https://" + k_project_host + "/rest/v1/rpc/" + name + "', {method: 'POST', headers: {apikey: " +
                   Json(k_project_key).dump() + ", Authorization: 'Bearer ' + " + Json(who.value("accessToken", "")).dump() +
                   ", 'Content-Type': 'application/json'}, body: " + Json(args.dump()).dump() +
                   "}).then(async (r) => done([r.status, await r.text()]), (e) => done([0, String(e)]));")
        .value;
  }

  // The window signed in as Steve_M with the Socials open on the Groups tab.
  std::unique_ptr<LauncherSession> groups_tab() {
    // The launcher is started signed out, its page fetches the tokens, the launcher stores them,
    // and the reload makes the page boot again with the stored session. Only then can the Socials
    // be opened as Steve_M.
    auto session = launch();
    if (!session->ready()) return session;
    const auto t = tokens(*session, "steve.m@example.test");
    EXPECT_TRUE(t.contains("refreshToken")) << t.dump();
    // The login function answers in camel case, while the stored session uses access_token and
    // refresh_token, so the two values are renamed here.
    const auto pair = Json{{"access_token", t.value("accessToken", "")},
                           {"refresh_token", t.value("refreshToken", "")}};
    // The session goes over as one string of JSON, hence the dump. invoke() gives a pair whose
    // first entry tells whether the call resolved or was rejected.
    EXPECT_EQ(session->invoke("save_preview_session", {{"session", pair.dump()}})[0], "resolve");
    EXPECT_TRUE(session->reload());
    // The account name appearing shows that the reloaded page has taken up the session; opening
    // the Socials earlier could show the signed-out state.
    settle_page(*session, "document.getElementById('account-name').textContent === 'Steve_M'", "true");
    EXPECT_TRUE(click_when_still(*session, "#socials-trigger").ok);
    // The tabs have to be found by position: Groups is the fourth button, so a new tab before it
    // would need a change here and in Screenshots.
    settle_page(*session, "document.querySelector('.social-tabs button:nth-child(4)')", "true");
    EXPECT_TRUE(click_when_still(*session, ".social-tabs button:nth-child(4)").ok);
    // The surface alone is not enough, since it can be there while the groups are still loading.
    settle_page(*session, "document.querySelector('.social-groups-surface') && "
                          "!document.querySelector('.group-loading')", "true");
    return session;
  }

  // Waits for `condition` and returns what g() reads then. k_view goes along, so the condition
  // itself may call g() and calls().
  Json view_when(LauncherSession& session, const std::string& condition) {
    return settle_page(session, condition, "g()", k_view).value;
  }
  // `script` has to call done() itself, or the call does not end normally. It shares one function
  // body with k_view and so must not declare `g` or `calls` again.
  Json run(LauncherSession& session, const std::string& script) {
    return session.run_async(std::string(k_view) + script).value;
  }

  // Sends keys through WebDriver, so the page gets real input events, which setting the value by
  // script would not give. The keys are added to what the field already holds: typing "!" after
  // "Bring torches" leaves "Bring torches!".
  bool type_into(LauncherSession& session, const std::string& selector, const std::string& text) {
    const auto found = session.command("POST", "/session/" + session.session_id() + "/element",
                                       {{"using", "css selector"}, {"value", selector}});
    if (!found.ok || !found.value.is_object() || found.value.empty()) return false;
    // A found element comes as an object with a single entry whose key is a fixed identifier from
    // the WebDriver standard. Taking the first value gives the element's id without spelling out
    // that key.
    const auto id = found.value.begin().value().get<std::string>();
    return session
        .command("POST", "/session/" + session.session_id() + "/element/" + id + "/value",
                 {{"text", text}})
        .ok;
  }

  // Members are destroyed in reverse order, so the backend goes before work_, the folder it was
  // given to work in. Keep both folders declared above it.
  orvel::testing::TempDir home_;
  orvel::testing::TempDir work_;
  std::unique_ptr<HostedBackend> backend_;
  std::string me_;
};

// The wrapper put in place below has the name and signature of the real send procedure, which is
// moved to orvel_private and still does the work. One row in send_fails makes sends fail and
// deleting it lets them through, so the test switches failures on and off while the window is
// open.
TEST_F(GroupsWindow, CreateWithNineFriendsAnInviteeAcceptsAndASendRetriedKeepsItsNonce) {
  std::vector<std::string> friends;
  // Eleven friends are two more than fit beside the owner, so the form has choices left over that
  // it must refuse.
  for (int i = 0; i < 11; ++i) friends.push_back(friend_of_me("Pal_" + std::to_string(i)));
  // Sends fail while the flag row is there; the message names the nonce it was given.
  ASSERT_EQ(sql(R"sql(CREATE TABLE orvel_private.send_fails (on_ boolean);
ALTER FUNCTION public.social_group_send(uuid, text, uuid) SET SCHEMA orvel_private;
CREATE FUNCTION public.social_group_send(p_group uuid, p_body text, p_nonce uuid) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = '' AS $$
BEGIN
  IF EXISTS (SELECT 1 FROM orvel_private.send_fails) THEN
    RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'Sending failed with ' || p_nonce::text;
  END IF;
  PERFORM orvel_private.social_group_send(p_group, p_body, p_nonce);
END $$;
GRANT EXECUTE ON FUNCTION public.social_group_send(uuid, text, uuid) TO authenticated;)sql")
                .rfind('!', 0),
            std::string::npos);

  auto session = groups_tab();
  ASSERT_TRUE(session->ready());
  auto v = view_when(*session, "g().placeholder === 'Select a group'");
  EXPECT_EQ(v["groups"], Json::array()) << v.dump();
  ASSERT_TRUE(click_when_still(*session, "[aria-label='Create a group']").ok);
  ASSERT_TRUE(type_into(*session, ".group-drawer input[placeholder='Your group name']", "Night crew"));
  // The pause of zero milliseconds gives the page a turn after each click to take in the choice
  // and update the other boxes before the next one.
  run(*session, "(async () => { for (const b of [...document.querySelectorAll('.group-drawer .group-friend-choice input')].slice(0, 9)) {"
                " b.click(); await new Promise((r) => setTimeout(r, 0)); } done(true); })();");
  v = view_when(*session, "g().boxes.filter((b) => b[0]).length === 9");
  // The count includes choices not yet sent: the owner and nine ticked friends make ten.
  EXPECT_EQ(v["places"], "10/10 places · invitations reserve a place") << v.dump();
  Json boxes = Json::array();
  // Ticked boxes stay enabled so that a choice can be taken back; the two unticked ones are
  // disabled because no place is left.
  for (int i = 0; i < 11; ++i) boxes.push_back(i < 9 ? Json{true, false} : Json{false, true});
  EXPECT_EQ(v["boxes"], boxes);
  ASSERT_TRUE(click_when_still(*session, ".group-drawer button[type='submit']").ok);
  v = view_when(*session, "g().title !== null && !document.querySelector('.group-drawer')");
  EXPECT_EQ(v["name"], "Night crew") << v.dump();
  // The nine are only invited so far: one member, but ten places taken.
  EXPECT_EQ(v["title"], "1 members · 10/10 places including invites");
  EXPECT_EQ(v["groups"], Json::array({Json{"Night crew", "1 members · 10/10 places", true}}));

  // Pal_0 accepts through the gateway; the count follows at the next poll.
  const auto group_id = sql("SELECT id FROM orvel_private.groups WHERE name = 'Night crew'");
  // These tokens stay in the test and are not stored in the launcher, so the window goes on as
  // Steve_M while Pal_0 acts.
  const auto pal = tokens(*session, email_of("Pal_0"));
  ASSERT_TRUE(pal.contains("accessToken")) << pal.dump();
  EXPECT_EQ(rpc_as(*session, pal, "social_group_respond", {{"p_group", group_id}, {"p_accept", true}})[0], 204);
  // Accepting turns an invitation into a membership, so the members go from 1 to 2 and the places
  // stay at 10.
  v = view_when(*session, "g().title === '2 members · 10/10 places including invites'");
  EXPECT_EQ(v["title"], "2 members · 10/10 places including invites") << v.dump();

  // A failed send keeps the draft; its retry carries the same nonce and the server holds one copy.
  sql("INSERT INTO orvel_private.send_fails VALUES (true)");
  ASSERT_TRUE(type_into(*session, ".group-composer input", "See you at nine"));
  ASSERT_TRUE(click_when_still(*session, ".group-send").ok);
  v = view_when(*session, "g().error !== null");
  // When the wait ended without an error the value is null, and get<std::string> would throw; the
  // empty string lets the assertion below fail with the view printed instead.
  const std::string first = v["error"].is_string() ? v["error"].get<std::string>() : "";
  ASSERT_EQ(first.rfind("Sending failed with ", 0), 0u) << v.dump();
  EXPECT_EQ(v["draft"], "See you at nine");
  // What follows the fixed words of the message is the nonce the page sent with the failed try.
  const auto nonce = first.substr(std::string("Sending failed with ").size());
  sql("DELETE FROM orvel_private.send_fails");
  ASSERT_TRUE(click_when_still(*session, ".group-send").ok);
  v = view_when(*session, "g().bubbles.length === 1 && g().draft === ''");
  EXPECT_EQ(v["bubbles"], Json::array({Json{"You", "See you at nine"}})) << v.dump();
  // The answer is the row count and the nonce in one string. "1 " with the nonce of the failed try
  // proves both that the retry reused it and that no second copy was stored.
  EXPECT_EQ(sql("SELECT count(*) || ' ' || min(nonce::text) FROM orvel_private.group_messages WHERE group_id = '" +
                group_id + "'"),
            "1 " + nonce);
  // Edited before the retry, the text is a new message with a new nonce.
  sql("INSERT INTO orvel_private.send_fails VALUES (true)");
  ASSERT_TRUE(type_into(*session, ".group-composer input", "Bring torches"));
  ASSERT_TRUE(click_when_still(*session, ".group-send").ok);
  v = view_when(*session, "g().error !== null");
  // The old error must be gone before the next send, or the wait for an error below would be met
  // at once by the old one.
  ASSERT_TRUE(click_when_still(*session, "[aria-label='Dismiss group error']").ok);
  ASSERT_TRUE(type_into(*session, ".group-composer input", "!"));
  ASSERT_TRUE(click_when_still(*session, ".group-send").ok);
  const auto second = view_when(*session, "g().error !== null")["error"];
  // v still holds the error of the unedited try. Both messages differ only in the nonce they name,
  // so unequal texts mean a new nonce.
  EXPECT_NE(second, v["error"]) << second.dump();
  EXPECT_NE(second, first);
}

// Three groups cover three cases: History has more messages than two pages, Seven has room for
// three more people, and Full house has none.
TEST_F(GroupsWindow, ReservedPlacesOlderPagesAndDeletedSenders) {
  std::vector<std::string> friends;
  for (int i = 0; i < 6; ++i) friends.push_back(friend_of_me("Mate_" + std::to_string(i)));
  std::vector<std::pair<std::string, std::string>> nine;
  // The first five are members and the last four only invited. None of them is a friend of
  // Steve_M, so the invite form offers just the six Mates.
  for (int i = 0; i < 9; ++i)
    nine.emplace_back(backend_->create_user("x" + std::to_string(i) + "@example.test", k_password,
                                            "Xeno_" + std::to_string(i)),
                      i < 5 ? "member" : "invited");
  group("Full house", me_, nine, "3 hours");
  // The first six of the nine are five members and one invitation; with the owner that takes seven
  // of ten places.
  const auto seven = group("Seven", me_, {nine.begin(), nine.begin() + 6}, "2 hours");
  const auto history = group("History", friends[0], {{me_, "member"}}, "1 hour");
  // 250 messages, a whole or a fractional second apart by turns, ending with a deleted sender
  // whose kept name is blocked.
  sql("INSERT INTO orvel_private.group_messages (group_id, sender_id, sender_name, body, nonce, created_at) "
      "SELECT '" + history + "', CASE WHEN i % 2 = 0 THEN '" + me_ + "'::uuid ELSE '" + friends[0] +
      "'::uuid END, CASE WHEN i % 2 = 0 THEN 'Steve_M' ELSE 'Mate_0' END, 'Message ' || i, gen_random_uuid(), "
      "date_trunc('second', now()) - interval '1 hour' + (i * interval '1 second') + "
      "CASE WHEN i % 3 = 0 THEN interval '0' ELSE interval '0.25 second' END FROM generate_series(1, 249) i");
  // Message 249 lies about 56 minutes back (one hour less 249 seconds), so one minute ago makes
  // this the newest. The row has no sender_id, only the stored name.
  sql("INSERT INTO orvel_private.group_messages (group_id, sender_id, sender_name, body, nonce, created_at) VALUES ('" +
      history + "', NULL, 'Puddle_9', 'Message 250', gen_random_uuid(), now() - interval '1 minute')");

  auto session = groups_tab();
  ASSERT_TRUE(session->ready());
  // The newest group is selected first; its first page is 100 with the button above it.
  auto v = view_when(*session, "g().bubbles.length === 100");
  EXPECT_EQ(v["name"], "History") << v.dump();
  EXPECT_EQ(v["older"], "Load older messages");
  // Bubbles run from oldest to newest, so index 99 is the last message. The stored name Puddle_9
  // must not show.
  EXPECT_EQ(v["bubbles"][99], Json({"Playerdeleted", "Message 250"}));
  // Odd numbers were written by Mate_0 and even ones by Steve_M, whose own messages are labelled
  // "You".
  EXPECT_EQ(v["bubbles"][98], Json({"Mate_0", "Message 249"}));
  EXPECT_EQ(v["bubbles"][97], Json({"You", "Message 248"}));

  // The first page held 100 messages; the next brings 100 more and the last one the remaining 50.
  for (const int held : {200, 250}) {
    // The bubbles of the last page rise into place; a rect is read once they stand still.
    settle_page(*session, "document.getAnimations().every((a) => a.playState !== 'running')", "true");
    // The view goes to the top and the first bubble's position is read in the next frame. Its
    // message id is kept on window because the later script is a separate call and shares no
    // variables with this one. The scroll event is sent by hand, as setting scrollTop to its
    // present value fires none.
    const auto before = run(*session,
        "const list = document.querySelector('.group-messages'); list.scrollTop = 0;"
        " list.dispatchEvent(new Event('scroll'));"
        " requestAnimationFrame(() => { const first = document.querySelector('.group-bubble');"
        " window.anchor = first.dataset.message; done(first.getBoundingClientRect().top); });");
    ASSERT_TRUE(click_when_still(*session, ".group-older button").ok);
    // Older messages are inserted above the anchor, which would push it down by their whole height
    // unless the page corrects the scroll position.
    const auto after = settle_page(*session, "document.querySelectorAll('.group-bubble').length === " +
                                                 std::to_string(held),
                                   "document.querySelector(`[data-message=\"${window.anchor}\"]`).getBoundingClientRect().top");
    ASSERT_TRUE(before.is_number() && after.value.is_number()) << before.dump() << after.value.dump();
    // One pixel of play allows for rounding of fractional positions.
    EXPECT_NEAR(before.get<double>(), after.value.get<double>(), 1.0) << held;
  }
  // The end of the history holds across the next polls; 250 in order, none twice.
  const auto polls = run(*session, "done(calls('/rpc/social_group_messages_page'));");
  // Waiting for two more page requests than before shows that polling neither brings the button
  // back nor adds messages twice. k_view enlarges the timing buffer because a full one takes no
  // more entries and the count would stand still.
  v = view_when(*session, "calls('/rpc/social_group_messages_page') >= " + polls.dump() + " + 2");
  EXPECT_TRUE(v["older"].is_null()) << v.dump();
  ASSERT_EQ(v["bubbles"].size(), 250u);
  for (int i = 0; i < 250; ++i) EXPECT_EQ(v["bubbles"][i][1], "Message " + std::to_string(i + 1)) << i;

  // Seven places taken: the owner picks at most three; all ten taken: no invite form.
  run(*session, "[...document.querySelectorAll('.group-list-item')].find((b) => b.textContent.includes('Seven')).click(); done(true);");
  view_when(*session, "g().name === 'Seven'");
  ASSERT_TRUE(click_when_still(*session, "[aria-label='Group members and settings']").ok);
  // All six boxes are clicked on purpose. After the third the rest are disabled, and click() on a
  // disabled box does nothing.
  run(*session, "(async () => { for (const b of document.querySelectorAll('.group-invite .group-friend-choice input')) {"
                " b.click(); await new Promise((r) => setTimeout(r, 0)); } done(true); })();");
  v = view_when(*session, "g().boxes.filter((b) => b[0]).length === 3");
  // Unlike the creation form, this one counts only places already taken, so it still says 7 while
  // three friends are ticked.
  EXPECT_EQ(v["places"], "7/10 places · pending invitations count") << v.dump();
  // The inner pairs start with a boolean and not a string, so the JSON library reads the list as
  // an array of arrays and not as an object.
  EXPECT_EQ(v["boxes"], Json({{true, false}, {true, false}, {true, false}, {false, true}, {false, true}, {false, true}}));
  ASSERT_TRUE(click_when_still(*session, ".group-invite button[type='submit']").ok);
  v = view_when(*session, "g().places === '10/10 places · pending invitations count'");
  EXPECT_FALSE(v["invite"]) << v.dump();
  // Invited people have rows too: seven from before and three new ones.
  EXPECT_EQ(sql("SELECT count(*) FROM orvel_private.group_members WHERE group_id = '" + seven + "'"), "10");
  run(*session, "[...document.querySelectorAll('.group-list-item')].find((b) => b.textContent.includes('Full')).click(); done(true);");
  v = view_when(*session, "g().name === 'Full house'");
  ASSERT_TRUE(click_when_still(*session, "[aria-label='Group members and settings']").ok);
  v = view_when(*session, "g().places !== null");
  EXPECT_EQ(v["places"], "10/10 places · pending invitations count") << v.dump();
  EXPECT_FALSE(v["invite"]);
  // The server's refusal shows as it comes: the owner may not leave while others remain.
  ASSERT_TRUE(click_when_still(*session, ".group-danger button").ok);
  // The window warns the owner but still lets the request go; the refusal checked below comes from
  // the server.
  v = view_when(*session, "g().confirm !== null");
  EXPECT_EQ(v["confirm"], "Leave this group? Transfer ownership first if other people or invitations remain.");
  ASSERT_TRUE(click_when_still(*session, ".group-confirm button").ok);
  v = view_when(*session, "g().error !== null");
  EXPECT_EQ(v["error"], "Transfer ownership first if other people or invitations remain.") << v.dump();
}

// The three groups differ in age, which fixes the order Newest, Middle, Older. Each has its owner
// and Steve_M, hence "2 members · 2/10 places".
TEST_F(GroupsWindow, LeavingSelectsTheFirstRemainingGroupAndADeletionElsewhereFollows) {
  const auto ann = friend_of_me("Ann_K");
  const auto bo = friend_of_me("Bo_L");
  group("Older", ann, {{me_, "member"}}, "3 hours");
  group("Middle", bo, {{me_, "member"}}, "2 hours");
  group("Newest", ann, {{me_, "member"}}, "1 hour");

  auto session = groups_tab();
  ASSERT_TRUE(session->ready());
  auto v = view_when(*session, "g().name === 'Newest'");
  ASSERT_TRUE(click_when_still(*session, "[aria-label='Group members and settings']").ok);
  ASSERT_TRUE(click_when_still(*session, ".group-danger button").ok);
  v = view_when(*session, "g().confirm !== null");
  EXPECT_EQ(v["confirm"], "Leave this group? You will lose access to its messages.") << v.dump();
  ASSERT_TRUE(click_when_still(*session, ".group-confirm button").ok);
  // Middle was the second youngest, so it is first in the list once Newest is left.
  v = view_when(*session, "g().name === 'Middle'");
  EXPECT_EQ(v["groups"], Json::array({Json{"Middle", "2 members · 2/10 places", true},
                                      Json{"Older", "2 members · 2/10 places", false}}))
      << v.dump();

  // Bo deletes Middle through the gateway; at the next snapshot it is gone and Older is selected.
  const auto bo_session = tokens(*session, email_of("Bo_L"));
  const auto middle = sql("SELECT id FROM orvel_private.groups WHERE name = 'Middle'");
  // p_user and p_name play no part in a deletion, but all four parameters of the procedure are
  // named, with null for these two.
  EXPECT_EQ(rpc_as(*session, bo_session, "social_group_manage",
                   {{"p_group", middle}, {"p_action", "delete"}, {"p_user", nullptr}, {"p_name", nullptr}})[0],
            204);
  v = view_when(*session, "g().name === 'Older' && g().groups.length === 1");
  EXPECT_EQ(v["groups"], Json::array({Json{"Older", "2 members · 2/10 places", true}})) << v.dump();
}

// The procedures are dropped before the window opens, so already the first snapshot fails. Each is
// named with its argument types, as PostgreSQL tells functions of one name apart by them.
TEST_F(GroupsWindow, AServerWithoutTheGroupProceduresAsksForTheUpdate) {
  const auto ann = friend_of_me("Ann_K");
  group("Crew", ann, {{me_, "member"}});
  const std::string update = "Groups need the latest Orvel server update.";
  sql("DROP FUNCTION public.social_groups_snapshot(), public.social_group_create(text, uuid[]),"
      " public.social_group_details(uuid), public.social_group_messages_page(uuid, uuid),"
      " public.social_group_send(uuid, text, uuid), public.social_group_invite(uuid, uuid[]),"
      " public.social_group_respond(uuid, boolean), public.social_group_manage(uuid, text, uuid, text)");
  auto session = groups_tab();
  ASSERT_TRUE(session->ready());
  auto v = view_when(*session, "g().error !== null");
  EXPECT_EQ(v["error"], update) << v.dump();
  // Steve_M is a member of Crew in the database, yet the list stays empty because the snapshot
  // cannot be read.
  EXPECT_EQ(v["groups"], Json::array());
  // Clears the error of the snapshot, so that the one awaited after the form is sent can be told
  // from it.
  ASSERT_TRUE(click_when_still(*session, "[aria-label='Dismiss group error']").ok);
  ASSERT_TRUE(click_when_still(*session, "[aria-label='Create a group']").ok);
  ASSERT_TRUE(type_into(*session, ".group-drawer input[placeholder='Your group name']", "New crew"));
  ASSERT_TRUE(click_when_still(*session, ".group-drawer button[type='submit']").ok);
  v = view_when(*session, "g().error !== null");
  EXPECT_EQ(v["error"], update) << v.dump();
  ASSERT_TRUE(click_when_still(*session, ".group-error .button").ok);
  // The error alone would prove nothing, as one was already showing; the second snapshot request
  // shows that the button made the page ask again.
  v = view_when(*session, "calls('/rpc/social_groups_snapshot') >= 2 && g().error !== null");
  EXPECT_EQ(v["error"], update) << v.dump();
}

// Checks little and mainly writes pictures: three views at two window sizes, and only when a
// target folder is named.
TEST_F(GroupsWindow, Screenshots) {
  const char* dir = std::getenv("ORVEL_SCREENSHOT_DIR");
  // A variable that is set but empty counts as not set.
  if (!dir || !*dir) {
    GTEST_SKIP() << "ORVEL_SCREENSHOT_DIR is not set";
  }
  fs::create_directories(dir);
  const auto ann = friend_of_me("Ann_K");
  const auto bo = friend_of_me("Bo_L");
  const auto cy = friend_of_me("Cy_Moss");
  friend_of_me("Dee_R");
  friend_of_me("Eli_Stone");
  group("Weekend builders", ann, {{me_, "member"}}, "2 hours");
  // The younger of the two groups Steve_M belongs to, so it is selected on opening and its five
  // messages fill the picture.
  const auto raid = group("Raid night", me_, {{ann, "member"}, {bo, "member"}, {cy, "invited"}}, "1 hour");
  // The sender's name is read from the names table, so the stored name matches the account. The
  // ages given below fall from 40 to 34 minutes, which sets the order of the bubbles.
  const auto say = [&](const std::string& from, const std::string& body, const std::string& ago) {
    sql("INSERT INTO orvel_private.group_messages (group_id, sender_id, sender_name, body, nonce, created_at) VALUES ('" +
        raid + "', '" + from + "', (SELECT username FROM orvel_private.names WHERE user_id = '" + from + "'), '" + body +
        "', gen_random_uuid(), now() - interval '" + ago + "')");
  };
  say(ann, "Who is bringing the potions?", "40 minutes");
  say(me_, "I have six of fire resistance.", "38 minutes");
  say(bo, "I will bring food and the spare pickaxes.", "37 minutes");
  say(ann, "Meet at the nether portal at nine.", "35 minutes");
  say(me_, "See you there.", "34 minutes");
  sql("INSERT INTO orvel_private.groups (name, owner_id, created_at) VALUES ('Map makers', '" + bo + "', now())");
  sql("INSERT INTO orvel_private.group_members (group_id, user_id, state) SELECT id, '" + bo +
      "', 'member' FROM orvel_private.groups WHERE name = 'Map makers'");
  // Steve_M is only invited to Map makers, so it stands among the invitations and does not take
  // the selection from Raid night, though it is younger.
  sql("INSERT INTO orvel_private.group_members (group_id, user_id, state) SELECT id, '" + me_ +
      "', 'invited' FROM orvel_private.groups WHERE name = 'Map makers'");

  // These are the steps of groups_tab() up to the sign-in. The Socials stay closed here because
  // the loop opens them afresh for each window size.
  auto session = launch();
  ASSERT_TRUE(session->ready());
  const auto t = tokens(*session, "steve.m@example.test");
  const auto pair = Json{{"access_token", t.value("accessToken", "")}, {"refresh_token", t.value("refreshToken", "")}};
  ASSERT_EQ(session->invoke("save_preview_session", {{"session", pair.dump()}})[0], "resolve");
  ASSERT_TRUE(session->reload());
  settle_page(*session, "document.getElementById('account-name').textContent === 'Steve_M'", "true");
  // Waits for running animations to end, or the picture could catch a half-faded view. A failed
  // assertion leaves only this lambda, so the remaining pictures are still tried.
  const auto shot = [&](const std::string& name, int width, int height) {
    settle_page(*session, "document.getAnimations().every((a) => a.playState !== 'running')", "true");
    const auto png = session->screenshot();
    ASSERT_FALSE(png.empty()) << name;
    // Gives names such as groups-conversation-1180x720.png.
    std::ofstream(fs::path(dir) / ("groups-" + name + "-" + std::to_string(width) + "x" + std::to_string(height) + ".png"),
                  std::ios::binary)
        << png;
  };
  for (const auto& [width, height] : {std::pair{1180, 720}, std::pair{740, 480}}) {
    session->command("POST", "/session/" + session->session_id() + "/window/rect", {{"width", width}, {"height", height}});
    // The resize may take effect after the command has returned, so the page's own width is
    // awaited before anything is opened.
    settle_page(*session, "window.outerWidth === " + std::to_string(width), "true");
    // On the second round this closes the dialog with the settings of the first, which would
    // otherwise cover the trigger. On the first round it is not open, and close() then does
    // nothing.
    run(*session, "document.getElementById('socials-dialog').close(); done(true);");
    ASSERT_TRUE(click_when_still(*session, "#socials-trigger").ok);
    // Five friends were made above; waiting for all of them means the dialog has its data before
    // the tab is changed.
    settle_page(*session, "document.querySelector('.social-tabs button:nth-child(1)[aria-pressed=\"true\"]') && "
                          "document.querySelectorAll('.social-friend').length === 5", "true");
    ASSERT_TRUE(click_when_still(*session, ".social-tabs button:nth-child(4)").ok);
    view_when(*session, "g().bubbles.length === 5");
    shot("conversation", width, height);
    ASSERT_TRUE(click_when_still(*session, "[aria-label='Create a group']").ok);
    ASSERT_TRUE(type_into(*session, ".group-drawer input[placeholder='Your group name']", "Sky island"));
    run(*session, "(async () => { for (const b of [...document.querySelectorAll('.group-drawer .group-friend-choice input')].slice(0, 2)) {"
                  " b.click(); await new Promise((r) => setTimeout(r, 0)); } done(true); })();");
    view_when(*session, "g().boxes.filter((b) => b[0]).length === 2");
    shot("create", width, height);
    // The form is closed without being sent, so no group is created and the second size shows the
    // same list.
    ASSERT_TRUE(click_when_still(*session, "[aria-label='Close group creation']").ok);
    ASSERT_TRUE(click_when_still(*session, "[aria-label='Group members and settings']").ok);
    // Bo_L's row may be below the member list's fold; the picture needs the confirmation, not the click.
    run(*session, "document.querySelector(\"[aria-label='Remove Bo_L']\").click(); done(true);");
    // The confirmation is photographed and never answered, so Bo_L stays in the group for the next
    // round.
    view_when(*session, "g().confirm !== null");
    shot("settings", width, height);
  }
}

}  // namespace
}  // namespace orvel::e2e
