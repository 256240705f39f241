// The server downloads against the fake publisher and Fabric services, reached under their real
// host names on port 443 through the test network overrides.
#include "minecraft_host/server_downloads.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/crypto/hash.hpp"
#include "fakes/fake_network.hpp"
#include "fakes/game_files_publisher.hpp"
#include "fakes/loader_services_fake.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::minecraft_host {
namespace {

namespace fs = std::filesystem;
using fakes::FakeReply;

const std::vector<std::string> kServedHosts = {
    "launcher.mojang.com",       "launchermeta.mojang.com", "piston-meta.mojang.com",
    "piston-data.mojang.com",    "meta.fabricmc.net",       "untrusted.example",
    "sub.piston-data.mojang.com"};

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(ServerDownloadUrl, OnlyHttpsOnPort443ToTheFourHostsPasses) {
  struct Case {
    const char* url;
    std::string_view answer;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"https://launcher.mojang.com/v1/objects/a/server.jar", ""},
      {"https://piston-meta.mojang.com/mc/game/version_manifest_v2.json", ""},
      {"https://piston-data.mojang.com:443/v1/objects/a/server.jar", ""},
      {"https://META.FabricMC.net/v2/versions/installer", ""},
      {"http://piston-data.mojang.com/v1/objects/a/server.jar", kUntrustedServerHost},
      {"https://piston-data.mojang.com:8443/server.jar", kUntrustedServerHost},
      {"https://user@piston-data.mojang.com/server.jar", kUntrustedServerHost},
      {"https://user:secret@piston-data.mojang.com/server.jar", kUntrustedServerHost},
      {"https://sub.piston-data.mojang.com/server.jar", kUntrustedServerHost},
      {"https://piston-data.mojang.com.evil.test/server.jar", kUntrustedServerHost},
      {"https://launchermeta.mojang.com/mc/game/version_manifest.json", kUntrustedServerHost},
      {"https://127.0.0.1/server.jar", kUntrustedServerHost},
      {"not a url", kInvalidServerUrl},
      {"https://", kInvalidServerUrl},
  };
  for (const Case& c : cases) {
    auto checked = check_server_download_url(c.url);
    if (c.answer.empty()) {
      EXPECT_TRUE(checked) << c.url;
    } else {
      ASSERT_FALSE(checked) << c.url;
      EXPECT_EQ(checked.error(), c.answer) << c.url;
    }
  }
}

class ServerDownloadsTest : public ::testing::Test {
 protected:
  fakes::FakeServer server;
  fakes::ScopedTestNetwork network{server.connect_entries(kServedHosts)};
  fakes::FakeGamePublisher publisher{server};
  fakes::FakeLoaderServices loaders{server};
  testing::TempDir dir;
  fs::path jar = dir.path() / "server.jar";
  core::HttpClient client = [] {
    auto made = server_download_client();
    EXPECT_TRUE(made);
    return std::move(*made);
  }();

  const std::string& metadata_path() const { return publisher.metadata_file.path; }
  orvel::expected<void, std::string> vanilla(std::string_view game = "1.20.1") {
    return provide_vanilla_server_jar(client, game, jar);
  }
  orvel::expected<void, std::string> fabric(std::string_view game = "1.20.1",
                                            std::string_view loader = "0.16.5") {
    return provide_fabric_server_launcher(client, game, loader, jar);
  }
};

TEST_F(ServerDownloadsTest, TheVanillaJarArrivesVerifiedFromTheFirstMatchingEntry) {
  publisher.set_server_jar(std::string(70'000, 'S') + "end of the server jar");
  // The first entry of a repeated id counts, and an upper-case digest still matches.
  auto& versions = publisher.manifest["versions"];
  ASSERT_EQ(versions[1]["id"], "1.20.1");
  nlohmann::ordered_json copy = versions[1];
  copy["url"] = "https://piston-meta.mojang.com/v1/packages/elsewhere.json";
  versions.push_back(copy);
  std::string upper = versions[1]["sha1"].get<std::string>();
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  versions[1]["sha1"] = upper;
  server.route(fakes::FakeGamePublisher::kManifestPath, FakeReply::json(publisher.manifest.dump()));

  ASSERT_TRUE(vanilla()) << vanilla().error();
  EXPECT_EQ(read_bytes(jar), publisher.server_jar.bytes);
  EXPECT_EQ(server.hits("/v1/packages/elsewhere.json"), 0);
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.header("user-agent"), "OrvelLauncher/Host") << request.path;
  }

  // Written over whatever lay there.
  publisher.set_server_jar("a smaller jar");
  ASSERT_TRUE(vanilla());
  EXPECT_EQ(read_bytes(jar), "a smaller jar");
}

