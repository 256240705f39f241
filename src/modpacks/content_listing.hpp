#pragma once
// What a modpack holds: its mods, resource packs, shader packs, data packs, worlds and
// screenshots, each joined with what the content manifest remembers about it.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "main/data_roots.hpp"
#include "modpacks/store.hpp"

namespace orvel::modpacks {

// Entries read per section folder; a section with more is cut short and marks the listing limited.
inline constexpr std::size_t kSectionEntriesCap = 2'048;

// The only hosts whose icon addresses the interface may load.
// The catalog's CDN host is a build setting, shared with the mod catalog and the page's policy.
inline constexpr std::string_view kCatalogCdnHost = ORVEL_MODRINTH_CDN_HOST;
inline constexpr std::string_view kCurseForgeMediaHost = "media.forgecdn.net";

struct ContentEntry {
  std::string kind;  // "mods", "resourcepacks", "shaders", "datapacks", "worlds", "screenshots"
  std::string file_name;  // the name on disk, ".disabled" included
  std::string name;       // at most 120 characters
  std::string version;    // at most 48 characters; empty without a manifest item
  std::string source;     // at most 24 characters; empty without a manifest item
  std::optional<std::string> project_id;
  std::optional<std::string> release_id;
  std::optional<std::string> icon_url;
  std::optional<std::uint64_t> bytes;  // none for a world folder
  bool disabled = false;
};

struct ContentScan {
  std::vector<ContentEntry> entries;  // sorted by kind, lowercased name, file name
  bool limited = false;               // a section folder held more than 2,048 entries
};

// Fails only with kFolderUnavailable, when a section folder exists but cannot be listed.
orvel::expected<ContentScan, std::string> scan_modpack_content(const std::filesystem::path& folder);

// The icon address as the interface may show it, or none (https on one of the two CDN hosts under
// their picture paths, default port, no credentials, query or fragment).
std::optional<std::string> accepted_icon_url(std::string_view text);

struct ModpackDetails {
  ModpackSummary pack;
  std::vector<ContentEntry> content;
  bool limited = false;
};

// The body of minecraft_modpack_details.
orvel::expected<ModpackDetails, std::string> modpack_details(const app::DataRoots& roots,
                                                             std::string_view id);

#ifdef ORVEL_TEST_HOOKS
namespace testing {
// Makes opening the listing of section folders named `folder` fail, as a folder without read
// access would (tests run as root, where permission bits do not stop a read). Empty: none.
void fail_section_listing(std::string folder);
}  // namespace testing
#endif

nlohmann::ordered_json content_entry_json(const ContentEntry& entry);
// {"pack", "content", "limited"} in this order.
nlohmann::ordered_json modpack_details_json(const ModpackDetails& details);

}  // namespace orvel::modpacks
