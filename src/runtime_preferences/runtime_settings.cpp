/*
 * Reads, checks and replaces the stored launch preferences, and builds the reply that joins them
 * with the machine's memory. A stored file passes a kind check, a size cap, the record reader and
 * validate_runtime_settings in turn; failing one of these is an error, while defaults are used
 * just for a missing record. A save runs the same read first, so a file that cannot be understood
 * blocks it. The stored memory value is held to a fixed range, and the limit that depends on the
 * machine is applied when the view is built.
 */
#include "runtime_preferences/runtime_settings.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/files/files.hpp"
#include "core/json/json_record.hpp"
#include "core/json/json_writer.hpp"
#include "main/memory_budget.hpp"
#include "modpacks/store.hpp"
#include "platform/file_system.hpp"
#include "platform/memory.hpp"

namespace orvel::runtime_preferences {
namespace {

using Failure = orvel::unexpected<std::string>;

Failure fail(std::string_view sentence) {
  return orvel::make_unexpected(std::string(sentence));
}

// A record without sourceId leaves source_id empty, while one without either of the other two is
// refused. The entries stand in the order of the array form, so moving one would change what an
// array means.
constexpr core::JsonField<RuntimeSettings> kFields[] = {
    core::json_field<&RuntimeSettings::memory_gb>("memoryGb", core::JsonPresence::required),
    core::json_field<&RuntimeSettings::sync_settings>("syncSettings", core::JsonPresence::required),
    core::json_field<&RuntimeSettings::source_id>("sourceId", core::JsonPresence::defaulted),
};

constexpr std::string_view kExpecting = "struct RuntimeSettings";

// The text is cut at the first colon, so "local:a:b" hands "a:b" to the folder name check. This
// looks at the form alone and does not ask whether such a modpack exists.
bool is_modpack_id_text(std::string_view id) {
  const std::size_t colon = id.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view prefix = id.substr(0, colon);
  if (prefix != "local" && prefix != "existing") return false;
  return modpacks::is_modpack_folder_name(id.substr(colon + 1));
}

#ifdef ORVEL_TEST_HOOKS
// Held for each access to memory_override, since a test may set it while another thread reads the
// memory.
std::mutex memory_override_mutex;
// Two layers with different meanings: an empty outer value means no override, while a set outer
// value holding an empty inner one means the memory counts as unreadable.
std::optional<std::optional<std::uint64_t>> memory_override;
#endif

}  // namespace

core::JsonResult<RuntimeSettingsField> match_runtime_settings_field(std::string_view key) {
  if (key == "memoryGb") return RuntimeSettingsField::memory_gb;
  if (key == "syncSettings") return RuntimeSettingsField::sync_settings;
  if (key == "sourceId") return RuntimeSettingsField::source_id;
  return orvel::make_unexpected(
      core::json_unknown_field(key, {"memoryGb", "syncSettings", "sourceId"}));
}

core::JsonResult<RuntimeSettings> deserialize_runtime_settings(core::JsonCursor& cursor) {
  RuntimeSettings settings;
  ORVEL_JSON_TRY(core::read_record(cursor,
                                   {.expecting = kExpecting,
                                    .fields = kFields,
                                    .array_form = false,
                                    .reject_unknown_keys = true},
                                   settings));
  return settings;
}

core::JsonResult<RuntimeSettings> read_runtime_settings_value(core::JsonCursor& cursor) {
  RuntimeSettings settings;
  // array_form is left at its default here, which is the one difference from
  // deserialize_runtime_settings: that reader turns the array form off.
  ORVEL_JSON_TRY(core::read_record(
      cursor, {.expecting = kExpecting, .fields = kFields, .reject_unknown_keys = true}, settings));
  return settings;
}

app::ArgResult<RuntimeSettings> extract_runtime_settings_arg(const app::CommandArgs& args,
                                                             std::string_view key) {
  return app::extract_arg_with<RuntimeSettings>(args, key, read_runtime_settings_value);
}

core::JsonResult<RuntimeSettings> parse_runtime_settings_file(std::string_view text) {
  return core::read_json_document_with(text, {}, read_runtime_settings_value);
}

// Memory is checked first, so a record with both values wrong gets the memory message. The
// machine's own budget plays no part: 24 passes here even where the view would show less.
orvel::expected<void, std::string> validate_runtime_settings(const RuntimeSettings& settings) {
  if (settings.memory_gb < 2 || settings.memory_gb > 24) return fail(kMemoryOutOfRange);
  if (settings.source_id && !is_modpack_id_text(*settings.source_id)) return fail(kBadSyncSource);
  return {};
}

orvel::expected<std::optional<RuntimeSettings>, std::string> read_runtime_settings(
    const std::filesystem::path& sibling_root) {
  const auto root = platform::entry_kind(sibling_root);
  // A look that failed is kept apart from a root that is missing: the first falls through to the
  // error below, the second is the normal state before the first save.
  if (root && *root == platform::EntryKind::missing) return std::optional<RuntimeSettings>{};
  if (!root || *root != platform::EntryKind::directory) return fail(kPreferencesUnavailable);

  const std::filesystem::path file = sibling_root / kRuntimeSettingsFileName;
  const auto kind = platform::entry_kind(file);
  if (kind && *kind == platform::EntryKind::missing) return std::optional<RuntimeSettings>{};
  if (!kind || *kind != platform::EntryKind::regular) return fail(kPreferencesUnavailable);
  std::error_code error;
  // Asking for the size first refuses an oversized file before its content is loaded.
  const auto size = std::filesystem::file_size(file, error);
  if (error || size > kRuntimeSettingsCap) return fail(kPreferencesUnavailable);

  // The capped read reads one byte more than the cap, so a file that grew is refused too.
  const auto bytes = core::read_capped_regular_file(file, kRuntimeSettingsCap);
  if (!bytes) return fail(kPreferencesUnavailable);
  auto settings = parse_runtime_settings_file(*bytes);
  if (!settings) return fail(kPreferencesUnavailable);
  // Parsing proves only the shape. A stored memoryGb of 40 reads without error and is refused
  // here, with the range message instead of the general one.
  if (auto valid = validate_runtime_settings(*settings); !valid) {
    return orvel::make_unexpected(std::move(valid).error());
  }
  return std::optional<RuntimeSettings>(std::move(*settings));
}

std::string encode_runtime_settings(const RuntimeSettings& settings) {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  document["memoryGb"] = settings.memory_gb;
  document["syncSettings"] = settings.sync_settings;
  // An unset source leaves the key out, which the reader takes back as an empty source_id.
  if (settings.source_id) document["sourceId"] = *settings.source_id;
  return core::dump_json_indented(document);
}

orvel::expected<void, std::string> write_runtime_settings(const std::filesystem::path& sibling_root,
                                                          const RuntimeSettings& settings) {
  // The new values are checked before the disk is touched, so a bad request creates no folder.
  if (auto valid = validate_runtime_settings(settings); !valid) return valid;
  // Only the error of this read matters; the old settings themselves are not merged into the new
  // ones.
  if (auto stored = read_runtime_settings(sibling_root); !stored) {
    return orvel::make_unexpected(std::move(stored).error());
  }
  std::error_code error;
  std::filesystem::create_directory(sibling_root, error);
  // An error with something standing at the path is not final, because the second read below
  // decides whether that is a usable folder. With nothing there, the save ends.
  if (error) {
    const auto kind = platform::entry_kind(sibling_root);
    if (!kind || *kind == platform::EntryKind::missing) return fail(kPreferencesUnavailable);
  }
  // Again, now that the root exists: it may have appeared as something else meanwhile.
  if (auto stored = read_runtime_settings(sibling_root); !stored) {
    return orvel::make_unexpected(std::move(stored).error());
  }
  if (!core::write_file_atomic(sibling_root / kRuntimeSettingsFileName,
                               encode_runtime_settings(settings),
                               ".orvel-minecraft-runtime-{}.tmp")) {
    return fail(kPreferencesUnavailable);
  }
  return {};
}

std::optional<std::uint64_t> physical_memory_bytes() {
#ifdef ORVEL_TEST_HOOKS
  {
    std::lock_guard lock(memory_override_mutex);
    if (memory_override) return *memory_override;
  }
#endif
  const auto status = platform::memory_status();
  if (!status) return std::nullopt;
  return status->total_bytes;
}

std::uint8_t memory_budget_gb() {
  // Takes its own reading of the memory; runtime_preferences_view does not call this, so that its
  // budget and total come from one reading.
  return static_cast<std::uint8_t>(app::memory_budget_gb_for(physical_memory_bytes()));
}

std::optional<std::uint16_t> system_memory_gb(std::optional<std::uint64_t> physical_bytes) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  constexpr std::uint64_t kHalfGiB = 1ull << 29;
  if (!physical_bytes) return std::nullopt;
  // Rounded without overflowing near 2^64.
  const std::uint64_t whole = *physical_bytes / kGiB + ((*physical_bytes % kGiB) >= kHalfGiB);
  // 65,536 does not fit in 16 bits and would turn into 0 in the cast below.
  if (whole >= 65'536) return std::nullopt;
  return static_cast<std::uint16_t>(whole);
}

orvel::expected<RuntimePreferencesView, std::string> runtime_preferences_view(
    const std::filesystem::path& sibling_root) {
  // One reading of the memory serves the budget and the shown total.
  const auto physical = physical_memory_bytes();
  const auto budget = static_cast<std::uint8_t>(app::memory_budget_gb_for(physical));
  // The suggestion stops at 6 but never exceeds the budget: a budget of 16 gives 6, a budget of 4
  // gives 4.
  const std::uint8_t recommended = std::min<std::uint8_t>(budget, 6);

  auto stored = read_runtime_settings(sibling_root);
  if (!stored) return orvel::make_unexpected(std::move(stored).error());

  RuntimePreferencesView view;
  if (*stored) {
    // A stored 16 on a machine with a budget of 8 is shown as 8. The file keeps its 16, so the
    // choice comes back if the budget grows.
    view.memory_gb = std::min((*stored)->memory_gb, budget);
    view.sync_settings = (*stored)->sync_settings;
    view.source_id = (*stored)->source_id;
  } else {
    view.memory_gb = recommended;
    // With no record, sharing shows as on, although a fresh RuntimeSettings starts with it off.
    view.sync_settings = true;
  }
  view.system_memory_gb = system_memory_gb(physical);
  view.max_memory_gb = budget;
  view.recommended_memory_gb = recommended;
  return view;
}

std::string encode_runtime_preferences_view(const RuntimePreferencesView& view) {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  document["memoryGb"] = view.memory_gb;
  document["syncSettings"] = view.sync_settings;
  // Unlike the stored file, the reply keeps the key and writes null for an unset value; the same
  // goes for systemMemoryGb.
  document["sourceId"] = view.source_id ? nlohmann::ordered_json(*view.source_id) : nullptr;
  document["systemMemoryGb"] =
      view.system_memory_gb ? nlohmann::ordered_json(*view.system_memory_gb) : nullptr;
  document["maxMemoryGb"] = view.max_memory_gb;
  document["recommendedMemoryGb"] = view.recommended_memory_gb;
  return core::dump_json_compact(document);
}

#ifdef ORVEL_TEST_HOOKS
void set_physical_memory_for_tests(std::optional<std::uint64_t> bytes) {
  std::lock_guard lock(memory_override_mutex);
  // Assigning an empty `bytes` still sets the outer optional, so it records unreadable memory and
  // does not clear the override.
  memory_override = bytes;
}

void reset_physical_memory_for_tests() {
  std::lock_guard lock(memory_override_mutex);
  memory_override.reset();
}
#endif

}  // namespace orvel::runtime_preferences
