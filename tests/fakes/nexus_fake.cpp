/*
 * Stands in for the Nexus Mods hosts with one server and writes the JSON it answers. The free
 * functions build catalogue objects, paths and link answers; a caller passes them to NexusFake,
 * which routes them and can read back the GraphQL requests it received. One host list feeds both
 * the server's names and the connection entries, so the two cannot drift apart.
 */
#include "fakes/nexus_fake.hpp"

namespace orvel::fakes {
namespace {

const std::vector<std::string>& nexus_hosts() {
  static const std::vector<std::string> hosts{kNexusApiHost,      kNexusCdnHost,
                                              kNexusCdnSubdomain, kNexusFilesHost,
                                              kNexusCfFilesHost,  kNexusLookAlikeHost};
  return hosts;
}

}  // namespace

nlohmann::ordered_json nexus_mod_node(std::uint32_t id, const std::string& name) {
  nlohmann::ordered_json mod = nlohmann::ordered_json::object();
  mod["modId"] = id;
  mod["name"] = name.empty() ? "Mod " + std::to_string(id) : name;
  mod["author"] = "Author";
  mod["summary"] = "A mod.";
  // This host is not in nexus_hosts(), so NexusFake sends no connection for it to the fake.
  mod["thumbnailUrl"] =
      "https://staticdelivery.nexusmods.com/mods/3024/images/" + std::to_string(id) + "/a.png";
  mod["downloads"] = 1000;
  mod["directDownloadEnabled"] = true;
  mod["adultContent"] = false;
  mod["status"] = "published";
  return mod;
}

std::string nexus_download_link_path(std::uint32_t file_id) {
  return "/v3/games/reddeadredemption2/mod-file-versions/" + std::to_string(file_id) +
         "/download-link";
}

std::string nexus_link_answer(const std::vector<std::string>& urls) {
  // Starting from array() makes an empty `urls` answer {"data":{"links":[]}} rather than a null.
  nlohmann::ordered_json links = nlohmann::ordered_json::array();
  for (const auto& url : urls) links.push_back({{"url", url}});
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["data"] = {{"links", links}};
  return answer.dump();
}

nlohmann::ordered_json nexus_file_node(std::uint32_t id, const std::string& category,
                                       std::uint64_t bytes) {
  nlohmann::ordered_json file = nlohmann::ordered_json::object();
  file["fileId"] = id;
  file["name"] = "File " + std::to_string(id);
  file["version"] = "1.0";
  file["category"] = category;
  file["detectedFileExtension"] = "zip";
  file["scannedV2"] = "VERIFIED";
  file["sizeInBytes"] = bytes;
  return file;
}

NexusFake::NexusFake() {
  FakeServer::Options options;
  options.dns_names = nexus_hosts();
  // The server has to exist first, since the connection entries come from it.
  server_ = std::make_unique<FakeServer>(options);
#ifdef ORVEL_TEST_HOOKS
  network_ = std::make_unique<ScopedTestNetwork>(server_->connect_entries(nexus_hosts()));
#endif
}

// Members go in reverse order, so `network_`, where it exists, is gone before the server it points
// to.
NexusFake::~NexusFake() = default;

std::vector<std::string> NexusFake::connect_entries() const {
  return server_->connect_entries(nexus_hosts());
}

void NexusFake::serve_data(nlohmann::ordered_json data) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["data"] = std::move(data);
  serve_graphql(FakeReply::json(answer.dump()));
}

std::vector<nlohmann::ordered_json> NexusFake::graphql_bodies() const {
  std::vector<nlohmann::ordered_json> out;
  for (const auto& request : server_->requests_to(kNexusGraphqlPath)) {
    // Parsing without exceptions turns a malformed body into a discarded value, which is still
    // added. The result keeps one entry per request; test is_discarded() before reading one.
    out.push_back(nlohmann::ordered_json::parse(request.body, nullptr, false));
  }
  return out;
}

}  // namespace orvel::fakes
