#include "rdr2/records.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "core/json/json_writer.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "platform/file_system.hpp"
#include "rdr2/workspace.hpp"

namespace orvel::rdr2 {
namespace {

namespace fs = std::filesystem;
using core::json_field;
using core::JsonField;
using core::JsonPresence;

constexpr JsonField<ProfileMeta> kProfileMetaFields[] = {
    json_field<&ProfileMeta::name>("name", JsonPresence::required),
};
constexpr JsonField<Texture> kTextureFields[] = {
    json_field<&Texture::name>("name", JsonPresence::required),
    json_field<&Texture::bytes>("bytes", JsonPresence::required),
};
constexpr JsonField<Source> kSourceFields[] = {
    json_field<&Source::modId>("modId", JsonPresence::required),
    json_field<&Source::fileId>("fileId", JsonPresence::required),
    json_field<&Source::version>("version", JsonPresence::required),
};
constexpr JsonField<Import> kImportFields[] = {
    json_field<&Import::id>("id", JsonPresence::required),
    json_field<&Import::name>("name", JsonPresence::required),
    json_field<&Import::textures>("textures", JsonPresence::required),
    json_field<&Import::nexus>("nexus", JsonPresence::optional),
};

// The JSON writer would put U+FFFD in place of bytes that are not UTF-8; a record must never be
// stored as something other than what it says.
bool all_text_valid(const Import& record) {
  if (!core::is_valid_utf8(record.id) || !core::is_valid_utf8(record.name)) return false;
  for (const auto& texture : record.textures) {
    if (!core::is_valid_utf8(texture.name)) return false;
  }
  return !record.nexus || core::is_valid_utf8(record.nexus->version);
}

Rdr2Error not_unicode() {
  return rdr2_json_error(core::JsonError{"text is not valid UTF-8"});
}

struct ListedImport {
  std::string key;  // the Unicode lower-case name
  Import record;
};

Rdr2Result<Import> load_import(const fs::path& profile, const std::string& name) {
  fs::path folder = profile / name;
  auto meta = plain_metadata(folder);
  if (!meta) return orvel::make_unexpected(meta.error());
  if (!meta->present) return fail(kImportFolderGone);
  if (!meta->directory) return fail(kFolderOccupied);
  auto bytes = read_capped_file(folder / "import.json", kRecordCap);
  if (!bytes) return orvel::make_unexpected(bytes.error());
  auto record = core::read_json_document<Import>(*bytes);
  if (!record) return orvel::make_unexpected(rdr2_json_error(record.error()));
  bool valid =
      record->id == name && record->textures.size() <= kMaxTexturesPerImport &&
      std::all_of(record->textures.begin(), record->textures.end(), [](const Texture& t) {
        return is_ytd_name(t.name) && t.bytes >= kMinTextureBytes && t.bytes <= kMaxTextureBytes;
      });
  if (!valid) return fail(kTextureMetadataInvalid);
  return std::move(*record);
}

}  // namespace

core::JsonResult<void> json_read_into(core::JsonCursor& c, ProfileMeta& out) {
  return core::read_record(c, {.expecting = "struct ProfileMeta", .fields = kProfileMetaFields},
                           out);
}
core::JsonResult<void> json_read_into(core::JsonCursor& c, Texture& out) {
  return core::read_record(c, {.expecting = "struct Texture", .fields = kTextureFields}, out);
}
core::JsonResult<void> json_read_into(core::JsonCursor& c, Source& out) {
  return core::read_record(c, {.expecting = "struct Source", .fields = kSourceFields}, out);
}
core::JsonResult<void> json_read_into(core::JsonCursor& c, Import& out) {
  return core::read_record(c, {.expecting = "struct Import", .fields = kImportFields}, out);
}

Rdr2Result<std::string> profile_meta_json(const ProfileMeta& meta) {
  if (!core::is_valid_utf8(meta.name)) return orvel::make_unexpected(not_unicode());
  std::string out = "{\"name\":";
  core::append_json_string(out, meta.name);
  out.push_back('}');
  return out;
}

void append_import_json(std::string& out, const Import& record) {
  out += "{\"id\":";
  core::append_json_string(out, record.id);
  out += ",\"name\":";
  core::append_json_string(out, record.name);
  out += ",\"textures\":[";
  // A workspace answer carries hundreds of thousands of these: each number is written in place,
  // with no text of its own to allocate.
  char digits[std::numeric_limits<std::uint64_t>::digits10 + 1];
  for (std::size_t i = 0; i < record.textures.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += "{\"name\":";
    core::append_json_string(out, record.textures[i].name);
    out += ",\"bytes\":";
    const auto written =
        std::to_chars(std::begin(digits), std::end(digits), record.textures[i].bytes);
    out.append(digits, written.ptr);
    out.push_back('}');
  }
  out.push_back(']');
  if (record.nexus) {
    out += fmt::format(",\"nexus\":{{\"modId\":{},\"fileId\":{},\"version\":", record.nexus->modId,
                       record.nexus->fileId);
    core::append_json_string(out, record.nexus->version);
    out.push_back('}');
  }
  out.push_back('}');
}

Rdr2Result<std::string> import_json(const Import& record) {
  if (!all_text_valid(record)) return orvel::make_unexpected(not_unicode());
  std::string out;
  append_import_json(out, record);
  return out;
}

Rdr2Result<void> write_profile_file(const fs::path& path, const ProfileMeta& meta) {
  auto bytes = profile_meta_json(meta);
  if (!bytes) return orvel::make_unexpected(bytes.error());
  return write_new_file(path, *bytes);
}

Rdr2Result<void> write_import_file(const fs::path& path, const Import& record) {
  auto bytes = import_json(record);
  if (!bytes) return orvel::make_unexpected(bytes.error());
  return write_new_file(path, *bytes);
}

bool is_ytd_name(std::string_view name) {
  if (name.size() < 4 || !is_safe_file_name(name)) return false;
  std::string_view ending = name.substr(name.size() - 4);
  return ending[0] == '.' && core::ascii_lowercase(ending[1]) == 'y' &&
         core::ascii_lowercase(ending[2]) == 't' && core::ascii_lowercase(ending[3]) == 'd';
}

Rdr2Result<Rdr2Profile> load_rdr2_profile(const fs::path& folder, std::string_view id) {
  auto meta_bytes = read_capped_file(folder / "profile.json", kRecordCap);
  if (!meta_bytes) return orvel::make_unexpected(meta_bytes.error());
  auto meta = core::read_json_document<ProfileMeta>(*meta_bytes);
  if (!meta) return orvel::make_unexpected(rdr2_json_error(meta.error()));

  auto names = platform::folder_entry_names(folder);
  if (!names) return fail_system(names.error());
  std::vector<ListedImport> listed;
  for (const auto& name : *names) {
    // A name that is not UTF-8 cannot be 32 hexadecimal digits either.
    if (!is_rdr2_id(name)) continue;
    auto record = load_import(folder, name);
    if (!record) return orvel::make_unexpected(record.error());
    listed.push_back({core::unicode_lowercase(record->name), std::move(*record)});
  }
  // std::string compares as unsigned bytes, so UTF-8 keys sort by code point and a prefix first.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const ListedImport& a, const ListedImport& b) { return a.key < b.key; });

  auto cover = plain_metadata(folder / "cover.jpg");
  if (!cover) return orvel::make_unexpected(cover.error());

  Rdr2Profile profile;
  profile.id = std::string(id);
  profile.name = std::move(meta->name);
  profile.imports.reserve(listed.size());
  for (auto& entry : listed) profile.imports.push_back(std::move(entry.record));
  profile.hasImage = cover->present && !cover->directory;
  return profile;
}

}  // namespace orvel::rdr2
