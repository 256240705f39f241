#include "modpacks/store.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json/json_cursor.hpp"
#include "core/json/json_value.hpp"
#include "core/json/json_writer.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "platform/file_system.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::modpacks {
namespace {

using platform::EntryKind;
namespace fs = std::filesystem;

// One level of the path that leads to a modpack: a missing level means the modpack is gone, a
// link, a file or an unreadable entry that the folder cannot be used.
orvel::expected<void, std::string> require_level(const fs::path& path) {
  auto kind = platform::entry_kind(path);
  if (!kind) return fail(kFolderUnavailable);
  if (*kind == EntryKind::missing) return fail(kModpackGone);
  if (*kind != EntryKind::directory) return fail(kFolderUnavailable);
  return {};
}

// A level of a listing: missing is an empty list (false), a plain folder true, anything else the
// unavailable sentence.
orvel::expected<bool, std::string> listing_level(const fs::path& path) {
  return plain_directory_exists(path);
}

// The one reader of the instance file, for the listing and for a rename alike, so that what one
// of them reads the other reads too. Nesting counts at every level, skipped values included: a
// rename rebuilds every member as a tree, and a file that lists must be one it can rebuild.
//
// A document that is not JSON (or nests too deep) gives nothing at all; one that is JSON but
// breaks the member rules gives a reading without members. `object` collects every member of the
// object form (keys in byte order, a repeated unknown key keeping its later value) when asked.
struct InstanceReading {
  std::optional<MetadataFile> members;
  std::optional<nlohmann::json> object;
};

constexpr core::JsonReadOptions kInstanceReadOptions{.max_depth = kInstanceFileDepth,
                                                     .count_skipped_depth = true};

core::JsonResult<InstanceReading> read_instance(core::JsonCursor& cursor, bool keep_members) {
  InstanceReading reading;
  MetadataFile file;
  std::string* slots[] = {&file.name, &file.version, &file.game_version, &file.loader};
  auto kind = cursor.peek();
  if (!kind) return orvel::make_unexpected(kind.error());
  if (*kind == core::JsonKind::array) {
    ORVEL_JSON_TRY(cursor.begin_array());
    std::size_t count = 0;
    bool usable = true;
    while (true) {
      auto more = cursor.has_next_element();
      if (!more) return orvel::make_unexpected(more.error());
      if (!*more) break;
      auto element = cursor.peek();
      if (!element) return orvel::make_unexpected(element.error());
      if (count < 4 && *element == core::JsonKind::string) {
        auto text = cursor.read_string();
        if (!text) return orvel::make_unexpected(text.error());
        *slots[count] = std::move(*text);
      } else {
        usable = false;
        ORVEL_JSON_TRY(cursor.skip_value());
      }
      ++count;
    }
    if (usable && count >= 1) reading.members = std::move(file);
    return reading;
  }
  ORVEL_JSON_TRY(cursor.begin_object("struct MetadataFile"));
  if (keep_members) reading.object = nlohmann::json::object();
  bool seen[4] = {false, false, false, false};
  bool usable = true;
  constexpr std::string_view keys[] = {"name", "version", "gameVersion", "loader"};
  while (true) {
    auto key = cursor.next_key();
    if (!key) return orvel::make_unexpected(key.error());
    if (!*key) break;
    const std::string name(**key);
    const auto found = std::find(std::begin(keys), std::end(keys), name);
    if (found != std::end(keys)) {
      const auto index = static_cast<std::size_t>(found - std::begin(keys));
      auto member = cursor.peek();
      if (!member) return orvel::make_unexpected(member.error());
      if (seen[index] || *member != core::JsonKind::string) usable = false;
      seen[index] = true;
      if (*member == core::JsonKind::string) {
        auto text = cursor.read_string();
        if (!text) return orvel::make_unexpected(text.error());
        if (reading.object) (*reading.object)[name] = *text;
        *slots[index] = std::move(*text);
        continue;
      }
    }
    if (reading.object) {
      auto value = core::read_json_value_sorted(cursor);
      if (!value) return orvel::make_unexpected(value.error());
      (*reading.object)[name] = std::move(*value);
    } else {
      ORVEL_JSON_TRY(cursor.skip_value());
    }
  }
  if (usable && seen[0]) reading.members = std::move(file);
  return reading;
}

std::optional<InstanceReading> read_instance_text(std::string_view bytes, bool keep_members) {
  core::JsonCursor cursor(bytes, kInstanceReadOptions);
  auto reading = read_instance(cursor, keep_members);
  if (!reading || !cursor.finish()) return std::nullopt;
  return std::move(*reading);
}

// Only a regular file can ever be read as a picture (links, folders, FIFOs are refused there).
bool usable_picture_metadata(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_size >= 1 &&
         static_cast<std::uintmax_t>(info.st_size) <= kPictureCap;
}

bool usable_picture_candidate(int at, const std::string& path) {
  struct stat info {};
  return ::fstatat(at, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         usable_picture_metadata(info);
}

std::string art_file_name(std::string_view id) {
  std::string name(id);
  std::replace(name.begin(), name.end(), ':', '_');
  name += ".jpg";
  return name;
}

// Names of "modpack-art" taken in by one listing; a folder holding more than this is asked name
// by name instead.
constexpr std::size_t kStoredPictureNamesCap = 4 * kListedEntriesCap;

// The own root's stored pictures as one listing (or one summary) sees them. The own root and its
// "modpack-art" are looked at once, not once per modpack, and a listing reads the folder's names
// once, so a modpack without a stored picture costs no look-up at all. Later look-ups go through
// the descriptor opened here, so a link swapped in for the folder since is never followed.
class StoredPictures {
 public:
  static StoredPictures look(const fs::path& own_root, bool read_names) {
    StoredPictures pictures;
    if (!core::is_plain_directory(own_root)) return pictures;
    const fs::path folder = own_root / kArtFolder;
    pictures.folder_ =
        platform::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (pictures.folder_ && read_names) pictures.read_names();
    return pictures;
  }

  bool usable(std::string_view id) const {
    if (!folder_) return false;
    const std::string name = art_file_name(id);
    if (names_complete_ && !std::binary_search(names_.begin(), names_.end(), name)) return false;
    struct stat info {};
    return ::fstatat(folder_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           usable_picture_metadata(info);
  }

 private:
  void read_names() {
    const int fd = ::dup(folder_.get());
    if (fd < 0) return;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
      ::close(fd);
      return;
    }
    bool complete = true;
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(listing);
      if (entry == nullptr) {
        complete = errno == 0;
        break;
      }
      if (names_.size() == kStoredPictureNamesCap) {
        complete = false;
        break;
      }
      // Folders and links can never count, so their names need no look-up either.
      if (entry->d_type == DT_DIR || entry->d_type == DT_LNK) continue;
      names_.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    if (!complete) {
      names_.clear();
      return;
    }
    std::sort(names_.begin(), names_.end());
    names_complete_ = true;
  }

  platform::UniqueFd folder_;
  std::vector<std::string> names_;
  bool names_complete_ = false;
};

constexpr std::string_view kIconNames[] = {".orvel-icon.png", ".orvel-icon.jpg", ".orvel-icon.jpeg",
                                           ".orvel-icon.webp"};

// The sibling root's one modpack from before instance files existed.
constexpr std::string_view kLegacyFolderName = "orvel-1-20-1";

std::string clean_text(std::string_view text, std::size_t max_chars) {
  // Printable ASCII, the usual case, holds no control character and no white space but the
  // space, so trimming spaces and cutting bytes is the same as the full treatment.
  const bool printable_ascii = std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
  });
  if (printable_ascii) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    text = text.substr(first, text.find_last_not_of(' ') + 1 - first);
    return std::string(text.substr(0, max_chars));
  }
  return core::sanitize_text(core::trim_white_space(text), max_chars);
}

