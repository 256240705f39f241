/*
 * Stands in for the web services that mod loaders are installed from: version lists, loader
 * profiles, Maven metadata, installer jars with checksums, and libraries. Each method puts canned
 * or generated replies on the shared server, while the methods that build a body leave the serving
 * to the caller. Routes are registered by path alone, so host names matter only inside the URLs
 * written into documents. Installer and library paths are remembered as they are served, and the
 * hit counters add up requests over them.
 */
#include "fakes/loader_services_fake.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/crypto/hash.hpp"

namespace orvel::fakes {

FakeLoaderServices::FakeLoaderServices(FakeServer& server) : server_(server) {}

// The body is served as given, without a check that it is JSON, so a test can pass a broken list
// too.
void FakeLoaderServices::loader_list(bool quilt, const std::string& game, std::string body) {
  server_.route(fmt::format("{}/{}", quilt ? kQuiltBase : kFabricBase, game),
                FakeReply::json(std::move(body)));
}

void FakeLoaderServices::fabric_installer_list(std::string body) {
  server_.route("/v2/versions/installer", FakeReply::json(std::move(body)));
}

// Version "1.0.1" gives the coordinate "net.fabricmc:fabric-installer:1.0.1" and a URL ending in
// "1.0.1/fabric-installer-1.0.1.jar". No route is added for these jars.
std::string FakeLoaderServices::fabric_installer_list_body(
    const std::vector<std::pair<std::string, bool>>& versions) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& [version, stable] : versions) {
    list.push_back({{"url", fmt::format("https://maven.fabricmc.net/net/fabricmc/fabric-installer/"
                                        "{0}/fabric-installer-{0}.jar",
                                        version)},
                    {"maven", fmt::format("net.fabricmc:fabric-installer:{}", version)},
                    {"version", version},
                    {"stable", stable}});
  }
  return list.dump();
}

// The path is returned so that a caller can look up its hits; it is not among the paths that
// installer_hits() or library_hits() count.
std::string FakeLoaderServices::fabric_server_launcher(const std::string& game,
                                                       const std::string& loader,
                                                       const std::string& installer,
                                                       std::string jar) {
  std::string path = fmt::format("{}/{}/{}/{}/server/jar", kFabricBase, game, loader, installer);
  server_.route(path, FakeReply::ok(std::move(jar), "application/java-archive"));
  return path;
}

// Entries keep the order of the argument, and an empty argument gives an empty array. The
// intermediary stays at 1.20.1 whatever game the list is later served for.
std::string FakeLoaderServices::loader_list_body(
    const std::vector<std::pair<std::string, bool>>& versions) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& [version, stable] : versions) {
    const std::string maven = fmt::format("net.fabricmc:fabric-loader:{}", version);
    list.push_back(
        {{"loader",
          {{"separator", "."},
           {"build", 1},
           {"maven", maven},
           {"version", version},
           {"stable", stable}}},
         {"intermediary", {{"maven", "net.fabricmc:intermediary:1.20.1"}, {"stable", true}}},
         {"launcherMeta", {{"version", 2}}}});
  }
  return list.dump();
}

// The one place that records library paths, so a library served by another route would be missing
// from library_hits().
std::string FakeLoaderServices::serve_library(const std::string& host, const std::string& path,
                                              const std::string& bytes) {
  server_.route(path, FakeReply::ok(bytes, "application/java-archive"));
  library_paths_.push_back(path);
  return fmt::format("https://{}{}", host, path);
}

// Serves the libraries and then the profile that names them, and returns the same JSON that it
// serves. Entries carry only a name and a repository, with no size or digest, so a reader must
// work out each jar's path from the name. For Fabric, "net.fabricmc:loader-part-1:1.0" has to lead
// to "/net/fabricmc/loader-part-1/1.0/loader-part-1-1.0.jar".
nlohmann::ordered_json FakeLoaderServices::loader_profile(bool quilt, const std::string& game,
                                                          const std::string& version,
                                                          std::size_t libraries) {
  const std::string host = quilt ? "maven.quiltmc.org" : "maven.fabricmc.net";
  const std::string group = quilt ? "org.quiltmc" : "net.fabricmc";
  // This must equal the path part of the repository URL plus the group with its dots turned into
  // slashes, or the path derived from a library's name would miss the route.
  const std::string group_path = quilt ? "/repository/release/org/quiltmc" : "/net/fabricmc";
  const std::string repository =
      quilt ? "https://maven.quiltmc.org/repository/release/" : "https://maven.fabricmc.net/";
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < libraries; ++i) {
    const std::string artifact =
        i == 0 ? (quilt ? "quilt-loader" : "fabric-loader") : fmt::format("loader-part-{}", i);
    const std::string jar_version = i == 0 ? version : "1.0";
    serve_library(
        host,
        fmt::format("{}/{}/{}/{}-{}.jar", group_path, artifact, jar_version, artifact, jar_version),
        fmt::format("jar of {}:{}\n", artifact, jar_version));
    list.push_back(
        {{"name", fmt::format("{}:{}:{}", group, artifact, jar_version)}, {"url", repository}});
  }
  // Loader 0.15.0 for game 1.20.1 gives "fabric-loader-0.15.0-1.20.1", loader version first.
  const std::string id =
      fmt::format("{}-{}-{}", quilt ? "quilt-loader" : "fabric-loader", version, game);
  nlohmann::ordered_json profile = {
      {"id", id},
      {"inheritsFrom", game},
      {"releaseTime", "2024-01-01T00:00:00+0000"},
      {"type", "release"},
      {"mainClass", quilt ? "org.quiltmc.loader.impl.launch.knot.KnotClient"
                          : "net.fabricmc.loader.impl.launch.knot.KnotClient"},
      {"arguments",
       {{"game", nlohmann::ordered_json::array()},
        {"jvm", {"-DFabricMcEmu= net.minecraft.client.main.Main "}}}},
      {"libraries", list}};
  server_.route(
      fmt::format("{}/{}/{}/profile/json", quilt ? kQuiltBase : kFabricBase, game, version),
      FakeReply::json(profile.dump()));
  return profile;
}