TEST_F(ServerDownloadsTest, EveryVanillaFailureHasItsSentenceAndWritesNothing) {
  const std::string server_jar_path = publisher.server_jar.path;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string sentence;
    std::string game = "1.20.1";
  };
  auto edit_server_entry = [this](const char* key, nlohmann::ordered_json value) {
    publisher.metadata["downloads"]["server"][key] = std::move(value);
    publisher.publish();
  };
  auto serve_jar_at = [this](std::string url) {
    publisher.metadata["downloads"]["server"]["url"] = std::move(url);
    publisher.publish();
  };
  const std::vector<Case> cases = {
      {"a version the manifest lacks", [] {}, "Minecraft version 1.20.2 was not found.", "1.20.2"},
      {"a version in another case", [] {}, "Minecraft version B1.7.3 was not found.", "B1.7.3"},
      {"an unreadable manifest",
       [this] { server.route(fakes::FakeGamePublisher::kManifestPath, FakeReply::json("{}")); },
       std::string(kInvalidServiceMetadata)},
      {"metadata that is not what the manifest's digest names",
       [this] {
         publisher.metadata["comment"] = "changed after the manifest was written";
         server.route(metadata_path(), FakeReply::json(publisher.metadata.dump()));
       },
       std::string(kMetadataIntegrity)},
      {"metadata without a server entry",
       [this] {
         publisher.metadata["downloads"].erase("server");
         publisher.publish();
       },
       std::string(kMetadataInvalid)},
      {"the right digest with another size",
       [&] { edit_server_entry("size", publisher.server_jar.bytes.size() + 1); },
       std::string(kServerIntegrity)},
      {"the right size with another digest",
       [&] { edit_server_entry("sha1", core::sha1_hex("other bytes")); },
       std::string(kServerIntegrity)},
      {"a jar on an unlisted host", [&] { serve_jar_at("https://untrusted.example/server.jar"); },
       std::string(kUntrustedServerHost)},
      {"a jar over http", [&] { serve_jar_at("http://piston-data.mojang.com" + server_jar_path); },
       std::string(kUntrustedServerHost)},
      {"a jar that is not a URL", [&] { serve_jar_at("piston-data.mojang.com/server.jar"); },
       std::string(kInvalidServerUrl)},
      {"a missing jar", [&] { server.route(server_jar_path, FakeReply::with_status(404, "gone")); },
       "The Minecraft server download failed (HTTP 404)."},
      {"an error page declaring more than the cap",
       [&] {
         FakeReply busy = FakeReply::declaring(kServerFileCap + 1, "busy");
         busy.status = 503;
         server.route(server_jar_path, busy);
       },
       "The Minecraft server download failed (HTTP 503)."},
      {"a redirect off the list",
       [&] {
         server.route(server_jar_path, FakeReply::redirect("https://untrusted.example/elsewhere"));
       },
       "The Minecraft server download failed (HTTP 302)."},
      {"a fourth redirect",
       [&] {
         server.redirect_chain("/hop", 4, server_jar_path + "-final", 307);
         server.route(server_jar_path + "-final", FakeReply::ok(publisher.server_jar.bytes));
         serve_jar_at("https://piston-data.mojang.com/hop/1");
       },
       "The Minecraft server download failed (HTTP 307)."},
      {"a jar that declares past 128 MiB",
       [&] { server.route(server_jar_path, FakeReply::declaring(kServerFileCap + 1, "PK")); },
       std::string(kOverSafetyLimit)},
      {"a body cut short", [&] { server.route(server_jar_path, FakeReply::declaring(5000, "PK")); },
       std::string(kDownloadUnreadable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an intact publication.
    publisher.metadata.erase("comment");
    publisher.set_server_jar("the real server jar");
    server.route(server_jar_path, FakeReply::ok(publisher.server_jar.bytes));
    c.arrange();
    auto provided = vanilla(c.game);
    ASSERT_FALSE(provided);
    EXPECT_EQ(provided.error(), c.sentence);
    EXPECT_FALSE(fs::exists(jar));
    EXPECT_FALSE(fs::exists(dir.path() / "server.jar.orvel-download")) << "nothing left behind";
  }
  EXPECT_EQ(server.hits("/elsewhere"), 0) << "a refused redirect is never followed";
  EXPECT_EQ(server.hits(server_jar_path + "-final"), 0);

  // Three redirects are followed.
  server.redirect_chain("/three", 3, server_jar_path);
  publisher.set_server_jar("the real server jar");
  publisher.metadata["downloads"]["server"]["url"] = "https://piston-data.mojang.com/three/1";
  publisher.publish();
  ASSERT_TRUE(vanilla());
  EXPECT_EQ(read_bytes(jar), "the real server jar");

  // A jar that cannot be written.
  auto unsaved = provide_vanilla_server_jar(client, "1.20.1", dir.path() / "missing" / "s.jar");
  EXPECT_EQ(unsaved.error(), kServerNotSaved);
}

TEST_F(ServerDownloadsTest, TheMetadataCapAdmitsExactlySixteenMebibytes) {
  const std::string exact(kMetadataCap, 'm');
  server.route("/exact", FakeReply::ok(exact));
  server.route("/over", FakeReply::ok(exact + "m"));
  server.route("/over-streamed", FakeReply::chunked(exact + "m"));
  server.route("/over-declared", FakeReply::declaring(kMetadataCap + 1, "m"));
  const std::string base = "https://piston-meta.mojang.com";
  auto got = download_server_file(client, base + "/exact", kMetadataCap);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size(), kMetadataCap);
  for (const char* path : {"/over", "/over-streamed", "/over-declared"}) {
    auto refused = download_server_file(client, base + path, kMetadataCap);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), kOverSafetyLimit) << path;
  }
}

