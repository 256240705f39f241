/*
 * Lists the content folders of a modpack and joins each file or world folder with the manifest
 * item that describes it, if there is one. modpack_details loads the modpack, then
 * scan_modpack_content reads the manifest, indexes it by section and file name, and lets
 * scan_section walk the folders of kSections one after another into a shared vector, which is
 * sorted at the end. A manifest that is absent or unreadable only costs the extra details, while a
 * section folder that cannot be listed fails the whole scan. The JSON functions turn the result
 * into the reply body.
 */
#include "modpacks/content_listing.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "core/url/url.hpp"
#include "modpacks/content_manifest.hpp"
#include "platform/file_system.hpp"

namespace orvel::modpacks {
namespace {

namespace fs = std::filesystem;

enum class EntryRule { file, directory };

struct Section {
  std::string_view kind;
  std::string_view folder;
  EntryRule rule;
  // Compared with a lowercased extension, so these are written in lower case without the dot. The
  // list only views an array, which here lives as long as the static table.
  std::initializer_list<std::string_view> extensions;
};

// The kind must equal the section text used in the manifest, or the join finds nothing. Row order
// does not reach the caller, since the scan sorts its entries.
const Section kSections[] = {
    {"mods", "mods", EntryRule::file, {"jar"}},
    {"resourcepacks", "resourcepacks", EntryRule::file, {"zip"}},
    {"shaders", "shaderpacks", EntryRule::file, {"zip"}},
    {"datapacks", "datapacks", EntryRule::file, {"zip"}},
    {"worlds", "saves", EntryRule::directory, {}},
    {"screenshots", "screenshots", EntryRule::file, {"png", "jpg", "jpeg", "webp"}},
};

#ifdef ORVEL_TEST_HOOKS
std::mutex failing_section_mutex;
std::string failing_section;
bool listing_fails(std::string_view folder) {
  std::lock_guard lock(failing_section_mutex);
  return !failing_section.empty() && failing_section == folder;
}
#endif

constexpr std::string_view kDisabledSuffix = ".disabled";

// Every trailing ".disabled" off: the manifest's names count as the same file however many
// suffixes an outside tool stacked on them.
std::string_view without_disabled_runs(std::string_view name) {
  while (name.ends_with(kDisabledSuffix)) name.remove_suffix(kDisabledSuffix.size());
  return name;
}

// Keyed by (section, file name); looked up with views so a scan copies no names.
struct IndexLess {
  using is_transparent = void;
  using View = std::pair<std::string_view, std::string_view>;
  static View view(const std::pair<std::string, std::string>& key) {
    return {key.first, key.second};
  }
  static View view(const View& key) { return key; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return view(a) < view(b);
  }
};
using ManifestIndex = std::map<std::pair<std::string, std::string>, const SavedContent*, IndexLess>;

// The index holds pointers into manifest.items, so the manifest must outlive it and its items must
// not be added to or moved meanwhile.
ManifestIndex index_manifest(const ContentMetadata& manifest) {
  ManifestIndex index;
  for (const auto& item : manifest.items) {
    // A later item with the same key wins.
    index[{item.section, std::string(without_disabled_runs(item.file_name))}] = &item;
  }
  return index;
}

bool is_catalog_id(std::string_view text) {
  return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

std::optional<std::string> catalog_id(const std::optional<std::string>& value) {
  if (value && is_catalog_id(*value)) return value;
  return std::nullopt;
}

std::string clean_text(std::string_view text, std::size_t max_chars) {
  return core::sanitize_text(core::trim_white_space(text), max_chars);
}

// The shown name is the manifest's when there is an item, the whole folder name for a world
// without one, and otherwise base without its last extension: map.v2.zip.disabled arrives with
// base map.v2.zip and shows as map.v2.
ContentEntry build_entry(const Section& section, std::string_view name, std::string_view base,
                         bool disabled, bool directory, std::uint64_t size,
                         const SavedContent* item) {
  ContentEntry entry;
  entry.kind = std::string(section.kind);
  entry.file_name = std::string(name);
  entry.disabled = disabled;
  std::string_view shown = name;
  if (item != nullptr) {
    shown = item->name;
  } else if (!directory) {
    const auto dot = base.rfind('.');
    shown = dot == std::string_view::npos ? base : base.substr(0, dot);
  }
  entry.name = clean_text(shown, 120);
  if (item != nullptr) {
    entry.version = clean_text(item->version, 48);
    entry.source = clean_text(item->source, 24);
    // The ids are kept only for this source, in any ASCII case; for another source they stay
    // empty, while the icon address below is judged on its own.
    if (core::ascii_equals_ignore_case(item->source, "modrinth")) {
      entry.project_id = catalog_id(item->project_id);
      entry.release_id = catalog_id(item->release_id);
    }
    if (item->icon_url) entry.icon_url = accepted_icon_url(*item->icon_url);
  }
  if (!directory) entry.bytes = size;
  return entry;
}

// Scans one section folder into `out`. False when the folder exists but cannot be listed.
bool scan_section(const fs::path& modpack, const Section& section, const ManifestIndex& index,
                  std::vector<ContentEntry>& out, bool& limited) {
  const fs::path folder = modpack / section.folder;
  auto kind = platform::entry_kind(folder);
  // Anything but a directory, including a missing folder or a failed look, counts as an empty
  // section and not as an error.
  if (!kind || *kind != platform::EntryKind::directory) return true;

#ifdef ORVEL_TEST_HOOKS
  if (listing_fails(section.folder)) return false;
#endif
  // O_NOFOLLOW makes the open fail if a link has taken the folder's place since the check above.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Swapped for a link or removed since the look above: as if it had not been there.
    return errno == ELOOP || errno == ENOENT || errno == ENOTDIR;
  }
  // On success the stream owns fd and closedir closes it; fd stays usable for fstatat until then.
  // Only a failed fdopendir leaves the closing to this function.
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return false;
  }
  std::size_t count = 0;
  while (const dirent* dirent_entry = ::readdir(listing)) {
    const std::string_view name = dirent_entry->d_name;
    if (name == "." || name == "..") continue;
    // The cap is tested before counting, so exactly 2,048 entries leave limited alone and one more
    // sets it. Entries skipped further down count too, which bounds the work and not just the
    // output.
    if (count == kSectionEntriesCap) {
      limited = true;
      break;
    }
    ++count;

    struct stat info {};
    // The entry is examined relative to the open folder and without following links, so the next
    // test sees the link itself. An entry that vanished meanwhile is passed over.
    if (::fstatat(fd, dirent_entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(info.st_mode)) continue;
    if (!core::is_valid_utf8(name) || name.front() == '.') continue;
    // One suffix is taken off here, unlike in the index: a.jar.disabled has base a.jar and is
    // listed as disabled, while a.jar.disabled.disabled has base a.jar.disabled, whose extension
    // matches no section, and is skipped.
    const bool disabled = name.size() >= 9 && name.ends_with(kDisabledSuffix);
    const std::string_view base =
        disabled ? name.substr(0, name.size() - kDisabledSuffix.size()) : name;
    const bool directory = S_ISDIR(info.st_mode);
    if (section.rule == EntryRule::directory) {
      if (!directory) continue;
    } else {
      if (!S_ISREG(info.st_mode)) continue;
      const auto dot = base.rfind('.');
      if (dot == std::string_view::npos) continue;
      const std::string extension = core::ascii_lowercase(base.substr(dot + 1));
      if (std::find(section.extensions.begin(), section.extensions.end(), extension) ==
          section.extensions.end()) {
        continue;
      }
    }
    const SavedContent* item = nullptr;
    // Looking up base rather than name lets a file keep its manifest item when it is disabled.
    if (auto found = index.find(IndexLess::View(section.kind, base)); found != index.end()) {
      item = found->second;
    }
    if (item != nullptr && item->hidden) continue;
    out.push_back(build_entry(section, name, base, disabled, directory,
                              static_cast<std::uint64_t>(info.st_size), item));
  }
  ::closedir(listing);
  return true;
}

}  // namespace

#ifdef ORVEL_TEST_HOOKS
void testing::fail_section_listing(std::string folder) {
  std::lock_guard lock(failing_section_mutex);
  failing_section = std::move(folder);
}
#endif

std::optional<std::string> accepted_icon_url(std::string_view text) {
  auto url = core::Url::parse(text);
  if (!url) return std::nullopt;
  if (url->scheme() != "https" || url->port() || url->has_credentials() || url->query_opt() ||
      url->fragment_opt()) {
    return std::nullopt;
  }
  const std::string host = url->host();
  const std::string path = url->path();
  const bool catalog = host == kCatalogCdnHost && path.starts_with("/data/");
  const bool media = host == kCurseForgeMediaHost && path.starts_with("/avatars/");
  if (!catalog && !media) return std::nullopt;
  // The address is written out from its parsed form, so the text handed on is the one the tests
  // above looked at.
  return url->href();
}

orvel::expected<ContentScan, std::string> scan_modpack_content(const fs::path& folder) {
  std::optional<ContentMetadata> manifest;
  if (auto bytes = read_capped_regular_file(folder / kContentManifestName, kContentManifestCap)) {
    manifest = parse_content_metadata(*bytes);
  }
  const ManifestIndex index = manifest ? index_manifest(*manifest) : ManifestIndex{};

  ContentScan scan;
  for (const auto& section : kSections) {
    if (!scan_section(folder, section, index, scan.entries, scan.limited)) {
      return orvel::make_unexpected(std::string(kFolderUnavailable));
    }
  }

  struct Keyed {
    std::string lowered;
    ContentEntry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(scan.entries.size());
  for (auto& entry : scan.entries) {
    // Lowercased once per entry instead of in each comparison, and before the entry is moved from.
    std::string lowered = core::unicode_lowercase(entry.name);
    keyed.push_back({std::move(lowered), std::move(entry)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    // Kinds sort as text: datapacks, mods, resourcepacks, screenshots, shaders, worlds. The file
    // name settles equal shown names, so the order does not depend on how the directory was read.
    if (a.entry.kind != b.entry.kind) return a.entry.kind < b.entry.kind;
    if (a.lowered != b.lowered) return a.lowered < b.lowered;
    return a.entry.file_name < b.entry.file_name;
  });
  scan.entries.clear();
  for (auto& item : keyed) scan.entries.push_back(std::move(item.entry));
  return scan;
}

orvel::expected<ModpackDetails, std::string> modpack_details(const app::DataRoots& roots,
                                                             std::string_view id) {
  auto loaded = load_modpack(roots.local, roots.existing, id);
  if (!loaded) return orvel::make_unexpected(std::move(loaded).error());
  auto scan = scan_modpack_content(loaded->folder);
  if (!scan) return orvel::make_unexpected(std::move(scan).error());
  return ModpackDetails{std::move(loaded->summary), std::move(scan->entries), scan->limited};
}

nlohmann::ordered_json content_entry_json(const ContentEntry& entry) {
  // An absent value is written as null, so the key is present in each entry.
  auto optional_text = [](const std::optional<std::string>& text) -> nlohmann::ordered_json {
    if (text) return *text;
    return nullptr;
  };
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["kind"] = entry.kind;
  value["fileName"] = entry.file_name;
  value["name"] = entry.name;
  value["version"] = entry.version;
  value["source"] = entry.source;
  value["projectId"] = optional_text(entry.project_id);
  value["releaseId"] = optional_text(entry.release_id);
  value["iconUrl"] = optional_text(entry.icon_url);
  if (entry.bytes) {
    value["bytes"] = *entry.bytes;
  } else {
    value["bytes"] = nullptr;
  }
  value["disabled"] = entry.disabled;
  return value;
}

nlohmann::ordered_json modpack_details_json(const ModpackDetails& details) {
  nlohmann::ordered_json content = nlohmann::ordered_json::array();
  for (const auto& entry : details.content) content.push_back(content_entry_json(entry));
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["pack"] = modpack_summary_json(details.pack);
  value["content"] = std::move(content);
  value["limited"] = details.limited;
  return value;
}

}  // namespace orvel::modpacks
