#pragma once
// The catalogue of Red Dead Redemption 2 mods on Nexus Mods: pages of search hits, one mod with
// the files the launcher is willing to install, and the records the interface receives. No key
// is needed and the workspace is not touched.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "rdr2_nexus/client.hpp"

namespace orvel::rdr2_nexus {

inline constexpr std::string_view kNexusGameDomain = "reddeadredemption2";
inline constexpr std::uint32_t kNexusPageSize = 30;
inline constexpr std::uint32_t kNexusLastOffset = 600;
inline constexpr std::size_t kNexusQueryMaxChars = 80;
inline constexpr std::size_t kNexusMaxReleases = 80;
inline constexpr std::uint64_t kNexusMaxFileBytes = 268'435'456;

inline constexpr std::string_view kSearchOutOfRange = "This search is out of range.";
inline constexpr std::string_view kCatalogUnreadable = "Nexus catalogue could not be read.";
inline constexpr std::string_view kInvalidModId = "Invalid Nexus mod ID.";
inline constexpr std::string_view kProjectUnavailable = "This Nexus project is unavailable.";
inline constexpr std::string_view kFilesUnavailable = "Nexus file metadata is unavailable.";

// The fields asked for a mod, and the two query texts built around them.
inline constexpr std::string_view kModFields =
    "modId name author summary thumbnailUrl downloads directDownloadEnabled adultContent status";
std::string nexus_search_query();
std::string nexus_mod_query();

struct NexusModHit {
  std::uint32_t id = 0;
  std::string title;
  std::string author;
  std::string summary;
  std::optional<std::string> icon_url;
  std::uint64_t downloads = 0;
  bool direct_download = false;
};

struct NexusRelease {
  std::uint32_t id = 0;
  std::string title;
  std::string version;
  std::uint64_t bytes = 0;
  std::string category;  // "MAIN", "UPDATE", "OPTIONAL" or "OLD_VERSION"
};

struct NexusModDetails {
  NexusModHit project;
  std::vector<NexusRelease> releases;
};

struct NexusSearchPage {
  std::vector<NexusModHit> projects;
  std::optional<std::uint32_t> next_offset;
};

// The interface's JSON, keys in the records' order.
nlohmann::ordered_json to_json(const NexusModHit& hit);
nlohmann::ordered_json to_json(const NexusRelease& release);
nlohmann::ordered_json to_json(const NexusModDetails& details);
nlohmann::ordered_json to_json(const NexusSearchPage& page);

// Nothing when the catalogue's mod object is not one to show (unpublished, adult, no valid id,
// no name left after cleaning).
std::optional<NexusModHit> parse_nexus_mod(const nlohmann::ordered_json& mod);
// Nothing when the file is not one to install (unknown category, not verified, not a zip, a size
// out of range, no valid id).
std::optional<NexusRelease> parse_nexus_file(const nlohmann::ordered_json& file);

// The filter, sort and offset variables of one search, and the page read from its answer. The
// query text is judged as given; the search text is it trimmed.
NexusResult<nlohmann::ordered_json> nexus_search_variables(std::string_view query,
                                                           std::uint32_t offset,
                                                           std::string_view sort);
NexusResult<NexusSearchPage> read_search_page(const nlohmann::ordered_json& data,
                                              std::uint32_t offset);
NexusResult<NexusSearchPage> search_nexus_mods(std::string_view query, std::uint32_t offset,
                                               std::string_view sort);

// One mod with its installable files, main files first and old versions last, newest first in
// each group, at most 80.
NexusResult<NexusModDetails> read_mod_details(const nlohmann::ordered_json& data,
                                              std::uint32_t mod_id);
NexusResult<NexusModDetails> fetch_nexus_mod(std::uint32_t mod_id);

}  // namespace orvel::rdr2_nexus