// Versions appear in the order given and are not escaped, so they must not hold XML characters
// such as "&" or "<". The document names no latest or release version, which leaves a reader only
// the list to choose from.
void FakeLoaderServices::maven_metadata(const std::string& base,
                                        const std::vector<std::string>& versions) {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>\n  <groupId>net.fake</groupId>\n"
      "  <versioning>\n    <versions>\n";
  for (const std::string& version : versions) {
    body += fmt::format("      <version>{}</version>\n", version);
  }
  body +=
      "    </versions>\n    <lastUpdated>20250103121454</lastUpdated>\n  </versioning>\n"
      "</metadata>\n";
  maven_metadata_body(base, std::move(body));
}

// The base is a path that starts with a slash and does not end in one, as the file name is
// appended with its own slash.
void FakeLoaderServices::maven_metadata_body(const std::string& base, std::string body) {
  server_.route(base + "/maven-metadata.xml", FakeReply::ok(std::move(body), "text/xml"));
}

// Base "/releases/a", artifact "b" and version "2.0" give "/releases/a/2.0/b-2.0-installer.jar".
std::string FakeLoaderServices::installer_path(const std::string& base, const std::string& artifact,
                                               const std::string& maven_version) {
  return fmt::format("{}/{}/{}-{}-installer.jar", base, maven_version, artifact, maven_version);
}

// Without a checksum body the ".sha1" reply is the jar's true digest and a line break. Passing one
// lets a test serve a digest that does not match, or text that is no digest.
void FakeLoaderServices::installer(const std::string& base, const std::string& artifact,
                                   const std::string& maven_version, std::string jar,
                                   std::optional<std::string> checksum_body) {
  const std::string path = installer_path(base, artifact, maven_version);
  // The digest has to be taken before the next statement moves the jar's bytes away.
  const std::string checksum = checksum_body ? *checksum_body : core::sha1_hex(jar) + "\n";
  server_.route(path, FakeReply::ok(std::move(jar), "application/java-archive"));
  server_.route(path + ".sha1", FakeReply::ok(checksum, "text/plain"));
  installer_paths_.push_back(path);
}

// Only the libraries are served here; the profile is returned and gets no route. Unlike those of
// loader_profile(), its entries spell out path, URL, digest and size, so nothing has to be derived
// from the name.
nlohmann::ordered_json FakeLoaderServices::installed_profile(const std::string& id,
                                                             const std::string& game,
                                                             const std::string& maven_host,
                                                             std::size_t libraries) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < libraries; ++i) {
    const std::string artifact = fmt::format("loader-module-{}", i);
    // The same relative path goes into the URL behind "/releases/" and into the entry's "path",
    // for example "net/fake/loader-module-0/1.0/loader-module-0-1.0.jar".
    const std::string relative = fmt::format("net/fake/{}/1.0/{}-1.0.jar", artifact, artifact);
    const std::string bytes = fmt::format("jar of {} for {}\n", artifact, id);
    const std::string url = serve_library(maven_host, fmt::format("/releases/{}", relative), bytes);
    list.push_back({{"name", fmt::format("net.fake:{}:1.0", artifact)},
                    {"downloads",
                     {{"artifact",
                       {{"path", relative},
                        {"url", url},
                        {"sha1", core::sha1_hex(bytes)},
                        {"size", bytes.size()}}}}}});
  }
  // The two-string lists become JSON arrays, because a braced list turns into an object only when
  // every element is itself a pair that starts with a string. The library_directory placeholder
  // stays in the text for the reader of the profile to fill in.
  return {{"id", id},
          {"inheritsFrom", game},
          {"type", "release"},
          {"mainClass", "cpw.mods.bootstraplauncher.BootstrapLauncher"},
          {"arguments",
           {{"game", {"--fml.neoForgeVersion", id}},
            {"jvm", {"-Dfml.fake=true", "-DlibraryDirectory=${library_directory}"}}}},
          {"libraries", list}};
}

// Jar and checksum requests both count, so one download that also fetches its checksum adds two.
int FakeLoaderServices::installer_hits() const {
  int hits = 0;
  for (const std::string& path : installer_paths_)
    hits += server_.hits(path) + server_.hits(path + ".sha1");
  return hits;
}

// Covers the libraries of loader_profile() and installed_profile() together, as both go through
// serve_library().
int FakeLoaderServices::library_hits() const {
  int hits = 0;
  for (const std::string& path : library_paths_) hits += server_.hits(path);
  return hits;
}

}  // namespace orvel::fakes
