#pragma once
// The modpack store: the file-system layer under every modpack operation. A modpack is a plain
// folder holding an instance file, inside the "instances" (live) or "modpack-trash" (trashed)
// folder of one of the two data roots. Every function here is blocking file-system work; callers
// run it on the blocking pool or a thread of their own.
//
// Links are never followed: a data root, an area folder or a modpack folder is used only when the
// path itself is a directory and not a symbolic link.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "core/files/files.hpp"
#include "main/data_roots.hpp"

namespace orvel::modpacks {

inline constexpr std::string_view kInstanceFileName = "orvel-instance.json";
inline constexpr std::string_view kInstancesFolder = "instances";
inline constexpr std::string_view kTrashFolder = "modpack-trash";
inline constexpr std::string_view kArtFolder = "modpack-art";

inline constexpr std::size_t kInstanceFileCap = 65'536;
// Levels an instance file may nest, the outermost counting as the first and every level counted,
// also inside members the reader passes over.
inline constexpr std::size_t kInstanceFileDepth = 127;
inline constexpr std::size_t kPictureCap = 8'388'608;
// Entries of one area folder looked at by a listing; later entries are ignored silently.
inline constexpr std::size_t kListedEntriesCap = 2'048;

inline constexpr std::string_view kFolderUnavailable = app::kDataFolderUnavailable;
inline constexpr std::string_view kModpackGone = "That modpack is no longer available.";

// Which folder of a data root holds the modpack.
enum class Area { instances, trash };
std::string_view area_folder_name(Area area);

// 1 to 100 bytes, each an ASCII letter, digit, "_" or "-".
bool is_modpack_folder_name(std::string_view name);

// A modpack's name: "local" (own data root) or "existing" (sibling data root), a colon, and the
// folder name. `ModpackId` is what a parsed id names.
struct ModpackId {
  std::filesystem::path root;  // the data root the prefix names
  std::string folder_name;
  bool local = false;
};

// Splits `id` at its first colon. Failure: kFolderUnavailable.
orvel::expected<ModpackId, std::string> parse_modpack_id(const std::filesystem::path& own_root,
                                                         const std::filesystem::path& sibling_root,
                                                         std::string_view id);

// Missing: false; a plain directory: true; a file, a link, anything else or a metadata failure
// other than not-found: kFolderUnavailable.
orvel::expected<bool, std::string> plain_directory_exists(const std::filesystem::path& path);

using core::read_capped_regular_file;

// The instance file "orvel-instance.json".
struct MetadataFile {
  std::string name;
  std::string version;
  std::string game_version;
  std::string loader;
};

// Strict: one object (or an array of one to four strings) of string members; a duplicate key, a
// non-string value, a missing name or trailing data give nothing. Other keys are ignored.
std::optional<MetadataFile> parse_metadata_file(std::string_view bytes);
// The same reading, for a rewrite: every member of the object form, keys in byte order (a
// repeated key keeps its later value). Nothing for the array form and for text that is not JSON
// under that reading; an object that breaks the member rules above still gives its members, so
// the legacy folder's damaged file can be written over by a rename.
std::optional<nlohmann::json> parse_instance_object(std::string_view bytes);
// Two-space indented JSON, keys name, version, gameVersion, loader; no final line break.
std::string encode_metadata_file(const MetadataFile& file);

// What the interface shows for a modpack.
struct ModpackSummary {
  std::string id;            // the ModpackId text
  std::string name;          // 1 to 64 characters
  std::string game_version;  // at most 28 characters, may be empty
  std::string loader;        // at most 24 characters, may be empty
  bool local = false;        // held by the own data root
  bool has_image = false;    // a picture candidate looks usable
};
// {"id", "name", "gameVersion", "loader", "local", "hasImage"} in this order.
nlohmann::ordered_json modpack_summary_json(const ModpackSummary& summary);
nlohmann::ordered_json modpack_summaries_json(const std::vector<ModpackSummary>& summaries);

// A live modpack as load_modpack found it.
struct LoadedModpack {
  std::filesystem::path folder;  // the modpack folder
  std::filesystem::path root;    // its data root
  std::string folder_name;
  bool local = false;
  ModpackSummary summary;  // summary.id equals the id asked for
};

struct ResolvedModpackFolder {
  std::filesystem::path folder;
  bool local = false;
};

// Checks the root, the area folder and the modpack folder in that order. A missing one:
// kModpackGone; a link, a file or a metadata failure: kFolderUnavailable.
orvel::expected<ResolvedModpackFolder, std::string> resolve_modpack_folder(
    const std::filesystem::path& own_root, const std::filesystem::path& sibling_root,
    std::string_view id, Area area);

// Nothing when the folder is no usable modpack (no readable instance file, an empty name) and is
// not the sibling root's legacy folder.
std::optional<ModpackSummary> read_modpack_summary(const std::filesystem::path& own_root,
                                                   const std::filesystem::path& folder,
                                                   std::string_view folder_name, bool local);

// The live modpack `id` names. Failures: kFolderUnavailable, kModpackGone. Only reads.
orvel::expected<LoadedModpack, std::string> load_modpack(const std::filesystem::path& own_root,
                                                         const std::filesystem::path& sibling_root,
                                                         std::string_view id);

// The summaries of one area's modpacks, in listing order (unsorted). A missing root or area is an
// empty list; an unusable one, or a listing that cannot be opened, kFolderUnavailable.
orvel::expected<std::vector<ModpackSummary>, std::string> list_modpacks_in(
    const std::filesystem::path& root, const std::filesystem::path& own_root, bool local,
    Area area);

// Live modpacks of both roots: own first, then by Unicode-lowercased name, then id. A failure of
// the own root fails; one of the sibling root counts as no modpacks.
orvel::expected<std::vector<ModpackSummary>, std::string> list_modpacks(
    const app::DataRoots& roots);
// Trashed modpacks of both roots, interleaved by lowercased name, then id.
orvel::expected<std::vector<ModpackSummary>, std::string> list_trashed_modpacks(
    const app::DataRoots& roots);

// The stored picture of `id`: "modpack-art/{id with ':' as '_'}.jpg" in the own data root.
std::filesystem::path modpack_art_path(const std::filesystem::path& own_root, std::string_view id);
// The stored picture (only while the own root and "modpack-art" are plain directories), then the
// folder's ".orvel-icon.png", ".jpg", ".jpeg", ".webp".
std::vector<std::filesystem::path> modpack_picture_candidates(const std::filesystem::path& own_root,
                                                              const std::filesystem::path& folder,
                                                              std::string_view id);

inline constexpr std::string_view kBadModpackName = "Enter a name between 1 and 64 characters.";
// Trimmed of Unicode white space; 1 to 64 characters; no control character.
orvel::expected<std::string, std::string> validate_modpack_name(std::string_view entered);

// Every listed modpack except `source_id` (compared byte for byte), each resolved with
// load_modpack; those that fail to load are left out silently.
std::vector<LoadedModpack> collect_other_modpacks(const std::vector<ModpackSummary>& summaries,
                                                  const std::filesystem::path& own_root,
                                                  const std::filesystem::path& sibling_root,
                                                  std::string_view source_id);

}  // namespace orvel::modpacks
