/*
 * Tests the sign-in code from the reading of a single token answer up to the whole chain of
 * service calls, together with the sealed files that keep accounts and the preview session. The
 * plain tests call functions with fixed input, while those on SignInBench share a fixture that
 * supplies the configuration, a data root and fake services. In the chain test each call needs the
 * token the call before it returned. The store tests also write files directly, to show that
 * damaged or foreign content is reported as an error and not read as empty.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "auth/microsoft.hpp"
#include "auth/minecraft.hpp"
#include "auth/token_store.hpp"
#include "auth/xbox.hpp"
#include "core/crypto/bytes.hpp"
#include "sign_in_fixture.hpp"

namespace orvel::auth::testing {
namespace {

// Lets the token reader be tested on a status and a body alone, without a server.
core::HttpResponse answer(int status, std::string body) {
  core::HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

// Both grants go through one reader but differ in two ways: a refresh may leave out the new
// refresh token, and a refused grant means an expired session for a refresh but a failed
// authentication for a code.
TEST(MicrosoftTokenAnswer, FollowsTheGrantsRules) {
  const auto refresh = TokenGrant::refresh;
  const auto code = TokenGrant::authorization_code;
  // An empty error means that the row must succeed; kept_refresh is compared only then, so failing
  // rows leave it blank.
  struct Case {
    const char* name;
    int status;
    const char* body;
    TokenGrant grant;
    std::optional<AuthErrorKind> error;
    const char* kept_refresh;
  };
  // The lifetime must be a positive whole number: 1 passes, 0 and 1.5 do not. An empty refresh
  // token is an error, unlike a missing one, which keeps the old token. A repeated key is refused
  // instead of one of its values being picked.
  const Case cases[] = {
      {"refresh ok",
       200,
       R"({"access_token":"a","refresh_token":"r2","expires_in":3600})",
       refresh,
       {},
       "r2"},
      {"no refresh token keeps the old",
       200,
       R"({"access_token":"a","expires_in":1})",
       refresh,
       {},
       "old"},
      {"invalid_grant", 400, R"({"error":"invalid_grant"})", refresh,
       AuthErrorKind::session_expired, ""},
      {"other error", 400, R"({"error":"invalid_client"})", refresh,
       AuthErrorKind::token_refresh_failed, ""},
      {"not json", 200, "<html>", refresh, AuthErrorKind::token_refresh_failed, ""},
      {"empty access", 200, R"({"access_token":"","expires_in":5})", refresh,
       AuthErrorKind::token_refresh_failed, ""},
      {"zero lifetime", 200, R"({"access_token":"a","expires_in":0})", refresh,
       AuthErrorKind::token_refresh_failed, ""},
      {"fraction lifetime", 200, R"({"access_token":"a","expires_in":1.5})", refresh,
       AuthErrorKind::token_refresh_failed, ""},
      {"empty refresh", 200, R"({"access_token":"a","refresh_token":"","expires_in":5})", refresh,
       AuthErrorKind::token_refresh_failed, ""},
      {"key twice", 200, R"({"access_token":"a","access_token":"b","expires_in":5})", refresh,
       AuthErrorKind::token_refresh_failed, ""},
      {"code grant invalid_grant", 400, R"({"error":"invalid_grant"})", code,
       AuthErrorKind::microsoft_authentication_failed, ""},
      {"code grant needs a refresh token", 200, R"({"access_token":"a","expires_in":5})", code,
       AuthErrorKind::microsoft_authentication_failed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument is the refresh token held so far. A code grant has none to fall back on,
    // which is why its answer must bring one.
    auto tokens = read_microsoft_token_answer(answer(c.status, c.body), c.grant,
                                              c.grant == refresh ? "old" : "");
    if (c.error) {
      // The assertion stops the test before error() is read from a result that holds tokens.
      ASSERT_FALSE(tokens);
      EXPECT_EQ(tokens.error(), *c.error);
    } else {
      ASSERT_TRUE(tokens);
      EXPECT_EQ(tokens->access_token, "a");
      EXPECT_EQ(tokens->refresh_token, c.kept_refresh);
    }
  }
  // Failures of the request itself have no status to judge. No connection or no answer in time
  // counts as offline, while an answer that grew too large shows that the service was reached.
  const auto transport = [](core::HttpErrorKind kind) {
    core::HttpError error;
    error.kind = kind;
    return token_request_error_kind(error);
  };
  EXPECT_EQ(transport(core::HttpErrorKind::connect_failed), AuthErrorKind::offline);
  EXPECT_EQ(transport(core::HttpErrorKind::timed_out), AuthErrorKind::offline);
  EXPECT_EQ(transport(core::HttpErrorKind::streamed_too_large),
            AuthErrorKind::microsoft_authentication_failed);
}

TEST(SignInClock, SaturatesAndNeverGoesNegative) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  // The plain sum would pass the largest int64 by 86,390, which is undefined for signed numbers,
  // so the result has to stop at max.
  EXPECT_EQ(saturating_add(max - 10, 86'400), max);
  EXPECT_EQ(saturating_add(100, 20), 120);
  // The clock is real, so only a floor can be checked; a zero or a count of seconds since start-up
  // would fall below it.
  EXPECT_GT(unix_now_secs(), 1'600'000'000);
  // The challenge is the SHA-256 of the verifier in base64url without padding: 32 bytes become 43
  // characters, with the final "=" left off.
  EXPECT_EQ(
      pkce_challenge("dBjftJeZ4CVP-mJ92K9zv1aYa-3C_2lP6tHEcB0S3Cw"),
      "I9A61L5955tRjbQgjLslZtspjuyNrfwKYN8XqSRI68U");  // openssl dgst -sha256 | basenc --base64url
}

TEST_F(SignInBench, TheRefreshChainRunsAgainstTheServices) {
  const SignInConfig& config = state_->config();
  auto refreshed =
      refresh_microsoft_tokens(config, "orvel-test-client", fake_.microsoft_refresh_token());
  ASSERT_TRUE(refreshed);
  // The fake server records its requests; the last one to the token path is the refresh just made.
  const auto form =
      fakes::decode_form(fake_.server().requests_to("/consumers/oauth2/v2.0/token").back().body);
  // The count is asserted before the fields are read by index, since a shorter form would be read
  // past its end. Reading by position also fixes the order of the fields compared.
  ASSERT_EQ(form.size(), 4u);
  EXPECT_EQ(form[0].first, "client_id");
  EXPECT_EQ(form[1], (std::pair<std::string, std::string>{"grant_type", "refresh_token"}));
  EXPECT_EQ(form[3], (std::pair<std::string, std::string>{
                         "scope", "XboxLive.signin XboxLive.offline_access"}));
  // An outdated refresh token must give the kind that tells the user to sign in again, the same
  // one the reader gives for invalid_grant.
  EXPECT_EQ(refresh_microsoft_tokens(config, "orvel-test-client", "stale").error(),
            AuthErrorKind::session_expired);

  // The Microsoft token buys an Xbox token, that one an XSTS token with a user hash, and these two
  // together the Minecraft token used by the calls below.
  auto xbox = authenticate_xbox_user(config, refreshed->access_token);
  ASSERT_TRUE(xbox);
  auto xsts = authorize_xsts(config, xbox->token);
  ASSERT_TRUE(xsts);
  // The expiry is counted from max - 5, so a lifetime above 5 seconds would overflow; it has to
  // stop at max instead.
  auto minecraft = login_minecraft_with_xbox(config, xsts->user_hash, xsts->token,
                                             std::numeric_limits<std::int64_t>::max() - 5);
  ASSERT_TRUE(minecraft);
  EXPECT_EQ(minecraft->expires_at, std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(check_java_ownership(config, minecraft->access_token));
  // A refused token is an authentication failure and must not be reported as an account that does
  // not own the game.
  EXPECT_EQ(check_java_ownership(config, "wrong").error(),
            AuthErrorKind::minecraft_authentication_failed);
  auto profile = fetch_minecraft_profile(config, minecraft->access_token);
  ASSERT_TRUE(profile);
  // The address is optional and is dereferenced below, so it has to be present for the test to go
  // on.
  ASSERT_TRUE(profile->skin_url);
  auto skin = cache_active_skin(config, config.skins_folder, profile->id, *profile->skin_url);
  ASSERT_FALSE(skin);  // the data root does not exist yet, and nothing is made but the skins folder
  ASSERT_TRUE(ensure_data_root(config.data_root));
  // The same call succeeds once the data root exists, and it returns the path of the cached file.
  skin = cache_active_skin(config, config.skins_folder, profile->id, *profile->skin_url);
  ASSERT_TRUE(skin);
  EXPECT_EQ(read_file(*skin), fake_.skin_bytes());
  // Skins come only from the texture host.
  EXPECT_EQ(cache_active_skin(config, config.skins_folder, profile->id,
                              "https://api.minecraftservices.com/texture/0fakeskin")
                .error(),
            AuthErrorKind::skin_download_failed);
}

TEST_F(SignInBench, TheAccountStoreKeepsTheActiveAccountAndRefusesWhatItCannotOpen) {
  const SignInConfig& config = state_->config();
  // A store that was never written reads as an empty list, not as a failure.
  EXPECT_TRUE(load_account_store(config)->accounts.empty());
  StoredAccount first;
  first.account = {"0123456789abcdef0123456789abcdef", "One", true, "active", std::nullopt};
  first.minecraft_access_token = "secret-one";
  // The copy shares the token and the "active" state text with the first account, so only the id
  // makes it a separate entry.
  StoredAccount second = first;
  second.account.id = "fedcba9876543210fedcba9876543210";
  ASSERT_TRUE(save_account(config, first));
  ASSERT_TRUE(save_account(config, second));
  // Saving under a known id replaces that entry and makes it the active one: first, second, then
  // first again leaves two accounts with the renamed one active.
  first.account.username = "Renamed";
  ASSERT_TRUE(save_account(config, first));
  auto store = load_account_store(config);
  ASSERT_TRUE(store);
  ASSERT_EQ(store->accounts.size(), 2u);
  EXPECT_EQ(active_account(*store)->account.username, "Renamed");
  // The token must not be found as plain text in any file below the data root.
  EXPECT_FALSE(any_file_contains(data_root_, "secret-one"));

  // Content that cannot be opened must be an error. Read as an empty store, it would look as if
  // nobody had signed in.
  std::ofstream(store_file(), std::ios::trunc) << "not protected";
  EXPECT_EQ(load_account_store(config).error(), AuthErrorKind::secure_storage_failed);
  // The command layer passes the same failure on as a code with its sentence.
  EXPECT_EQ(
      auth_commands::get_auth_status(*state_).error(),
      (SignInError{"secure_storage_failed", "Windows secure account storage is unavailable."}));
}

// A refresh that ends after a sign-out writes nothing back; one that ends before it updates only
// the account it refreshed.
TEST_F(SignInBench, AnUpdateNeverWritesBackAnAccountThatIsNoLongerStored) {
  const SignInConfig& config = state_->config();
  StoredAccount account;
  account.account = {"0123456789abcdef0123456789abcdef", "One", true, "active", std::nullopt};
  account.minecraft_access_token = "old";
  // With nothing stored the update succeeds with the value false: that is an answer, not an error,
  // and no file is created for it.
  EXPECT_EQ(update_stored_account(config, account), AuthResult<bool>(false));
  EXPECT_FALSE(fs::exists(store_file()));

  StoredAccount other = account;
  other.account.id = "fedcba9876543210fedcba9876543210";
  ASSERT_TRUE(save_account(config, account));
  ASSERT_TRUE(save_account(config, other));
  // Only this local copy changes; the stored entry keeps the old token until the update below.
  account.minecraft_access_token = "refreshed";
  EXPECT_EQ(update_stored_account(config, account), AuthResult<bool>(true));
  auto store = load_account_store(config);
  ASSERT_TRUE(store);
  ASSERT_EQ(store->accounts.size(), 2u);
  // The updated account keeps its place as the first one saved, and the other stays active. A save
  // in place of the update would have made the refreshed account the active one.
  EXPECT_EQ(store->accounts[0].minecraft_access_token, "refreshed");
  EXPECT_EQ(active_account(*store)->account.id, other.account.id);

  // Signing out removes the store with both accounts, so the refreshed copy still held here finds
  // no entry and must not bring the file back.
  ASSERT_TRUE(auth_commands::sign_out(*state_, {}));
  EXPECT_EQ(update_stored_account(config, account), AuthResult<bool>(false));
  EXPECT_FALSE(fs::exists(store_file()));
}

TEST_F(SignInBench, ThePreviewSessionStoreChecksItsCallerAndItsLimits) {
  // The failures in this test all give this one text, so a caller cannot tell a missing root from
  // a damaged file.
  const std::string unavailable(protected_store::kProtectedStoreUnavailable);
  const SignInState& state = *state_;
  const std::optional<fs::path> root = data_root_;
  // The outer star unwraps the result and the inner value is empty: no session file is a success
  // without a session. Without a root, by contrast, loading, saving and clearing are all refused.
  EXPECT_EQ(*auth_commands::load_preview_session(state, root), std::nullopt);
  EXPECT_EQ(auth_commands::load_preview_session(state, std::nullopt).error(), unavailable);
  EXPECT_EQ(auth_commands::save_preview_session(state, std::nullopt, "x").error(), unavailable);
  EXPECT_EQ(auth_commands::clear_preview_session(state, std::nullopt).error(), unavailable);
  // Clearing succeeds even when there is nothing to remove.
  EXPECT_TRUE(auth_commands::clear_preview_session(state, root));

  const std::string session = R"({"access_token":"hosted-secret","refresh_token":"r"})";
  ASSERT_TRUE(auth_commands::save_preview_session(state, root, session));
  EXPECT_EQ(*auth_commands::load_preview_session(state, root), session);
  EXPECT_FALSE(any_file_contains(data_root_, "hosted-secret"));
  // Exactly one entry in the data root shows that the save left no temporary file next to the
  // session.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_root_), fs::directory_iterator()), 1);

  EXPECT_EQ(auth_commands::save_preview_session(state, root, "").error(), unavailable);
  // The limit is inclusive: 32,768 bytes are stored and one byte more is refused.
  EXPECT_TRUE(auth_commands::save_preview_session(state, root, std::string(32'768, 'a')));
  EXPECT_EQ(auth_commands::save_preview_session(state, root, std::string(32'769, 'a')).error(),
            unavailable);

  const fs::path file = data_root_ / kPreviewSessionFileName;
  // These two bytes are sealed with the session's own entropy, so the file opens correctly and is
  // refused only because its content is not UTF-8.
  auto not_utf8 =
      protected_store::dpapi_transform("\xff\xfe", state.config().preview_session_entropy, true);
  ASSERT_TRUE(not_utf8);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << *not_utf8;
  EXPECT_EQ(auth_commands::load_preview_session(state, root).error(), unavailable);
  // An empty file counts as damaged, unlike a missing one, which reads as no session.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "";
  EXPECT_EQ(auth_commands::load_preview_session(state, root).error(), unavailable);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(65'537, 'x');
  EXPECT_EQ(auth_commands::load_preview_session(state, root).error(), unavailable);
  // The account store's bytes are no session: the entropy tells them apart.
  ASSERT_TRUE(save_account(state.config(), StoredAccount{}));
  // The session file is still there from the steps above, so the copy must be allowed to replace
  // it.
  fs::copy_file(store_file(), file, fs::copy_options::overwrite_existing);
  EXPECT_EQ(auth_commands::load_preview_session(state, root).error(), unavailable);

  // A save killed before its rename left its sealed session behind; clearing takes it too, but
  // not the temporary of a process that still runs.
  const pid_t gone = ::fork();
  // The child ends at once, and _exit keeps it from running the test program's own exit handlers.
  // Waiting for it matters: until it is reaped its process id still exists, and the leftover would
  // seem to belong to a live process.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const fs::path left = data_root_ / ("verified-session." + std::to_string(gone) + ".new");
  // A temporary file carries its writer's process id in its name. The parent of this test is alive
  // during the run and is not the test itself, so it plays the other process that is still saving.
  const fs::path running =
      data_root_ / ("verified-session." + std::to_string(::getppid()) + ".new");
  std::ofstream(left) << *not_utf8;
  std::ofstream(running) << *not_utf8;
  EXPECT_TRUE(auth_commands::clear_preview_session(state, root));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(running));
}

TEST(SignInErrors, EachCodeCarriesItsOwnSentence) {
  // The rows must follow the order of AuthErrorKind, because the loop turns each row's index into
  // a kind.
  const std::pair<const char*, const char*> expected[] = {
      {"configuration", "Microsoft sign-in is not configured yet."},
      {"login_cancelled", "Microsoft sign-in was cancelled."},
      {"callback_timeout", "Microsoft did not return to the launcher in time. Please try again."},
      {"invalid_oauth_state", "The sign-in response could not be verified. Please try again."},
      {"microsoft_authentication_failed", "Microsoft authentication failed. Please try again."},
      {"xbox_authentication_failed", "Xbox authentication failed for this Microsoft account."},
      {"xsts_authentication_failed", "Xbox security authentication failed for this account."},
      {"minecraft_authentication_failed",
       "Minecraft Services rejected this launcher registration or account session."},
      {"account_restricted",
       "This account cannot use Xbox services because of its privacy, age, or family settings."},
      {"minecraft_not_owned", "This Microsoft account does not own Minecraft Java Edition."},
      {"minecraft_profile_unavailable",
       "Minecraft could not provide a Java profile for this account."},
      {"session_expired", "Your Microsoft session has expired. Please sign in again."},
      {"token_refresh_failed",
       "The saved Microsoft session could not be refreshed. Please sign in again."},
      {"offline", "The launcher could not reach Microsoft or Minecraft services."},
      {"skin_download_failed",
       "Your account is signed in, but the active skin could not be downloaded."},
      {"secure_storage_failed", "Windows secure account storage is unavailable."},
      {"callback_listener_failed",
       "The launcher could not start the local Microsoft sign-in callback."},
      {"internal", "An internal authentication error occurred."},
  };
  // The kind internal is the last one: its value is 17 and there are 18 rows. A kind added before
  // it without a row here fails this check.
  ASSERT_EQ(std::size(expected), static_cast<std::size_t>(AuthErrorKind::internal) + 1);
  for (std::size_t k = 0; k < std::size(expected); ++k) {
    const auto [code, message] = expected[k];
    SCOPED_TRACE(code);
    // The whole text is compared, so the order of the keys and the absence of spaces are fixed as
    // well.
    EXPECT_EQ(encode_sign_in_error(sign_in_error(static_cast<AuthErrorKind>(k))),
              std::string(R"({"code":")") + code + R"(","message":")" + message + R"("})");
  }
}

// A loopback port with nothing listening: every request to it fails to connect.
int dead_port() {
  // The port is left at 0 in the zeroed address, so the system picks a free one when binding and
  // getsockname tells which. The socket never listens and is closed before the function returns.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  // The socket address holds the port in network byte order.
  return ntohs(address.sin_port);
}

TEST_F(SignInBench, AServiceThatCannotBeReachedIsOffline) {
  const std::string dead = "https://127.0.0.1:" + std::to_string(dead_port());
  // The member pointer names the one endpoint to redirect and run makes the call that uses it, so
  // a single loop covers all the services.
  struct Step {
    const char* name;
    std::string SignInEndpoints::*endpoint;
    std::function<std::optional<AuthErrorKind>(const SignInConfig&)> run;
  };
  // The calls return different value types, so this is generic. A success becomes an empty value,
  // which fails the comparison with offline instead of reading an error that is not there.
  const auto error_of = [](const auto& result) -> std::optional<AuthErrorKind> {
    if (result) return std::nullopt;
    return result.error();
  };
  const Step steps[] = {
      {"token", &SignInEndpoints::token,
       [&](const SignInConfig& c) {
         return error_of(refresh_microsoft_tokens(c, "orvel-test-client", "r"));
       }},
      {"xbox", &SignInEndpoints::xbox_user,
       [&](const SignInConfig& c) { return error_of(authenticate_xbox_user(c, "t")); }},
      {"xsts", &SignInEndpoints::xsts,
       [&](const SignInConfig& c) { return error_of(authorize_xsts(c, "t")); }},
      {"minecraft login", &SignInEndpoints::minecraft_login,
       [&](const SignInConfig& c) {
         return error_of(login_minecraft_with_xbox(c, "uhs", "t", 0));
       }},
      {"entitlements", &SignInEndpoints::entitlements,
       [&](const SignInConfig& c) { return error_of(check_java_ownership(c, "t")); }},
      {"profile", &SignInEndpoints::profile,
       [&](const SignInConfig& c) { return error_of(fetch_minecraft_profile(c, "t")); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Each step changes its own copy, so the other endpoints and the fixture's configuration stay
    // as they were.
    SignInConfig config = state_->config();
    std::string& endpoint = config.endpoints.*step.endpoint;
    const std::string real = endpoint;
    endpoint = dead + real.substr(real.find('/', std::string("https://").size()));
    // A failed connection must come out as offline at each step, not as that step's own
    // authentication error.
    EXPECT_EQ(step.run(config), AuthErrorKind::offline);
  }
}

}  // namespace
}  // namespace orvel::auth::testing
