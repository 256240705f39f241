/*
 * Turns a CommitRecord into a small JSON file in the staging folder and back. Writing goes through
 * a temporary file that is moved to its final name once flushed, so the commit can start changing
 * the modpack as soon as write_commit_record succeeds. Reading is strict: decode refuses the whole
 * record if a member is missing or malformed, because recovery builds the paths it removes and
 * restores from these names.
 */
#include "mod_install/commit_record.hpp"

#include <nlohmann/json.hpp>

#include "core/files/files.hpp"
#include "core/json/json_value.hpp"
#include "core/json/json_writer.hpp"
#include "mod_install/change_transaction.hpp"
#include "modpacks/content_kind.hpp"
#include "modpacks/content_manifest.hpp"
#include "platform/file_system.hpp"

namespace orvel::mod_install {
namespace {

namespace fs = std::filesystem;

// Far above any real record (names are at most 180 bytes each).
constexpr std::size_t kRecordCap = 1'048'576;
// Differs from the name the reader looks for, so a write cut short counts as no record, which is
// correct: the commit had changed nothing yet.
constexpr std::string_view kRecordTemporaryName = "commit.tmp";

// One plain name: no separator, not empty, not a dot name that walks up.
bool is_plain_name(const std::string& name) {
  // A NUL is refused as well, since it would end the path early when handed to the system.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Limits recovery to the folders of the content kind table; a plain name outside it makes the
// record unreadable.
bool is_content_folder_name(const std::string& name) {
  for (const auto& row : modpacks::content_kind_table()) {
    if (row.folder == name) return true;
  }
  return false;
}

// Absent, not a string and not a plain name all give the same empty result, so each name that
// decode accepts is a single path component.
std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  std::string text = found->get<std::string>();
  if (!is_plain_name(text)) return std::nullopt;
  return text;
}

std::optional<std::uint64_t> number_member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  // Negative and fractional numbers such as -1 or 1.5 are refused, not converted.
  if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

// Builds the record member by member and gives up at the first problem. An absent key differs from
// a null one: null "movedAside" means no mod was moved, while a missing key marks the record as
// not ours.
std::optional<CommitRecord> decode(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  CommitRecord record;
  auto folder = text_member(json, "contentFolder");
  if (!folder || !is_content_folder_name(*folder)) return std::nullopt;
  record.content_folder = std::move(*folder);
  const auto created = json.find("createdContentFolder");
  if (created == json.end() || !created->is_boolean()) return std::nullopt;
  record.created_content_folder = created->get<bool>();

  const auto moved = json.find("movedAside");
  if (moved == json.end()) return std::nullopt;
  if (!moved->is_null()) {
    if (!moved->is_object()) return std::nullopt;
    auto id = text_member(*moved, "backupId");
    auto name = text_member(*moved, "fileName");
    if (!id || !name) return std::nullopt;
    record.moved_aside = CommitRecord::MovedAside{std::move(*id), std::move(*name)};
  }

  const auto placed = json.find("placed");
  if (placed == json.end() || !placed->is_array()) return std::nullopt;
  // One bad element rejects the list, since a shortened one would make an undo leave files behind.
  for (const auto& element : *placed) {
    if (!element.is_object()) return std::nullopt;
    auto name = text_member(element, "fileName");
    auto staged = text_member(element, "stagedName");
    if (!name || !staged) return std::nullopt;
    record.placed.push_back({std::move(*name), std::move(*staged)});
  }

  const auto manifest = json.find("manifest");
  if (manifest == json.end()) return std::nullopt;
  // Null is a valid state: the change had no manifest to place, and recovery then treats it as
  // complete.
  if (!manifest->is_null()) {
    if (!manifest->is_object()) return std::nullopt;
    auto device = number_member(*manifest, "device");
    auto inode = number_member(*manifest, "inode");
    if (!device || !inode) return std::nullopt;
    record.manifest = CommitRecord::ManifestIdentity{*device, *inode};
  }
  return record;
}

// Must stay in step with decode: the same keys, with null written out for the optional parts
// because decode requires each key to be present.
nlohmann::json encode(const CommitRecord& record) {
  nlohmann::json json = nlohmann::json::object();
  json["contentFolder"] = record.content_folder;
  json["createdContentFolder"] = record.created_content_folder;
  json["movedAside"] = nullptr;
  if (record.moved_aside) {
    json["movedAside"] = {{"backupId", record.moved_aside->backup_id},
                          {"fileName", record.moved_aside->file_name}};
  }
  json["placed"] = nlohmann::json::array();
  for (const auto& placed : record.placed) {
    json["placed"].push_back({{"fileName", placed.file_name}, {"stagedName", placed.staged_name}});
  }
  json["manifest"] = nullptr;
  if (record.manifest) {
    json["manifest"] = {{"device", record.manifest->device}, {"inode", record.manifest->inode}};
  }
  return json;
}

}  // namespace

orvel::expected<void, std::string> write_commit_record(StagingFolder& staging,
                                                       const CommitRecord& record) {
  const auto not_writable = [] {
    return orvel::make_unexpected(std::string(modpacks::kModpackNotWritable));
  };
  auto temporary = create_staged_file(staging, kRecordTemporaryName);
  if (!temporary) return orvel::make_unexpected(std::move(temporary).error());
  // Flushed before the move, so that the final name cannot appear after a crash with only part of
  // the content.
  if (platform::write_all(temporary->fd.get(), core::dump_json_compact(encode(record))) ||
      platform::flush_file(temporary->fd.get())) {
    return not_writable();
  }
  temporary->fd.reset();
  const fs::path final_path = staging.path() / std::string(kCommitRecordName);
  // An existing record is not replaced but fails the write, so one staging folder serves one
  // commit.
  if (platform::move_no_replace(temporary->path, final_path)) return not_writable();
  // Registered before the flush, so the folder knows the file even when that flush fails.
  staging.add_file(final_path);
  // Makes the record's name durable before the caller touches the modpack; otherwise a crash could
  // keep the changes and lose the record.
  if (platform::flush_directory(staging.path())) return not_writable();
  return {};
}

orvel::expected<std::optional<CommitRecord>, RecordProblem> read_commit_record(
    const fs::path& staging_folder) {
  const fs::path path = staging_folder / std::string(kCommitRecordName);
  // Looked up before reading, to tell a folder without a record, which recovery may clear, from
  // one whose record cannot be read, which it leaves in place.
  auto kind = platform::entry_kind(path);
  if (!kind) return orvel::make_unexpected(RecordProblem::unreadable);
  if (*kind == platform::EntryKind::missing) return std::optional<CommitRecord>();
  auto bytes = core::read_capped_regular_file(path, kRecordCap);
  if (!bytes) return orvel::make_unexpected(RecordProblem::unreadable);
  auto json = core::parse_json_document_sorted(*bytes);
  if (!json) return orvel::make_unexpected(RecordProblem::unreadable);
  auto record = decode(*json);
  if (!record) return orvel::make_unexpected(RecordProblem::unreadable);
  return std::optional<CommitRecord>(std::move(*record));
}

}  // namespace orvel::mod_install