TEST_F(ServerDownloadsTest, TheFileCapStopsAJarPast128MebibytesDeclaredOrStreamed) {
  server.route("/big-streamed", FakeReply::chunked(std::string(kServerFileCap + 1, 'j')));
  server.route("/big-declared", FakeReply::declaring(kServerFileCap + 1, "PK"));
  for (const char* path : {"/big-streamed", "/big-declared"}) {
    auto refused = download_server_file(
        client, std::string("https://piston-data.mojang.com") + path, kServerFileCap);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), kOverSafetyLimit) << path;
  }
}

TEST(ServerDownloadService, NoAnswerAtAllReadsAsUnreachable) {
  // A port that was free a moment ago: the connection is refused.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  fakes::ScopedTestNetwork network{
      {"piston-meta.mojang.com:443:127.0.0.1:" + std::to_string(ntohs(address.sin_port))}};
  auto client = server_download_client();
  ASSERT_TRUE(client);
  auto got = download_server_file(*client, "https://piston-meta.mojang.com/x", kMetadataCap);
  EXPECT_EQ(got.error(), kServiceUnreachable);
}

TEST_F(ServerDownloadsTest, TheFabricLauncherComesForTheRunningLoaderAndTheFirstStableInstaller) {
  const std::string launcher(kLauncherFloor, 'F');
  loaders.loader_list(false, "1.20.1",
                      fakes::FakeLoaderServices::loader_list_body(
                          {{"0.16.6", false}, {"0.16.5", true}, {"0.16.5-beta", true}}));
  loaders.fabric_installer_list(fakes::FakeLoaderServices::fabric_installer_list_body(
      {{"1.1.0", false}, {"1.0.1", true}, {"1.0.0", true}}));
  loaders.fabric_server_launcher("1.20.1", "0.16.5", "1.0.1", launcher);
  ASSERT_TRUE(fabric()) << fabric().error();
  EXPECT_EQ(read_bytes(jar), launcher);

  // No stable installer at all: the first one listed.
  loaders.fabric_installer_list(
      fakes::FakeLoaderServices::fabric_installer_list_body({{"1.1.0", false}, {"1.0.1", false}}));
  loaders.fabric_server_launcher("1.20.1", "0.16.5", "1.1.0", "first listed " + launcher);
  ASSERT_TRUE(fabric());
  EXPECT_EQ(read_bytes(jar), "first listed " + launcher);
}

