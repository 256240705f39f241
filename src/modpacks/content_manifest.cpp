/*
 * Reads the content manifest, either parsed into items or as its untouched bytes. The field tables
 * tie JSON keys to struct members, and the json_read_into overloads let the JSON reader fill both
 * records through them, the outer record reaching the inner one for its items.
 * parse_content_metadata gives no reason for a failure, while read_content_manifest_snapshot
 * returns an error text.
 */
#include "modpacks/content_manifest.hpp"

#include "core/files/files.hpp"
#include "core/json/json_record.hpp"
#include "platform/file_system.hpp"

namespace orvel::modpacks {
namespace {

using core::json_field;
using core::JsonField;
using core::JsonPresence;

constexpr JsonField<SavedContent> kSavedContentFields[] = {
    json_field<&SavedContent::section>("section", JsonPresence::required),
    json_field<&SavedContent::file_name>("fileName", JsonPresence::required),
    json_field<&SavedContent::name>("name", JsonPresence::required),
    json_field<&SavedContent::source>("source", JsonPresence::defaulted),
    json_field<&SavedContent::version>("version", JsonPresence::defaulted),
    json_field<&SavedContent::project_id>("projectId", JsonPresence::optional),
    json_field<&SavedContent::release_id>("releaseId", JsonPresence::optional),
    json_field<&SavedContent::icon_url>("iconUrl", JsonPresence::optional),
    json_field<&SavedContent::hidden>("hidden", JsonPresence::defaulted),
};

constexpr JsonField<ContentMetadata> kContentMetadataFields[] = {
    json_field<&ContentMetadata::items>("items", JsonPresence::required),
};

}  // namespace

core::JsonResult<void> json_read_into(core::JsonCursor& cursor, SavedContent& out) {
  return core::read_record(
      cursor, {.expecting = "struct SavedContent", .fields = kSavedContentFields}, out);
}

core::JsonResult<void> json_read_into(core::JsonCursor& cursor, ContentMetadata& out) {
  return core::read_record(
      cursor, {.expecting = "struct ContentMetadata", .fields = kContentMetadataFields}, out);
}

std::optional<ContentMetadata> parse_content_metadata(std::string_view bytes) {
  // The cap is applied to the text itself, since it need not have come from a capped read.
  if (bytes.size() > kContentManifestCap) return std::nullopt;
  auto parsed = core::read_json_document<ContentMetadata>(
      bytes, {.max_depth = kContentManifestDepth, .count_skipped_depth = true});
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// A success has two forms: an empty optional when no manifest exists and the file's bytes when one
// does. The bytes are not parsed here.
orvel::expected<std::optional<std::string>, std::string> read_content_manifest_snapshot(
    const std::filesystem::path& manifest_path) {
  auto kind = platform::entry_kind(manifest_path);
  if (!kind) return orvel::make_unexpected(std::string(kModpackNotWritable));
  // A missing file has to be told apart before the read, because any failed read below is reported
  // as an unsafe manifest.
  if (*kind == platform::EntryKind::missing) return std::optional<std::string>();
  auto bytes = core::read_capped_regular_file(manifest_path, kContentManifestCap);
  if (!bytes) return orvel::make_unexpected(std::string(kManifestUnsafe));
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace orvel::modpacks
