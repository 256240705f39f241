#pragma once
// A loopback Nexus Mods: the API host, the CDN domain and one of its subdomains, both file hosts
// and a look-alike of the CDN domain on one HTTPS fake, with writers of catalogue objects in the
// shape the real GraphQL service answers them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_network.hpp"
#include "fakes/fake_server.hpp"

namespace orvel::fakes {

inline constexpr const char* kNexusApiHost = "api.nexusmods.com";
inline constexpr const char* kNexusCdnHost = "nexus-cdn.com";
inline constexpr const char* kNexusCdnSubdomain = "cf-1.nexus-cdn.com";
inline constexpr const char* kNexusFilesHost = "files.nexusmods.com";
inline constexpr const char* kNexusCfFilesHost = "cf-files.nexusmods.com";
inline constexpr const char* kNexusLookAlikeHost = "evilnexus-cdn.com";
inline constexpr const char* kNexusValidatePath = "/v1/users/validate.json";
inline constexpr const char* kNexusGraphqlPath = "/v2/graphql";

// "/v3/games/reddeadredemption2/mod-file-versions/{fileId}/download-link".
std::string nexus_download_link_path(std::uint32_t file_id);
// The download-link answer: {"data": {"links": [{"url": ...}, ...]}}.
std::string nexus_link_answer(const std::vector<std::string>& urls);

// A catalogue mod object: published, not adult, with every field the queries ask for.
nlohmann::ordered_json nexus_mod_node(std::uint32_t id, const std::string& name = "");
// A catalogue file object: verified, a zip, 1 MiB unless told.
nlohmann::ordered_json nexus_file_node(std::uint32_t id, const std::string& category = "MAIN",
                                       std::uint64_t bytes = 1048576);

class NexusFake {
 public:
  // Routes every host above here for the life of the object (in this process).
  NexusFake();
  ~NexusFake();

  FakeServer& server() { return *server_; }
  // CONNECT_TO entries sending every host above here, for a child process's network file.
  std::vector<std::string> connect_entries() const;
  // Answers GraphQL requests with {"data": data}.
  void serve_data(nlohmann::ordered_json data);
  void serve_graphql(FakeReply reply) { server_->route(kNexusGraphqlPath, std::move(reply)); }
  void serve_validate(FakeReply reply) { server_->route(kNexusValidatePath, std::move(reply)); }
  void serve_download_link(std::uint32_t file_id, FakeReply reply) {
    server_->route(nexus_download_link_path(file_id), std::move(reply));
  }
  // The file hosts and the CDN share the fake, so a file path answers on every one of them.
  void serve_file(const std::string& path, FakeReply reply) {
    server_->route(path, std::move(reply));
  }
  void serve_file(const std::string& path, FakeHandler handler) {
    server_->route(path, std::move(handler));
  }
  // The GraphQL requests received, their bodies read as JSON.
  std::vector<nlohmann::ordered_json> graphql_bodies() const;

 private:
  std::unique_ptr<FakeServer> server_;
#ifdef ORVEL_TEST_HOOKS
  // Only builds with test hooks can point the client at the fake.
  std::unique_ptr<ScopedTestNetwork> network_;
#endif
};

}  // namespace orvel::fakes
