// The fake catalog's generated replies have the real replies' shape: the same keys at every level
// the readers look into (so every unknown key a real reply brings is skipped in the tests too).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/catalog_fake.hpp"
#include "support/files.hpp"

namespace orvel::fakes {
namespace {

using Json = nlohmann::json;

Json real(const std::string& name) {
  return Json::parse(
      orvel::testing::read_file(std::string(ORVEL_SOURCE_DIR "/tests/mod_catalog/data/") + name));
}

// Compares names only: values and nested keys are ignored, and the set makes the order irrelevant.
// Each nested level therefore needs its own call.
std::set<std::string> keys(const Json& object) {
  std::set<std::string> out;
  for (const auto& [key, value] : object.items()) out.insert(key);
  return out;
}

TEST(FakeCatalog, GeneratedRepliesCarryTheRealRepliesKeys) {
  FakeCatalogProject project;
  project.id = "AANobbMI";
  // One image is enough for gallery[0] to exist in the generated project. Indexing a const Json
  // creates nothing, so each element read below must already be there.
  project.gallery = {
      {FakeCatalog::cdn_url("/data/AANobbMI/images/a.webp"), std::nullopt, "t", std::nullopt, 0}};
  const Json search = Json::parse(FakeCatalog::search_json({project}, 1));
  const Json real_search = real("modrinth-search.json");
  EXPECT_EQ(keys(search), keys(real_search));
  EXPECT_EQ(keys(search["hits"][0]), keys(real_search["hits"][0]));

  const Json generated = Json::parse(FakeCatalog::project_json(project));
  const Json real_project = real("modrinth-project-nucledoom.json");
  EXPECT_EQ(keys(generated), keys(real_project));
  EXPECT_EQ(keys(generated["gallery"][0]), keys(real_project["gallery"][0]));

  // A single release is generated, and only the first file and first dependency are compared, so
  // both replies need at least one of each.
  const Json releases =
      Json::parse(FakeCatalog::releases_json(FakeCatalog::numbered_releases("AANobbMI", 1)));
  const Json real_releases = real("modrinth-project-nucledoom-versions.json");
  EXPECT_EQ(keys(releases[0]), keys(real_releases[0]));
  EXPECT_EQ(keys(releases[0]["files"][0]), keys(real_releases[0]["files"][0]));
  EXPECT_EQ(keys(releases[0]["files"][0]["hashes"]), keys(real_releases[0]["files"][0]["hashes"]));
  EXPECT_EQ(keys(releases[0]["dependencies"][0]), keys(real_releases[0]["dependencies"][0]));
}

TEST(FakeCatalog, SizedSearchReplyIsExactlyThatLongAndValid) {
  // 2'097'152 is 2 * 1024 * 1024, and the last size is one byte more, so an error of a single byte
  // in the padding shows up.
  for (std::size_t size : {64u, 2'097'152u, 2'097'153u}) {
    const std::string body = FakeCatalog::search_json_of_size(size);
    EXPECT_EQ(body.size(), size);
    // accept() reports bad JSON as false where parse() would throw, so the remaining sizes still
    // run.
    EXPECT_TRUE(Json::accept(body));
  }
}

}  // namespace
}  // namespace orvel::fakes
