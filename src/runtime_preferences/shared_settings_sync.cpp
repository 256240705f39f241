/*
 * Copies one source modpack's shareable options into the shared values file and then into other
 * modpacks' "options.txt". An automatic check reads the stored preferences, compares the source's
 * revision with the watch and, on a change, runs the sync over both data roots. That step lists
 * the modpacks with no lock held, turns them into targets and hands them to the copying step,
 * which takes the shared settings lock and then the busy set's lock. Errors before the target loop
 * end the sync, while a target's own failure only puts its name in the report.
 */
#include "runtime_preferences/shared_settings_sync.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

#include "core/json/json_writer.hpp"
#include "main/guards.hpp"
#include "runtime_preferences/internal.hpp"
#include "runtime_preferences/runtime_settings.hpp"
#include "runtime_preferences/shared_settings_file.hpp"
#include "runtime_preferences/shared_settings_session.hpp"

namespace orvel::runtime_preferences {
namespace {

using internal::canonical_path;
using internal::fail;

// Compares the paths as written and resolves no links. The second test lets "a//b" match "a/b",
// but "a/b/" and "a/b" stay different.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.native() == b.native() || a == b;
}

// A folder in the busy set; a folder that cannot be resolved is not looked up.
bool is_busy(const app::BusyInstanceSet& busy, const std::filesystem::path& folder) {
  // A session marks its folder by canonical path, so the lookup needs the same form.
  const auto resolved = canonical_path(folder);
  return resolved && busy.contains(*resolved);
}

}  // namespace

std::string encode_sync_report(const SyncReport& report) {
  // The ordered type keeps insertion order; the plain one would sort the keys and put "skipped"
  // first.
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  document["updated"] = report.updated;
  document["unchanged"] = report.unchanged;
  document["skipped"] = report.skipped;
  return core::dump_json_compact(document);
}

std::vector<SyncTarget> sync_targets_of(const std::vector<modpacks::LoadedModpack>& modpacks) {
  std::vector<SyncTarget> targets;
  targets.reserve(modpacks.size());
  for (const auto& modpack : modpacks) {
    targets.push_back({modpack.folder, modpack.summary.game_version, modpack.summary.name});
  }
  return targets;
}

orvel::expected<SyncReport, std::string> sync_modpack_options(
    const std::filesystem::path& shared_folder, const std::filesystem::path& source_folder,
    const std::vector<SyncTarget>& targets) {
  // Same order as apply_shared_settings, which marks its folder while holding this lock; taking
  // the two the other way round could deadlock.
  auto held = shared_settings_lock().lock();
  if (!held) return fail(kSharedSettingsBusy);
  auto busy = app::busy_instances().lock();
  if (!busy) return fail(kSharedSettingsBusy);

  if (is_busy(**busy, source_folder)) return fail(kCloseMinecraftBeforeSync);

  auto source_text = read_settings_file(source_folder / kOptionsFileName);
  if (!source_text) return orvel::make_unexpected(std::move(source_text).error());
  // No file at all ends here; a file that exists but is empty gets the next refusal instead.
  if (!*source_text) return fail(kSourceHasNoSettings);
  const OptionMap source_values = shareable_options_of_text(**source_text);
  if (source_values.empty()) return fail(kSourceHasNothingToShare);

  auto shared = read_shared_settings(shared_folder);
  if (!shared) return orvel::make_unexpected(std::move(shared).error());
  // The source wins on shared keys and the rest stay: {a:1, b:2} with a source of {b:3} becomes
  // {a:1, b:3}.
  for (const auto& [key, value] : source_values) shared->values.insert_or_assign(key, value);
  if (auto written = write_shared_settings(shared_folder, *shared); !written) {
    return orvel::make_unexpected(std::move(written).error());
  }

  SyncReport report;
  for (const SyncTarget& target : targets) {
    if (same_folder(target.folder, source_folder)) continue;
    const SharedVersionClass version_class = shared_version_class(target.game_version);
    // The reason of a skip is not shown; only the name is.
    const bool takes_part =
        version_class != SharedVersionClass::unsupported && !is_busy(**busy, target.folder);
    if (!takes_part) {
      report.skipped.push_back(target.name);
      continue;
    }
    auto text = read_settings_file(target.folder / kOptionsFileName);
    if (!text) {
      report.skipped.push_back(target.name);
      continue;
    }
    // A missing file counts as empty text, which is also what write_options_with_backup expects as
    // its previous content.
    const std::string current = text->value_or(std::string());
    // Targets get the source's values only, not the rest of the shared file.
    const std::string merged = merge_shared_options(current, source_values, version_class);
    // Equal text means no write, so no backup is made either.
    if (merged == current) {
      ++report.unchanged;
    } else if (write_options_with_backup(target.folder, current, merged)) {
      ++report.updated;
    } else {
      report.skipped.push_back(target.name);
    }
  }
  return report;
}

