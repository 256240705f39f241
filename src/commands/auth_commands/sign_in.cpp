/*
 * Carries a browser sign-in from its start to a saved account, and answers the status and sign-out
 * commands. Beginning installs a pending sign-in with its callback listener and opens the browser;
 * completing finds it by request id, waits for the callback, and passes each service's token on to
 * the next. These functions share the pending sign-in, the account store and the sign-out step, a
 * lock that keeps saving an account and signing out from overlapping. Progress is announced
 * through emitted events along the way.
 */
#include <chrono>
#include <functional>
#include <mutex>

#include "auth/callback.hpp"
#include "auth/microsoft.hpp"
#include "auth/minecraft.hpp"
#include "auth/xbox.hpp"
#include "commands/auth_commands/auth_commands.hpp"
#include "core/crypto/random.hpp"
#include "core/json/json_writer.hpp"
#include "platform/opener.hpp"

namespace orvel::auth_commands {
namespace {

using auth::AuthErrorKind;

// The event name also determines the payload. An empty emitter is allowed and makes this do
// nothing.
void emit_stage(const EmitEvent& emit, std::string_view event) {
  if (emit) emit(event, auth::encode_auth_stage(event));
}

orvel::unexpected<auth::SignInError> reject(AuthErrorKind kind) {
  return orvel::make_unexpected(auth::sign_in_error(kind));
}

#ifdef ORVEL_TEST_HOOKS
// Guards before_saving_hook, which one thread may set while another completes a sign-in.
std::mutex hook_mutex;
std::function<void()> before_saving_hook;

void run_before_saving_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mutex);
    // Copied under the lock and run after its release, so a hook that blocks does not keep
    // hold_before_saving_account from replacing it.
    hook = before_saving_hook;
  }
  if (hook) hook();
}
#endif

// Runs the browser sign-in from the callback to the saved account. The pending sign-in stays
// installed meanwhile, so the status reads "authenticating" and a sign-out or a new sign-in can
// abandon it. On success `step` still holds the sign-out step, so the caller announces the
// account before any sign-out can remove it.
auth::AuthResult<auth::PublicAccount> run_sign_in(
    auth::SignInState& state, const std::shared_ptr<auth::PendingSignIn>& pending,
    const EmitEvent& emit, std::unique_lock<std::mutex>& step) {
  const auth::SignInConfig& config = state.config();
  if (!config.client_id) return auth::fail(AuthErrorKind::configuration);

  auth::CallbackParameters callback;
  switch (pending->listener->wait(callback)) {
    case auth::CallbackOutcome::received:
      break;
    case auth::CallbackOutcome::timed_out:
      return auth::fail(AuthErrorKind::callback_timeout);
    case auth::CallbackOutcome::abandoned:
      return auth::fail(AuthErrorKind::login_cancelled);
  }
  emit_stage(emit, auth::kCallbackReceivedEvent);
  // Checked before the error and the code, so a callback with a missing or different state gives
  // invalid_oauth_state whatever else it carries.
  if (!callback.state || !core::constant_time_equals(*callback.state, pending->state)) {
    return auth::fail(AuthErrorKind::invalid_oauth_state);
  }
  // An error outranks a code: if both arrive, the code is not exchanged.
  if (callback.error) return auth::fail(AuthErrorKind::login_cancelled);
  if (!callback.code || callback.code->empty()) {
    return auth::fail(AuthErrorKind::microsoft_authentication_failed);
  }

  auto microsoft = auth::exchange_authorization_code(config, *config.client_id, *callback.code,
                                                     pending->redirect_uri, pending->code_verifier);
  if (!microsoft) return auth::fail(microsoft.error());

  emit_stage(emit, auth::kXboxAuthenticatingEvent);
  auto xbox = auth::authenticate_xbox_user(config, microsoft->access_token);
  if (!xbox) return auth::fail(xbox.error());
  auto xsts = auth::authorize_xsts(config, xbox->token);
  if (!xsts) return auth::fail(xsts.error());

  emit_stage(emit, auth::kMinecraftAuthenticatingEvent);
  auto minecraft =
      auth::login_minecraft_with_xbox(config, xsts->user_hash, xsts->token, auth::unix_now_secs());
  if (!minecraft) return auth::fail(minecraft.error());
  if (auto owned = auth::check_java_ownership(config, minecraft->access_token); !owned) {
    return auth::fail(owned.error());
  }

  emit_stage(emit, auth::kProfileLoadingEvent);
  auto profile = auth::fetch_minecraft_profile(config, minecraft->access_token);
  if (!profile) return auth::fail(profile.error());
  // A skin that cannot be fetched does not fail the sign-in. It is noted here, the account is
  // saved without a skin path, and the warning goes out after the save.
  bool skin_failed = false;
  std::optional<std::string> skin_path;
  if (profile->skin_url) {
    auto cached =
        auth::ensure_data_root(config.data_root)
            ? auth::cache_active_skin(config, config.skins_folder, profile->id, *profile->skin_url)
            : auth::AuthResult<std::filesystem::path>(
                  auth::fail(AuthErrorKind::skin_download_failed));
    if (cached) {
      skin_path = cached->string();
    } else {
      skin_failed = true;
    }
  }

  // A sign-out or a newer sign-in while the services answered: this one no longer counts. The
  // check and the save are one step against a sign-out, which otherwise could delete the store
  // in between and see the account written back.
  step = state.lock_sign_out_step();
  // This compares object identity, not request ids. The caller's shared pointer keeps the old
  // object alive, so a newer sign-in cannot reuse its address and pass for it.
  if (state.pending() != pending) return auth::fail(AuthErrorKind::login_cancelled);
#ifdef ORVEL_TEST_HOOKS
  run_before_saving_hook();
#endif

  // Read before the save, because save_account replaces the entry with this id and the old skin
  // path would be lost with it. A store that cannot be read ends the sign-in here.
  auto previous = auth::load_account_store(config);
  if (!previous) return auth::fail(previous.error());
  std::optional<std::string> old_skin;
  for (const auto& entry : previous->accounts) {
    if (entry.account.id == profile->id) old_skin = entry.account.skin_path;
  }

  auth::StoredAccount account;
  account.account = {profile->id, profile->name, true, "active", skin_path};
  account.microsoft_refresh_token = microsoft->refresh_token;
  account.minecraft_access_token = minecraft->access_token;
  account.minecraft_expires_at = minecraft->expires_at;
  account.updated_at = auth::unix_now_secs();
  if (auto saved = auth::save_account(config, account); !saved) return auth::fail(saved.error());
  // Deleted after the save succeeded, so a failed save does not leave the stored account pointing
  // at a removed file. If the old and new paths are both "a.png" the file stays, since it is the
  // current skin; if the new skin failed, skin_path is empty, the two differ and the old file
  // goes.
  if (old_skin && old_skin != skin_path) auth::delete_cached_skin(config, *old_skin);

  if (skin_failed) emit_stage(emit, auth::kSkinWarningEvent);
  return account.account;
}

}  // namespace

