/*
 * Connects the command table to the sign-in functions. Each handler passes through with_state,
 * which looks up the shared SignInState, then runs a small wrapper that reads arguments, calls the
 * plain function and encodes its answer. Sign-in failures are rejected as encoded error values,
 * whereas bad arguments and session-store failures are rejected with their own error as it stands.
 * The session wrappers also work out the caller's data root and leave the refusal to the function
 * they call.
 */
#include "commands/auth_commands/registration.hpp"

#include "commands/auth_commands/auth_commands.hpp"
#include "main/command_application.hpp"
#include "main/data_roots.hpp"

namespace orvel::auth_commands {
namespace {

using app::CommandContext;
using app::CommandResult;
using app::CommandValue;

orvel::unexpected<app::CommandFailure> reject_sign_in(const auth::SignInError& error) {
  return app::reject_with_value(auth::encode_sign_in_error(error));
}

// The returned callable captures its own copy of the handle and not the context, so it does not
// rely on ctx staying alive.
EmitEvent emitter(CommandContext& ctx) {
  auto handle = ctx.app_handle();
  return [handle](std::string_view event, const std::string& payload) {
    handle->events().emit(event, payload);
  };
}

// Sign-in commands without their state cannot run; they answer as the sign-in errors do.
template <class F>
app::CommandHandler with_state(F body) {
  // The body is captured by value because the handler outlives this call. The state is looked up
  // at each invocation, so the commands can be registered before the state exists.
  return [body](CommandContext& ctx) -> CommandResult {
    auto state = ctx.app().state<auth::SignInState>();
    if (!state) return reject_sign_in(auth::sign_in_error(auth::AuthErrorKind::internal));
    return body(ctx, *state);
  };
}

// The own data root when the caller is the main window on the embedded interface.
std::optional<std::filesystem::path> caller_data_root(CommandContext& ctx) {
  // A failed extraction and an empty window are treated alike: both yield no root, which the
  // preview-session functions answer with a refusal.
  auto window = app::extract_window_arg(ctx);
  if (!window || !*window) return std::nullopt;
  auto roots = app::trusted_window_data_roots(**window);
  if (!roots) return std::nullopt;
  return roots->local;
}

CommandResult begin(CommandContext& ctx, auth::SignInState& state) {
  auto request = begin_microsoft_login(state, emitter(ctx));
  if (!request) return reject_sign_in(request.error());
  return CommandValue::json(encode_login_request(*request));
}

CommandResult complete(CommandContext& ctx, auth::SignInState& state) {
  auto request_id = app::extract_string_arg(ctx, "requestId");
  // A missing or malformed argument is turned down before the pending sign-in is touched, so the
  // sign-in can still be completed by a correct call.
  if (!request_id) return app::reject(request_id.error());
  auto account = complete_microsoft_login(state, emitter(ctx), *request_id);
  if (!account) return reject_sign_in(account.error());
  return CommandValue::json(encode_public_account(*account));
}

CommandResult status(CommandContext&, auth::SignInState& state) {
  auto answer = get_auth_status(state);
  if (!answer) return reject_sign_in(answer.error());
  return CommandValue::json(encode_auth_status(*answer));
}

CommandResult leave(CommandContext& ctx, auth::SignInState& state) {
  auto done = sign_out(state, emitter(ctx));
  if (!done) return reject_sign_in(done.error());
  return CommandValue::null();
}

CommandResult load_session(CommandContext& ctx, auth::SignInState& state) {
  auto session = load_preview_session(state, caller_data_root(ctx));
  if (!session) return app::reject(session.error());
  // The session may be an empty optional here, meaning that nothing is stored; that is a
  // successful answer, unlike the rejection above.
  return app::encode_optional_text_reply(*session);
}

CommandResult save_session(CommandContext& ctx, auth::SignInState& state) {
  // Arguments before the caller, as every command reads them.
  auto session = app::extract_string_arg(ctx, "session");
  if (!session) return app::reject(session.error());
  auto saved = save_preview_session(state, caller_data_root(ctx), *session);
  if (!saved) return app::reject(saved.error());
  return CommandValue::null();
}

CommandResult clear_session(CommandContext& ctx, auth::SignInState& state) {
  auto cleared = clear_preview_session(state, caller_data_root(ctx));
  if (!cleared) return app::reject(cleared.error());
  return CommandValue::null();
}

}  // namespace

orvel::expected<void, std::string> register_auth_commands(app::CommandTable& table) {
  // Each name must be one that command_mode knows, since the loop below takes the mode from there
  // and not from this list.
  const std::pair<std::string_view, app::CommandHandler> handlers[] = {
      {"begin_microsoft_login", with_state(begin)},
      {"complete_microsoft_login", with_state(complete)},
      {"get_auth_status", with_state(status)},
      {"sign_out", with_state(leave)},
      {"load_preview_session", with_state(load_session)},
      {"save_preview_session", with_state(save_session)},
      {"clear_preview_session", with_state(clear_session)},
  };
  for (const auto& [name, handler] : handlers) {
    // The first unknown name or failed registration ends the loop with its error; handlers added
    // before it are not taken out of the table again.
    const auto mode = app::command_mode(name);
    if (!mode) return orvel::make_unexpected("unknown command " + std::string(name));
    auto added = *mode == app::CommandMode::sync ? table.register_sync(name, handler)
                                                 : table.register_async(name, handler);
    if (!added) return added;
  }
  return {};
}

}  // namespace orvel::auth_commands
