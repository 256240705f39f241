// The project page and its release list through the command handler, against the fake catalog.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "mod_catalog/catalog_client.hpp"
#include "mod_catalog/project_pages.hpp"
#include "support.hpp"

namespace orvel::mod_catalog {
namespace {

using fakes::FakeCatalog;
using fakes::FakeCatalogPicture;
using fakes::FakeCatalogProject;
using fakes::FakeCatalogRelease;
using testing::CatalogTest;
using Json = nlohmann::json;

std::string project_call(std::string_view id, std::string_view kind) {
  return Json{{"id", id}, {"kind", kind}}.dump();
}

// The pack id has three states: a string is sent as it is, the default null is sent as an explicit
// "packId":null, and a discarded Json value leaves the key out of the body.
std::string versions_call(std::string_view id, std::uint64_t offset, Json pack_id = nullptr) {
  Json body{{"id", id}, {"offset", offset}};
  if (!pack_id.is_discarded()) body["packId"] = std::move(pack_id);
  return body.dump();
}

std::string picture(std::string_view name) {
  return FakeCatalog::cdn_url("/data/AANobbMI/images/" + std::string(name) + ".webp");
}

class ProjectPageTest : public CatalogTest {
 protected:
  // Parsing throws on text that is not JSON, so a malformed page fails the calling test instead of
  // reaching its field checks.
  Json project(std::string_view id, std::string_view kind) {
    return Json::parse(ok("minecraft_mod_project", project_call(id, kind)));
  }
  Json versions(std::string_view id, std::uint64_t offset, Json pack_id = nullptr) {
    return Json::parse(ok("minecraft_mod_versions", versions_call(id, offset, std::move(pack_id))));
  }
};

TEST_F(ProjectPageTest, RealProjectReplyBecomesThePage) {
  catalog_.answer(FakeCatalog::project_path("GpxZbmCB"),
                  fakes::FakeReply::json(orvel::testing::read_file(
                      ORVEL_SOURCE_DIR "/tests/mod_catalog/data/modrinth-project-nucledoom.json")));
  const Json page = project("GpxZbmCB", "mod");
  EXPECT_EQ(page["id"], "GpxZbmCB");
  EXPECT_EQ(page["title"], "NucleDoom");
  EXPECT_EQ(page["description"], "Play doom in Minecraft!");
  EXPECT_EQ(page["author"], nullptr);
  EXPECT_EQ(page["iconUrl"],
            "https://cdn.modrinth.com/data/GpxZbmCB/"
            "73c6201277689dc500b6a34965b7796fd5af8941_96.webp");
  EXPECT_EQ(page["downloads"], 248);
  EXPECT_EQ(page["categories"], (Json{"adventure", "cursed"}));
  EXPECT_EQ(page["loaders"], Json{"fabric"});
  EXPECT_EQ(page["gameVersions"], Json{"1.21.4"});
  // Every picture has ordering 0, so the titles order them, equal titles keeping the reply's order.
  std::vector<std::string> order;
  for (const auto& image : page["gallery"]) {
    order.push_back(image["title"].get<std::string>() + " " +
                    image["url"].get<std::string>().substr(46, 4));
    EXPECT_TRUE(image["fullUrl"].get<std::string>().ends_with(".png"));
    EXPECT_EQ(image["description"], "");
  }
  // Titles compare by character: "(" sorts before "S", which puts "Doom (Shareware)" ahead of
  // "Doom Shareware - Menu", and a title that is a prefix of another comes first.
  EXPECT_EQ(order,
            (std::vector<std::string>{"Doom (Shareware) f093", "Doom Shareware - Menu 4834",
                                      "Freedoom: Phase 1 375a", "Freedoom: Phase 1 c1f6",
                                      "Freedoom: Phase 1 ca8b", "Freedoom: Phase 1 f4a7",
                                      "Freedoom: Phase 2 c8c3", "Freedoom: Phase 2 - Title 030c"}));
  // One page costs one request, sent without a query.
  EXPECT_EQ(catalog_.targets(FakeCatalog::project_path("GpxZbmCB")),
            std::vector<std::string>{"/v2/project/GpxZbmCB"});
}

TEST_F(ProjectPageTest, ProjectMustBeTheOneAskedForAndOfTheBrowsedKind) {
  struct Case {
    const char* what;
    std::string type;
    std::vector<std::string> loaders;
    std::string kind;
    bool opens;
  };
  // The published type alone does not decide: a mod that lists the datapack loader also opens as a
  // data pack, while one with just fabric does not. The reverse fails, as a data pack never opens
  // as a mod here, whatever its loaders say.
  const Case cases[] = {
      {"a mod as a mod", "mod", {"fabric"}, "mod", true},
      {"a data pack published as a mod", "mod", {"fabric", "datapack"}, "datapack", true},
      {"a mod without the datapack loader", "mod", {"fabric"}, "datapack", false},
      {"a data pack as a mod", "datapack", {"datapack"}, "mod", false},
      {"a shader", "shader", {"iris"}, "shader", true},
      {"a resource pack as a shader", "resourcepack", {"minecraft"}, "shader", false},
      {"a modpack as a mod", "modpack", {"fabric"}, "mod", false},
  };
  for (const auto& c : cases) {
    FakeCatalogProject p;
    // The id stays the same in each round, so a refusal can come only from the type, the loaders
    // or the kind asked for.
    p.id = "AANobbMI";
    p.project_type = c.type;
    p.loaders = c.loaders;
    catalog_.add_project(p);
    if (c.opens) {
      EXPECT_EQ(project("AANobbMI", c.kind)["id"], "AANobbMI") << c.what;
    } else {
      EXPECT_EQ(refused("minecraft_mod_project", project_call("AANobbMI", c.kind)),
                kProjectNotOfCategory)
          << c.what;
    }
  }

  // The catalog resolved the id to another project.
  FakeCatalogProject other;
  other.id = "ZZNobbMI";
  // The requested id is well formed, so the request goes out and the mismatch shows only in the
  // reply, whose id is ZZNobbMI. It gets the same sentence as a project of the wrong kind.
  catalog_.answer(FakeCatalog::project_path("aanobbmi"),
                  fakes::FakeReply::json(FakeCatalog::project_json(other)));
  EXPECT_EQ(refused("minecraft_mod_project", project_call("aanobbmi", "mod")),
            kProjectNotOfCategory);

  // The count is taken here because the cases above did reach the catalog. The malformed ids
  // (seven characters, nine characters, a slash inside, a relative path) and the call from another
  // window must leave it unchanged.
  const int asked = catalog_.server().total_hits();
  for (std::string_view bad : {"AANobbM", "AANobbMI1", "AANo/bMI", "../v2/x"}) {
    EXPECT_EQ(refused("minecraft_mod_project", project_call(bad, "mod")), kInvalidModProject);
  }
  // The id and kind are valid here, so the refusal comes from the calling window alone.
  EXPECT_EQ(refused("minecraft_mod_project", project_call("AANobbMI", "mod"),
                    std::make_shared<testing::FakeWindow>("preview", "https://evil.example/")),
            kModBrowserOnly);
  EXPECT_EQ(catalog_.server().total_hits(), asked);
  catalog_.answer(FakeCatalog::project_path("GoneGone"), fakes::FakeReply::with_status(404));
  EXPECT_EQ(refused("minecraft_mod_project", project_call("GoneGone", "mod")), kProjectGone);
}

TEST_F(ProjectPageTest, ListsAreCutAndTheGalleryIsSortedFilteredAndCapped) {
  FakeCatalogProject p;
  p.id = "AANobbMI";
  // With the default entry dropped and "1.0" put in front, the reply lists 31 versions from 1.0 up
  // to 1.30.
  for (int i = 1; i <= 30; ++i) p.game_versions.push_back("1." + std::to_string(i));
  p.game_versions.erase(p.game_versions.begin());  // drop the default "1.21.1"
  p.game_versions.insert(p.game_versions.begin(), "1.0");
  p.categories.clear();
  for (int i = 0; i < 15; ++i) p.categories.push_back("c" + std::to_string(i));
  // The spaces and the control character must go before the cut to 30 characters; cutting first
  // would leave fewer than 30 letters. The title below tests the same order with its tab and a
  // limit of 96.
  p.categories[1] = "  \x01" + std::string(40, 'k') + " ";
  p.title = "\t" + std::string(100, 'T');
  // 60 distinct pictures in reverse ordering, then what must be skipped or comes first.
  for (int i = 0; i < 60; ++i) {
    // The ordering falls as the index rises: p0 gets 100 and p59 gets 41, so an ascending sort
    // turns the reply's order around.
    p.gallery.push_back(FakeCatalogPicture{picture("p" + std::to_string(i)),
                                           picture("p" + std::to_string(i) + "-full"),
                                           "Picture " + std::to_string(i), std::nullopt, 100 - i});
  }
  p.gallery.push_back({picture("p59"), std::nullopt, "A repeat of p59", std::nullopt, -5});
  p.gallery.push_back(
      {"https://evil.example/data/AANobbMI/x.webp", std::nullopt, "Foreign", std::nullopt, -10});
  // Three limits in one entry: the plain http full-size link is refused, the title is cut from 120
  // to 100 characters and the description from 300 to 220.
  p.gallery.push_back({picture("unordered"), "http://cdn.modrinth.com/data/AANobbMI/x.png",
                       std::string(120, 'u'), std::string(300, 'd'), std::nullopt});
  p.gallery.push_back(
      {picture("untitled"), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  catalog_.add_project(p);

  const Json page = project("AANobbMI", "mod");
  ASSERT_EQ(page["gameVersions"].size(), 24u);
  // The list is reversed and then cut to 24, so the end of the reply's list survives: 1.30 down to
  // 1.7. The seven entries from 1.6 to 1.0 fall away.
  EXPECT_EQ(page["gameVersions"][0], "1.30");
  EXPECT_EQ(page["gameVersions"][23], "1.7");
  ASSERT_EQ(page["categories"].size(), 12u);
  EXPECT_EQ(page["categories"][0], "c0");
  EXPECT_EQ(page["categories"][1], std::string(30, 'k'));
  EXPECT_EQ(page["categories"][11], "c11");
  EXPECT_EQ(page["title"], std::string(96, 'T'));

  const Json& gallery = page["gallery"];
  // 64 entries went in. Without the foreign picture and the original p59, 62 could be shown, and
  // the cap leaves 48.
  ASSERT_EQ(gallery.size(), 48u);
  // Without an ordering first (and without a title before a title), then by ordering.
  EXPECT_EQ(gallery[0]["url"], picture("untitled"));
  EXPECT_EQ(gallery[0]["title"], "");
  EXPECT_EQ(gallery[1]["url"], picture("unordered"));
  EXPECT_EQ(gallery[1]["fullUrl"], nullptr);  // refused, yet the picture is shown
  EXPECT_EQ(gallery[1]["title"], std::string(100, 'u'));
  EXPECT_EQ(gallery[1]["description"], std::string(220, 'd'));
  // The repeat sorted before its original, so it stands in its place; the original is skipped
  // and does not count.
  EXPECT_EQ(gallery[2]["url"], picture("p59"));
  EXPECT_EQ(gallery[2]["title"], "A repeat of p59");
  EXPECT_EQ(gallery[2]["fullUrl"], nullptr);
  EXPECT_EQ(gallery[3]["url"], picture("p58"));
  EXPECT_EQ(gallery[3]["fullUrl"], picture("p58-full"));
  // After the two unordered pictures and the repeat, position k holds picture 61 - k: position 3
  // is p58 and position 47 is p14. A skipped entry that used up a place would shift this.
  EXPECT_EQ(gallery[47]["url"], picture("p14"));
}

TEST_F(ProjectPageTest, ReleasePageForAModpackCarriesItsFilter) {
  add_modpack(own(), "pack", modpacks::testing::instance_json("Fabric pack", "1.21.1", "Fabric"));
  // A page shows at most 20 releases and asks for 21; the extra one only tells whether another
  // page follows. Release ids count from 1, so index 2 is r0000003.
  auto releases = FakeCatalog::numbered_releases("AANobbMI", 21);
  releases[2].project_id = "OtherPrj";
  releases[4].loaders = {"forge"};
  releases[5].game_versions = {"1.20.1"};
  // Eight characters long, as an id should be, but with hyphens, so the length alone would not
  // rule it out.
  releases[6].id = "bad-id-1";
  releases[7].version_type = "beta";
  releases[8].version_type = "alpha";
  releases[9].version_type = "RELEASE";
  releases[10].name = "  " + std::string(120, 'n');
  releases[10].version_number = std::string(50, '9');
  releases[10].date_published = std::string(40, '2');
  releases[11].game_versions.clear();
  for (int i = 0; i < 110; ++i) releases[11].game_versions.push_back("1.21.1");
  releases[11].loaders = std::vector<std::string>(13, "fabric");
  catalog_.releases_answer("AANobbMI", releases);

  const Json page = versions("AANobbMI", 4'780, "local:pack");
  // Decoded, the filters are ["1.21.1"] and ["fabric"]: both come from the modpack, with its
  // loader "Fabric" put in lower case.
  EXPECT_EQ(catalog_.targets(FakeCatalog::versions_path("AANobbMI")),
            std::vector<std::string>{
                "/v2/project/AANobbMI/version?limit=21&offset=4780&game_versions=%5B%221.21.1%22%"
                "5D&loaders=%5B%22fabric%22%5D&include_changelog=false"});
  // The next offset is 4,780 + 20, whatever the filter dropped from this page. 4,800 is still
  // allowed, being the deepest offset itself.
  EXPECT_EQ(page["nextOffset"], 4'800);
  std::vector<std::string> ids;
  for (const auto& v : page["versions"]) ids.push_back(v["id"]);
  // The reply is filtered again after the request: r0000003 belongs to another project, r0000005
  // is for another loader, r0000006 for another game version, and the seventh has a bad id.
  // r0000021 is the extra release, so 16 remain.
  EXPECT_EQ(ids, (std::vector<std::string>{"r0000001", "r0000002", "r0000004", "r0000008",
                                           "r0000009", "r0000010", "r0000011", "r0000012",
                                           "r0000013", "r0000014", "r0000015", "r0000016",
                                           "r0000017", "r0000018", "r0000019", "r0000020"}));
  const Json& first = page["versions"][0];
  // The whole object is compared, so an added or missing field fails here too.
  EXPECT_EQ(first, (Json{{"id", "r0000001"},
                         {"name", "Release 1"},
                         {"number", "1.0"},
                         {"channel", "Release"},
                         {"published", "2025-04-03T20:55:12.720840Z"},
                         {"gameVersions", {"1.21.1"}},
                         {"loaders", {"fabric"}}}));
  // Four releases were dropped before this point, so row 3 is releases[7], row 4 is releases[8],
  // and so on up to row 7.
  EXPECT_EQ(page["versions"][3]["channel"], "Beta");
  EXPECT_EQ(page["versions"][4]["channel"], "Alpha");
  // The type is matched by exact case: "RELEASE" is not recognised and falls back to the neutral
  // label, yet the release stays in the list.
  EXPECT_EQ(page["versions"][5]["channel"], "Version");
  EXPECT_EQ(page["versions"][6]["name"], std::string(100, 'n'));
  EXPECT_EQ(page["versions"][6]["number"], std::string(45, '9'));
  EXPECT_EQ(page["versions"][6]["published"], std::string(36, '2'));
  // The lists are cut from 110 to 100 and from 13 to 12. Their entries are all equal, so this also
  // shows that repeats are not merged.
  EXPECT_EQ(page["versions"][7]["gameVersions"].size(), 100u);
  EXPECT_EQ(page["versions"][7]["loaders"].size(), 12u);

  // One past: 4,801 + 20 would pass the deepest offset.
  EXPECT_EQ(versions("AANobbMI", 4'781, "local:pack")["nextOffset"], nullptr);
}

TEST_F(ProjectPageTest, ReleasePageWithoutAModpackListsEveryReleaseOfTheProject) {
  auto releases = FakeCatalog::numbered_releases("AANobbMI", 20);
  // These two would fail a modpack's filter, as in the test above; without a modpack they must
  // stay among the 20.
  releases[0].loaders = {"forge"};
  releases[1].game_versions = {"1.7.10"};
  catalog_.releases_answer("AANobbMI", releases);
  // The discarded value leaves packId out of the call, while the later calls in this test send it
  // as null. Both mean that no modpack is chosen.
  const Json page = versions("AANobbMI", 0, Json::value_t::discarded);
  EXPECT_EQ(catalog_.targets(FakeCatalog::versions_path("AANobbMI")),
            std::vector<std::string>{"/v2/project/AANobbMI/version?limit=21&offset=0"});
  EXPECT_EQ(page["versions"].size(), 20u);
  EXPECT_EQ(page["nextOffset"], nullptr);  // exactly 20 came back

  catalog_.releases_answer("AANobbMI", FakeCatalog::numbered_releases("AANobbMI", 21));
  EXPECT_EQ(versions("AANobbMI", 20)["nextOffset"], 40);
  // 21 releases came back here as well, but 4,800 + 20 lies past the deepest offset, so no further
  // page is offered. The offset 4,800 itself is accepted.
  EXPECT_EQ(versions("AANobbMI", 4'800)["nextOffset"], nullptr);

  // The real release list of a project.
  catalog_.answer(
      FakeCatalog::versions_path("GpxZbmCB"),
      fakes::FakeReply::json(orvel::testing::read_file(
          ORVEL_SOURCE_DIR "/tests/mod_catalog/data/modrinth-project-nucledoom-versions.json")));
  const Json real = versions("GpxZbmCB", 0);
  ASSERT_EQ(real["versions"].size(), 2u);
  EXPECT_EQ(real["versions"][0]["id"], "kaPx3ZLL");
  EXPECT_EQ(real["versions"][0]["number"], "1.1.0");
  EXPECT_EQ(real["versions"][0]["channel"], "Release");
}

TEST_F(ProjectPageTest, ModpackChecksComeBeforeTheIdAndTheOffset) {
  // The first three lack something the filter needs: a supported loader, a game version, or a
  // version without a blank inside. Only the Forge one can be turned into a query.
  add_modpack(own(), "vanilla", modpacks::testing::instance_json("Plain", "1.21.1", "Vanilla"));
  add_modpack(own(), "noversion", modpacks::testing::instance_json("None", "", "Fabric"));
  add_modpack(own(), "blank", modpacks::testing::instance_json("Blank", "1.21 1", "Quilt"));
  add_modpack(own(), "forge", modpacks::testing::instance_json("Forge", "1.20.1", "Forge"));
  catalog_.releases_answer("AANobbMI", {});

  // Several bodies are wrong in two ways, and the sentence shows which check ran first. In the
  // first, the missing modpack wins over the bad id and the offset 9,999; with the usable Forge
  // modpack, the bad id is what gets reported.
  const std::pair<std::string, std::string_view> cases[] = {
      {versions_call("bad", 9'999, "local:missing"), modpacks::kModpackGone},
      {versions_call("bad", 0, "nonsense"), app::kDataFolderUnavailable},
      {versions_call("AANobbMI", 0, "local:vanilla"), kNoSupportedLoaderOrVersion},
      {versions_call("AANobbMI", 0, "local:noversion"), kNoSupportedLoaderOrVersion},
      {versions_call("AANobbMI", 0, "local:blank"), kNoSupportedLoaderOrVersion},
      {versions_call("bad", 0, "local:forge"), kInvalidVersionPage},
      {versions_call("AANobbMI", 4'801, "local:forge"), kInvalidVersionPage},
      {versions_call("AANobbMI", 4'801), kInvalidVersionPage},
      {versions_call("AANobbM", 0), kInvalidVersionPage},
  };
  for (const auto& [body, sentence] : cases) {
    EXPECT_EQ(refused("minecraft_mod_versions", body), sentence) << body;
  }
  // Every refusal above was decided locally, before any request to the catalog.
  EXPECT_EQ(catalog_.server().total_hits(), 0);

  // A modpack-bound page asks the caller check of the data roots too.
  EXPECT_EQ(refused("minecraft_mod_versions", versions_call("AANobbMI", 0, "local:forge"),
                    std::make_shared<testing::FakeWindow>("other")),
            kModBrowserOnly);
  // A reply without releases is a valid, empty page and not an error.
  EXPECT_EQ(versions("AANobbMI", 0, "local:forge")["versions"], Json::array());
  EXPECT_TRUE(catalog_.targets(FakeCatalog::versions_path("AANobbMI"))[0].ends_with(
      "&game_versions=%5B%221.20.1%22%5D&loaders=%5B%22forge%22%5D&include_changelog=false"));

  // These calls fail while their arguments are read, so the sentences name the command and the
  // key. An absent or null packId is fine, but a number is not.
  const std::pair<std::string, std::string> rejected[] = {
      {R"({"id":"AANobbMI"})", "command minecraft_mod_versions missing required key offset"},
      {R"({"id":"AANobbMI","offset":1.5})",
       "invalid args `offset` for command `minecraft_mod_versions`: invalid type: floating point "
       "`1.5`, expected u64"},
      {R"({"id":"AANobbMI","offset":0,"packId":7})",
       "invalid args `packId` for command `minecraft_mod_versions`: invalid type: integer `7`, "
       "expected a string"},
  };
  for (const auto& [body, sentence] : rejected) {
    EXPECT_EQ(refused("minecraft_mod_versions", body), sentence) << body;
  }
  EXPECT_EQ(refused("minecraft_mod_project", R"({"id":"AANobbMI","kind":"Mod"})"),
            "invalid args `kind` for command `minecraft_mod_project`: unknown variant `Mod`, "
            "expected one of `mod`, `resourcepack`, `shader`, `datapack`");
}

TEST(ReleaseRules, GameVersionsAndTextLists) {
  for (std::string_view good : {"1.21.1", "24w14a", "1.20-pre1", "b1.7.3", "1.21+build_2"}) {
    EXPECT_TRUE(is_valid_game_version(good)) << good;
  }
  // The explicit length of 3 keeps the zero byte in the view; built from the bare literal, it
  // would end before that byte and hold just "1.". As for "latest", its leading letter is not the
  // reason, since "b1.7.3" passes.
  const std::string_view bads[] = {"", "latest", "1.21 1", "1,21", std::string_view("1.\0", 3)};
  for (std::string_view bad : bads) {
    EXPECT_FALSE(is_valid_game_version(bad)) << bad;
  }
  // The limit is 40 characters in total: the digit and 39 dots pass, one more dot fails.
  EXPECT_TRUE(is_valid_game_version("1" + std::string(39, '.')));
  EXPECT_FALSE(is_valid_game_version("1" + std::string(40, '.')));

  const std::vector<std::string> texts = {" a ", "\x01\x02", std::string(31, 'x'), "d"};
  // The count applies to the raw entries: the first three are taken, and "d" does not move up for
  // the entry that cleaning left empty. That entry stays as an empty string.
  EXPECT_EQ(clean_text_list(texts, 3), (std::vector<std::string>{"a", "", std::string(30, 'x')}));
}

}  // namespace
}  // namespace orvel::mod_catalog

namespace orvel::mod_catalog {
namespace {

TEST(GalleryOrder, EqualKeysKeepTheCatalogsOrder) {
  // Enough equal pictures that an unstable sort would move some; every other one has no title.
  std::vector<RawGalleryImage> gallery;
  for (int i = 0; i < 40; ++i) {
    RawGalleryImage image;
    // The addresses must differ, because a repeated picture is dropped. 40 pictures also stay
    // below the gallery's cap of 48, so the order is the only thing that can change.
    image.url = picture("same-" + std::to_string(i));
    image.ordering = 3;
    if (i % 2 == 1) image.title = "same";
    gallery.push_back(std::move(image));
  }
  const auto converted = convert_gallery(gallery);
  ASSERT_EQ(converted.size(), 40u);
  // Untitled pictures come first, so the even ones fill positions 0 to 19 and the odd ones 20 to
  // 39, each group in its original order. For i = 3, position 3 holds same-6 and position 23 holds
  // same-7.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(converted[i].url, picture("same-" + std::to_string(2 * i)));
    EXPECT_EQ(converted[20 + i].url, picture("same-" + std::to_string(2 * i + 1)));
  }
}

}  // namespace
}  // namespace orvel::mod_catalog
