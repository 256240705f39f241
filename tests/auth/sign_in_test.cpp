#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "auth/callback.hpp"
#include "auth/token_store.hpp"
#include "commands/auth_commands/registration.hpp"
#include "core/runtime/runtime.hpp"
#include "main/command_application.hpp"
#include "sign_in_fixture.hpp"
#include "support/killed_saves.hpp"
#include "support/scoped_env.hpp"

namespace orvel::auth::testing {
namespace {

using auth_commands::begin_microsoft_login;
using auth_commands::complete_microsoft_login;

// The label and address are what a test varies to see how a command judges its caller; a missing
// address stands for a window without a page. The monitor and size answers are fixed.
class TestWindow final : public app::Window {
 public:
  TestWindow(std::string label, std::optional<std::string> url)
      : label_(std::move(label)), url_(std::move(url)) {}
  std::string label() const override { return label_; }
  std::optional<std::string> current_url() const override { return url_; }
  std::optional<app::MonitorInfo> current_monitor() const override { return std::nullopt; }
  bool set_logical_size(std::uint32_t, std::uint32_t) override { return true; }

 private:
  std::string label_;
  std::optional<std::string> url_;
};

// The label and address the preview-session commands accept. The refused windows further down
// differ from this one in one of the two.
std::shared_ptr<app::Window> main_window() {
  return std::make_shared<TestWindow>("preview", "orvel://localhost/index.html");
}

app::CommandReply call(app::CommandApplication& application, std::string command,
                       std::string body = "{}",
                       std::shared_ptr<app::Window> window = main_window()) {
  // Turns the callback form of dispatch into a plain call: the callback fulfils the promise and
  // get waits for it. The promise lives in this stack frame and is captured by reference, so a
  // command must reply exactly once; without a reply, get would block forever.
  std::promise<app::CommandReply> promise;
  auto future = promise.get_future();
  application.dispatch(
      {std::move(command), std::move(body), false, std::move(window)},
      [&promise](app::CommandReply reply) { promise.set_value(std::move(reply)); });
  return future.get();
}

// A raw request to the loopback listener; answers the status line, or "" when nothing answered.
std::string raw_request(int port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // A port nobody listens on refuses the connection, so the block is skipped and the answer stays
  // empty; tests use that to see that a listener is gone. MSG_NOSIGNAL makes a write to a closed
  // connection an error instead of a signal that would end the test program.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[2048];
    ssize_t got;
    // Reads until the listener closes the connection (0) or an error comes (negative), so the
    // listener has to close after its answer or this loop would not end.
    while ((got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0)
      answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // Keeps what stands before the first line break, such as "HTTP/1.1 404 Not Found". With no line
  // break find gives npos and the whole answer is returned, which for an empty one is "".
  return answer.substr(0, answer.find("\r\n"));
}

// The browser stand-in runs on its own: wait until it has noted `lines` addresses.
std::string browser_saw(const fs::path& log, std::size_t lines = 1) {
  // A thousand rounds of 10 ms give up after about ten seconds and return whatever is there, so a
  // browser that never ran shows up in the caller's checks and not as a hang.
  for (int i = 0; i < 1000; ++i) {
    const std::string text = read_file(log);
    // Counts line ends and not bytes, so an address that is only half written is not taken for a
    // whole one.
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return read_file(log);
}

std::string first_address(const fs::path& log) {
  const std::string text = browser_saw(log);
  return text.substr(0, text.find('\n'));
}

std::vector<std::pair<std::string, std::string>> authorize_query(const fs::path& log) {
  const std::string url = browser_saw(log);
  const auto question = url.find('?');
  // Takes the text between the question mark and the line end. With the mark at 10 and the line
  // end at 30 that is 19 characters, from 11 to 29. Without a mark, npos + 1 wraps to 0 and the
  // whole line is decoded.
  return fakes::decode_form(url.substr(question + 1, url.find('\n') - question - 1));
}

int redirect_port(const std::vector<std::pair<std::string, std::string>>& query) {
  const std::string redirect = fakes::form_value(query, "redirect_uri").value_or("");
  const std::string prefix = "http://127.0.0.1:";
  // A missing or short redirect fails here, and the substr below then throws, which also ends the
  // test as failed.
  EXPECT_EQ(redirect.substr(0, prefix.size()), prefix);
  // stoi stops at the first character that is no digit, so "43210/callback" gives 43210.
  return std::stoi(redirect.substr(prefix.size()));
}

// Compared as a whole with the recorded names, so a missing, repeated or swapped event fails the
// test.
const std::vector<std::string> kSuccessEvents{
    "auth://browser-opened",           "auth://callback-received", "auth://xbox-authenticating",
    "auth://minecraft-authenticating", "auth://profile-loading",   "auth://authenticated"};

TEST_F(SignInBench, TheCommandHandlerSignsInKeepsNoSecretInTheClearAndSignsOut) {
  core::Runtime runtime;
  auto application = app::CommandApplication::create(runtime);
  ASSERT_TRUE(auth_commands::register_auth_commands(application->commands()));
  application->manage(state_);
  // The listeners are added before the first command runs, so that no early event is missed.
  for (const auto& name : kSuccessEvents) {
    application->events().listen(
        name, [this, name](const std::string& payload) { events_.add(name, payload); });
  }
  application->events().listen(
      "auth://signed-out", [this](const std::string& p) { events_.add("auth://signed-out", p); });

  auto begun = call(*application, "begin_microsoft_login");
  ASSERT_EQ(begun.kind, app::CommandReply::Kind::resolve) << begun.body;
  const auto request = nlohmann::json::parse(begun.body);
  const auto query = authorize_query(browser_log());
  EXPECT_EQ(fakes::form_value(query, "code_challenge_method"), "S256");
  EXPECT_EQ(fakes::form_value(query, "prompt"), "select_account");
  EXPECT_EQ(fakes::form_value(query, "scope"), "XboxLive.signin XboxLive.offline_access");
  EXPECT_EQ(request["requestId"].get<std::string>().size(), 36u);
  // The bench sets a login timeout of 30 seconds; asking for at least 25 leaves five for the
  // browser to start and log its address.
  EXPECT_GE(request["expiresAt"].get<std::int64_t>(), unix_now_secs() + 25);

  auto completed = call(*application, "complete_microsoft_login",
                        nlohmann::json{{"requestId", request["requestId"]}}.dump());
  ASSERT_EQ(completed.kind, app::CommandReply::Kind::resolve) << completed.body;
  const auto account = nlohmann::json::parse(completed.body);
  EXPECT_EQ(account["id"], fake_.profile_id());
  EXPECT_EQ(account["username"], fake_.profile_name());
  EXPECT_EQ(account["ownsJava"], true);
  EXPECT_EQ(account["sessionState"], "active");
  const fs::path skin = account["skinPath"].get<std::string>();
  EXPECT_EQ(skin.parent_path(), data_root_ / "skins");
  EXPECT_EQ(read_file(skin), fake_.skin_bytes());
  EXPECT_EQ(events_.names(), kSuccessEvents);
  EXPECT_EQ(events_.all().front().second, R"({"stage":"browser-opened"})");

  auto status = call(*application, "get_auth_status");
  ASSERT_EQ(status.kind, app::CommandReply::Kind::resolve);
  EXPECT_EQ(nlohmann::json::parse(status.body)["state"], "authenticated");

  // No token the services handed out lies in the clear anywhere under the data root.
  ASSERT_TRUE(fs::exists(store_file()));
  // The search reads all files below the data root, not just the account store, so a token left in
  // a skin, a temporary or any other file there would be found too.
  for (const auto& secret :
       {fake_.microsoft_access_token(), fake_.microsoft_refresh_token(),
        fake_.minecraft_access_token(), fake_.xsts_token(), fake_.xbox_token()}) {
    EXPECT_FALSE(any_file_contains(data_root_, secret)) << secret;
  }

  // The store survives a restart and still holds the tokens, protected.
  auto restarted = make_state();
  auto stored = load_account_store(restarted->config());
  ASSERT_TRUE(stored);
  const StoredAccount* active = active_account(*stored);
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active->microsoft_refresh_token, fake_.microsoft_refresh_token());
  EXPECT_EQ(active->minecraft_access_token, fake_.minecraft_access_token());
  EXPECT_EQ(auth_commands::get_auth_status(*restarted)->state, "authenticated");

  auto left = call(*application, "sign_out");
  ASSERT_EQ(left.kind, app::CommandReply::Kind::resolve) << left.body;
  EXPECT_EQ(left.body, "null");
  EXPECT_FALSE(fs::exists(store_file()));
  // The skin belongs to the account, so sign-out has to remove it along with the store.
  EXPECT_FALSE(fs::exists(skin));
  EXPECT_EQ(events_.names().back(), "auth://signed-out");
  EXPECT_EQ(nlohmann::json::parse(call(*application, "get_auth_status").body)["state"],
            "signedOut");

  // Sign-in commands reject with the {code, message} object.
  auto stale = call(*application, "complete_microsoft_login", R"({"requestId":"nope"})");
  ASSERT_EQ(stale.kind, app::CommandReply::Kind::reject);
  EXPECT_EQ(
      nlohmann::json::parse(stale.body),
      nlohmann::json({{"code", "session_expired"},
                      {"message", "Your Microsoft session has expired. Please sign in again."}}));
}

TEST_F(SignInBench, AWrongStateEndsTheSignInAndStoresNothing) {
  fake_.set_authorize(fakes::SignInFake::Authorize::wrong_state);
  auto account = sign_in(*state_);
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error().code, "invalid_oauth_state");
  EXPECT_EQ(account.error().message,
            "The sign-in response could not be verified. Please try again.");
  // No request to the token address shows that the state is checked before the code is exchanged.
  EXPECT_EQ(fake_.hits("/consumers/oauth2/v2.0/token"), 0);
  EXPECT_FALSE(fs::exists(store_file()));
  EXPECT_EQ(events_.names().back(), "auth://failed");
  // The failed event carries the same code as the returned error, so a listener can tell the cause
  // without the reply.
  EXPECT_EQ(nlohmann::json::parse(events_.all().back().second)["code"], "invalid_oauth_state");
  EXPECT_EQ(auth_commands::get_auth_status(*state_)->state, "signedOut");
}

TEST_F(SignInBench, OtherPathsAndLaterConnectionsChangeNothing) {
  // With a browser that ignores the page no callback comes by itself, so the test decides what
  // reaches the listener and when.
  use_browser(fakes::BrowserBehaviour::ignore);
  auto request = begin_microsoft_login(*state_, events_.emitter());
  ASSERT_TRUE(request);
  const auto query = authorize_query(browser_log());
  const int port = redirect_port(query);
  const std::string state = *fakes::form_value(query, "state");

  // complete blocks until the callback, so it waits on its own thread while this one sends the
  // requests.
  auto completion = std::async(std::launch::async, [&] {
    return complete_microsoft_login(*state_, events_.emitter(), request->request_id);
  });
  // Both requests carry the right state, so only the path can get them refused. "/callbackx" shows
  // that the path is compared whole and not by its beginning; taken as a callback, its
  // access_denied would have ended the sign-in.
  EXPECT_EQ(raw_request(port, "/other?code=x&state=" + state), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(raw_request(port, "/callbackx?error=access_denied&state=" + state),
            "HTTP/1.1 404 Not Found");
  EXPECT_EQ(auth_commands::get_auth_status(*state_)->state, "authenticating");

  // Play the browser by hand: the fake's authorize page hands out the code.
  auto client = make_sign_in_http_client();
  ASSERT_TRUE(client);
  auto authorize = client->get(*core::Url::parse(first_address(browser_log())));
  ASSERT_TRUE(authorize);
  // The client hands the redirect back instead of following it, which leaves the location to be
  // read and sent by hand.
  ASSERT_EQ(authorize->status, 302);
  const std::string location = *authorize->header("location");
  const std::string target = location.substr(location.find("/callback"));
  EXPECT_EQ(raw_request(port, target), "HTTP/1.1 200 OK");

  auto account = completion.get();
  ASSERT_TRUE(account) << account.error().code;
  EXPECT_EQ(account->id, fake_.profile_id());
  // The listener is gone once its callback came.
  EXPECT_EQ(raw_request(port, target), "");
  // One exchange in all: neither the refused paths nor the repeated callback led to another.
  EXPECT_EQ(fake_.hits("/consumers/oauth2/v2.0/token"), 1);
}

TEST_F(SignInBench, ASecondSignInAbandonsTheFirst) {
  use_browser(fakes::BrowserBehaviour::ignore);
  auto first = begin_microsoft_login(*state_, events_.emitter());
  ASSERT_TRUE(first);
  const int first_port = redirect_port(authorize_query(browser_log()));
  // The first completion has to be under way when the second begin comes, hence the thread.
  auto waiting = std::async(std::launch::async, [&] {
    return complete_microsoft_login(*state_, events_.emitter(), first->request_id);
  });
  // Give the completion a moment to start waiting; had it not yet, it finds nothing pending.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto second = begin_microsoft_login(*state_, events_.emitter());
  ASSERT_TRUE(second);
  EXPECT_NE(second->request_id, first->request_id);
  auto abandoned = waiting.get();
  ASSERT_FALSE(abandoned);
  // Both codes are right, depending on timing: a completion already waiting is cancelled by the
  // second begin, while one that starts later finds its request replaced. The sleep makes the
  // first likely but cannot promise it.
  EXPECT_THAT(abandoned.error().code, ::testing::AnyOf("login_cancelled", "session_expired"));
  // An empty answer means that the first listener is closed, so a browser tab left over from the
  // first sign-in has nothing to call.
  EXPECT_EQ(raw_request(first_port, "/callback?code=x&state=y"), "");
  // The old request is no longer pending; the new one still is.
  EXPECT_EQ(complete_microsoft_login(*state_, {}, first->request_id).error().code,
            "session_expired");
  EXPECT_EQ(auth_commands::get_auth_status(*state_)->state, "authenticating");
  // Sign-out also drops a sign-in that is still pending: the status goes from authenticating to
  // signedOut though no account was ever stored.
  ASSERT_TRUE(auth_commands::sign_out(*state_, {}));
  EXPECT_EQ(auth_commands::get_auth_status(*state_)->state, "signedOut");
}

// A sign-out that arrives while a completing sign-in has just found itself still pending: the
// sign-out must come after the save (and remove it) or before the check (and cancel it), never
// between them.
TEST_F(SignInBench, ASignOutNeverLandsBetweenTheFinalCheckAndTheSave) {
  std::mutex mutex;
  std::condition_variable signed_out_cv;
  bool signed_out = false;
  std::thread leaving;
  // The hook runs inside the completing sign-in, at the step under test. It starts the sign-out on
  // a second thread, because calling it here directly could block on the very step that is waiting
  // for the hook.
  auth_commands::testing::hold_before_saving_account([&] {
    leaving = std::thread([&] {
      EXPECT_TRUE(auth_commands::sign_out(*state_, events_.emitter()));
      std::lock_guard lock(mutex);
      signed_out = true;
      signed_out_cv.notify_all();
    });
    // A sign-out free to run here ends long before this bound; one that waits for the step
    // cannot end at all until the hook returns.
    std::unique_lock lock(mutex);
    // wait_for lets go of the mutex while it waits, so the other thread can set the flag. If the
    // sign-out is properly held back, the full 500 ms pass and the hook returns; the result is not
    // used, since the checks at the end decide.
    signed_out_cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return signed_out; });
  });
  // The result is left unchecked because both allowed orders are fine: an account that was saved
  // and then removed, or a cancelled sign-in.
  auto account = sign_in(*state_);
  // The hook refers to locals of this test, so it must be taken out before they go and before
  // another test signs in.
  auth_commands::testing::hold_before_saving_account(nullptr);
  // The sign-out may only now get its turn, so the checks have to wait for it. If the hook never
  // ran there is no thread to join, and join throws, which fails the test.
  leaving.join();

