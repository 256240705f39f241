#pragma once
// Documents of the services the version lists read, built in code with the real documents'
// shape: the version manifest, the Fabric and Quilt game lists and Maven "maven-metadata.xml".
#include <string>
#include <utility>
#include <vector>

namespace orvel::fakes {

inline constexpr const char* kFabricGameListPath = "/v2/versions/game";
inline constexpr const char* kQuiltGameListPath = "/v3/versions/game";
inline constexpr const char* kForgeMetadataPath = "/net/minecraftforge/forge/maven-metadata.xml";
inline constexpr const char* kNeoForgeMetadataPath =
    "/releases/net/neoforged/neoforge/maven-metadata.xml";
inline constexpr const char* kLegacyNeoForgeMetadataPath =
    "/releases/net/neoforged/forge/maven-metadata.xml";

// {"latest":{..},"versions":[{"id","type","url","time","releaseTime","sha1","complianceLevel"},..]}
std::string version_manifest_json(const std::vector<std::pair<std::string, std::string>>& id_type);

// [{"version":"1.20.1","stable":true},..]
std::string loader_game_list_json(const std::vector<std::string>& versions);

// A Maven "maven-metadata.xml" listing `versions` in order.
std::string maven_metadata_xml(const std::string& group, const std::string& artifact,
                               const std::vector<std::string>& versions);

}  // namespace orvel::fakes
