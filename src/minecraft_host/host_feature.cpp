/*
 * Ties the session slot to the application: a command reports it, a close guard holds the window
 * while a server is live, and a reader lets the launch feature see it. The closures refer to the
 * same slot by reference, so it must outlive them. Installation ends at a failed command
 * registration, before the guard and the reader are set.
 */
#include "minecraft_host/host_feature.hpp"

#include "core/json/json_writer.hpp"
#include "main/data_roots.hpp"

namespace orvel::minecraft_host {

app::CommandResult minecraft_host_status(app::CommandContext& ctx, HostSlot& slot) {
  auto window = app::extract_window_arg(ctx);
  if (!window) return app::reject(window.error());
  auto roots = app::trusted_window_data_roots(**window);
  if (!roots) return app::reject(roots.error());
  auto session = copy_host_session(slot);
  if (!session) return app::reject(kHostUnavailable);
  // An empty slot is a normal answer, unlike a slot that could not be locked, which is rejected
  // above.
  if (!*session) return app::CommandValue::null();
  return app::CommandValue::json(host_session_json(**session));
}

bool guard_host_on_window_close(app::CommandApplication& app, const app::Window& window,
                                HostSlot& slot) {
  if (window.label() != "preview") return false;
  if (!host_session_is_live(slot)) return false;
  // No modpack is named, so the stop applies to whichever one is hosted. If it cannot be
  // delivered, the window still stays open and the page gets the reason instead. Closing again
  // while the server is stopping sends no second command.
  auto stopped = request_host_stop(std::nullopt, slot);
  const std::string message = stopped ? std::string(kSavingTheWorld) : std::move(stopped).error();
  std::string payload;
  core::append_json_string(payload, message);
  app.events().emit(kCloseBlockedEvent, payload);
  return true;
}

orvel::expected<void, std::string> install_minecraft_host(app::CommandApplication& app,
                                                          HostSlot& slot) {
  if (auto registered = app.commands().register_sync(
          "minecraft_host_status",
          [&slot](app::CommandContext& ctx) { return minecraft_host_status(ctx, slot); });
      !registered) {
    return registered;
  }
  app.set_host_close_guard(
      [&slot](app::CommandApplication& application, const app::Window& window) {
        return guard_host_on_window_close(application, window, slot);
      });
  register_host_session_reader(slot);
  return {};
}

}  // namespace orvel::minecraft_host