// A modpack folder as a listing reaches it: `relative` is its path from the open folder `at` (an
// area folder, or AT_FDCWD with the full path), which spares every file in it a walk of the whole
// path.
struct FolderAt {
  int at;
  const std::string& relative;
  const fs::path& parent;  // the folder that holds it; empty when `relative` is the full path
};

std::optional<ModpackSummary> summarize(const StoredPictures& stored, const FolderAt& folder,
                                        std::string_view folder_name, bool local) {
  // Its files are looked up from `at` by their path below it, each a look-up of its own (the
  // folder is never held open: that would cost two more calls a modpack than it spares).
  const int at = folder.at;
  std::string inside = folder.relative + '/';
  const std::size_t prefix = inside.size();
  std::optional<MetadataFile> file;
  inside += kInstanceFileName;
  if (auto bytes = core::read_capped_regular_file_at(at, inside.c_str(), kInstanceFileCap)) {
    file = parse_metadata_file(*bytes);
  }
  if (!file) {
    if (local || folder_name != kLegacyFolderName ||
        !core::is_plain_directory(folder.parent / folder.relative / "mods")) {
      return std::nullopt;
    }
    file = MetadataFile{"Orvel 1.20.1", "1.20.1", "1.20.1", "Fabric"};
  }
  ModpackSummary summary;
  summary.name = clean_text(file->name, 64);
  if (summary.name.empty()) return std::nullopt;
  summary.id = std::string(local ? "local:" : "existing:") + std::string(folder_name);
  // The same candidates, in the same order, as modpack_picture_candidates gives.
  summary.has_image = stored.usable(summary.id);
  if (!summary.has_image) {
    for (std::size_t i = 0; i < std::size(kIconNames) && !summary.has_image; ++i) {
      inside.resize(prefix);
      inside += kIconNames[i];
      summary.has_image = usable_picture_candidate(at, inside);
    }
  }
  summary.game_version =
      clean_text(file->game_version.empty() ? file->version : file->game_version, 28);
  summary.loader = clean_text(file->loader, 24);
  summary.local = local;
  return summary;
}