  EXPECT_FALSE(fs::exists(store_file()));
  EXPECT_EQ(auth_commands::get_auth_status(*state_)->state, "signedOut");
  const auto names = events_.names();
  ASSERT_FALSE(names.empty());
  // The sign-out has to be the last event; anything after it would mean that the sign-in went on
  // once the user had left.
  EXPECT_EQ(names.back(), "auth://signed-out");
  EXPECT_EQ(std::count(names.begin(), names.end(), "auth://signed-out"), 1);
}

// Saves killed before their rename leave the sealed tokens in temporaries that still open with
// the key that stays; sign-out removes them with the store.
TEST_F(SignInBench, SignOutAlsoRemovesWhatKilledSavesLeft) {
  // Repeats the key_folder from SetUp; the two must stay the same for the killed saves to use the
  // bench's key.
  const fs::path keys = temp_.path() / "config" / "dev.orvel.design-preview";
  ASSERT_EQ(orvel::testing::kill_account_store_saves(data_root_, keys, 8), "");
  // Without at least one temporary there would be nothing to remove, and the checks after the
  // sign-out would prove nothing.
  ASSERT_GT(orvel::testing::account_store_temporaries(data_root_), 0u)
      << "no kill landed inside a save";
  // Named much like a temporary of the store but not made by it, so a sign-out that matched names
  // too loosely would delete it.
  const fs::path not_ours = data_root_ / ".account-session-backup.tmp";
  { std::ofstream(not_ours) << "someone else's"; }

  ASSERT_TRUE(auth_commands::sign_out(*state_, events_.emitter()));
  // The one left is the foreign file: the helper counts it as well, so 1 and not 0 means that the
  // store's own are gone.
  EXPECT_EQ(orvel::testing::account_store_temporaries(data_root_), 1u);
  EXPECT_TRUE(fs::exists(not_ours));
  EXPECT_FALSE(fs::exists(store_file()));
}

// One row of the table below: what the authorize page does, which later step fails, and the code
// expected in the end. The name only labels the trace of a failed check.
struct FailureCase {
  const char* name;
  fakes::SignInFake::Authorize authorize;
  fakes::SignInFake::Faults faults;
  const char* code;
};

TEST_F(SignInBench, EachFailingStepGivesItsCodeAndStoresNothing) {
  using A = fakes::SignInFake::Authorize;
  // The rows follow the order of a sign-in, from the page to the Minecraft profile. Several fail
  // at the XSTS step: two of the xsts_xerr numbers give account_restricted, while the third gives
  // the same code as a plain refusal.
  const FailureCase cases[] = {
      {"cancelled page", A::cancel, {}, "login_cancelled"},
      {"token refused", A::grant, {.token = true}, "microsoft_authentication_failed"},
      {"xbox refused", A::grant, {.xbox = true}, "xbox_authentication_failed"},
      {"child account", A::grant, {.xsts_xerr = 2148916238u}, "account_restricted"},
      {"adult verification", A::grant, {.xsts_xerr = 2148916236u}, "account_restricted"},
      {"xsts refused", A::grant, {.xsts = true}, "xsts_authentication_failed"},
      {"no xbox profile", A::grant, {.xsts_xerr = 2148916233u}, "xsts_authentication_failed"},
      {"minecraft refused", A::grant, {.minecraft_login = true}, "minecraft_authentication_failed"},
      {"not owned", A::grant, {.not_owned = true}, "minecraft_not_owned"},
      {"no profile", A::grant, {.no_profile = true}, "minecraft_profile_unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both settings are given anew in each round, as the fake is shared by all rows. state_ is
    // shared too, so a failed sign-in must leave it ready for the next begin.
    fake_.set_authorize(c.authorize);
    fake_.set_faults(c.faults);
    auto account = sign_in(*state_);
    // Ends the whole test and not just this round, so the rows after a failing one are not tried.
    ASSERT_FALSE(account);
    EXPECT_EQ(account.error().code, c.code);
    // Looks up the kind that has this code by trying the enum values from 0 up to internal, then
    // compares the whole error with the one built from that kind, message included. internal has
    // to stay the last value, or kinds after it would not be found.
    EXPECT_EQ(account.error(), sign_in_error(*[&]() -> std::optional<AuthErrorKind> {
                for (int k = 0; k <= static_cast<int>(AuthErrorKind::internal); ++k) {
                  if (auth_error_code(static_cast<AuthErrorKind>(k)) == c.code)
                    return static_cast<AuthErrorKind>(k);
                }
                return std::nullopt;
              }()));
    EXPECT_FALSE(fs::exists(store_file()));
    EXPECT_EQ(events_.names().back(), "auth://failed");
  }
}

TEST_F(SignInBench, ASkinThatCannotBeFetchedOnlyWarns) {
  // Only the skin download fails; the steps that decide about the account succeed, so the sign-in
  // as a whole still has to.
  fake_.set_faults({.skin = true});
  auto account = sign_in(*state_);
  ASSERT_TRUE(account) << account.error().code;
  EXPECT_FALSE(account->skin_path);
  const auto names = events_.names();
  // The index below is unsigned, so with fewer than two names the subtraction would wrap around.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 2], "auth://skin-warning");
  EXPECT_EQ(names.back(), "auth://authenticated");
  EXPECT_TRUE(fs::exists(store_file()));
}

TEST_F(SignInBench, NoAnswerInTimeAndNoConfiguration) {
  use_browser(fakes::BrowserBehaviour::ignore);
  // One second in place of the default 30, because sign_in really waits for the timeout to pass.
  auto quick = make_state(std::chrono::seconds(1));
  auto timed_out = sign_in(*quick);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().code, "callback_timeout");

  auto unconfigured = make_state(std::chrono::seconds(30), false);
  // Without a client id begin itself refuses, so no request comes into being and there is nothing
  // to complete.
  auto refused = begin_microsoft_login(*unconfigured, events_.emitter());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (SignInError{"configuration", "Microsoft sign-in is not configured yet."}));
}

