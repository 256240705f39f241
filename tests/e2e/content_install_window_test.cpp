// An install started from the real window's page, with the catalog and its file host sent to the
// fake through the network file: the files and the manifest end up on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "e2e/driver.hpp"
#include "fakes/catalog_graph.hpp"
#include "fakes/fake_network.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::e2e {
namespace {

namespace fs = std::filesystem;
using fakes::GraphProject;
using fakes::GraphRelease;
using Json = nlohmann::json;

// The test lays out three linked projects in a fake catalog, seeds an empty Fabric pack under a
// temporary home, then starts the launcher and calls its install command through the page. The
// fake's connect entries go into a network file whose path reaches the launcher through
// ORVEL_TEST_NETWORK. The pack and that file have to exist before the session is built. The reply,
// the mod files and the manifest are then checked, and a second identical call must add nothing.
TEST(ContentInstallWindow, AnInstallFromThePageLeavesTheFilesAndTheManifest) {
  // Without either program the session could never become ready, so the test is skipped rather
  // than reported as failed.
  if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
    GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
  ASSERT_TRUE(fs::exists(launcher_binary())) << launcher_binary();
  orvel::testing::TempDir work;
  orvel::testing::TempDir home;
  fakes::FakeCatalog catalog;
  fakes::CatalogGraph graph(catalog);
  // The shape of a real mod with required dependencies, one of which needs the other.
  graph.add(GraphProject{.id = "GpxZbmCB", .title = "NucleDoom"});
  graph.add(GraphProject{.id = "P7dR8mSH", .title = "Fabric API"});
  graph.add(GraphProject{.id = "xGdtZczs", .title = "Library"});
  graph.add(GraphRelease{.id = "nuc11111",
                         .project_id = "GpxZbmCB",
                         .dependencies = {{"P7dR8mSH", std::nullopt}, {"xGdtZczs", std::nullopt}}});
  // The library is now required twice, by the mod itself and by this release, yet it must be
  // installed once.
  graph.add(GraphRelease{
      .id = "fab11111", .project_id = "P7dR8mSH", .dependencies = {{"xGdtZczs", std::nullopt}}});
  graph.add(GraphRelease{.id = "lib11111", .project_id = "xGdtZczs"});

  const fs::path network = work.path() / "network.json";
  fakes::write_test_network_file(network, catalog.connect_entries());
  // LauncherSession points XDG_DATA_HOME at the home's "data" folder, so the pack has to be placed
  // below that. The folder name is what follows "local:" in the packId used below.
  const fs::path pack =
      home.path() / "data" / "dev.orvel.design-preview" / "instances" / "pack-fabric";
  fs::create_directories(pack);
  orvel::testing::write_file(
      pack / "orvel-instance.json",
      R"({"name":"Fabric pack","version":"1.21.1","gameVersion":"1.21.1","loader":"Fabric"})");
  LauncherSession session(launcher_binary(), home.path(),
                          std::map<std::string, std::string>{
                              {"ORVEL_TEST_NETWORK", network.string()}, {"NO_AT_BRIDGE", "1"}});
  ASSERT_TRUE(session.ready()) << session.failure();

  // A null releaseId names no release; the reply must report nuc11111, the only one the graph
  // holds for this project.
  const auto reply = session.invoke("install_minecraft_content", {{"packId", "local:pack-fabric"},
                                                                  {"kind", "mod"},
                                                                  {"projectId", "GpxZbmCB"},
                                                                  {"releaseId", nullptr}});
  ASSERT_EQ(reply[0], "resolve") << reply;
  // The count covers the mod and its dependencies: nuc11111, fab11111 and lib11111 make 3, while
  // releaseId and fileName describe the requested mod alone.
  EXPECT_EQ(
      reply[1],
      Json({{"added", 3}, {"releaseId", "nuc11111"}, {"fileName", graph.file_name("nuc11111")}}));
  for (const char* release : {"nuc11111", "fab11111", "lib11111"}) {
    EXPECT_EQ(orvel::testing::read_file(pack / "mods" / graph.file_name(release)),
              graph.file_bytes(release));
  }
  const auto items = Json::parse(orvel::testing::read_file(pack / ".orvel-content.json"))["items"];
  // A fatal assertion, because the lines below index up to items[2]. They also fix the order:
  // requested mod, then Fabric API, then the library.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["name"], "NucleDoom");
  EXPECT_EQ(items[1]["projectId"], "P7dR8mSH");
  EXPECT_EQ(items[2]["releaseId"], "lib11111");

  // The same install again is satisfied without a change.
  const auto again = session.invoke("install_minecraft_content", {{"packId", "local:pack-fabric"},
                                                                  {"kind", "mod"},
                                                                  {"projectId", "GpxZbmCB"},
                                                                  {"releaseId", nullptr}});
  EXPECT_EQ(again,
            Json({"resolve", {{"added", 0}, {"releaseId", "nuc11111"}, {"fileName", nullptr}}}));
}

}  // namespace
}  // namespace orvel::e2e
