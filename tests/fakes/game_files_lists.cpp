/*
 * Builds three kinds of document from plain lists of versions, with fixed dates and digests
 * derived from the input, so equal input gives equal text. The manifest treats the first version
 * as the latest, the Maven document the last.
 */
#include "fakes/game_files_lists.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/crypto/hash.hpp"

namespace orvel::fakes {

std::string version_manifest_json(const std::vector<std::pair<std::string, std::string>>& id_type) {
  nlohmann::ordered_json versions = nlohmann::ordered_json::array();
  for (const auto& [id, type] : id_type) {
    // The digest is taken from the id alone, not from a document, and gives each id its own stable
    // URL.
    const std::string sha1 = core::sha1_hex(id);
    versions.push_back(
        {{"id", id},
         {"type", type},
         {"url", fmt::format("https://piston-meta.mojang.com/v1/packages/{}/{}.json", sha1, id)},
         {"time", "2023-07-31T10:37:13+00:00"},
         {"releaseTime", "2023-06-12T13:25:51+00:00"},
         {"sha1", sha1},
         {"complianceLevel", 1}});
  }
  nlohmann::ordered_json doc;
  // Release and snapshot both name the first id whatever its type; an empty list gives empty
  // strings.
  doc["latest"] = {{"release", id_type.empty() ? "" : id_type.front().first},
                   {"snapshot", id_type.empty() ? "" : id_type.front().first}};
  doc["versions"] = std::move(versions);
  return doc.dump();
}

std::string loader_game_list_json(const std::vector<std::string>& versions) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < versions.size(); ++i) {
    // Indexes 1, 4, 7 and so on are marked unstable, so a list of two or more holds both kinds.
    list.push_back({{"version", versions[i]}, {"stable", i % 3 != 1}});
  }
  return list.dump(2);
}

std::string maven_metadata_xml(const std::string& group, const std::string& artifact,
                               const std::vector<std::string>& versions) {
  std::string out = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>\n  <groupId>{}</groupId>\n"
      "  <artifactId>{}</artifactId>\n  <versioning>\n    <latest>{}</latest>\n"
      "    <release>{}</release>\n    <versions>\n",
      group, artifact, versions.empty() ? "" : versions.back(),
      versions.empty() ? "" : versions.back());
  for (const std::string& v : versions) out += fmt::format("      <version>{}</version>\n", v);
  out +=
      "    </versions>\n    <lastUpdated>20240101000000</lastUpdated>\n  "
      "</versioning>\n</metadata>\n";
  return out;
}

}  // namespace orvel::fakes