struct SortEntry {
  bool foreign;  // not local: sorts own modpacks first
  std::string lowered;
  ModpackSummary summary;
};

std::vector<ModpackSummary> sorted(std::vector<ModpackSummary> summaries, bool own_first) {
  std::vector<SortEntry> entries;
  entries.reserve(summaries.size());
  for (auto& summary : summaries) {
    std::string lowered = core::unicode_lowercase(summary.name);
    entries.push_back({!summary.local, std::move(lowered), std::move(summary)});
  }
  // The entries stay where they are and only their addresses are sorted: a merge sort moves
  // each element many times, and an entry is six strings.
  std::vector<SortEntry*> order;
  order.reserve(entries.size());
  for (auto& entry : entries) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(), [own_first](const SortEntry* a, const SortEntry* b) {
    if (own_first && a->foreign != b->foreign) return !a->foreign;
    if (a->lowered != b->lowered) return a->lowered < b->lowered;
    return a->summary.id < b->summary.id;
  });
  std::vector<ModpackSummary> out;
  out.reserve(order.size());
  for (SortEntry* entry : order) out.push_back(std::move(entry->summary));
  return out;
}

orvel::expected<std::vector<ModpackSummary>, std::string> list_area(const fs::path& root,
                                                                    const StoredPictures& stored,
                                                                    bool local, Area area) {
  std::vector<ModpackSummary> summaries;
  auto root_state = listing_level(root);
  if (!root_state) return orvel::make_unexpected(std::move(root_state).error());
  if (!*root_state) return summaries;
  const fs::path area_folder = root / area_folder_name(area);
  auto area_state = listing_level(area_folder);
  if (!area_state) return orvel::make_unexpected(std::move(area_state).error());
  if (!*area_state) return summaries;

  // O_NOFOLLOW: the area folder was checked above, but a link swapped in since must not be read.
  const int fd = ::open(area_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(kFolderUnavailable);
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return fail(kFolderUnavailable);
  }
  struct Entry {
    std::string name;
    unsigned char type;
  };
  std::vector<Entry> entries;
  std::size_t seen = 0;
  while (seen < kListedEntriesCap) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;  // the end, or a listing that cannot go on
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    ++seen;
    // The folder-name rule only admits ASCII, so it also rules out names that are not UTF-8.
    if (!is_modpack_folder_name(name)) continue;
    entries.push_back({std::string(name), entry->d_type});
  }
  // Kept open: the modpacks are read relative to it.
  const std::unique_ptr<DIR, int (*)(DIR*)> open_listing(listing, ::closedir);
  const int at = ::dirfd(listing);

  for (const auto& [name, type] : entries) {
    // The listing's own entry type already tells a plain folder from a link; only a file system
    // that leaves it unknown needs a look of its own.
    if (type == DT_UNKNOWN) {
      auto kind = platform::entry_kind(area_folder / name);
      if (!kind || *kind != EntryKind::directory) continue;
    } else if (type != DT_DIR) {
      continue;
    }
    if (auto summary = summarize(stored, {at, name, area_folder}, name, local)) {
      summaries.push_back(std::move(*summary));
    }
  }
  return summaries;
}

