#pragma once
// The writing side of the content manifest ".orvel-content.json": opening the document for a
// change (checked against the snapshot taken when the operation began), dropping and replacing
// items, and the bytes of the new file. The commit stages those bytes and moves them into place;
// nothing here writes to disk.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "mod_install/planned_file.hpp"

namespace orvel::mod_install {

inline constexpr std::string_view kModpackChanged =
    "This modpack changed during installation. Try again.";
inline constexpr std::string_view kOverLimit =
    "This installation exceeds Orvel's download or dependency limit.";

// The snapshot: none when the manifest did not exist, else its exact bytes.
using ManifestSnapshot = std::optional<std::string>;

struct OpenedManifest {
  nlohmann::json document;  // an object whose "items" is an array; keys kept in byte order
  bool created = false;     // started afresh because the file exists neither then nor now
};

// Reads the manifest again and compares it with `snapshot`: both absent starts
// {"items": [], "version": 1}; both present and equal parses the bytes (every member kept);
// anything else is kModpackChanged. Not JSON, too deep, not an object or "items" not an array:
// "Could not write to this modpack. Close Minecraft and check the folder.".
orvel::expected<OpenedManifest, std::string> open_manifest_for_update(
    const std::filesystem::path& manifest_path, const ManifestSnapshot& snapshot);

// Whether the existing element `item` describes the file `planned` will add: the same "section"
// as JSON values (missing on both sides counts as equal) and a text "fileName" that, less its
// trailing ".disabled" runs, equals the planned name ignoring ASCII case.
bool same_content_item(const nlohmann::json& item, const PlannedFile& planned);

// Drops every "mods" item (section exactly "mods") naming `base_name`, less its trailing
// ".disabled" runs and ignoring ASCII case; every other element stays.
void remove_mod_items_by_file_name(nlohmann::json& items, std::string_view base_name);

// Drops the items of `removed_base_name` (when given), then for each planned file in order drops
// the items that describe it and appends a copy of its item.
void apply_manifest_item_changes(nlohmann::json& document,
                                 std::optional<std::string_view> removed_base_name,
                                 std::span<const PlannedFile> planned);

// Two-space indented JSON with keys in byte order; more than 4 MiB is kOverLimit.
orvel::expected<std::string, std::string> serialize_manifest(const nlohmann::json& document);

}  // namespace orvel::mod_install