SignInResult<LoginRequest> begin_microsoft_login(auth::SignInState& state, const EmitEvent& emit) {
  const auth::SignInConfig& config = state.config();
  // Comes before the configuration check, so an earlier sign-in is dropped even when this one
  // cannot start.
  state.replace_pending(nullptr);
  if (!config.client_id) return reject(AuthErrorKind::configuration);

  auto request_id = core::uuid_v4();
  auto pkce = auth::make_pkce();
  auto oauth_state = auth::make_oauth_state();
  if (!request_id || !pkce || !oauth_state) return reject(AuthErrorKind::internal);

  const auto timeout = config.login_timeout;
  // Started before the authorize URL is built, because the redirect URI in that URL comes from the
  // running listener. Its deadline is on the steady clock, while expires_at below is counted in
  // wall-clock time for the status and the caller.
  auto listener =
      auth::CallbackListener::start(*oauth_state, std::chrono::steady_clock::now() + timeout);
  if (!listener) return reject(listener.error());

  auto pending = std::make_shared<auth::PendingSignIn>();
  pending->request_id = *request_id;
  pending->state = *oauth_state;
  pending->code_verifier = pkce->verifier;
  pending->redirect_uri = (*listener)->redirect_uri();
  pending->expires_at = auth::saturating_add(auth::unix_now_secs(), timeout.count());
  pending->listener = *listener;
  const std::string url = auth::microsoft_authorize_url(
      config, *config.client_id, pending->redirect_uri, pending->state, pkce->challenge);
  // Installed before the browser opens, so the status already reads "authenticating" when the page
  // appears.
  state.replace_pending(pending);

  // A result that tests true means the browser could not be opened; the sign-in just installed is
  // then withdrawn, so the status does not wait for its expiry.
  if (platform::open_with_default_handler(url)) {
    state.finish_pending(pending.get());
    return reject(AuthErrorKind::internal);
  }
  emit_stage(emit, auth::kBrowserOpenedEvent);
  return LoginRequest{pending->request_id, pending->expires_at};
}

