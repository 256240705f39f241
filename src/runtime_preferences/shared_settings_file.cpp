/*
 * Reads and replaces the option texts and the shared-settings record, and backs up an options file
 * before changing it. Reads go through read_settings_file, which returns an empty optional for a
 * missing file and an error for one it refuses. Replacements go through replace_settings_file,
 * which repeats that read first, so a refused file is not overwritten. Shared values must meet the
 * rules of is_shareable_option when they are parsed.
 */
#include "runtime_preferences/shared_settings_file.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

#include "core/files/files.hpp"
#include "core/files/random_name.hpp"
#include "core/json/json_record.hpp"
#include "core/json/json_writer.hpp"
#include "core/text/utf8.hpp"
#include "platform/file_system.hpp"
#include "runtime_preferences/test_hooks.hpp"

namespace orvel::runtime_preferences {
namespace {

using Failure = orvel::unexpected<std::string>;

Failure fail(std::string_view sentence) {
  return orvel::make_unexpected(std::string(sentence));
}

}  // namespace

// Found by the record reader through the record's namespace; unknown members are passed over.
static core::JsonResult<void> json_read_into(core::JsonCursor& c, Shared& out) {
  // Both members must be present, so an object holding only values is refused as damaged before
  // the schema number is compared.
  static constexpr core::JsonField<Shared> kFields[] = {
      core::json_field<&Shared::schema>("schema", core::JsonPresence::required),
      core::json_field<&Shared::values>("values", core::JsonPresence::required),
  };
  return core::read_record(c, {.expecting = "struct Shared", .fields = kFields}, out);
}

orvel::expected<std::optional<std::string>, std::string> read_settings_file(
    const std::filesystem::path& path) {
  const auto kind = platform::entry_kind(path);
  if (kind && *kind == platform::EntryKind::missing) return std::optional<std::string>{};
  if (!kind || *kind != platform::EntryKind::regular) return fail(kSettingsFileUnsafe);
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kSettingsFileCap) return fail(kSettingsFileUnsafe);

  // One byte past the cap shows a file that grew since it was looked at. The read itself refuses
  // links and anything but a regular file again, so a swap after the look cannot slip through.
  auto bytes = core::read_capped_regular_file(path, kSettingsFileCap + 1);
  if (!bytes) return fail(kSettingsFileUnreadable);
  if (bytes->size() > kSettingsFileCap) return fail(kSettingsFileTooLarge);
  // The text is later parsed or merged as UTF-8, so a file with other bytes is refused here and
  // not passed on half readable.
  if (!core::is_valid_utf8(*bytes)) return fail(kSettingsFileUnreadable);
  return std::optional<std::string>(std::move(*bytes));
}

orvel::expected<void, std::string> replace_settings_file(const std::filesystem::path& path,
                                                         std::string_view text) {
  // Only the error is used. A missing file passes, which lets the same call create it.
  if (auto current = read_settings_file(path); !current) {
    return orvel::make_unexpected(std::move(current).error());
  }
  if (!core::write_file_atomic(path, text, ".orvel-preferences-{}.tmp")) {
    return fail(kSettingsNotSaved);
  }
  return {};
}

orvel::expected<Shared, std::string> parse_shared_settings(std::string_view text) {
  auto shared = core::read_json_document<Shared>(text);
  if (!shared) return fail(kSharedDamaged);
  // The limit on the number of values comes before the loop, so an overlong list is turned away
  // without checking each pair.
  if (shared->schema != 1 || shared->values.size() > kMaxSharedValues) {
    return fail(kSharedUnsupported);
  }
  for (const auto& [key, value] : shared->values) {
    // One pair that breaks its rule refuses the whole file; dropping it quietly would lose it at
    // the next write.
    if (!is_shareable_option(key, value)) return fail(kSharedUnsupported);
  }
  return std::move(*shared);
}

orvel::expected<Shared, std::string> read_shared_settings(const std::filesystem::path& folder) {
  auto text = read_settings_file(folder / kSharedSettingsFileName);
  if (!text) return orvel::make_unexpected(std::move(text).error());
  // A missing file counts as a fresh default record, while a damaged one stays an error and is not
  // mistaken for an empty start.
  if (!*text) return Shared{};
  return parse_shared_settings(**text);
}

std::string encode_shared_settings(const Shared& shared) {
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  for (const auto& [key, value] : shared.values) values[key] = value;
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  // ordered_json keeps the order of insertion, so schema stands before values in the file.
  document["schema"] = shared.schema;
  document["values"] = std::move(values);
  return core::dump_json_indented(document);
}

orvel::expected<void, std::string> write_shared_settings(const std::filesystem::path& folder,
                                                         const Shared& shared) {
  std::string text;
  // Building or dumping the JSON can throw. The exception becomes an ordinary error here, at a
  // point where nothing has been written.
  try {
    text = encode_shared_settings(shared);
  } catch (const std::exception&) {
    return fail(kSharedNotEncoded);
  }
  return replace_settings_file(folder / kSharedSettingsFileName, text);
}

// `previous` must be the text from which `next` was made: it is both what the backup holds and
// what the file must still contain just before the replacement.
orvel::expected<void, std::string> write_options_with_backup(const std::filesystem::path& folder,
                                                             std::string_view previous,
                                                             std::string_view next) {
  // Checked first, so a text that is too long leaves no backup behind.
  if (next.size() > kSettingsFileCap) return fail(kSettingsFileTooLarge);

  // An empty text, which also stands for a missing file, has nothing worth keeping, so no folder
  // or backup is made.
  if (!previous.empty()) {
    const std::filesystem::path backups = folder / kSettingsBackupFolder;
    std::error_code error;
    std::filesystem::create_directory(backups, error);
    if (error) {
      // Something already stands there; whether it is a usable folder is the next question.
      const auto kind = platform::entry_kind(backups);
      if (!kind || *kind == platform::EntryKind::missing) return fail(kBackupNotCreated);
    }
    const auto kind = platform::entry_kind(backups);
    if (!kind || *kind != platform::EntryKind::directory) return fail(kBackupFolderLinked);

    // A new random name for each backup keeps earlier ones from being replaced.
    const auto uuid = core::random_uuid_v4();
    if (!uuid) return fail(kBackupFailed);
    auto file = platform::create_new_file(backups / ("options-" + *uuid + ".txt"));
    if (!file) return fail(kBackupFailed);
    // The chain stops at the first failure, and the flush comes before the close. The options file
    // is still untouched here, so a failed backup costs the player nothing.
    if (test_hooks::backup_write_fails() || platform::write_all(file->get(), previous) ||
        platform::flush_file(file->get()) || file->close_checked()) {
      return fail(kBackupFailed);
    }
  }

  // Lets a test change the options file between the backup and the comparison below.
  test_hooks::before_options_replace();
  const std::filesystem::path options = folder / kOptionsFileName;
  auto current = read_settings_file(options);
  if (!current) return orvel::make_unexpected(std::move(current).error());
  // A missing file compares as empty text, matching an empty `previous`. If the game has saved its
  // options in the meantime, the texts differ and the newer file is kept; the backup already made
  // stays.
  if (std::string_view(current->value_or(std::string())) != previous) {
    return fail(kSettingsChangedDuringPreparation);
  }
  return replace_settings_file(options, next);
}

}  // namespace orvel::runtime_preferences