orvel::expected<SyncReport, std::string> run_shared_settings_sync(
    const std::filesystem::path& own_root, const std::filesystem::path& sibling_root,
    std::string_view source_id, const std::filesystem::path& source_folder) {
  if (auto folder = ensure_shared_settings_folder(sibling_root); !folder) {
    return orvel::make_unexpected(std::move(folder).error());
  }
  auto own = modpacks::list_modpacks_in(own_root, own_root, true, modpacks::Area::instances);
  if (!own) return orvel::make_unexpected(std::move(own).error());
  auto sibling =
      modpacks::list_modpacks_in(sibling_root, own_root, false, modpacks::Area::instances);
  if (!sibling) return orvel::make_unexpected(std::move(sibling).error());
  std::vector<modpacks::ModpackSummary> summaries = std::move(*own);
  summaries.insert(summaries.end(), std::make_move_iterator(sibling->begin()),
                   std::make_move_iterator(sibling->end()));
  const auto others =
      modpacks::collect_other_modpacks(summaries, own_root, sibling_root, source_id);
  return sync_modpack_options(sibling_root, source_folder, sync_targets_of(others));
}

orvel::expected<std::optional<SyncReport>, std::string> check_shared_settings_source(
    const std::filesystem::path& own_root, const std::filesystem::path& sibling_root,
    std::optional<WatchedSource>& watch) {
  using Result = std::optional<SyncReport>;
  auto settings = read_runtime_settings(sibling_root);
  if (!settings) return orvel::make_unexpected(std::move(settings).error());
  // The watch stays as it was here, so a change made while sharing is off is still noticed once it
  // is on again with the same source.
  if (!*settings || !(*settings)->sync_settings || !(*settings)->source_id) return Result{};
  const std::string& source_id = *(*settings)->source_id;

  auto source = modpacks::load_modpack(own_root, sibling_root, source_id);
  if (!source) return orvel::make_unexpected(std::move(source).error());
  auto revision = source_options_revision(source->folder);
  if (!revision) return orvel::make_unexpected(std::move(revision).error());

  if (!watch || watch->source_id != source_id) {
    // First sight of this source: only remember where it stands.
    watch = WatchedSource{source_id, *revision};
    return Result{};
  }
  // A vanished file leaves the old revision in place: if it returns with the same bytes nothing
  // happens, with other bytes it syncs.
  if (*revision == watch->revision || *revision == kMissingRevision) return Result{};

  // Asked only after a change was found, so quiet checks never go through the process list.
  auto java = java_processes_running();
  if (!java) return orvel::make_unexpected(std::move(java).error());
  if (*java) return Result{};  // the next check tries again

  auto report = run_shared_settings_sync(own_root, sibling_root, source_id, source->folder);
  if (!report) return orvel::make_unexpected(std::move(report).error());
  // This revision was taken before the sync read the file, so a later edit still differs at the
  // next check. Skipped targets don't hold the watch back; they wait for the source's next change.
  watch->revision = *revision;
  return Result(std::move(*report));
}

}  // namespace orvel::runtime_preferences