TEST_F(ServerDownloadsTest, EveryFabricFailureHasItsSentence) {
  const auto loader_list = [this](std::string body) { loaders.loader_list(false, "1.20.1", body); };
  const auto installers = [this](std::string body) { loaders.fabric_installer_list(body); };
  const std::string good_loaders = fakes::FakeLoaderServices::loader_list_body({{"0.16.5", true}});
  const std::string good_installers =
      fakes::FakeLoaderServices::fabric_installer_list_body({{"1.0.1", true}});
  struct Case {
    const char* name;
    std::string loaders;
    std::string installers;
    std::string launcher;
    std::string sentence;
    std::string loader_version = "0.16.5";
  };
  const std::vector<Case> cases = {
      {"an unreadable loader list", R"([{"loader":{"version":"0.16.5"}}])", good_installers,
       std::string(kLauncherFloor, 'F'), std::string(kInvalidServiceMetadata)},
      {"a loader list without the running loader", good_loaders, good_installers,
       std::string(kLauncherFloor, 'F'), "Fabric does not provide a loader for 1.20.1.", "0.15.0"},
      {"an empty loader list", "[]", good_installers, std::string(kLauncherFloor, 'F'),
       "Fabric does not provide a loader for 1.20.1."},
      {"an unreadable installer list", good_loaders, R"([{"version":"1.0.1","stable":"yes"}])",
       std::string(kLauncherFloor, 'F'), std::string(kInvalidServiceMetadata)},
      {"an empty installer list", good_loaders, "[]", std::string(kLauncherFloor, 'F'),
       std::string(kNoFabricInstaller)},
      {"a launcher one byte short", good_loaders, good_installers,
       std::string(kLauncherFloor - 1, 'F'), std::string(kIncompleteLauncher)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loader_list(c.loaders);
    installers(c.installers);
    loaders.fabric_server_launcher("1.20.1", "0.16.5", "1.0.1", c.launcher);
    auto provided = fabric("1.20.1", c.loader_version);
    ASSERT_FALSE(provided);
    EXPECT_EQ(provided.error(), c.sentence);
    EXPECT_FALSE(fs::exists(jar));
  }

  // An installer version that would change the launcher's path never reaches a request.
  loader_list(good_loaders);
  for (const char* hostile :
       {"../../../mc/game/version_manifest_v2.json?", "1.0.1/x", "1.0 1", "1.0.1#", "%2e%2e", ""}) {
    installers(nlohmann::ordered_json::array({{{"version", hostile}, {"stable", true}}}).dump());
    const int before = server.total_hits();
    auto provided = fabric();
    ASSERT_FALSE(provided) << hostile;
    EXPECT_EQ(provided.error(), kInvalidServiceMetadata) << hostile;
    EXPECT_EQ(server.total_hits(), before + 2) << "only the two lists were asked for";
  }
  EXPECT_TRUE(is_plain_installer_version("1.0.1+build_7-rc.2"));
  EXPECT_TRUE(is_plain_installer_version(std::string(79, '9')));
  EXPECT_FALSE(is_plain_installer_version(std::string(80, '9')));

  installers(good_installers);
  loaders.fabric_server_launcher("1.20.1", "0.16.5", "1.0.1", std::string(kLauncherFloor, 'F'));
  auto unsaved =
      provide_fabric_server_launcher(client, "1.20.1", "0.16.5", dir.path() / "no" / "l.jar");
  EXPECT_EQ(unsaved.error(), kLauncherNotSaved);
}

}  // namespace
}  // namespace orvel::minecraft_host
