/*
 * Connects the window's update commands to the functions that do the work. Each handler follows
 * the same path: window, arguments, data roots, work, then a reply as JSON or null, with the first
 * failure ending the command as a rejection. Three handlers share one update state, so what a
 * check or a download records there is what applying later looks at.
 */
#include "launcher_updates/commands.hpp"

#include "launcher_updates/apply.hpp"
#include "launcher_updates/receipts.hpp"
#include "launcher_updates/staging.hpp"
#include "main/command_reply.hpp"
#include "main/data_roots.hpp"

namespace orvel::launcher_updates {
namespace {

// Without a receipt this is the JSON word null, so the reply remains valid JSON.
std::string encode_receipt(const std::optional<Receipt>& receipt) {
  return receipt ? write_receipt(*receipt) : "null";
}

}  // namespace

orvel::expected<void, std::string> register_launcher_update_commands(
    app::CommandTable& table, std::shared_ptr<LauncherUpdates> updates) {
  auto checked = table.register_async(
      "check_orvel_update", [updates](app::CommandContext& ctx) -> app::CommandResult {
        auto window = app::extract_window_arg(ctx);
        if (!window) return app::reject(window.error());
        auto roots = app::trusted_window_data_roots(**window);
        // The roots themselves are not used in this command; asking for them is the check on the
        // caller and must stay ahead of the work.
        if (!roots) return app::reject(roots.error());
        auto offer = check_orvel_update(*updates);
        if (!offer) return app::reject(offer.error());
        // A check that succeeds without finding an offer answers null, which is different from a
        // rejection.
        if (!*offer) return app::CommandValue::null();
        return app::CommandValue::json(encode_available_update(**offer));
      });
  // Registration stops at the first failure and returns it, so the commands after it are not
  // added.
  if (!checked) return checked;

  auto download = table.register_async(
      "download_orvel_update", [updates](app::CommandContext& ctx) -> app::CommandResult {
        auto window = app::extract_window_arg(ctx);
        if (!window) return app::reject(window.error());
        auto version = app::extract_string_arg(ctx, "version");
        if (!version) return app::reject(version.error());
        auto roots = app::trusted_window_data_roots(**window);
        if (!roots) return app::reject(roots.error());
        auto staged = ctx.runtime()
                          .spawn_blocking([updates, root = roots->local, version = *version] {
                            return download_orvel_update(*updates, root, version);
                          })
                          .get();
        // The outer failure means the task ended without a result; the inner one is the download's
        // own error text.
        if (!staged) return app::reject(kDownloadInterrupted);
        if (!*staged) return app::reject(staged->error());
        return app::CommandValue::null();
      });
  if (!download) return download;

  auto apply = table.register_sync(
      "apply_orvel_update", [updates](app::CommandContext& ctx) -> app::CommandResult {
        auto window = app::extract_window_arg(ctx);
        if (!window) return app::reject(window.error());
        auto version = app::extract_string_arg(ctx, "version");
        if (!version) return app::reject(version.error());
        auto roots = app::trusted_window_data_roots(**window);
        if (!roots) return app::reject(roots.error());
        auto outcome = apply_orvel_update(*updates, *version);
        if (!outcome) return app::reject(outcome.error());
        // Busy is a normal reply here, so the window can tell "try later" from a real refusal,
        // which is rejected above.
        return app::CommandValue::json(
            app::encode_text_reply(*outcome == ApplyOutcome::busy ? "busy" : "installing"));
      });
  if (!apply) return apply;

  return table.register_sync("take_orvel_update_result",
                             [](app::CommandContext& ctx) -> app::CommandResult {
                               auto window = app::extract_window_arg(ctx);
                               if (!window) return app::reject(window.error());
                               auto roots = app::trusted_window_data_roots(**window);
                               if (!roots) return app::reject(roots.error());
                               auto receipt = take_orvel_update_result(roots->local);
                               if (!receipt) return app::reject(receipt.error());
                               return app::CommandValue::json(encode_receipt(*receipt));
                             });
}

}  // namespace orvel::launcher_updates
