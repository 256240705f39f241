#pragma once
// Reading the content manifest ".orvel-content.json": what the launcher remembers about each file
// it installed from the catalog. The typed reader is strict about the fields it knows and skips
// the rest; the snapshot keeps the file's exact bytes for an install to compare against later.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "core/json/json_cursor.hpp"

namespace orvel::modpacks {

inline constexpr std::string_view kContentManifestName = ".orvel-content.json";
inline constexpr std::size_t kContentManifestCap = 4'194'304;
inline constexpr std::size_t kContentManifestDepth = 127;

inline constexpr std::string_view kModpackNotWritable =
    "Could not write to this modpack. Close Minecraft and check the folder.";
inline constexpr std::string_view kManifestUnsafe =
    "Existing modpack metadata could not be read safely.";

// One item of the manifest.
struct SavedContent {
  std::string section;    // "mods", "resourcepacks", "shaders", "datapacks"
  std::string file_name;  // as installed, without ".disabled"
  std::string name;       // display name
  std::string source;     // "Modrinth" for catalog installs; empty when missing
  std::string version;    // empty when missing
  std::optional<std::string> project_id;
  std::optional<std::string> release_id;
  std::optional<std::string> icon_url;
  bool hidden = false;
};

struct ContentMetadata {
  std::vector<SavedContent> items;
};

core::JsonResult<void> json_read_into(core::JsonCursor& cursor, SavedContent& out);
core::JsonResult<void> json_read_into(core::JsonCursor& cursor, ContentMetadata& out);

// The typed reading of a whole manifest (nesting counted at every level, at most 127); any
// failure is just "no metadata".
std::optional<ContentMetadata> parse_content_metadata(std::string_view bytes);

// The manifest as it is now: none when the file does not exist, else its bytes. A metadata
// failure other than not-found gives kModpackNotWritable; a link, a folder, a file over 4 MiB or
// an unreadable one kManifestUnsafe. Nothing is parsed.
orvel::expected<std::optional<std::string>, std::string> read_content_manifest_snapshot(
    const std::filesystem::path& manifest_path);

}  // namespace orvel::modpacks
