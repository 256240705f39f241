/*
 * Invents a complete game version in memory and serves it from a fake server. Building makes the
 * files and the JSON that lists them; publishing then works from the inside out, as the metadata
 * carries the asset index's digest and the manifest carries the metadata's. Building leaves blanks
 * that publishing fills, so it has to run first, and a later change to a listed file needs its
 * entry updated and another publish. The files keep their bytes, digest, URL and relative path
 * together, and the counters look up the server's hits by the same paths.
 */
#include "fakes/game_files_publisher.hpp"

#include <fmt/format.h>

#include "core/crypto/hash.hpp"
#include "fakes/game_files_zip.hpp"

namespace orvel::fakes {
namespace {

using nlohmann::ordered_json;

PublishedFile published(std::string host, std::string path, std::string bytes,
                        std::string relative) {
  // The digest is taken before the bytes are moved away, and the URL is formed from the member
  // path because the parameter has been moved from by then.
  PublishedFile f;
  f.path = std::move(path);
  f.url = fmt::format("https://{}{}", host, f.path);
  f.sha1 = core::sha1_hex(bytes);
  f.bytes = std::move(bytes);
  f.relative = std::move(relative);
  return f;
}

ordered_json artifact_json(const PublishedFile& f, bool with_path) {
  ordered_json a;
  // A listed path is relative to the libraries folder: libraries/org/a.jar becomes org/a.jar. The
  // relative path must start with that 10-character prefix, since it is cut off by length without
  // a check.
  if (with_path) a["path"] = f.relative.substr(std::string("libraries/").size());
  a["sha1"] = f.sha1;
  a["size"] = f.bytes.size();
  a["url"] = f.url;
  return a;
}

ordered_json os_rule(const char* action, const char* os) {
  return ordered_json{{"action", action}, {"os", {{"name", os}}}};
}

std::string object_bytes(std::size_t index, std::size_t size) {
  // The index in the text makes each object's bytes, and so its hash, different. Index 0 with size
  // 20 starts with 15 characters and gains the letters p to t; a size below the starting text is
  // exceeded, not met by cutting.
  std::string text = fmt::format("asset object {} ", index);
  while (text.size() < size) text += static_cast<char>('a' + (text.size() + index) % 26);
  text.resize(std::max(size, text.size()));
  return text;
}

// Real asset names come in a handful of families; the fakes spread their objects over them.
std::string object_name(std::size_t index) {
  static const char* families[] = {
      "minecraft/sounds/ambient/cave/cave{}.ogg", "minecraft/sounds/block/stone/hit{}.ogg",
      "minecraft/lang/lang_{}.json", "minecraft/textures/entity/mob{}.png", "icons/icon_{}x{}.png"};
  // Index 7 gives lang_7.json and index 9 gives icon_9x9.png, whose pattern takes the number
  // twice. The number keeps names apart within a family.
  const char* family = families[index % 5];
  return index % 5 == 4 ? fmt::format(fmt::runtime(family), index, index)
                        : fmt::format(fmt::runtime(family), index);
}

}  // namespace

// The server is held by reference and must outlive this object, which still asks it for hit counts
// later.
FakeGamePublisher::FakeGamePublisher(FakeServer& server, FakeVersionShape shape)
    : server_(server), shape_(std::move(shape)) {
  build();
  publish();
}

void FakeGamePublisher::build() {
  const std::string& id = shape_.id;

  // Files.
  client =
      published("piston-data.mojang.com", fmt::format("/v1/objects/client-{}/client.jar", id),
                fmt::format("PK fake client of {}", id), fmt::format("versions/{}/{}.jar", id, id));
  server_jar =
      published("piston-data.mojang.com", fmt::format("/v1/objects/server-{}/server.jar", id),
                fmt::format("PK fake server of {}", id), "server.jar");
  // Made in every case, but listed and routed only when the shape asks for logging.
  logging = published("piston-data.mojang.com", "/v1/objects/logging/client-1.12.xml",
                      "<Configuration status=\"WARN\"><Appenders/></Configuration>\n",
                      "log-configs/client-1.12.xml");
  // The natives library counts towards the requested total: 4 with natives gives 3 plain ones plus
  // it. The check for zero keeps the unsigned subtraction from wrapping round.
  const std::size_t plain = shape_.libraries - (shape_.natives_library && shape_.libraries ? 1 : 0);
  libraries.clear();
  ordered_json libs = ordered_json::array();
  for (std::size_t i = 0; i < plain; ++i) {
    std::string rel = fmt::format("org/example/fake/lib{}/1.{}/lib{}-1.{}.jar", i, i, i, i);
    libraries.push_back(published("libraries.minecraft.net", "/" + rel,
                                  fmt::format("fake library {} of {}", i, id), "libraries/" + rel));
    ordered_json lib;
    lib["downloads"] = {{"artifact", artifact_json(libraries.back(), true)}};
    lib["name"] = fmt::format("org.example.fake:lib{}:1.{}", i, i);
    // Library 1 is allowed on Linux alone, library 2 everywhere but on osx, so a Linux client
    // needs both despite their rules.
    if (i == 1) lib["rules"] = ordered_json::array({os_rule("allow", "linux")});
    if (i == 2) {
      lib["rules"] = ordered_json::array({{{"action", "allow"}}, os_rule("disallow", "osx")});
    }
    libs.push_back(std::move(lib));
    if (i == 0) {
      // A library for another system sits among them, as in the real documents.
      std::string xrel = "ca/weblite/java-objc-bridge/1.1/java-objc-bridge-1.1.jar";
      // It stays out of the libraries list but is routed and counted, so a client that fetches it
      // by mistake shows up in library_hits().
      excluded_library =
          published("libraries.minecraft.net", "/" + xrel, "mac only", "libraries/" + xrel);
      ordered_json mac;
      mac["downloads"] = {{"artifact", artifact_json(excluded_library, true)}};
      mac["name"] = "ca.weblite:java-objc-bridge:1.1";
      mac["rules"] = ordered_json::array({os_rule("allow", "osx")});
      libs.push_back(std::move(mac));
    }
  }
  if (shape_.natives_library && shape_.libraries > 0) {
    std::string base = "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/";
    std::string rel = base + "lwjgl-platform-2.9.4-nightly-20150209.jar";
    libraries.push_back(published("libraries.minecraft.net", "/" + rel, "lwjgl platform classes",
                                  "libraries/" + rel));
    // The strings are split after \x7f because a hex escape takes in every hex digit that follows,
    // and the E of ELF is one.
    natives_members = {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                       {"liblwjgl64.so",
                        "\x7f"
                        "ELF fake lwjgl"},
                       {"libopenal64.so",
                        "\x7f"
                        "ELF fake openal"}};
    std::string nrel = base + "lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar";
    natives_jar = published("libraries.minecraft.net", "/" + nrel, make_stored_zip(natives_members),
                            "libraries/" + nrel);
    // Listed but not kept, so publish() gives it no route and a request for it is answered with
    // 404 by default.
    PublishedFile osx = published("libraries.minecraft.net", "/" + base + "natives-osx.jar",
                                  "osx natives", "libraries/" + base + "natives-osx.jar");
    ordered_json lib;
    lib["downloads"] = {{"artifact", artifact_json(libraries.back(), true)},
                        {"classifiers",
                         {{"natives-linux", artifact_json(natives_jar, true)},
                          {"natives-osx", artifact_json(osx, true)}}}};
    // This covers the manifest packed into the natives archive above, leaving the two .so members
    // to extract.
    lib["extract"] = {{"exclude", ordered_json::array({"META-INF/"})}};
    lib["name"] = "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209";
    lib["natives"] = {{"linux", "natives-linux"}, {"osx", "natives-osx"}};
    libs.push_back(std::move(lib));
  }

  // Asset index and objects.
  objects.clear();
  ordered_json entries = ordered_json::object();
  for (std::size_t i = 0; i < shape_.asset_objects; ++i) {
    std::string bytes = object_bytes(i, shape_.asset_object_size + i % 7);
    std::string hash = core::sha1_hex(bytes);
    std::string path = fmt::format("/{}/{}", hash.substr(0, 2), hash);
    objects.push_back(published("resources.download.minecraft.net", path, std::move(bytes),
                                fmt::format("assets/objects{}", path)));
    // The size is read from the stored object, as the local bytes have been moved away and may be
    // longer than asked for.
    entries[object_name(i)] = {{"hash", hash}, {"size", objects.back().bytes.size()}};
  }
  // These are extra names for objects already made, without new files: with 3 objects, 5 entries
  // reuse objects 0, 1, 2, 0, 1. With no objects the loop is skipped, which also avoids a modulo
  // by zero.
  for (std::size_t i = 0; i < shape_.repeated_hash_entries && !objects.empty(); ++i) {
    const PublishedFile& again = objects[i % objects.size()];
    entries[fmt::format("minecraft/sounds/copy/again{}.ogg", i)] = {{"hash", again.sha1},
                                                                    {"size", again.bytes.size()}};
  }
  asset_index = {{"objects", std::move(entries)}};

  // The version's metadata.
  ordered_json game = ordered_json::array(
      {"--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir",
       "${game_directory}", "--assetsDir", "${assets_root}", "--assetIndex", "${assets_index_name}",
       "--uuid", "${auth_uuid}", "--accessToken", "${auth_access_token}", "--userType",
       "${user_type}", "--versionType", "${version_type}"});
  // A conditional argument's value may be a single string, as here, or an array, as in the next
  // entry, so readers must take both.
  game.push_back({{"rules", ordered_json::array(
                                {{{"action", "allow"}, {"features", {{"is_demo_user", true}}}}})},
                  {"value", "--demo"}});
  game.push_back(
      {{"rules", ordered_json::array(
                     {{{"action", "allow"}, {"features", {{"has_custom_resolution", true}}}}})},
       {"value", ordered_json::array(
                     {"--width", "${resolution_width}", "--height", "${resolution_height}"})}});
  ordered_json jvm = ordered_json::array();
  jvm.push_back({{"rules", ordered_json::array({os_rule("allow", "osx")})},
                 {"value", ordered_json::array({"-XstartOnFirstThread"})}});
  jvm.push_back({{"rules", ordered_json::array({os_rule("allow", "windows")})},
                 {"value",
                  "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe."
                  "heapdump"}});
  jvm.push_back({{"rules", ordered_json::array({{{"action", "allow"}, {"os", {{"arch", "x86"}}}}})},
                 {"value", "-Xss1M"}});
  for (const char* item :
       {"-Djava.library.path=${natives_directory}", "-Djna.tmpdir=${natives_directory}",
        "-Dminecraft.launcher.brand=${launcher_name}",
        "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"}) {
    jvm.push_back(item);
  }

  metadata = ordered_json::object();
  metadata["arguments"] = {{"game", std::move(game)}, {"jvm", std::move(jvm)}};
  // The blanks are filled by publish(), once the index has been dumped and hashed. totalSize stays
  // 0.
  metadata["assetIndex"] = {{"id", "5"}, {"sha1", ""}, {"size", 0}, {"totalSize", 0}, {"url", ""}};
  metadata["assets"] = "5";
  metadata["complianceLevel"] = 1;
  metadata["downloads"] = {
      {"client", {{"sha1", client.sha1}, {"size", client.bytes.size()}, {"url", client.url}}},
      {"server",
       {{"sha1", server_jar.sha1}, {"size", server_jar.bytes.size()}, {"url", server_jar.url}}}};
  metadata["id"] = id;
  // Without a major version the key is left out altogether, not set to null.
  if (shape_.java_major) {
    metadata["javaVersion"] = {{"component", "java-runtime-gamma"},
                               {"majorVersion", *shape_.java_major}};
  }
  metadata["libraries"] = std::move(libs);
  if (shape_.logging) {
    metadata["logging"] = {{"client",
                            {{"argument", "-Dlog4j.configurationFile=${path}"},
                             {"file",
                              {{"id", "client-1.12.xml"},
                               {"sha1", logging.sha1},
                               {"size", logging.bytes.size()},
                               {"url", logging.url}}},
                             {"type", "log4j2-xml"}}}};
  }
  metadata["mainClass"] = shape_.main_class;
  metadata["minimumLauncherVersion"] = 21;
  metadata["releaseTime"] = "2023-06-12T13:25:51+00:00";
  metadata["time"] = "2023-06-12T13:25:51+00:00";
  metadata["type"] = "release";

  // The manifest lists the version among others, newest first.
  auto entry = [](const std::string& vid, const char* type) {
    return ordered_json{{"id", vid},
                        {"type", type},
                        {"url", fmt::format("https://piston-meta.mojang.com/v1/packages/{}/{}.json",
                                            core::sha1_hex(vid), vid)},
                        {"time", "2023-08-01T10:10:35+00:00"},
                        {"releaseTime", "2023-08-01T10:03:13+00:00"},
                        {"sha1", core::sha1_hex(vid)},
                        {"complianceLevel", 1}};
  };
  manifest = ordered_json::object();
  manifest["latest"] = {{"release", id}, {"snapshot", "23w31a"}};
  manifest["versions"] =
      ordered_json::array({entry("23w31a", "snapshot"), entry(id, "release"),
                           entry("1.19.4", "release"), entry("b1.7.3", "old_beta")});
}

void FakeGamePublisher::publish() {
  asset_index_file = published("piston-meta.mojang.com", "/v1/packages/asset-index/5.json",
                               asset_index.dump(), "assets/indexes/5.json");
  // Only fields that are present are refreshed, so one removed from the metadata stays missing.
  // The stored location follows the id, while the URL keeps its fixed name.
  if (metadata.contains("assetIndex") && metadata["assetIndex"].is_object()) {
    auto& ref = metadata["assetIndex"];
    if (ref.contains("sha1")) ref["sha1"] = asset_index_file.sha1;
    if (ref.contains("size")) ref["size"] = asset_index_file.bytes.size();
    if (ref.contains("url")) ref["url"] = asset_index_file.url;
    if (ref.contains("id") && ref["id"].is_string()) {
      asset_index_file.relative =
          fmt::format("assets/indexes/{}.json", ref["id"].get<std::string>());
    }
  }
  const std::string& id = shape_.id;
  metadata_file = published("piston-meta.mojang.com", fmt::format("/v1/packages/meta/{}.json", id),
                            metadata.dump(2), fmt::format("versions/{}/{}.json", id, id));
  for (auto& v : manifest["versions"]) {
    if (v.value("id", "") == id) {
      v["url"] = metadata_file.url;
      v["sha1"] = metadata_file.sha1;
    }
  }

  // Routing again replaces the old replies at the same paths, while the server's hit counts carry
  // on.
  server_.route(kManifestPath, FakeReply::json(manifest.dump()));
  server_.route(metadata_file.path, FakeReply::json(metadata_file.bytes));
  server_.route(asset_index_file.path, FakeReply::json(asset_index_file.bytes));
  server_.route(client.path, FakeReply::ok(client.bytes));
  server_.route(server_jar.path, FakeReply::ok(server_jar.bytes));
  if (shape_.logging) server_.route(logging.path, FakeReply::ok(logging.bytes, "text/xml"));
  for (const auto& lib : libraries) server_.route(lib.path, FakeReply::ok(lib.bytes));
  if (!natives_jar.path.empty()) server_.route(natives_jar.path, FakeReply::ok(natives_jar.bytes));
  server_.route(excluded_library.path, FakeReply::ok(excluded_library.bytes));
  for (const auto& object : objects) server_.route(object.path, FakeReply::ok(object.bytes));
}

// The URL stays the same while the digest and size change, so the download entry is rewritten and
// everything that depends on the metadata's digest is published again. The digest must be taken
// before the bytes are moved.
void FakeGamePublisher::set_server_jar(std::string bytes) {
  server_jar.sha1 = core::sha1_hex(bytes);
  server_jar.bytes = std::move(bytes);
  metadata["downloads"]["server"] = {
      {"sha1", server_jar.sha1}, {"size", server_jar.bytes.size()}, {"url", server_jar.url}};
  publish();
}

int FakeGamePublisher::server_jar_hits() const {
  return server_.hits(server_jar.path);
}

int FakeGamePublisher::manifest_hits() const {
  return server_.hits(kManifestPath);
}
int FakeGamePublisher::metadata_hits() const {
  return server_.hits(metadata_file.path);
}
int FakeGamePublisher::client_hits() const {
  return server_.hits(client.path);
}
int FakeGamePublisher::asset_index_hits() const {
  return server_.hits(asset_index_file.path);
}
int FakeGamePublisher::logging_hits() const {
  return server_.hits(logging.path);
}

int FakeGamePublisher::library_hits() const {
  int n = server_.hits(excluded_library.path);
  for (const auto& lib : libraries) n += server_.hits(lib.path);
  if (!natives_jar.path.empty()) n += server_.hits(natives_jar.path);
  return n;
}

int FakeGamePublisher::object_hits() const {
  int n = 0;
  // Entries that repeat a hash share one path, and objects holds it once, so their fetches are not
  // counted twice.
  for (const auto& object : objects) n += server_.hits(object.path);
  return n;
}

int FakeGamePublisher::file_hits() const {
  // Takes everything but the two documents: the asset index and requests that got a 404 count as
  // well. The counts are read under separate locks, so the result is exact only while no request
  // is arriving.
  return server_.total_hits() - manifest_hits() - metadata_hits();
}

}  // namespace orvel::fakes