TEST_F(SignInBench, SignOutDeletesOnlySkinsInsideTheSkinsFolder) {
  const fs::path outside = temp_.path() / "precious.png";
  { std::ofstream(outside) << "keep me"; }
  // The folder must exist before the path with ".." is used, since the system walks through skins
  // to resolve it.
  fs::create_directories(data_root_ / "skins");
  const fs::path inside = data_root_ / "skins" / "0123456789abcdef0123456789abcdef.png";
  { std::ofstream(inside) << "skin"; }
  // Inside the skins folder by its spelling only: the two ".." steps lead out of skins and out of
  // the data root, to "data/precious-too.png". A check that compared the beginning of the text
  // would take it for a skin.
  const fs::path sneaky = data_root_ / "skins" / ".." / ".." / "precious-too.png";
  { std::ofstream(sneaky) << "keep me too"; }

  // Three accounts with ids of their own, one for each kind of skin path: inside the folder,
  // plainly outside, and inside by spelling alone.
  StoredAccount a;
  a.account = {"0123456789abcdef0123456789abcdef", "A", true, "active", inside.string()};
  StoredAccount b;
  b.account = {"fedcba9876543210fedcba9876543210", "B", true, "active", outside.string()};
  StoredAccount c;
  c.account = {"00000000000000000000000000000000", "C", true, "active", sneaky.string()};
  for (const auto& account : {a, b, c}) ASSERT_TRUE(save_account(state_->config(), account));

  ASSERT_TRUE(auth_commands::sign_out(*state_, events_.emitter()));
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_EQ(read_file(outside), "keep me");
  EXPECT_EQ(read_file(sneaky), "keep me too");
  EXPECT_FALSE(fs::exists(store_file()));
  // One event for the whole sign-out, however many accounts were stored.
  EXPECT_EQ(events_.names(), std::vector<std::string>{"auth://signed-out"});
}