orvel::expected<std::vector<ModpackSummary>, std::string> list_both(const app::DataRoots& roots,
                                                                    Area area, bool own_first) {
  // Both roots' modpacks keep their stored pictures in the own root.
  const StoredPictures stored = StoredPictures::look(roots.local, true);
  auto own = list_area(roots.local, stored, true, area);
  if (!own) return orvel::make_unexpected(std::move(own).error());
  auto sibling = list_area(roots.existing, stored, false, area);
  std::vector<ModpackSummary> joined = std::move(*own);
  if (sibling) {
    for (auto& summary : *sibling) joined.push_back(std::move(summary));
  }
  return sorted(std::move(joined), own_first);
}

}  // namespace

std::string_view area_folder_name(Area area) {
  return area == Area::instances ? kInstancesFolder : kTrashFolder;
}

bool is_modpack_folder_name(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

orvel::expected<ModpackId, std::string> parse_modpack_id(const fs::path& own_root,
                                                         const fs::path& sibling_root,
                                                         std::string_view id) {
  const auto colon = id.find(':');
  if (colon == std::string_view::npos) return fail(kFolderUnavailable);
  const std::string_view prefix = id.substr(0, colon);
  const std::string_view folder = id.substr(colon + 1);
  if (!is_modpack_folder_name(folder)) return fail(kFolderUnavailable);
  if (prefix == "local") return ModpackId{own_root, std::string(folder), true};
  if (prefix == "existing") return ModpackId{sibling_root, std::string(folder), false};
  return fail(kFolderUnavailable);
}

orvel::expected<bool, std::string> plain_directory_exists(const fs::path& path) {
  auto kind = platform::entry_kind(path);
  if (!kind) return fail(kFolderUnavailable);
  if (*kind == EntryKind::missing) return false;
  if (*kind == EntryKind::directory) return true;
  return fail(kFolderUnavailable);
}

std::optional<MetadataFile> parse_metadata_file(std::string_view bytes) {
  auto reading = read_instance_text(bytes, false);
  if (!reading) return std::nullopt;
  return std::move(reading->members);
}

std::optional<nlohmann::json> parse_instance_object(std::string_view bytes) {
  auto reading = read_instance_text(bytes, true);
  if (!reading) return std::nullopt;
  return std::move(reading->object);
}

std::string encode_metadata_file(const MetadataFile& file) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["name"] = file.name;
  value["version"] = file.version;
  value["gameVersion"] = file.game_version;
  value["loader"] = file.loader;
  return core::dump_json_indented(value);
}

nlohmann::ordered_json modpack_summary_json(const ModpackSummary& summary) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["id"] = summary.id;
  value["name"] = summary.name;
  value["gameVersion"] = summary.game_version;
  value["loader"] = summary.loader;
  value["local"] = summary.local;
  value["hasImage"] = summary.has_image;
  return value;
}

nlohmann::ordered_json modpack_summaries_json(const std::vector<ModpackSummary>& summaries) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& summary : summaries) list.push_back(modpack_summary_json(summary));
  return list;
}

