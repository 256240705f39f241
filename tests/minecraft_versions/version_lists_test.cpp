/*
 * Checks how the Minecraft version list of each loader is built, reused and replaced when loading
 * fails, with a fake server answering for the real hosts. A test routes canned replies, asks the
 * service for a list, then compares ids, the cached flag, error texts and the number of requests.
 * The game manifest sets the order, and a loader's own listing only decides which of its entries
 * stay. Time stands still unless a test moves now, so a second request in the same test reuses the
 * stored list unless it asks for a refresh. Further tests call the Maven and Forge parsing and the
 * command wrapper directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fakes/fake_network.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/game_files_lists.hpp"
#include "minecraft_versions/version_lists.hpp"

namespace orvel::minecraft_versions {
namespace {

using namespace std::chrono_literals;
using fakes::FakeReply;

constexpr const char* kManifestPath = "/mc/game/version_manifest_v2.json";

// A stand-in for the loaders' own NeoForge reader: builds for 1.20.1 are named "1.20.1-<build>",
// later ones "<minor>.<patch>.<build>".
std::vector<std::string> neoforge_builds(std::string_view metadata, std::string_view game) {
  // The prefix begins with the opening tag so that it matches only at the start of a build name.
  // The answer holds the game itself instead of its builds, and an empty answer means the game is
  // not offered.
  std::string prefix;
  if (game == "1.20.1") {
    prefix = "<version>1.20.1-";
  } else if (game.substr(0, 2) == "1.") {
    // For 1.21.1 this searches for "<version>21.1.", which finds 21.1.172. The closing dot keeps a
    // build such as 21.10.5 from counting for 1.21.1.
    prefix = "<version>" + std::string(game.substr(2)) + ".";
  } else {
    // Names that do not begin with "1.", such as 24w14a or b1.7.3, have no builds in this scheme.
    return {};
  }
  if (metadata.find(prefix) == std::string_view::npos) return {};
  return {std::string(game)};
}

class VersionListTest : public ::testing::Test {
 protected:
  // The order of these members matters: the network is made from the server's entries and the
  // service's clock reads now, so both sources are declared first and outlive what uses them.
  fakes::FakeServer server;
  fakes::ScopedTestNetwork network{
      server.connect_entries({"piston-meta.mojang.com", "meta.fabricmc.net", "meta.quiltmc.org",
                              "maven.minecraftforge.net", "maven.neoforged.net"})};
  // A default time point would count as 1000 hours old on this clock, far beyond the 300 seconds
  // for which a list is reused.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1000h;
  VersionListService service{VersionListOptions{.clock = [this] { return now; },
                                                .neoforge_versions_for_game = neoforge_builds}};

  // Nine entries, of which six survive as versions: the second 1.20.1 is a duplicate, and "a-b"
  // and the id of 41 characters are not accepted. One test calls this again to restore the
  // manifest route after replacing it.
  void SetUp() override {
    server.route(kManifestPath,
                 FakeReply::json(fakes::version_manifest_json({{"1.21.1", "release"},
                                                               {"24w14a", "snapshot"},
                                                               {"1.20.1", "release"},
                                                               {"1.20.1", "snapshot"},
                                                               {"1.19.4", "release"},
                                                               {"1.7.10", "release"},
                                                               {"a-b", "release"},
                                                               {std::string(41, '1'), "release"},
                                                               {"b1.7.3", "old_beta"}})));
  }

  static std::vector<std::string> ids(const VersionList& list) {
    std::vector<std::string> out;
    for (const auto& v : list.versions) out.push_back(v.id);
    return out;
  }
};

TEST_F(VersionListTest, LoaderNamesMatchExactlyBeforeAnythingElse) {
  // Three of these differ from accepted names only in upper and lower case. The zero hits below
  // show that the name is checked before a request goes out.
  for (const char* name : {"vanilla", "Neoforge", "FABRIC", "", "Rift"}) {
    auto result = service.load_version_list(name, false);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), "Choose a supported loader.");
  }
  EXPECT_EQ(server.total_hits(), 0);
}

TEST_F(VersionListTest, VanillaKeepsEveryValidIdOnceInManifestOrder) {
  auto list = service.load_version_list("Vanilla", false);
  ASSERT_TRUE(list) << list.error();
  // The flag is false for a list that was just loaded; it turns true only when a stored list
  // stands in for a failed load.
  EXPECT_FALSE(list->cached);
  EXPECT_EQ(ids(*list),
            (std::vector<std::string>{"1.21.1", "24w14a", "1.20.1", "1.19.4", "1.7.10", "b1.7.3"}));
  EXPECT_EQ(list->versions[2].type, "release");  // the first 1.20.1 wins
  EXPECT_EQ(list->versions.back().type, "old_beta");
  auto recorded = server.requests_to(kManifestPath);
  // A single request is enough for Vanilla, which needs no listing besides the manifest.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].header("user-agent"), "OrvelLauncher/0.1.77");

  // Compares the exact text, so the order of the keys and the absence of spaces are part of what
  // is checked.
  EXPECT_EQ(
      encode_version_list({{{"1.20.1", "release"}, {"b1.7.3", "old_beta"}}, true}),
      R"({"versions":[{"id":"1.20.1","type":"release"},{"id":"b1.7.3","type":"old_beta"}],"cached":true})");
}

TEST_F(VersionListTest, EachLoaderKeepsWhatItsServiceLists) {
  // Listed in another order than the manifest and with an id the manifest lacks. The result
  // follows the manifest, newest first here, and 23w13a_or_b disappears.
  server.route(
      fakes::kFabricGameListPath,
      FakeReply::json(fakes::loader_game_list_json({"1.19.4", "1.20.1", "23w13a_or_b", "1.21.1"})));
  server.route(fakes::kQuiltGameListPath,
               FakeReply::json(fakes::loader_game_list_json({"1.20.1"})));
  // A Forge build counts for the text before its last dash. The 1.7.10 build therefore yields
  // "1.7.10-10.13.4.1614", which matches no manifest id, and "1.21.1" has no dash and yields
  // nothing. The spaces around the last entry are trimmed, so 1.20.1 is found.
  server.route(fakes::kForgeMetadataPath, FakeReply::ok(fakes::maven_metadata_xml(
                                              "net.minecraftforge", "forge",
                                              {"1.7.10-10.13.4.1614-1.7.10", "1.19.4-45.1.0",
                                               "1.20.1-pre1", "1.21.1", " 1.20.1-47.2.0 "})));
  // 21.1.172 stands for 1.21.1. 20.4.237 would stand for 1.20.4, which this manifest does not
  // have, so it adds no version.
  server.route(fakes::kNeoForgeMetadataPath,
               FakeReply::ok(fakes::maven_metadata_xml("net.neoforged", "neoforge",
                                                       {"21.1.172", "20.4.237"})));
  // Builds for 1.20.1 come from this second repository, so a NeoForge list joins two metadata
  // files with the manifest.
  server.route(
      fakes::kLegacyNeoForgeMetadataPath,
      FakeReply::ok(fakes::maven_metadata_xml("net.neoforged", "forge", {"1.20.1-47.1.106"})));

  struct Case {
    const char* loader;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"Fabric", {"1.21.1", "1.20.1", "1.19.4"}},
      {"Quilt", {"1.20.1"}},
      {"Forge", {"1.20.1", "1.19.4"}},
      {"NeoForge", {"1.21.1", "1.20.1"}},
  };
  for (const Case& c : cases) {
    auto list = service.load_version_list(c.loader, false);
    ASSERT_TRUE(list) << c.loader << ": " << list.error();
    EXPECT_EQ(ids(*list), c.kept) << c.loader;
  }
  // One NeoForge list asks each of its two repositories once. The manifest is fetched anew for
  // each of the four loaders, hence four hits, because what is stored is the finished list of a
  // loader.
  EXPECT_EQ(server.hits(fakes::kNeoForgeMetadataPath), 1);
  EXPECT_EQ(server.hits(fakes::kLegacyNeoForgeMetadataPath), 1);
  EXPECT_EQ(server.hits(kManifestPath), 4);

  // The loaders' own NeoForge reader gives the same answer.
  VersionListService real{VersionListOptions{.clock = [this] { return now; }}};
  // This service was given no reader in its options and falls back to the default one. That
  // differs from passing an empty reader, which leaves the service unable to build a NeoForge
  // list.
  auto real_neo = real.load_version_list("NeoForge", false);
  ASSERT_TRUE(real_neo) << real_neo.error();
  EXPECT_EQ(ids(*real_neo), (std::vector<std::string>{"1.21.1", "1.20.1"}));

  // Without the legacy repository's 1.20.1 builds, NeoForge no longer offers 1.20.1.
  server.route(
      fakes::kLegacyNeoForgeMetadataPath,
      FakeReply::ok(fakes::maven_metadata_xml("net.neoforged", "forge", {"1.19.2-43.0.0"})));
  // The refresh is needed: the clock has not moved since the last NeoForge list, so without it the
  // stored list would be returned and the new route never asked.
  auto neo = service.load_version_list("NeoForge", true);
  ASSERT_TRUE(neo);
  EXPECT_EQ(ids(*neo), std::vector<std::string>{"1.21.1"});
}

// NeoForge's own metadata as its repository serves it (810 builds, 20.2.3-beta to 21.1.93, in
// publication order rather than sorted), read by the loaders' real reader.
TEST_F(VersionListTest, NeoForgeThroughItsRealReaderOverTheRepositorysRealMetadata) {
  const std::filesystem::path fixture =
      std::filesystem::path(ORVEL_SOURCE_DIR) /
      "tests/commands/launch_commands/integration/loader_fixtures/neoforge-maven-metadata.xml";
  // Binary mode keeps the bytes as stored, without line ending conversion.
  std::ifstream in(fixture, std::ios::binary);
  const std::string metadata{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // If the file cannot be opened, metadata is empty and the test stops here naming the path,
  // instead of failing later on a list that does not match.
  ASSERT_NE(metadata.find("<version>21.1.93</version>"), std::string::npos) << fixture;
  server.route(fakes::kNeoForgeMetadataPath, FakeReply::ok(metadata, "application/xml"));
  server.route(fakes::kLegacyNeoForgeMetadataPath,
               FakeReply::ok(fakes::maven_metadata_xml("net.neoforged", "forge",
                                                       {"1.20.1-47.1.3", "1.20.1-47.1.106"})));
  server.route(kManifestPath, FakeReply::json(fakes::version_manifest_json(
                                  {{"1.21.5", "release"},  // newer than the metadata
                                   {"1.21.4", "release"},
                                   {"1.21.3", "release"},
                                   {"1.21.2", "release"},  // only two beta builds
                                   {"1.21.2-rc1", "snapshot"},
                                   {"1.21.1", "release"},
                                   {"1.21", "release"},  // its builds are "21.0.x-beta"
                                   {"24w14a", "snapshot"},
                                   {"1.20.6", "release"},
                                   {"1.20.5", "release"},
                                   {"1.20.4", "release"},
                                   {"1.20.3", "release"},
                                   {"1.20.2", "release"},
                                   {"1.20.1", "release"},  // from the legacy repository
                                   {"1.20", "release"},
                                   {"1.19.4", "release"}})));
  VersionListService real{VersionListOptions{.clock = [this] { return now; }}};
  auto list = real.load_version_list("NeoForge", false);
  ASSERT_TRUE(list) << list.error();
  EXPECT_FALSE(list->cached);
  // Eleven entries stay. 1.21.5, 1.20, 1.19.4 and the two snapshots drop out because neither
  // repository has a build for them, while beta builds alone are enough to keep 1.21.2.
  EXPECT_EQ(ids(*list),
            (std::vector<std::string>{"1.21.4", "1.21.3", "1.21.2", "1.21.1", "1.21", "1.20.6",
                                      "1.20.5", "1.20.4", "1.20.3", "1.20.2", "1.20.1"}));
  EXPECT_EQ(server.hits(fakes::kNeoForgeMetadataPath), 1);
  EXPECT_EQ(server.hits(fakes::kLegacyNeoForgeMetadataPath), 1);

  // The same reader picks the newest build of a version among them.
  EXPECT_EQ(launch_commands::neoforge_versions_for_game(metadata, "1.21.1").back(), "21.1.93");
  // A version without a patch number is read as patch 0, so 1.21 belongs to the 21.0 builds.
  // Taking the last element works because the reader returns builds in ascending order, although
  // the metadata is not sorted.
  EXPECT_EQ(launch_commands::neoforge_versions_for_game(metadata, "1.21").back(), "21.0.167");
}

// Runs without the fixture, since the function only parses text.
TEST(ForgeGameVersions, ReadsGameVersionsFromBuildNumbers) {
  const std::string text =
      "<metadata><version>1.20.1-47.2.0</version><version>\n 1.20.1-47.3.12 \n</version>"
      "<version>1.20.1-pre1</version><version>1.19</version><version>1.18-</version>"
      "<version>1.7.10-10.13.4.1614-1.7.10</version><version>1.12.2-14.23.5.2860";
  // Whitespace and line breaks inside a tag are ignored, and the set merges the 1.20.1 builds.
  // 1.19 has no dash and 1.18- has nothing after it, so neither counts. The 1.7.10 entry is cut at
  // its last dash, and the final entry is read even though its tag is not closed.
  EXPECT_EQ(forge_game_versions(text),
            (std::set<std::string>{"1.20.1", "1.7.10-10.13.4.1614", "1.12.2"}));
  EXPECT_TRUE(forge_game_versions("no tags").empty());
}

TEST_F(VersionListTest, AListIsReusedForLessThanThreeHundredSeconds) {
  ASSERT_TRUE(service.load_version_list("Vanilla", false));
  // 299.999 seconds is still below the limit, so the stored list is used again.
  now += 299s + 999ms;
  auto reused = service.load_version_list("Vanilla", false);
  ASSERT_TRUE(reused);
  // Reuse within the limit is not marked as cached, although no request was made.
  EXPECT_FALSE(reused->cached);
  EXPECT_EQ(server.hits(kManifestPath), 1);

  // One more millisecond makes the age exactly 300 seconds, which is already too old, so the
  // manifest is fetched a second time.
  now += 1ms;  // 300 s old
  ASSERT_TRUE(service.load_version_list("Vanilla", false));
  EXPECT_EQ(server.hits(kManifestPath), 2);

  // Lists are kept per loader, and a refresh always asks.
  ASSERT_TRUE(service.load_version_list("Vanilla", true));
  EXPECT_EQ(server.hits(kManifestPath), 3);
  // Only Vanilla was loaded, so there is nothing stored under Fabric.
  EXPECT_FALSE(service.cached_version_list("Fabric", false));
}

TEST_F(VersionListTest, AFailedLoadAnswersTheStoredListMarkedCached) {
  server.route(fakes::kFabricGameListPath,
               FakeReply::json(fakes::loader_game_list_json({"1.20.1"})));
  // Puts a good list into the service, for every round below to fall back on.
  auto first = service.load_version_list("Fabric", false);
  ASSERT_TRUE(first);

  struct Breakage {
    const char* name;
    const char* path;
    FakeReply reply;
  };
  // A Fabric list needs both the manifest and the game list. Each row breaks one of the two, by
  // status, by content or by a redirect to a host that is not allowed, and all lead to the same
  // outcome.
  const Breakage breakages[] = {
      {"manifest 500", kManifestPath, FakeReply::with_status(500)},
      {"manifest empty", kManifestPath, FakeReply::json(R"({"versions":[]})")},
      {"manifest not JSON", kManifestPath, FakeReply::json("<html>")},
      {"game list gone", fakes::kFabricGameListPath, FakeReply::with_status(404)},
      {"game list not a list", fakes::kFabricGameListPath,
       FakeReply::json(R"({"version":"1.20.1"})")},
      {"game list off the list", fakes::kFabricGameListPath,
       FakeReply::redirect("https://untrusted.example/x")},
  };
  for (const Breakage& b : breakages) {
    // Restores both routes before the row's reply is put in, so each round has exactly one broken
    // source.
    SetUp();
    server.route(fakes::kFabricGameListPath,
                 FakeReply::json(fakes::loader_game_list_json({"1.20.1"})));
    server.route(b.path, b.reply);
    // An hour is well past the 300 seconds, so the service has to try a load although no refresh
    // is asked for. Without the step it would reuse the list and never meet the broken reply.
    now += 1h;
    auto stale = service.load_version_list("Fabric", false);
    ASSERT_TRUE(stale) << b.name;
    EXPECT_TRUE(stale->cached) << b.name;
    EXPECT_EQ(stale->versions, first->versions) << b.name;

    // The same broken reply with a service that has stored nothing: there is no list to fall back
    // on, so the failure reaches the caller as an error.
    VersionListService fresh_process{VersionListOptions{.clock = [this] { return now; }}};
    auto nothing = fresh_process.load_version_list("Fabric", true);
    ASSERT_FALSE(nothing) << b.name;
    EXPECT_EQ(nothing.error(),
              "Could not load Minecraft versions. Check your connection and try again.")
        << b.name;
  }
}

TEST_F(VersionListTest, AnEmptyResultIsNotStored) {
  // The reply is valid, but 9.9 is not in the manifest, so no version is left. This has its own
  // error text, distinct from the one for a failed load.
  server.route(fakes::kQuiltGameListPath, FakeReply::json(fakes::loader_game_list_json({"9.9"})));
  auto none = service.load_version_list("Quilt", false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No Minecraft versions are available for this loader.");

  server.route(fakes::kQuiltGameListPath,
               FakeReply::json(fakes::loader_game_list_json({"1.19.4"})));
  ASSERT_TRUE(service.load_version_list("Quilt", true));
  // An empty game list is treated like a failed load when an earlier list exists: the stored
  // 1.19.4 comes back marked as cached, and the empty result does not overwrite it.
  server.route(fakes::kQuiltGameListPath, FakeReply::json("[]"));
  auto stored = service.load_version_list("Quilt", true);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->cached);
  EXPECT_EQ(ids(*stored), std::vector<std::string>{"1.19.4"});
}

TEST_F(VersionListTest, MavenMetadataMustBeTextWithVersions) {
  auto client = core::HttpClient::create({});
  ASSERT_TRUE(client);
  const std::string base = "https://maven.minecraftforge.net/net/minecraftforge/forge";
  // The metadata tag is left open on purpose of the check: the text is accepted as long as it
  // contains a version tag, without being complete XML.
  server.route(fakes::kForgeMetadataPath,
               FakeReply::ok("<metadata><version>1.20.1-47.2.0</version>"));
  EXPECT_TRUE(fetch_maven_versions(*client, base));
  // The three texts have no version tag, a byte that is not valid UTF-8, and too many bytes. The
  // last one does contain the tag, so its size alone is the reason for refusal.
  for (std::string bad :
       {std::string("<metadata></metadata>"), std::string("<version>\xff</version>"),
        std::string(4'194'305, ' ') + "<version>"}) {
    server.route(fakes::kForgeMetadataPath, FakeReply::ok(bad));
    // Prints the size rather than the text, which may be over four million characters long or not
    // printable.
    EXPECT_FALSE(fetch_maven_versions(*client, base)) << bad.size();
  }
  // The tag is 9 characters long, so this text has exactly 4'194'304 bytes, the largest size still
  // accepted.
  server.route(fakes::kForgeMetadataPath,
               FakeReply::ok(std::string(4'194'304 - 9, ' ') + "<version>"));
  EXPECT_TRUE(fetch_maven_versions(*client, base));

  // Without a NeoForge reader the list cannot be built.
  VersionListService without{VersionListOptions{.neoforge_versions_for_game = {}}};
  auto neo = without.load_version_list("NeoForge", false);
  ASSERT_FALSE(neo);
  EXPECT_EQ(neo.error(), "Could not load Minecraft versions. Check your connection and try again.");
}

TEST_F(VersionListTest, RedirectsAreFollowedAtMostThreeTimes) {
  server.route("/final-manifest",
               FakeReply::json(fakes::version_manifest_json({{"1.20.1", "release"}})));
  // manifest -> /two/1 -> /two/2 -> final: three redirects.
  server.redirect_chain("/two", 2, "/final-manifest");
  // Replaces the manifest route of SetUp, so the request for the manifest is itself the first of
  // the three redirects.
  server.route(kManifestPath, FakeReply::redirect("https://piston-meta.mojang.com/two/1"));
  auto followed = service.load_version_list("Vanilla", false);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_FALSE(followed->cached);

  // One more hop is not followed: the stored list stands in.
  server.redirect_chain("/three", 3, "/final-manifest");
  // The way is now manifest, /three/1, /three/2, /three/3 and then the final path, which takes
  // four redirects.
  server.route(kManifestPath, FakeReply::redirect("https://piston-meta.mojang.com/three/1"));
  // A refresh is needed to make the service load again, since the list from the first part is
  // still fresh.
  auto refused = service.load_version_list("Vanilla", true);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->cached);
  // /three/3 was reached by the third redirect, but its own redirect was not followed. The one hit
  // on the final path comes from the first load.
  EXPECT_EQ(server.hits("/three/3"), 1);
  EXPECT_EQ(server.hits("/final-manifest"), 1);
}

TEST_F(VersionListTest, TheCommandChecksItsCallerFirst) {
  // The first argument is a check that runs ahead of everything else. Its error is passed on word
  // for word, and the zero hits show that no list was requested.
  auto refused = minecraft_modpack_versions(
      [] {
        return orvel::expected<void, std::string>(
            orvel::make_unexpected(std::string("The Minecraft modpack folder is unavailable.")));
      },
      "Vanilla", false, service);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The Minecraft modpack folder is unavailable.");
  EXPECT_EQ(server.total_hits(), 0);

  // A default expected<void> means success, so the command goes on to the service and returns its
  // list, which starts with the first manifest entry.
  auto answered = minecraft_modpack_versions([] { return orvel::expected<void, std::string>{}; },
                                             "Vanilla", false, service);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->versions.front().id, "1.21.1");
}

}  // namespace
}  // namespace orvel::minecraft_versions
