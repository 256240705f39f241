/*
 * Turns command arguments into calls on the RDR2 workspace and their results into replies. A
 * handler first extracts its arguments and rejects a bad one before any job starts, so such a call
 * neither opens the workspace nor waits for its lock. The work then goes through run_rdr2_body,
 * except the cover read, which starts its own blocking job. A failure at either stage reaches the
 * caller as a rejection carrying the error's text. The handlers share no state of their own;
 * register_rdr2_commands puts them into the command table.
 */
#include "rdr2/commands.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "main/command_reply.hpp"
#include "rdr2/command_body.hpp"
#include "rdr2/profiles.hpp"

namespace orvel::rdr2 {
namespace {

using app::CommandContext;
using app::CommandResult;
using app::CommandValue;

// Shared ending of the commands that have nothing to hand back: success becomes a null value, so
// the caller tells it from failure by the rejection alone.
CommandResult reply_null(const Rdr2Result<void>& done) {
  if (!done) return app::reject(done.error().message());
  return CommandValue::null();
}

// Only the two exact words: another spelling is a caller's mistake, not a third target.
core::JsonResult<OpenTarget> read_open_target(core::JsonCursor& c) {
  auto word = c.read_string();
  if (!word) return orvel::make_unexpected(std::move(word).error());
  if (*word == "game") return OpenTarget::game;
  if (*word == "profiles") return OpenTarget::profiles;
  // The rejected word is quoted back, so "Game" yields "unknown variant `Game`, expected `game` or
  // `profiles`"; the comparison above is case-sensitive.
  return orvel::make_unexpected(
      core::JsonError{fmt::format("unknown variant `{}`, expected `game` or `profiles`", *word)});
}

CommandResult workspace_command(CommandContext& ctx) {
  auto state = run_rdr2_body(ctx.runtime(),
                             [](Rdr2WorkspaceHandle& ws) { return rdr2_workspace_state(ws); });
  if (!state) return app::reject(state.error().message());
  // The state goes out as it is, with no encoding step, unlike the id in create_command.
  return CommandValue::json(std::move(*state));
}

// The name is only extracted here; a name that create_profile refuses comes back through the
// body's error.
CommandResult create_command(CommandContext& ctx) {
  auto name = app::extract_string_arg(ctx, "name");
  if (!name) return app::reject(name.error());
  auto id = run_rdr2_body(ctx.runtime(), [name = std::move(*name)](Rdr2WorkspaceHandle& ws) {
    return create_profile(ws, name);
  });
  if (!id) return app::reject(id.error().message());
  // The new id is plain text, so it has to be encoded before it can be passed on as JSON.
  return CommandValue::json(app::encode_text_reply(*id));
}

CommandResult rename_command(CommandContext& ctx) {
  auto id = app::extract_string_arg(ctx, "profileId");
  if (!id) return app::reject(id.error());
  auto name = app::extract_string_arg(ctx, "name");
  if (!name) return app::reject(name.error());
  // Both strings are moved into the body, which runs on another thread and so must own what it
  // uses.
  return reply_null(run_rdr2_body(
      ctx.runtime(), [id = std::move(*id), name = std::move(*name)](Rdr2WorkspaceHandle& ws) {
        return rename_profile(ws, id, name);
      }));
}

CommandResult read_image_command(CommandContext& ctx) {
  auto id = app::extract_string_arg(ctx, "profileId");
  if (!id) return app::reject(id.error());
  // The cover read alone takes no lock: it runs beside any other command.
  auto job = ctx.runtime().spawn_blocking([id = std::move(*id)] { return read_profile_image(id); });
  auto outcome = job.get();
  // Two results are nested here: the outer one says whether the job finished, the inner one
  // whether the cover was read. A lost job is wrapped as in run_rdr2_body, so both paths word it
  // alike.
  if (!outcome) return app::reject(Rdr2Error::wrapped(outcome.error().what).message());
  if (!*outcome) return app::reject(outcome->error().message());
  return CommandValue::binary(std::move(**outcome));
}

CommandResult save_image_command(CommandContext& ctx) {
  auto id = app::extract_string_arg(ctx, "profileId");
  if (!id) return app::reject(id.error());
  auto bytes = app::extract_bytes_arg(ctx, "bytes");
  if (!bytes) return app::reject(bytes.error());
  // Checked before the body starts, so an implausible cover is refused without taking the
  // workspace lock.
  if (!is_plausible_cover(*bytes)) return app::reject(kCoverRefused);
  return reply_null(run_rdr2_body(
      ctx.runtime(), [id = std::move(*id), bytes = std::move(*bytes)](Rdr2WorkspaceHandle& ws) {
        return save_profile_image(ws, id, bytes);
      }));
}

CommandResult remove_import_command(CommandContext& ctx) {
  auto id = app::extract_string_arg(ctx, "profileId");
  if (!id) return app::reject(id.error());
  auto import_id = app::extract_string_arg(ctx, "importId");
  if (!import_id) return app::reject(import_id.error());
  return reply_null(run_rdr2_body(
      ctx.runtime(), [id = std::move(*id), import_id = std::move(*import_id)](
                         Rdr2WorkspaceHandle& ws) { return remove_import(ws, id, import_id); }));
}

// The profileId may be absent: that is no extraction error, and the optional is handed on for
// play_rdr2 to interpret.
CommandResult play_command(CommandContext& ctx) {
  auto id = app::extract_optional_string_arg(ctx, "profileId");
  if (!id) return app::reject(id.error());
  return reply_null(run_rdr2_body(
      ctx.runtime(), [id = std::move(*id)](Rdr2WorkspaceHandle& ws) { return play_rdr2(ws, id); }));
}

CommandResult disable_command(CommandContext& ctx) {
  return reply_null(run_rdr2_body(
      ctx.runtime(), [](Rdr2WorkspaceHandle& ws) { return disable_rdr2_profile(ws); }));
}

CommandResult open_target_command(CommandContext& ctx) {
  // read_open_target runs as part of the extraction, so an unknown word is rejected before the
  // workspace is opened.
  auto target = app::extract_arg_with<OpenTarget>(ctx, "target", read_open_target);
  if (!target) return app::reject(target.error());
  return reply_null(run_rdr2_body(ctx.runtime(), [target = *target](Rdr2WorkspaceHandle& ws) {
    return open_rdr2_target(ws, target);
  }));
}

}  // namespace

orvel::expected<void, std::string> register_rdr2_commands(app::CommandTable& table) {
  const std::pair<std::string_view, app::CommandHandler> handlers[] = {
      {"rdr2_workspace", workspace_command},
      {"rdr2_create_profile", create_command},
      {"rdr2_rename_profile", rename_command},
      {"rdr2_read_profile_image", read_image_command},
      {"rdr2_save_profile_image", save_image_command},
      {"rdr2_remove_import", remove_import_command},
      {"rdr2_play", play_command},
      {"rdr2_disable_profile", disable_command},
      {"rdr2_open_target", open_target_command},
  };
  for (const auto& [name, handler] : handlers) {
    // Stops at the first name the table refuses and returns that error; handlers added before it
    // are not taken out again here.
    if (auto added = table.register_async(name, handler); !added) return added;
  }
  return {};
}

}  // namespace orvel::rdr2
