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

// A catalogue mod object: published, not adult, with every field the queries ask for.
nlohmann::ordered_json nexus_mod_node(std::uint32_t id, const std::string& name = "");
// A catalogue file object: verified, a zip, 1 MiB.
nlohmann::ordered_json nexus_file_node(std::uint32_t id, const std::string& category = "MAIN");

class NexusFake {
 public:
  // Routes every host above here for the life of the object (in this process).
  NexusFake();
  ~NexusFake();

  FakeServer& server() { return *server_; }
  // Answers GraphQL requests with {"data": data}.
  void serve_data(nlohmann::ordered_json data);
  void serve_graphql(FakeReply reply) { server_->route(kNexusGraphqlPath, std::move(reply)); }
  void serve_validate(FakeReply reply) { server_->route(kNexusValidatePath, std::move(reply)); }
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
