#pragma once
// The launch preferences: how much memory the game gets and whether shared settings are on, with
// which modpack as the sync source. Stored as "minecraft-runtime-settings-v1.json" directly in the
// sibling data root; read by the settings commands and by the launch.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "core/json/json_cursor.hpp"
#include "main/arguments.hpp"

namespace orvel::runtime_preferences {

inline constexpr std::string_view kRuntimeSettingsFileName = "minecraft-runtime-settings-v1.json";
inline constexpr std::size_t kRuntimeSettingsCap = 8'192;

inline constexpr std::string_view kPreferencesUnavailable =
    "Minecraft launch preferences could not be read or saved.";
inline constexpr std::string_view kMemoryOutOfRange =
    "Choose a memory allocation between 2 and 24 GB.";
inline constexpr std::string_view kBadSyncSource = "Choose an existing modpack as the sync source.";
inline constexpr std::string_view kMemoryOverBudget =
    "Choose a memory allocation within this PC\u2019s limit.";

struct RuntimeSettings {
  std::uint8_t memory_gb = 0;
  bool sync_settings = false;
  std::optional<std::string> source_id;
  bool operator==(const RuntimeSettings&) const = default;
};

// Both commands' reply.
struct RuntimePreferencesView {
  std::uint8_t memory_gb = 0;
  bool sync_settings = true;
  std::optional<std::string> source_id;
  std::optional<std::uint16_t> system_memory_gb;
  std::uint8_t max_memory_gb = 0;
  std::uint8_t recommended_memory_gb = 0;
  bool operator==(const RuntimePreferencesView&) const = default;
};

// ---- reading the record ----

enum class RuntimeSettingsField { memory_gb, sync_settings, source_id };
// "memoryGb", "syncSettings", "sourceId" exactly; anything else is the unknown-field error.
core::JsonResult<RuntimeSettingsField> match_runtime_settings_field(std::string_view key);

// From a JSON object: every key known, none twice, memoryGb and syncSettings present.
core::JsonResult<RuntimeSettings> deserialize_runtime_settings(core::JsonCursor& cursor);
// The object, or the array [memoryGb, syncSettings, sourceId] (sourceId may be left out).
core::JsonResult<RuntimeSettings> read_runtime_settings_value(core::JsonCursor& cursor);
// The "settings" argument; a reading error rejects the call.
app::ArgResult<RuntimeSettings> extract_runtime_settings_arg(const app::CommandArgs& args,
                                                             std::string_view key = "settings");
// A whole stored file: the value, then only white space.
core::JsonResult<RuntimeSettings> parse_runtime_settings_file(std::string_view text);

// ---- the stored file ----

// memoryGb within 2 to 24; a sourceId, when given, of the ModpackId form.
orvel::expected<void, std::string> validate_runtime_settings(const RuntimeSettings& settings);

// The stored record; nothing when the root or the file is missing.
orvel::expected<std::optional<RuntimeSettings>, std::string> read_runtime_settings(
    const std::filesystem::path& sibling_root);

// Two-space JSON with memoryGb, syncSettings and (when set) sourceId; no final line break.
std::string encode_runtime_settings(const RuntimeSettings& settings);

// Replaces the stored file through ".orvel-minecraft-runtime-{uuid}.tmp", creating the root (one
// level) when missing. A stored file that cannot be read or is invalid is never overwritten.
orvel::expected<void, std::string> write_runtime_settings(const std::filesystem::path& sibling_root,
                                                          const RuntimeSettings& settings);

// ---- memory and the view ----

// The machine's physical memory in bytes, read anew on every call; nothing when unknown.
std::optional<std::uint64_t> physical_memory_bytes();
std::uint8_t memory_budget_gb();
// Rounded to the nearest GiB; nothing when unknown or 65,536 GiB and more.
std::optional<std::uint16_t> system_memory_gb(std::optional<std::uint64_t> physical_bytes);

orvel::expected<RuntimePreferencesView, std::string> runtime_preferences_view(
    const std::filesystem::path& sibling_root);
std::string encode_runtime_preferences_view(const RuntimePreferencesView& view);

#ifdef ORVEL_TEST_HOOKS
// Pretends the machine has `bytes` of memory (nothing: unreadable) until reset.
void set_physical_memory_for_tests(std::optional<std::uint64_t> bytes);
void reset_physical_memory_for_tests();
#endif

}  // namespace orvel::runtime_preferences