TEST_F(SignInBench, OnlyTheMainWindowOnTheEmbeddedPageReachesTheSessionStore) {
  // The commands find the own data root the way start-up does: under XDG_DATA_HOME.
  orvel::testing::ScopedEnv data_home("XDG_DATA_HOME", (temp_.path() / "data").string());
  core::Runtime runtime;
  auto application = app::CommandApplication::create(runtime);
  ASSERT_TRUE(auth_commands::register_auth_commands(application->commands()));
  application->manage(state_);
  const fs::path file = data_root_ / kPreviewSessionFileName;
  // The session is JSON text but travels as a plain string: save gets it escaped inside its
  // arguments, and load answers it as a JSON string and not as an object.
  const std::string session = R"({"access_token":"hosted-secret","refresh_token":"r"})";
  using Kind = app::CommandReply::Kind;

  auto saved =
      call(*application, "save_preview_session", nlohmann::json{{"session", session}}.dump());
  ASSERT_EQ(saved.kind, Kind::resolve) << saved.body;
  EXPECT_EQ(saved.body, "null");
  EXPECT_EQ(call(*application, "load_preview_session").body, nlohmann::json(session).dump());
  EXPECT_FALSE(any_file_contains(data_root_, "hosted-secret"));
  // The sealed bytes as they are before any refused call, to compare with after each window's
  // attempts.
  const std::string sealed = read_file(file);

  // Another window, another page in the main window, or no page at all: refused with the one
  // sentence (a plain string, not a sign-in error), and the stored session stays as it was.
  const std::shared_ptr<app::Window> strangers[] = {
      std::make_shared<TestWindow>("settings", "orvel://localhost/index.html"),
      std::make_shared<TestWindow>("preview", "https://orvel.dev/index.html"),
      std::make_shared<TestWindow>("preview", "http://localhost/index.html"),
      std::make_shared<TestWindow>("preview", std::nullopt),
  };
  const std::pair<const char*, const char*> commands[] = {
      {"load_preview_session", "{}"},
      {"save_preview_session", R"({"session":"theirs"})"},
      {"clear_preview_session", "{}"},
  };
  for (const auto& window : strangers) {
    SCOPED_TRACE(window->label() + " " + window->current_url().value_or("(no page)"));
    // Save and clear are tried as well as load, so a refusal that came only after the work was
    // done would show up as a changed or missing file.
    for (const auto& [command, body] : commands) {
      auto reply = call(*application, command, body, window);
      EXPECT_EQ(reply.kind, Kind::reject) << command;
      EXPECT_EQ(reply.body, R"("The secure Orvel session store is unavailable.")") << command;
    }
    EXPECT_EQ(read_file(file), sealed);
    // The arguments are read before the caller is judged, so a refused caller without its
    // argument hears what is missing.
    auto bare = call(*application, "save_preview_session", "{}", window);
    EXPECT_EQ(bare.kind, Kind::reject);
    EXPECT_EQ(bare.body, R"("command save_preview_session missing required key session")");
  }

  EXPECT_EQ(call(*application, "clear_preview_session").body, "null");
  EXPECT_FALSE(fs::exists(file));
  // With no session stored, load answers null and does not reject.
  EXPECT_EQ(call(*application, "load_preview_session").body, "null");
  // Clearing what is not there is no failure.
  auto again = call(*application, "clear_preview_session");
  EXPECT_EQ(again.kind, Kind::resolve);
  EXPECT_EQ(again.body, "null");
}

