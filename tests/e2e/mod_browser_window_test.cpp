// The mod browser's three catalog commands called from the real window's page, with the catalog's
// host sent to the fake through the network file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "e2e/driver.hpp"
#include "fakes/catalog_fake.hpp"
#include "fakes/fake_network.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::e2e {
namespace {

namespace fs = std::filesystem;
using fakes::FakeCatalog;
using Json = nlohmann::json;

// Runs the launcher's catalog commands from its page and checks both what the page gets back and
// what the fake catalog was asked. SetUp puts the network file and one Fabric pack on disk before
// it builds the session, which gets the file's path through its environment and works on the
// temporary home. The test then sets the fake's answers and invokes the commands. A reply is read
// as an array with "resolve" or "reject" first and the value or the sentence second.
class ModBrowserWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here returns from SetUp, so session_ stays null, and GoogleTest does not run the test
    // body.
    if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
      GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
    ASSERT_TRUE(fs::exists(launcher_binary())) << launcher_binary();
    const fs::path network = work_.path() / "network.json";
    fakes::write_test_network_file(network, catalog_.connect_entries());
    const fs::path pack =
        home_.path() / "data" / "dev.orvel.design-preview" / "instances" / "pack-fabric";
    // The releases call names this folder as "local:pack-fabric" and passes no loader itself; the
    // fabric filter expected in its request comes from the loader stored here.
    fs::create_directories(pack);
    orvel::testing::write_file(
        pack / "orvel-instance.json",
        R"({"name":"Fabric pack","version":"1.21.1","gameVersion":"1.21.1","loader":"Fabric"})");
    session_ = std::make_unique<LauncherSession>(
        launcher_binary(), home_.path(),
        std::map<std::string, std::string>{{"ORVEL_TEST_NETWORK", network.string()},
                                           {"NO_AT_BRIDGE", "1"}});
    ASSERT_TRUE(session_->ready()) << session_->failure();
  }

  orvel::testing::TempDir work_;
  orvel::testing::TempDir home_;
  FakeCatalog catalog_;
  // Declared last so that it is destroyed first, while the fake catalog and both temporary folders
  // still exist.
  std::unique_ptr<LauncherSession> session_;
};

TEST_F(ModBrowserWindow, SearchProjectAndReleasesAnswerThePage) {
  // The pack was written under this folder, so a different data home would leave the releases call
  // without it.
  ASSERT_EQ(session_->data_home(), home_.path() / "data");
  catalog_.answer(FakeCatalog::kSearchPath,
                  fakes::FakeReply::json(orvel::testing::read_file(
                      ORVEL_SOURCE_DIR "/tests/mod_catalog/data/modrinth-search.json")));
  catalog_.answer(FakeCatalog::project_path("GpxZbmCB"),
                  fakes::FakeReply::json(orvel::testing::read_file(
                      ORVEL_SOURCE_DIR "/tests/mod_catalog/data/modrinth-project-nucledoom.json")));
  // One release more than the 20 expected on a page, so the reply must also carry a next offset of
  // 20.
  catalog_.releases_answer("GpxZbmCB", FakeCatalog::numbered_releases("GpxZbmCB", 21));

  // The spaces around the query are deliberate: the request expected below has query=minimap
  // without them.
  const auto search = session_->invoke("search_minecraft_mods", {{"filters",
                                                                  {{"kind", "mod"},
                                                                   {"query", " minimap "},
                                                                   {"gameVersion", "1.21.1"},
                                                                   {"loader", "fabric"},
                                                                   {"sort", "relevance"},
                                                                   {"offset", 0}}}});
  ASSERT_EQ(search[0], "resolve") << search;
  EXPECT_EQ(search[1]["projects"][0]["id"], "1bokaNcj");
  EXPECT_EQ(search[1]["projects"][0]["author"], "thexaero");
  EXPECT_TRUE(search[1]["total"].is_number_unsigned());
  // Comparing the whole list also pins the number of search requests to one. Decoded, the facets
  // are three separate groups: project_type:mod, versions:1.21.1 and categories:fabric.
  EXPECT_EQ(catalog_.targets(FakeCatalog::kSearchPath),
            std::vector<std::string>{
                "/v2/search?query=minimap&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%"
                "22versions%3A1.21.1%22%5D%2C%5B%22categories%3Afabric%22%5D%5D&index=relevance&"
                "offset=0&limit=24"});

  const auto project =
      session_->invoke("minecraft_mod_project", {{"id", "GpxZbmCB"}, {"kind", "mod"}});
  ASSERT_EQ(project[0], "resolve") << project;
  EXPECT_EQ(project[1]["title"], "NucleDoom");
  EXPECT_EQ(project[1]["author"], nullptr);
  EXPECT_EQ(project[1]["gallery"].size(), 8u);

  const auto releases =
      session_->invoke("minecraft_mod_versions",
                       {{"id", "GpxZbmCB"}, {"offset", 0}, {"packId", "local:pack-fabric"}});
  ASSERT_EQ(releases[0], "resolve") << releases;
  EXPECT_EQ(releases[1]["versions"].size(), 20u);
  EXPECT_EQ(releases[1]["nextOffset"], 20);
  // Must stop the test on a mismatch, since the next check indexes the first request.
  ASSERT_EQ(catalog_.targets(FakeCatalog::versions_path("GpxZbmCB")).size(), 1u);
  EXPECT_TRUE(catalog_.targets(FakeCatalog::versions_path("GpxZbmCB"))[0].ends_with(
      "&loaders=%5B%22fabric%22%5D&include_changelog=false"));

  // The catalog's refusals reach the page as the commands' sentences.
  catalog_.answer(FakeCatalog::project_path("GoneGone"), fakes::FakeReply::with_status(404));
  EXPECT_EQ(session_->invoke("minecraft_mod_project", {{"id", "GoneGone"}, {"kind", "mod"}}),
            Json({"reject", "This project is no longer available."}));
  // The fake has no answer set for this id, and the sentence differs from the one for a 404.
  EXPECT_EQ(session_->invoke("minecraft_mod_project", {{"id", "short"}, {"kind", "mod"}}),
            Json({"reject", "Invalid mod project."}));
}

}  // namespace
}  // namespace orvel::e2e