orvel::expected<ResolvedModpackFolder, std::string> resolve_modpack_folder(
    const fs::path& own_root, const fs::path& sibling_root, std::string_view id, Area area) {
  auto parsed = parse_modpack_id(own_root, sibling_root, id);
  if (!parsed) return orvel::make_unexpected(std::move(parsed).error());
  const fs::path area_folder = parsed->root / area_folder_name(area);
  const fs::path folder = area_folder / parsed->folder_name;
  for (const fs::path* level : {&std::as_const(parsed->root), &area_folder, &folder}) {
    if (auto checked = require_level(*level); !checked) {
      return orvel::make_unexpected(std::move(checked).error());
    }
  }
  return ResolvedModpackFolder{folder, parsed->local};
}

std::optional<ModpackSummary> read_modpack_summary(const fs::path& own_root, const fs::path& folder,
                                                   std::string_view folder_name, bool local) {
  const std::string path = folder.string();
  return summarize(StoredPictures::look(own_root, false), {AT_FDCWD, path, {}}, folder_name, local);
}

orvel::expected<LoadedModpack, std::string> load_modpack(const fs::path& own_root,
                                                         const fs::path& sibling_root,
                                                         std::string_view id) {
  auto resolved = resolve_modpack_folder(own_root, sibling_root, id, Area::instances);
  if (!resolved) return orvel::make_unexpected(std::move(resolved).error());
  const std::string folder_name = resolved->folder.filename().string();
  auto summary = read_modpack_summary(own_root, resolved->folder, folder_name, resolved->local);
  if (!summary) return fail(kModpackGone);
  LoadedModpack loaded;
  loaded.folder = resolved->folder;
  loaded.root = resolved->local ? own_root : sibling_root;
  loaded.folder_name = folder_name;
  loaded.local = resolved->local;
  loaded.summary = std::move(*summary);
  return loaded;
}

orvel::expected<std::vector<ModpackSummary>, std::string> list_modpacks_in(const fs::path& root,
                                                                           const fs::path& own_root,
                                                                           bool local, Area area) {
  return list_area(root, StoredPictures::look(own_root, true), local, area);
}

orvel::expected<std::vector<ModpackSummary>, std::string> list_modpacks(
    const app::DataRoots& roots) {
  return list_both(roots, Area::instances, true);
}

orvel::expected<std::vector<ModpackSummary>, std::string> list_trashed_modpacks(
    const app::DataRoots& roots) {
  return list_both(roots, Area::trash, false);
}

fs::path modpack_art_path(const fs::path& own_root, std::string_view id) {
  return own_root / kArtFolder / art_file_name(id);
}

std::vector<fs::path> modpack_picture_candidates(const fs::path& own_root, const fs::path& folder,
                                                 std::string_view id) {
  std::vector<fs::path> candidates;
  if (core::is_plain_directory(own_root) && core::is_plain_directory(own_root / kArtFolder)) {
    candidates.push_back(modpack_art_path(own_root, id));
  }
  for (std::string_view icon : kIconNames) candidates.push_back(folder / icon);
  return candidates;
}

orvel::expected<std::string, std::string> validate_modpack_name(std::string_view entered) {
  std::string name = core::trim_white_space(entered);
  const std::u32string chars = core::decode_utf8_lossy(name);
  if (chars.empty() || chars.size() > 64) return fail(kBadModpackName);
  if (std::any_of(chars.begin(), chars.end(), core::is_control_char)) return fail(kBadModpackName);
  return name;
}

std::vector<LoadedModpack> collect_other_modpacks(const std::vector<ModpackSummary>& summaries,
                                                  const fs::path& own_root,
                                                  const fs::path& sibling_root,
                                                  std::string_view source_id) {
  std::vector<LoadedModpack> others;
  for (const auto& summary : summaries) {
    if (summary.id == source_id) continue;
    if (auto loaded = load_modpack(own_root, sibling_root, summary.id)) {
      others.push_back(std::move(*loaded));
    }
  }
  return others;
}

}  // namespace orvel::modpacks