TEST_F(SignInBench, ASignInLeftPastItsExpiryNoLongerHidesTheAccount) {
  StoredAccount stored;
  stored.account = {"0123456789abcdef0123456789abcdef", "Kept", true, "active", std::nullopt};
  // The latest possible expiry keeps the stored token from running out during the test, so only
  // the pending sign-in can change the status.
  stored.minecraft_expires_at = std::numeric_limits<std::int64_t>::max();
  ASSERT_TRUE(save_account(state_->config(), stored));

  use_browser(fakes::BrowserBehaviour::ignore);
  // Shares the data root with state_, so it finds the account saved above, while its sign-in
  // expires after a second.
  auto quick = make_state(std::chrono::seconds(1));
  auto request = begin_microsoft_login(*quick, events_.emitter());
  ASSERT_TRUE(request);
  EXPECT_EQ(auth_commands::get_auth_status(*quick)->state, "authenticating");
  // The page never calls complete_microsoft_login; once expiresAt has passed the status is the
  // stored account's again.
  while (unix_now_secs() < request->expires_at) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto status = auth_commands::get_auth_status(*quick);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, "authenticated");
  ASSERT_TRUE(status->account);
  EXPECT_EQ(status->account->username, "Kept");
}

}  // namespace
}  // namespace orvel::auth::testing
