/*
 * Takes a launch from the stored account to a command that can be started.
 * prepare_minecraft_launch has ensure_launch_session reuse or refresh the session, then reads the
 * account back from the store, which is where both paths leave their result. After that come the
 * download client, the pinned loader, the game files and Java, and a step that fails ends the
 * preparation with its message. The file and Java steps are called through
 * LaunchPreparationServices, whose default functions forward to launch_commands.
 */
#include "minecraft_launch/launch_preparation.hpp"

#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "auth/microsoft.hpp"
#include "auth/minecraft.hpp"
#include "auth/xbox.hpp"
#include "commands/launch_commands/command_line.hpp"
#include "commands/launch_commands/java_runtime.hpp"
#include "commands/launch_commands/launcher_identity.hpp"
#include "commands/launch_commands/loader_resolution.hpp"
#include "commands/launch_commands/loaders.hpp"
#include "commands/launch_commands/preparation.hpp"
#include "commands/launch_commands/redirect_policies.hpp"

namespace orvel::minecraft_launch {
namespace {

namespace fs = std::filesystem;
using auth::AuthErrorKind;

// The session functions fail with an error kind, the preparation with text for the user;
// prepare_minecraft_launch crosses from one to the other here.
std::string text_of(AuthErrorKind kind) {
  return std::string(auth::auth_error_message(kind));
}

// A store that loads but has no active account counts as an expired session, the same error a
// sign-out during a refresh gives. The account is returned as a copy, so it stays valid after the
// local store is gone.
auth::AuthResult<auth::StoredAccount> load_active_account(const auth::SignInConfig& config) {
  auto store = auth::load_account_store(config);
  if (!store) return auth::fail(store.error());
  const auth::StoredAccount* active = auth::active_account(*store);
  if (!active) return auth::fail(AuthErrorKind::session_expired);
  return *active;
}

std::optional<std::string> path_string(const fs::path& path) {
  return launch_commands::path_text(path);
}

// Best effort: any failure leaves the store as it was and the launch goes on.
void update_profile(const auth::SignInConfig& config, core::Runtime& runtime,
                    const auth::StoredAccount& stored) {
  auto profile = auth::fetch_minecraft_profile(config, stored.minecraft_access_token);
  // A profile with a different id is dropped, so one account's name and skin never end up on
  // another account's entry.
  if (!profile || profile->id != stored.account.id) return;
  // Three outcomes: a profile without a skin leaves the path empty, a cached skin gives its new
  // path, and a failed caching keeps the path stored before.
  std::optional<std::string> skin_path;
  if (profile->skin_url) {
    auto cached =
        auth::cache_active_skin(config, config.skins_folder, profile->id, *profile->skin_url);
    skin_path = cached ? path_string(*cached) : stored.account.skin_path;
  }
  // Starting from a copy carries both tokens and the expiry over unchanged; only the profile
  // fields, the ownership, the state and the timestamp are set anew.
  auth::StoredAccount updated = stored;
  updated.account.id = profile->id;
  updated.account.username = profile->name;
  updated.account.skin_path = skin_path;
  // A fetched profile is taken as proof of ownership, so an entry stored with owns_java false
  // passes the check in prepare_minecraft_launch once this update is written.
  updated.account.owns_java = true;
  updated.account.session_state = "active";
  updated.updated_at = auth::unix_now_secs();
  // A sign-out while the profile was fetched wins: the account is not written back.
  auto written = auth::update_stored_account(config, updated);
  // The old skin is removed only after the store has stopped pointing at it. If the write failed
  // or was skipped, the entry may still name that file, so it stays.
  if (!written || !*written) return;
  if (stored.account.skin_path && stored.account.skin_path != skin_path) {
    // Only a file directly inside the skins folder is ever removed: the path is stored data.
    const fs::path old_skin(*stored.account.skin_path);
    // The task captures config by reference, and waiting on get() keeps that reference valid until
    // the deletion has finished.
    runtime.spawn_blocking([&config, old_skin] { auth::delete_cached_skin(config, old_skin); })
        .get();
  }
}

// Each step feeds on the token of the one before: Microsoft, Xbox user, XSTS, Minecraft. The store
// is written only at the very end, so a failure anywhere in the chain returns its error and leaves
// the saved account as it was.
auth::AuthResult<void> refresh_session(const auth::SignInConfig& config,
                                       const auth::StoredAccount& stored) {
  // The client id is optional in the configuration and is dereferenced just below, so its absence
  // has to end the refresh first.
  if (!config.client_id) return auth::fail(AuthErrorKind::configuration);
  auto microsoft =
      auth::refresh_microsoft_tokens(config, *config.client_id, stored.microsoft_refresh_token);
  if (!microsoft) return auth::fail(microsoft.error());
  auto xbox = auth::authenticate_xbox_user(config, microsoft->access_token);
  if (!xbox) return auth::fail(xbox.error());
  auto xsts = auth::authorize_xsts(config, xbox->token);
  if (!xsts) return auth::fail(xsts.error());
  auto minecraft =
      auth::login_minecraft_with_xbox(config, xsts->user_hash, xsts->token, auth::unix_now_secs());
  if (!minecraft) return auth::fail(minecraft.error());
  // Ownership is settled before the profile is fetched; the literal true written into the account
  // further down rests on this check having passed.
  if (auto owned = auth::check_java_ownership(config, minecraft->access_token); !owned) {
    return auth::fail(owned.error());
  }
  auto profile = auth::fetch_minecraft_profile(config, minecraft->access_token);
  if (!profile) return auth::fail(profile.error());
  // A skin that cannot be cached does not fail the refresh. Unlike update_profile, this path does
  // not fall back to the earlier stored path, so the account is then saved without one.
  std::optional<std::string> skin_path;
  if (profile->skin_url) {
    auto cached =
        auth::cache_active_skin(config, config.skins_folder, profile->id, *profile->skin_url);
    if (cached) skin_path = path_string(*cached);
  }
  // Built from nothing rather than copied from the stored entry: every token comes from this
  // chain, including the refresh token Microsoft returned, which the next refresh will send.
  auth::StoredAccount refreshed;
  refreshed.account = auth::PublicAccount{profile->id, profile->name, true, "active", skin_path};
  refreshed.microsoft_refresh_token = microsoft->refresh_token;
  refreshed.minecraft_access_token = minecraft->access_token;
  refreshed.minecraft_expires_at = minecraft->expires_at;
  refreshed.updated_at = auth::unix_now_secs();
  // Written only while the account is still stored: a sign-out during the refresh wins, and the
  // launch then ends as signed out instead of bringing the tokens back.
  auto written = auth::update_stored_account(config, std::move(refreshed));
  if (!written) return auth::fail(written.error());
  if (!*written) return auth::fail(AuthErrorKind::session_expired);
  return {};
}

// Uses the same progress id that is handed to the game-file and Java steps, so their reports and
// these belong to one run.
void report(const LaunchPreparationRequest& request, std::uint8_t progress,
            std::string_view detail) {
  launch_commands::emit_download_progress(request.files, request.progress_id, progress, detail);
}

}  // namespace

std::optional<core::HttpClient> make_launch_http_client() {
  core::HttpClientSettings settings;
  settings.user_agent = fmt::format("{}/{} (https://orvel.dev)", launch_commands::kLauncherName,
                                    launch_commands::kLauncherVersion);
  settings.connect_timeout = std::chrono::seconds(15);
  settings.total_timeout = std::chrono::seconds(120);
  settings.https_only = true;
  settings.redirect_policy = launch_commands::make_game_download_redirect_policy();
  auto client = core::HttpClient::create(std::move(settings));
  // The reason for the failure is dropped here; the caller shows kDownloadClientFailed instead.
  if (!client) return std::nullopt;
  return std::move(*client);
}

LaunchPreparationServices default_launch_preparation_services() {
  LaunchPreparationServices services;
  services.prepare_game_version = [](const launch_commands::GameFileContext& context,
                                     const core::HttpClient& client, std::string_view id,
                                     std::string_view game_version, std::string_view loader,
                                     const std::optional<std::string>& pinned) {
    // The loader step is passed in explicitly: without it only Vanilla versions can be prepared.
    const launch_commands::LoaderResolver resolve_loader =
        [](std::string_view name, launch_commands::VersionMetadata vanilla,
           std::string_view version, const std::optional<std::string>& pin,
           const launch_commands::GameFileContext& files, const core::HttpClient& http,
           std::string_view progress_id, const launch_commands::GameDirectories& directories) {
          return launch_commands::resolve_loader_version(name, std::move(vanilla), version, pin,
                                                         files, http, progress_id, directories);
        };
    return launch_commands::prepare_game_version(context, client, id, game_version, loader, pinned,
                                                 resolve_loader);
  };
  services.find_installed_java = [](std::uint32_t major) {
    return launch_commands::find_installed_java(major);
  };
  services.provide_java_runtime = [](const launch_commands::GameFileContext& context,
                                     std::string_view id, const core::HttpClient& client,
                                     std::uint32_t major) {
    return launch_commands::provide_java_runtime(context, id, client, major);
  };
  // Stores the function, not a client: a new client is built each time a preparation asks for one.
  services.make_game_files_client = make_launch_http_client;
  return services;
}

auth::AuthResult<void> ensure_launch_session(const auth::SignInConfig& config,
                                             core::Runtime& runtime) {
  auto stored = load_active_account(config);
  if (!stored) return auth::fail(stored.error());
  // At a clock reading of 1000 the limit is 1120: a token expiring at 1121 is reused, one expiring
  // at 1120 is refreshed. The saturating addition keeps the sum from overflowing.
  const std::int64_t limit = auth::saturating_add(auth::unix_now_secs(), 120);
  if (stored->minecraft_expires_at > limit) {
    update_profile(config, runtime, *stored);
    return {};
  }
  return refresh_session(config, *stored);
}

orvel::expected<PreparedLaunch, std::string> prepare_minecraft_launch(
    const LaunchPreparationRequest& request, const LaunchPreparationServices& services) {
  // The caller must have set sign_in, which is null by default.
  const auth::SignInConfig& config = *request.sign_in;
  report(request, 1, kCheckingAccount);
  if (auto session = ensure_launch_session(config, request.files.tasks()); !session) {
    return orvel::make_unexpected(text_of(session.error()));
  }
  // Read again because the session step reports only success, while the new tokens or profile are
  // in the store. A sign-out since then shows up here as an expired session.
  auto account = load_active_account(config);
  if (!account) return orvel::make_unexpected(text_of(account.error()));
  // A refreshed session was saved with ownership set, so this stops an account stored as not
  // owning the game whose profile update did not go through. It comes before any file is
  // downloaded.
  if (!account->account.owns_java) return orvel::make_unexpected(std::string(kJavaNotOwned));

  auto client = services.make_game_files_client();
  if (!client) return orvel::make_unexpected(std::string(kDownloadClientFailed));

  // Read ahead of the game files, so that a failure here ends the launch before their preparation
  // starts.
  auto pinned = launch_commands::read_profile_metadata(request.modpack_folder / kInstanceFileName,
                                                       request.game_version, request.loader);
  if (!pinned) return orvel::make_unexpected(std::move(pinned).error());

  auto version = services.prepare_game_version(request.files, *client, request.progress_id,
                                               request.game_version, request.loader, *pinned);
  if (!version) return orvel::make_unexpected(std::move(version).error());

  const std::uint32_t major = version->java_major_version;
  report(request, 88, fmt::format(kCheckingJavaFormat, major));
  // An installed Java of the required major version is preferred; a runtime is provided only when
  // none is found.
  std::optional<fs::path> java = services.find_installed_java(major);
  if (!java) {
    auto provided =
        services.provide_java_runtime(request.files, request.progress_id, *client, major);
    if (!provided) return orvel::make_unexpected(std::move(provided).error());
    java = std::move(*provided);
  }

  const launch_commands::LaunchAccount launch_account{
      account->account.id, account->account.username, account->minecraft_access_token};
  auto arguments = launch_commands::build_launch_arguments(
      *version, launch_account, request.modpack_folder, auth::client_identifier_text(config),
      request.memory_gb);
  PreparedLaunch prepared;
  // The runtime's "java" is both the windowed and the console program here.
  prepared.command.program = *java;
  prepared.command.jvm_args = {std::string(kNoSharedPerformanceData)};
  // The built JVM arguments are moved in behind the fixed first flag; the game arguments are a
  // separate list and are still intact for the move below.
  prepared.command.jvm_args.insert(prepared.command.jvm_args.end(),
                                   std::make_move_iterator(arguments.jvm.begin()),
                                   std::make_move_iterator(arguments.jvm.end()));
  prepared.command.main_class = version->metadata.mainClass;
  prepared.command.game_args = std::move(arguments.game);
  prepared.command.working_dir = request.modpack_folder;
  prepared.version_id = version->version_id;
  // Both tokens come from the same account read that filled launch_account, so the access token
  // here equals the one the arguments were built with.
  prepared.secrets =
      SessionSecrets{account->minecraft_access_token, account->microsoft_refresh_token};
  prepared.java_major_version = major;
  return prepared;
}

}  // namespace orvel::minecraft_launch
