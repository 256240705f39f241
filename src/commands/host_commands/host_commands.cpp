/*
 * Registers four commands that start and stop a Minecraft host, give its overview and open its
 * EULA. Each handler takes the calling window, then any id or options from the arguments, then the
 * data roots of that window, and calls minecraft_host only when these steps succeeded. An error
 * ends the handler as a rejection carrying that step's error; success becomes JSON or null. The
 * handlers share one HostControl, which install_host_commands fills before registration and which
 * each handler keeps alive through its own shared pointer.
 */
#include "commands/host_commands/host_commands.hpp"

#include "core/json/json_record.hpp"
#include "main/data_roots.hpp"

namespace orvel::host_commands {
namespace {

using minecraft_host::HostOptions;

// The order of the rows is part of the format: an array is read by position, so its second value
// goes to port and its fifth to acceptedEula. Moving a row changes what such arrays mean.
constexpr core::JsonField<HostOptions> kFields[] = {
    core::json_field<&HostOptions::world>("world", core::JsonPresence::required),
    core::json_field<&HostOptions::port>("port", core::JsonPresence::required),
    core::json_field<&HostOptions::players>("players", core::JsonPresence::required),
    core::json_field<&HostOptions::memory>("memory", core::JsonPresence::required),
    core::json_field<&HostOptions::acceptedEula>("acceptedEula", core::JsonPresence::required),
};

app::CommandResult answer_session(
    const orvel::expected<minecraft_host::HostSession, std::string>& started) {
  if (!started) return app::reject(started.error());
  return app::CommandValue::json(minecraft_host::host_session_json(*started));
}

}  // namespace

std::optional<HostOptionsField> match_host_options_field(std::string_view key) {
  if (key == "world") return HostOptionsField::world;
  if (key == "port") return HostOptionsField::port;
  if (key == "players") return HostOptionsField::players;
  if (key == "memory") return HostOptionsField::memory;
  if (key == "acceptedEula") return HostOptionsField::acceptedEula;
  return std::nullopt;
}

core::JsonResult<HostOptions> read_host_options(core::JsonCursor& cursor) {
  HostOptions options;
  ORVEL_JSON_TRY(core::read_record(
      cursor, {.expecting = "struct Options", .fields = kFields, .array_form = true}, options));
  return options;
}

app::ArgResult<HostOptions> extract_host_options_arg(const app::CommandArgs& args,
                                                     std::string_view key) {
  return app::extract_arg_with<HostOptions>(args, key, read_host_options);
}

orvel::expected<void, std::string> register_host_commands(
    app::CommandTable& table, std::shared_ptr<const minecraft_host::HostControl> control) {
  // Registration stops at the first failure and returns it. Commands added before that point stay
  // in the table, as nothing here takes them out again.
  if (auto added = table.register_sync("start_minecraft_host",
                                       [control](app::CommandContext& ctx) -> app::CommandResult {
                                         auto window = app::extract_window_arg(ctx);
                                         if (!window) return app::reject(window.error());
                                         auto id = app::extract_string_arg(ctx, "id");
                                         if (!id) return app::reject(id.error());
                                         auto options = extract_host_options_arg(ctx, "options");
                                         if (!options) return app::reject(options.error());
                                         // The folders come from the window that made the call,
                                         // not from its arguments, so a caller cannot name a data
                                         // root of its own.
                                         auto roots = app::trusted_window_data_roots(**window);
                                         if (!roots) return app::reject(roots.error());
                                         return answer_session(minecraft_host::start_host_session(
                                             *roots, *id, *options, ctx.runtime(), ctx.app_handle(),
                                             control));
                                       });
      !added) {
    return added;
  }
  if (auto added = table.register_sync("stop_minecraft_host",
                                       [control](app::CommandContext& ctx) -> app::CommandResult {
                                         auto window = app::extract_window_arg(ctx);
                                         if (!window) return app::reject(window.error());
                                         auto id = app::extract_string_arg(ctx, "id");
                                         if (!id) return app::reject(id.error());
                                         // The roots are not used further down; the lookup stands
                                         // as the check that this window may use the command.
                                         // Removing it as a spare value would let the stop go
                                         // ahead without that check.
                                         auto roots = app::trusted_window_data_roots(**window);
                                         if (!roots) return app::reject(roots.error());
                                         // The stop acts on the slot of the shared control, so it
                                         // has to be registered with the same HostControl as the
                                         // start command.
                                         auto stopped =
                                             minecraft_host::request_host_stop(*id, *control->slot);
                                         if (!stopped) return app::reject(stopped.error());
                                         return app::CommandValue::null();
                                       });
      !added) {
    return added;
  }
  if (auto added = table.register_sync(
          "minecraft_host_overview",
          [control](app::CommandContext& ctx) -> app::CommandResult {
            auto window = app::extract_window_arg(ctx);
            if (!window) return app::reject(window.error());
            auto id = app::extract_string_arg(ctx, "id");
            if (!id) return app::reject(id.error());
            auto roots = app::trusted_window_data_roots(**window);
            if (!roots) return app::reject(roots.error());
            auto overview = minecraft_host::host_overview(*roots, *id, *control);
            if (!overview) return app::reject(overview.error());
            return app::CommandValue::json(minecraft_host::host_overview_json(*overview));
          });
      !added) {
    return added;
  }
  return table.register_sync(
      "open_minecraft_host_eula", [control](app::CommandContext& ctx) -> app::CommandResult {
        auto window = app::extract_window_arg(ctx);
        if (!window) return app::reject(window.error());
        auto roots = app::trusted_window_data_roots(**window);
        if (!roots) return app::reject(roots.error());
        // No id or address is read from the arguments: the feature gets only the shared control,
        // whose eula_url is set in install_host_commands.
        if (auto opened = minecraft_host::open_host_eula(*control); !opened) {
          return app::reject(opened.error());
        }
        return app::CommandValue::null();
      });
}

orvel::expected<void, std::string> install_host_commands(app::CommandApplication& app) {
  auto control = std::make_shared<minecraft_host::HostControl>();
  // The address has to be set before registration, because the handlers hold the control as a
  // pointer to const and cannot fill it in later.
  control->eula_url = ORVEL_MINECRAFT_EULA_URL;
  return register_host_commands(app.commands(), std::move(control));
}

}  // namespace orvel::host_commands
