#include "rdr2/records.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <iterator>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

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

// An import folder as the loader looks at it before reading anything inside.
Rdr2Result<void> check_import_folder(const fs::path& folder) {
  auto meta = plain_metadata(folder);
  if (!meta) return orvel::make_unexpected(meta.error());
  if (!meta->present) return fail(kImportFolderGone);
  if (!meta->directory) return fail(kFolderOccupied);
  return {};
}

// The "import.json" of the import folder `folder` named `name`, read and checked.
Rdr2Result<Import> read_import(const fs::path& folder, const std::string& name) {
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

template <class Entry>
struct WalkedProfile {
  std::string name;
  std::vector<Entry> imports;
  bool hasImage = false;
};

// The steps of a profile load, in their order, with each import's folder handed to `read_one`
// (folder, name) once it was looked at; `key_of` gives an entry's sort key.
template <class Entry, class ReadOne, class KeyOf>
Rdr2Result<WalkedProfile<Entry>> walk_profile(const fs::path& folder, ReadOne read_one,
                                              KeyOf key_of) {
  auto meta_bytes = read_capped_file(folder / "profile.json", kRecordCap);
  if (!meta_bytes) return orvel::make_unexpected(meta_bytes.error());
  auto meta = core::read_json_document<ProfileMeta>(*meta_bytes);
  if (!meta) return orvel::make_unexpected(rdr2_json_error(meta.error()));

  auto names = platform::folder_entry_names(folder);
  if (!names) return fail_system(names.error());
  std::vector<Entry> listed;
  for (const auto& name : *names) {
    // A name that is not UTF-8 cannot be 32 hexadecimal digits either.
    if (!is_rdr2_id(name)) continue;
    const fs::path import_folder = folder / name;
    if (auto checked = check_import_folder(import_folder); !checked) {
      return orvel::make_unexpected(checked.error());
    }
    auto entry = read_one(import_folder, name);
    if (!entry) return orvel::make_unexpected(entry.error());
    listed.push_back(std::move(*entry));
  }
  // std::string compares as unsigned bytes, so UTF-8 keys sort by code point and a prefix first.
  std::stable_sort(listed.begin(), listed.end(),
                   [&](const Entry& a, const Entry& b) { return key_of(a) < key_of(b); });

  auto cover = plain_metadata(folder / "cover.jpg");
  if (!cover) return orvel::make_unexpected(cover.error());
  return WalkedProfile<Entry>{std::move(meta->name), std::move(listed),
                              cover->present && !cover->directory};
}

struct KeyedImport {
  std::string key;  // the Unicode lower-case name
  Import record;
};

// Which file a path names and its state: any write, replacement, rename or change of permissions
// gives another stamp.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  std::int64_t changed_seconds = 0;
  std::int64_t changed_nanoseconds = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the regular file at `path` itself; none for a link, anything else or a failure.
std::optional<FileStamp> regular_file_stamp(const fs::path& path) {
  auto status = platform::entry_status(path);
  if (!status || status->kind != platform::EntryKind::regular) return std::nullopt;
  return FileStamp{status->device,
                   status->inode,
                   status->size,
                   status->modified_seconds,
                   status->modified_nanoseconds,
                   status->changed_seconds,
                   status->changed_nanoseconds};
}

// The kernel stamps a change with a clock that advances in steps (a scheduler tick on most
// systems, seconds on some file systems), so a second write within the step of the first leaves
// the stamp as it was. A file read at `read_at` is kept only when its last change lies further
// back than any such step: every later change then carries a later change time.
constexpr std::chrono::nanoseconds kSettleTime = std::chrono::seconds(2);

#ifdef ORVEL_TEST_HOOKS
std::atomic<std::int64_t> settle_time_for_tests{-1};
std::atomic<std::uint64_t> kept_imports_used{0};
std::chrono::nanoseconds settle_time() {
  const auto set = settle_time_for_tests.load();
  return set < 0 ? kSettleTime : std::chrono::nanoseconds(set);
}
void count_kept_import_used() {
  kept_imports_used.fetch_add(1);
}
#else
constexpr std::chrono::nanoseconds settle_time() {
  return kSettleTime;
}
void count_kept_import_used() {}
#endif

bool settled(const FileStamp& stamp, std::chrono::system_clock::time_point read_at) {
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(stamp.changed_seconds) +
          std::chrono::nanoseconds(stamp.changed_nanoseconds)));
  return changed + settle_time() <= read_at;
}