SignInResult<auth::PublicAccount> complete_microsoft_login(auth::SignInState& state,
                                                           const EmitEvent& emit,
                                                           std::string_view request_id) {
  // This copy keeps the pending sign-in and its listener alive while run_sign_in works, even if a
  // sign-out or a new sign-in replaces it in the state.
  auto pending = state.pending();
  // Stands as the answer when nothing is pending or the id belongs to another sign-in; that other
  // sign-in is then left untouched.
  auth::AuthResult<auth::PublicAccount> result = auth::fail(AuthErrorKind::session_expired);
  std::unique_lock<std::mutex> step;
  if (pending && pending->request_id == request_id) {
    try {
      result = run_sign_in(state, pending, emit, step);
    } catch (...) {
      // Turning an exception into a result lets finish_pending below run on this path too, so the
      // status does not stay at "authenticating".
      result = auth::fail(AuthErrorKind::internal);
    }
    state.finish_pending(pending.get());
  }
  if (!result) {
    // A failure after the step was taken, such as a save that did not work, still holds the lock.
    // It is released here so that the failure event is emitted without it; on success it stays
    // held until this function returns.
    if (step.owns_lock()) step.unlock();
    const auth::SignInError error = auth::sign_in_error(result.error());
    if (emit) emit(auth::kFailedEvent, auth::encode_sign_in_error(error));
    return orvel::make_unexpected(error);
  }
  emit_stage(emit, auth::kAuthenticatedEvent);
  return std::move(*result);
}

SignInResult<AuthStatus> get_auth_status(const auth::SignInState& state) {
  // A browser sign-in left past its expiry (the page never came back to complete it) is over:
  // its listener has closed, and the stored account must show again.
  if (auto pending = state.pending(); pending && auth::unix_now_secs() < pending->expires_at) {
    // The expiry second itself no longer counts: with expires_at at 1300, a call at 1299 answers
    // here and one at 1300 goes on to the store.
    return AuthStatus{"authenticating", std::nullopt};
  }
  auto store = auth::load_account_store(state.config());
  if (!store) return reject(store.error());
  const auth::StoredAccount* active = auth::active_account(*store);
  if (!active) return AuthStatus{"signedOut", std::nullopt};
  AuthStatus status{"authenticated", active->account};
  // Expiry is worked out for this answer and not written back. The top-level state and the
  // account's own session_state are changed together so that they agree.
  if (auth::unix_now_secs() >= active->minecraft_expires_at) {
    status.state = "expired";
    status.account->session_state = "expired";
  }
  return status;
}

SignInResult<void> sign_out(auth::SignInState& state, const EmitEvent& emit) {
  const auth::SignInConfig& config = state.config();
  // Taken before the pending sign-in is dropped. A completing sign-in has then either saved its
  // account already, which is deleted below, or will find itself no longer pending and save
  // nothing. The lock is held until return, so the signed-out event also falls within the step.
  const auto step = state.lock_sign_out_step();
  state.replace_pending(nullptr);
  // An unreadable store is still removed; only its skins cannot be named then.
  if (auto store = auth::load_account_store(config)) {
    // The skins go before the store because their paths are known from its entries.
    for (const auto& entry : store->accounts) {
      if (entry.account.skin_path) auth::delete_cached_skin(config, *entry.account.skin_path);
    }
  }
  if (auto removed = auth::delete_account_store(config); !removed) return reject(removed.error());
  emit_stage(emit, auth::kSignedOutEvent);
  return {};
}

#ifdef ORVEL_TEST_HOOKS
// An empty function clears the hook, as run_before_saving_hook tests it before calling.
void testing::hold_before_saving_account(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex);
  before_saving_hook = std::move(hook);
}
#endif

std::string encode_login_request(const LoginRequest& request) {
  nlohmann::ordered_json value;
  value["requestId"] = request.request_id;
  value["expiresAt"] = request.expires_at;
  return core::dump_json_compact(value);
}

std::string encode_auth_status(const AuthStatus& status) {
  nlohmann::ordered_json value;
  value["state"] = status.state;
  // Without an account the key is still written, with null as its value. The explicit
  // ordered_json(nullptr) gives both branches of the conditional the same type.
  value["account"] =
      status.account ? auth::public_account_json(*status.account) : nlohmann::ordered_json(nullptr);
  return core::dump_json_compact(value);
}

std::string encode_public_account(const auth::PublicAccount& account) {
  return core::dump_json_compact(auth::public_account_json(account));
}

}  // namespace orvel::auth_commands
