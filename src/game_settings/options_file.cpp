/*
 * Converts between the text of options.txt and GameOptions, and saves a patch without overwriting
 * a change made by someone else. A save reads the file, checks revision and ranges, turns the
 * patch into key and text pairs, and rewrites the text in memory. Only then does it touch the
 * disk: first the one-time backup, next a temporary file, last the comparison and the move into
 * place. That order matters, because a failure at any step before the last leaves options.txt
 * alone. The bytes read at the start are carried through as the reference for both the backup and
 * the comparison.
 */
#include "game_settings/options_file.hpp"

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <system_error>

#include "core/crypto/hash.hpp"
#include "core/files/files.hpp"
#include "core/files/random_name.hpp"
#include "core/text/utf8.hpp"
#include "game_settings/options_text.hpp"
#include "platform/file_system.hpp"

namespace orvel::game_settings {

// The game keeps its vsync switch under this key (as every options file it writes shows).
constexpr std::string_view kVsyncKey = "enableVsync";

namespace {

// Used for cleanup, where a failed removal must not hide the result already being returned; a file
// that is already gone is fine too.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

#ifdef ORVEL_TEST_HOOKS
std::mutex hook_mutex;
std::function<void()> before_compare_hook;
#endif

// The hook is copied under the lock and called after its release, so a hook may itself set another
// hook without deadlocking. Without ORVEL_TEST_HOOKS the body is empty.
void before_compare() {
#ifdef ORVEL_TEST_HOOKS
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = before_compare_hook;
  }
  if (hook) hook();
#endif
}

// A value outside the limits counts as unknown and is not clamped: with limits 10 to 260, "9"
// gives nothing.
std::optional<std::uint16_t> whole_within(std::string_view value, std::uint16_t low,
                                          std::uint16_t high) {
  const auto number = parse_whole_number(value, 65'535);
  if (!number || *number < low || *number > high) return std::nullopt;
  return static_cast<std::uint16_t>(*number);
}

// round(value * scale + offset), halves away from zero, for a value within [low, high].
std::optional<std::uint16_t> scaled_within(std::string_view text, double low, double high,
                                           double scale, double offset) {
  const auto value = parse_decimal(text);
  // Written as a negated "inside" test so that a NaN, for which both comparisons are false, is
  // refused before the cast. The callers' scales keep the result between 0 and 110, which fits 16
  // bits.
  if (!value || !(*value >= low && *value <= high)) return std::nullopt;
  return static_cast<std::uint16_t>(std::round(*value * scale + offset));
}

std::optional<bool> exact_boolean(std::string_view value) {
  if (value == "true") return true;
  if (value == "false") return false;
  return std::nullopt;
}

// An absent value passes, since the patch does not change that setting.
bool in_range(const std::optional<std::uint16_t>& value, std::uint16_t low, std::uint16_t high) {
  return !value || (*value >= low && *value <= high);
}

}  // namespace

orvel::expected<std::optional<std::string>, std::string> read_options_file(
    const std::filesystem::path& path) {
  const auto kind = platform::entry_kind(path);
  if (kind && *kind == platform::EntryKind::missing) return std::optional<std::string>{};
  // Anything but a regular file, a link included, is an error and not "missing"; otherwise a save
  // would go on as if there were no file.
  if (!kind || *kind != platform::EntryKind::regular) return fail(kSettingsUnreadable);
  auto bytes = core::read_capped_regular_file(path, kOptionsFileCap);
  if (!bytes || !core::is_valid_utf8(*bytes)) return fail(kSettingsUnreadable);
  return std::optional<std::string>(std::move(*bytes));
}

// An empty file still has a hash, so it stays distinct from no file at all, and the word "missing"
// can never equal a 64-digit hash.
std::string options_revision(const std::optional<std::string>& bytes) {
  return bytes ? core::sha256_hex(*bytes) : std::string("missing");
}

// Splits at the dots and requires a whole number in each part, so a suffix such as in "1.20-pre1"
// makes the version unsupported. "1.16.5" passes and "1.15.2" does not; "26.1" passes, but "26"
// alone fails because two parts are needed.
bool options_editing_supported(std::string_view game_version) {
  std::vector<std::uint32_t> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = game_version.find('.', start);
    const std::string_view part = game_version.substr(
        start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    const auto number = parse_whole_number(part, 65'535);
    if (!number) return false;
    parts.push_back(*number);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 2) return false;
  return (parts[0] == 1 && parts[1] >= 16) || parts[0] >= 26;
}

GameSettingsSnapshot parse_game_settings(const std::optional<std::string>& bytes, bool compatible) {
  GameSettingsSnapshot snapshot;
  GameOptions& o = snapshot.options;
  // Each matching line assigns its field anew, so a later line wins even when its value is
  // unusable: maxFps 120 followed by maxFps 5 leaves limit_fps empty.
  for (std::string_view line : option_lines(bytes ? std::string_view(*bytes) : "")) {
    const auto split = split_option_line(line);
    if (!split) continue;
    const auto [key, value] = *split;
    if (key == "fov") {
      // The file stores fov as -1 to 1, which maps to 30 to 110 degrees: 0.5 becomes 0.5 * 40 + 70
      // = 90.
      o.fov = scaled_within(value, -1.0, 1.0, 40.0, 70.0);
    } else if (key == "maxFps") {
      o.limit_fps = whole_within(value, 10, 260);
    } else if (key == "renderDistance") {
      o.render_distance = whole_within(value, 2, 32);
    } else if (key == "soundCategory_master") {
      o.master_volume = scaled_within(value, 0.0, 1.0, 100.0, 0.0);
    } else if (key == "mouseSensitivity") {
      o.mouse_sensitivity = scaled_within(value, 0.0, 1.0, 100.0, 0.0);
    } else if (key == "fullscreen") {
      o.fullscreen = exact_boolean(value);
    } else if (key == kVsyncKey) {
      o.vsync = exact_boolean(value);
    } else if (key == "invertYMouse") {
      o.invert_mouse = exact_boolean(value);
    }
  }
  snapshot.revision = options_revision(bytes);
  snapshot.has_options_file = bytes.has_value();
  snapshot.compatible = compatible;
  return snapshot;
}

// The inverse of parse_game_settings, to be kept in step with its keys and scales. It checks no
// ranges; save_game_settings does that first.
std::vector<std::pair<std::string, std::string>> option_changes(const GameOptions& patch) {
  std::vector<std::pair<std::string, std::string>> changes;
  auto boolean = [&changes](std::string_view key, const std::optional<bool>& value) {
    if (value) changes.emplace_back(key, *value ? "true" : "false");
  };
  auto whole = [&changes](std::string_view key, const std::optional<std::uint16_t>& value) {
    if (value) changes.emplace_back(key, std::to_string(*value));
  };
  boolean("fullscreen", patch.fullscreen);
  boolean(kVsyncKey, patch.vsync);
  whole("maxFps", patch.limit_fps);
  whole("renderDistance", patch.render_distance);
  if (patch.fov) {
    // One degree is 1/40 = 0.025, so three decimals hold each step exactly: 71 is written as
    // "0.025" and reads back as 71.
    const double value = (static_cast<double>(*patch.fov) - 70.0) / 40.0;
    changes.emplace_back("fov", fmt::format("{:.3f}", value));
  }
  if (patch.master_volume) {
    changes.emplace_back("soundCategory_master",
                         fmt::format("{:.2f}", static_cast<double>(*patch.master_volume) / 100.0));
  }
  if (patch.mouse_sensitivity) {
    changes.emplace_back(
        "mouseSensitivity",
        fmt::format("{:.2f}", static_cast<double>(*patch.mouse_sensitivity) / 100.0));
  }
  boolean("invertYMouse", patch.invert_mouse);
  return changes;
}

// The file sits beside options.txt because a rename or hard link works only within one file
// system. On success the caller owns the returned path and must move or remove it; on failure
// nothing is meant to stay behind.
orvel::expected<std::filesystem::path, std::string> write_options_temp(
    const std::filesystem::path& modpack_folder, std::string_view bytes) {
  // Without random bytes there is no name that cannot collide: the save is refused.
  const auto uuid = core::random_uuid_v4();
  if (!uuid) return fail(kSettingsNotSaved);
  const std::filesystem::path path = modpack_folder / (".orvel-options-" + *uuid + ".tmp");
  auto file = platform::create_new_file(path);
  if (!file) return fail(kSettingsNotSaved);
  // These platform calls report failure by a result that tests true. The flush comes before the
  // file gets its final name, so that name should not point at data that never reached the disk.
  if (platform::write_all(file->get(), bytes) || platform::flush_file(file->get())) {
    file->reset();
    remove_quietly(path);
    return fail(kSettingsNotSaved);
  }
  // Closing can still report a write error, so its result counts as part of the write.
  if (file->close_checked()) {
    remove_quietly(path);
    return fail(kSettingsNotSaved);
  }
  return path;
}

// A probe that fails is treated like a folder or link under the backup name: the save stops,
// because it could not tell whether the original is kept.
BackupState probe_options_backup(const std::filesystem::path& backup_path) {
  const auto kind = platform::entry_kind(backup_path);
  if (!kind) return BackupState::refused;
  if (*kind == platform::EntryKind::missing) return BackupState::missing;
  if (*kind == platform::EntryKind::regular) return BackupState::present;
  return BackupState::refused;
}

// On success the temporary name is gone, moved or unlinked. On failure it may still exist, and
// removing it is left to the caller.
orvel::expected<GameSettingsSnapshot, std::string> write_options_if_unchanged(
    const std::filesystem::path& options_path, const std::optional<std::string>& read_at_start,
    const std::filesystem::path& temp_path, std::string_view new_bytes) {
  before_compare();
  auto now = read_options_file(options_path);
  if (!now) return orvel::make_unexpected(std::move(now).error());
  // Compares presence as well as content, so a file that was missing at the start and exists now
  // counts as changed, even if it is empty.
  if (*now != read_at_start) return fail(kSettingsChangedOnDisk);
  if (read_at_start) {
    if (platform::replace_move(temp_path, options_path)) return fail(kSettingsNotSaved);
  } else {
    // A file that appeared meanwhile makes the link fail rather than be replaced.
    if (platform::hard_link(temp_path, options_path)) return fail(kSettingsNotSaved);
    remove_quietly(temp_path);
  }
  platform::flush_directory(options_path.parent_path());
  // Parsed from the bytes just written, so the revision returned is the one to hand back with the
  // next save. The game version is not looked at here: compatible is set to true, and checking it
  // is up to the caller.
  return parse_game_settings(std::string(new_bytes), true);
}

orvel::expected<GameSettingsSnapshot, std::string> save_game_settings(
    const std::filesystem::path& modpack_folder, std::string_view expected_revision,
    const GameOptions& patch) {
  const std::filesystem::path options_path = modpack_folder / kOptionsFileName;
  auto current = read_options_file(options_path);
  if (!current) return orvel::make_unexpected(std::move(current).error());
  // Checked before the ranges, so a patch based on an outdated view asks for a reload even when
  // its values are also out of range.
  if (options_revision(*current) != expected_revision) return fail(kSettingsChangedOnDisk);

  // The same limits parse_game_settings applies, so a saved value shows up again when the file is
  // read; change them together.
  if (!in_range(patch.limit_fps, 10, 260) || !in_range(patch.render_distance, 2, 32) ||
      !in_range(patch.fov, 30, 110) || !in_range(patch.master_volume, 0, 100) ||
      !in_range(patch.mouse_sensitivity, 0, 100)) {
    return fail(kSettingsOutOfRange);
  }

  const auto changes = option_changes(patch);
  // An empty patch creates neither a backup nor a file: a missing options.txt stays missing.
  if (changes.empty()) return parse_game_settings(*current, true);

  const std::string new_bytes = rewrite_option_lines(current->value_or(std::string()), changes);
  // Keeps a save from producing a file larger than the cap read_options_file reads with.
  if (new_bytes.size() > kOptionsFileCap) return fail(kSettingsNotSaved);
  // Values already in the file end the save here, before the backup is made.
  if (*current && new_bytes == **current) return parse_game_settings(new_bytes, true);

  if (*current) {
    const std::filesystem::path backup = modpack_folder / kOptionsBackupName;
    switch (probe_options_backup(backup)) {
      case BackupState::present:
        break;
      case BackupState::refused:
        return fail(kSettingsNotSaved);
      case BackupState::missing: {
        // Written whole under a temporary name first, so the backup is never a partial copy.
        auto copy = write_options_temp(modpack_folder, **current);
        if (!copy) return orvel::make_unexpected(std::move(copy).error());
        // A hard link fails if the backup name has been taken meanwhile, so an existing backup is
        // not overwritten. The temporary name can go either way, since a linked backup keeps the
        // data under its own name.
        const auto linked = platform::hard_link(*copy, backup);
        remove_quietly(*copy);
        if (linked) return fail(kSettingsNotSaved);
        break;
      }
    }
  }

  auto temp = write_options_temp(modpack_folder, new_bytes);
  if (!temp) return orvel::make_unexpected(std::move(temp).error());
  auto saved = write_options_if_unchanged(options_path, *current, *temp, new_bytes);
  // Covers each way the final step can fail, so a refused save does not leave its temporary file
  // in the modpack folder.
  if (!saved) remove_quietly(*temp);
  return saved;
}

#ifdef ORVEL_TEST_HOOKS
void set_before_options_compare_for_tests(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex);
  before_compare_hook = std::move(hook);
}
#endif

}  // namespace orvel::game_settings