struct KeptImport {
  FileStamp stamp;
  std::shared_ptr<const ListedImport> listed;
};
using KeptFolder = std::unordered_map<std::string, KeptImport>;  // by import id

// What the workspace view read from each "import.json", by profile folder. Entries are replaced
// whole and never changed, so a listing uses them outside the lock.
struct ImportKeep {
  std::mutex mutex;
  std::unordered_map<std::string, KeptFolder> folders;
};

ImportKeep& import_keep() {
  static ImportKeep keep;
  return keep;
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
  auto walked = walk_profile<KeyedImport>(
      folder,
      [](const fs::path& import_folder, const std::string& name) -> Rdr2Result<KeyedImport> {
        auto record = read_import(import_folder, name);
        if (!record) return orvel::make_unexpected(record.error());
        std::string key = core::unicode_lowercase(record->name);
        return KeyedImport{std::move(key), std::move(*record)};
      },
      [](const KeyedImport& entry) -> const std::string& { return entry.key; });
  if (!walked) return orvel::make_unexpected(walked.error());
  Rdr2Profile profile;
  profile.id = std::string(id);
  profile.name = std::move(walked->name);
  profile.imports.reserve(walked->imports.size());
  for (auto& entry : walked->imports) profile.imports.push_back(std::move(entry.record));
  profile.hasImage = walked->hasImage;
  return profile;
}

Rdr2Result<Rdr2ProfileListing> list_rdr2_profile(const fs::path& folder, std::string_view id) {
  using Listed = std::shared_ptr<const ListedImport>;
  ImportKeep& keep = import_keep();
  const std::string folder_key = folder.string();
  KeptFolder before;
  {
    std::lock_guard lock(keep.mutex);
    if (auto found = keep.folders.find(folder_key); found != keep.folders.end()) {
      before = found->second;
    }
  }
  KeptFolder after;
  auto walked = walk_profile<Listed>(
      folder,
      [&](const fs::path& import_folder, const std::string& name) -> Rdr2Result<Listed> {
        const fs::path file = import_folder / "import.json";
        // Taken before the file is first looked at: see `settled`.
        const auto read_at = std::chrono::system_clock::now();
        const auto seen = regular_file_stamp(file);
        if (seen) {
          if (auto kept = before.find(name); kept != before.end() && kept->second.stamp == *seen) {
            after.emplace(name, kept->second);
            count_kept_import_used();
            return kept->second.listed;
          }
        }
        auto record = read_import(import_folder, name);
        if (!record) return orvel::make_unexpected(record.error());
        auto listed = std::make_shared<ListedImport>();
        listed->key = core::unicode_lowercase(record->name);
        append_import_json(listed->json, *record);
        // Kept only when nothing changed the file while it was read.
        if (seen && settled(*seen, read_at) && regular_file_stamp(file) == seen) {
          after.emplace(name, KeptImport{*seen, listed});
        }
        return listed;
      },
      [](const Listed& entry) -> const std::string& { return entry->key; });
  if (!walked) return orvel::make_unexpected(walked.error());
  {
    std::lock_guard lock(keep.mutex);
    keep.folders[folder_key] = std::move(after);
  }
  return Rdr2ProfileListing{std::string(id), std::move(walked->name), std::move(walked->imports),
                            walked->hasImage};
}

void keep_listed_imports_of(const std::vector<fs::path>& folders) {
  std::unordered_set<std::string> listed;
  for (const auto& folder : folders) listed.insert(folder.string());
  ImportKeep& keep = import_keep();
  std::lock_guard lock(keep.mutex);
  std::erase_if(keep.folders, [&](const auto& entry) { return !listed.contains(entry.first); });
}

#ifdef ORVEL_TEST_HOOKS
void set_import_settle_time_for_tests(std::optional<std::chrono::nanoseconds> time) {
  settle_time_for_tests.store(time ? time->count() : -1);
}

std::uint64_t kept_imports_used_for_tests() {
  return kept_imports_used.load();
}
#endif

}  // namespace orvel::rdr2
