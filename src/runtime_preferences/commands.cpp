/*
 * Serves the commands that show, save and share Minecraft launch settings between modpacks. A
 * handler resolves the window's data roots, takes a modpack change permit unless it only shows the
 * settings, then runs a worker on a blocking thread and waits for it. The workers share the locked
 * watch from sync_source_watch(), an optional record of the source modpack and the revision of its
 * options. Saving sets or clears that record, a manual sync moves its revision forward, and the
 * check hands it to check_shared_settings_source.
 */
#include "runtime_preferences/commands.hpp"

#include "main/guards.hpp"
#include "modpacks/launch_activity.hpp"
#include "modpacks/store.hpp"
#include "runtime_preferences/internal.hpp"
#include "runtime_preferences/sync_source_watch.hpp"
#include "runtime_preferences/test_hooks.hpp"

namespace orvel::runtime_preferences {
namespace {

// These four sentences are for a job that delivered no result at all; a failure inside the job
// brings its own sentence.
constexpr std::string_view kPreferencesNotLoaded = "Could not load Minecraft launch preferences.";
constexpr std::string_view kPreferencesNotSaved = "Could not save Minecraft launch preferences.";
constexpr std::string_view kSyncNotRun = "Could not sync Minecraft settings.";
constexpr std::string_view kCheckNotRun = "Could not check shared Minecraft settings.";

using internal::fail;

app::CommandResult minecraft_runtime_preferences(app::CommandContext& ctx) {
  auto window = app::extract_window_arg(ctx);
  if (!window) return app::reject(window.error());
  auto roots = app::trusted_window_data_roots(**window);
  if (!roots) return app::reject(roots.error());

  // get() blocks until the job ends, so the reply is built from a finished result.
  auto view = ctx.runtime()
                  .spawn_blocking([sibling = roots->existing] {
                    test_hooks::before_job();
                    return runtime_preferences_view(sibling);
                  })
                  .get();
  // Two layers: the outer result says whether the job delivered anything, the inner one whether
  // the worker succeeded.
  if (!view) return app::reject(kPreferencesNotLoaded);
  if (!*view) return app::reject(view->error());
  return app::CommandValue::json(encode_runtime_preferences_view(**view));
}

app::CommandResult save_minecraft_runtime_preferences(app::CommandContext& ctx) {
  auto window = app::extract_window_arg(ctx);
  if (!window) return app::reject(window.error());
  auto settings = extract_runtime_settings_arg(ctx);
  if (!settings) return app::reject(settings.error());
  auto roots = app::trusted_window_data_roots(**window);
  if (!roots) return app::reject(roots.error());
  // Kept in a local until the handler returns, so it spans the whole job; a permit dropped after
  // this test would not cover the write.
  auto permit = app::try_modpack_change();
  if (!permit) return app::reject(permit.error());

  auto view = ctx.runtime()
                  .spawn_blocking([roots = *roots, settings = *settings] {
                    test_hooks::before_job();
                    return save_runtime_preferences_work(roots, settings);
                  })
                  .get();
  if (!view) return app::reject(kPreferencesNotSaved);
  if (!*view) return app::reject(view->error());
  return app::CommandValue::json(encode_runtime_preferences_view(**view));
}

app::CommandResult sync_minecraft_modpack_options(app::CommandContext& ctx) {
  auto window = app::extract_window_arg(ctx);
  if (!window) return app::reject(window.error());
  auto source_id = app::extract_string_arg(ctx, "sourceId");
  if (!source_id) return app::reject(source_id.error());
  auto roots = app::trusted_window_data_roots(**window);
  if (!roots) return app::reject(roots.error());
  auto permit = app::try_modpack_change();
  if (!permit) return app::reject(permit.error());
  // Asked with the permit already held, and before the job starts, so a refusal here has touched
  // no options.
  if (modpacks::any_minecraft_run_active()) return app::reject(kCloseMinecraftBeforeSync);

  auto report = ctx.runtime()
                    .spawn_blocking([roots = *roots, id = *source_id] {
                      test_hooks::before_job();
                      return sync_modpack_options_work(roots, id);
                    })
                    .get();
  if (!report) return app::reject(kSyncNotRun);
  if (!*report) return app::reject(report->error());
  return app::CommandValue::json(encode_sync_report(**report));
}

app::CommandResult check_minecraft_shared_settings(app::CommandContext& ctx) {
  auto window = app::extract_window_arg(ctx);
  if (!window) return app::reject(window.error());
  auto roots = app::trusted_window_data_roots(**window);
  if (!roots) return app::reject(roots.error());
  // The check never waits and never refuses for being busy: it simply tries again next time.
  auto permit = app::try_modpack_change();
  if (!permit) return app::CommandValue::null();
  if (modpacks::any_minecraft_run_active()) return app::CommandValue::null();

  auto report = ctx.runtime()
                    .spawn_blocking([roots = *roots] {
                      test_hooks::before_job();
                      return check_shared_settings_work(roots);
                    })
                    .get();
  if (!report) return app::reject(kCheckNotRun);
  if (!*report) return app::reject(report->error());
  // A third layer: the worker may succeed without a report. That replies null, just as a skipped
  // check does, so the caller cannot tell the two apart.
  if (!**report) return app::CommandValue::null();
  return app::CommandValue::json(encode_sync_report(***report));
}

}  // namespace

orvel::expected<RuntimePreferencesView, std::string> save_runtime_preferences_work(
    const app::DataRoots& roots, const RuntimeSettings& settings) {
  const std::uint8_t budget = memory_budget_gb();
  // With a budget of 8, values from 2 to 8 pass, while 1 and 9 get the same sentence. A budget
  // below 2 lets nothing pass.
  if (settings.memory_gb < 2 || settings.memory_gb > budget) return fail(kMemoryOverBudget);

  // Stays empty when sharing is off or no source is chosen, which clears the watch further down.
  std::optional<WatchedSource> candidate;
  if (settings.sync_settings && settings.source_id) {
    // The source is loaded and its revision read before the settings are written, so an unusable
    // source leaves the saved settings untouched.
    auto source = modpacks::load_modpack(roots.local, roots.existing, *settings.source_id);
    if (!source) return orvel::make_unexpected(std::move(source).error());
    auto revision = source_options_revision(source->folder);
    if (!revision) return orvel::make_unexpected(std::move(revision).error());
    candidate = WatchedSource{*settings.source_id, std::move(*revision)};
  }

  if (auto written = write_runtime_settings(roots.existing, settings); !written) {
    return orvel::make_unexpected(std::move(written).error());
  }

  auto watch = sync_source_watch().lock();
  // The settings are on disk by now, so this failure concerns the watch alone.
  if (!watch) return fail(kWatchNotStarted);
  // The same source keeps its older revision, so a change made since the last check still
  // triggers the next one.
  const bool same_source = **watch && candidate && (**watch)->source_id == candidate->source_id;
  // The first star opens the lock result, the second reaches the guarded optional. Going from
  // source A to B replaces the record, and turning sharing off empties it.
  if (!same_source) **watch = std::move(candidate);
  return runtime_preferences_view(roots.existing);
}

orvel::expected<SyncReport, std::string> sync_modpack_options_work(const app::DataRoots& roots,
                                                                   std::string_view source_id) {
  auto view = runtime_preferences_view(roots.existing);
  if (!view) return orvel::make_unexpected(std::move(view).error());
  // The stored setting decides, so sharing must have been saved as on before a manual sync is
  // accepted.
  if (!view->sync_settings) return fail(kEnableSharingFirst);

  auto source = modpacks::load_modpack(roots.local, roots.existing, source_id);
  if (!source) return orvel::make_unexpected(std::move(source).error());
  // A second gate behind the handler's test for active runs. If the processes cannot be
  // determined, the sync is refused rather than treated as if none were running.
  auto java = java_processes_running();
  if (!java) return orvel::make_unexpected(std::move(java).error());
  if (*java) return fail(kCloseJavaBeforeSync);
  // Read before the sync on purpose: if the source's options change while it runs, the recorded
  // revision is the older one and the next check still notices. Reading it afterwards would hide
  // that change.
  auto revision = source_options_revision(source->folder);
  if (!revision) return orvel::make_unexpected(std::move(revision).error());

  auto report = run_shared_settings_sync(roots.local, roots.existing, source_id, source->folder);
  if (!report) return report;

  auto watch = sync_source_watch().lock();
  // The sync has already run at this point; only the record of it could not be updated.
  if (!watch) return fail(kSyncSourceNotUpdated);
  // Syncing from a modpack other than the watched one leaves the record alone, as its revision
  // belongs to a different source.
  if (**watch && (**watch)->source_id == source_id) (**watch)->revision = std::move(*revision);
  return report;
}

orvel::expected<std::optional<SyncReport>, std::string> check_shared_settings_work(
    const app::DataRoots& roots) {
  auto watch = sync_source_watch().lock();
  if (!watch) return fail(kSourceNotChecked);
  // The lock is held for the whole check, so a save or a manual sync cannot change the record
  // halfway through.
  return check_shared_settings_source(roots.local, roots.existing, **watch);
}

orvel::expected<void, std::string> register_runtime_preferences_commands(app::CommandTable& table) {
  // The braced list compiles only while all entries have one pair type, so a new handler needs the
  // same signature as the others.
  for (auto [name, handler] : {
           std::pair{"minecraft_runtime_preferences", &minecraft_runtime_preferences},
           std::pair{"save_minecraft_runtime_preferences", &save_minecraft_runtime_preferences},
           std::pair{"sync_minecraft_modpack_options", &sync_minecraft_modpack_options},
           std::pair{"check_minecraft_shared_settings", &check_minecraft_shared_settings},
       }) {
    // Stops at the first name the table refuses and returns that error; earlier names are not
    // withdrawn here.
    if (auto registered = table.register_async(name, handler); !registered) return registered;
  }
  return {};
}

}  // namespace orvel::runtime_preferences
