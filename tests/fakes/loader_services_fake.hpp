#pragma once
// Fakes of the mod loaders' services: the Fabric and Quilt metadata services (loader lists and
// profiles) with their Maven repositories, and the Forge and NeoForge Maven repositories (metadata
// text, installer jars and their ".sha1" files, the libraries an installed profile names). Routes
// are added to a FakeServer that answers for all the public hosts.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace orvel::fakes {

class FakeLoaderServices {
 public:
  static constexpr const char* kFabricBase = "/v2/versions/loader";
  static constexpr const char* kQuiltBase = "/v3/versions/loader";
  static constexpr const char* kForgeBase = "/net/minecraftforge/forge";
  static constexpr const char* kNeoForgeBase = "/releases/net/neoforged/neoforge";
  static constexpr const char* kNeoForgeLegacyBase = "/releases/net/neoforged/forge";

  explicit FakeLoaderServices(FakeServer& server);

  // The loader list of a game version, as the service sends it; `quilt` picks the Quilt service.
  void loader_list(bool quilt, const std::string& game, std::string body);
  // A list of {"loader": {"version": v, "stable": s}} entries.
  static std::string loader_list_body(const std::vector<std::pair<std::string, bool>>& versions);
  // Fabric's installer list, as the service sends it, and a body of entries
  // {"url", "maven", "version", "stable"} in this order.
  void fabric_installer_list(std::string body);
  static std::string fabric_installer_list_body(
      const std::vector<std::pair<std::string, bool>>& versions);
  // Fabric's server launcher for a game, loader and installer version; answers its path.
  std::string fabric_server_launcher(const std::string& game, const std::string& loader,
                                     const std::string& installer, std::string jar);

  // Serves the profile of `version` with `libraries` small jars on the loader's Maven
  // repository (served too) and answers it.
  nlohmann::ordered_json loader_profile(bool quilt, const std::string& game,
                                        const std::string& version, std::size_t libraries = 2);

  // "{base}/maven-metadata.xml" with these versions, Maven's own layout.
  void maven_metadata(const std::string& base, const std::vector<std::string>& versions);
  void maven_metadata_body(const std::string& base, std::string body);
  // The installer jar of `maven_version` and its ".sha1" (the jar's digest, a line feed after
  // it, unless `checksum_body` replaces it).
  void installer(const std::string& base, const std::string& artifact,
                 const std::string& maven_version, std::string jar,
                 std::optional<std::string> checksum_body = std::nullopt);
  static std::string installer_path(const std::string& base, const std::string& artifact,
                                    const std::string& maven_version);

  // A NeoForge or Forge version profile with `libraries` artifacts on `maven_host`, whose jars
  // are served here.
  nlohmann::ordered_json installed_profile(const std::string& id, const std::string& game,
                                           const std::string& maven_host,
                                           std::size_t libraries = 2);

  int hits(const std::string& path) const { return server_.hits(path); }
  int installer_hits() const;
  int library_hits() const;

 private:
  std::string serve_library(const std::string& host, const std::string& path,
                            const std::string& bytes);

  FakeServer& server_;
  std::vector<std::string> installer_paths_;
  std::vector<std::string> library_paths_;
};

}  // namespace orvel::fakes
