// The search page through the command handler, against the fake catalog.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "mod_catalog/catalog_client.hpp"
#include "mod_catalog/search.hpp"
#include "support.hpp"

namespace orvel::mod_catalog {
namespace {

using fakes::FakeCatalog;
using fakes::FakeCatalogProject;
using testing::CatalogTest;
using testing::FakeWindow;
using Json = nlohmann::json;

// Builds the JSON body the search command takes, with the six fields under "filters".
// nlohmann::json keeps object keys sorted, so the dump puts gameVersion before kind whatever order
// is written here, and the reader must not depend on field order. dump() throws on text that is
// not valid UTF-8, so a query passed in must be well formed; a control character such as \x01 is
// fine and goes out escaped.
std::string filters(std::string_view kind, std::string_view query, std::string_view version,
                    std::string_view loader, std::string_view sort, std::uint64_t offset) {
  return Json{{"filters",
               {{"kind", kind},
                {"query", query},
                {"gameVersion", version},
                {"loader", loader},
                {"sort", sort},
                {"offset", offset}}}}
      .dump();
}

// Sets just the id and the type; the other fields keep the fake's defaults, so a test overrides
// the ones it checks.
FakeCatalogProject hit(std::string id, std::string type = "mod") {
  FakeCatalogProject p;
  p.id = std::move(id);
  p.project_type = std::move(type);
  return p;
}

// The ids must pass the catalog's id rule, or the search would drop the hits and spoil the counts.
// "h" plus seven zero-padded digits gives eight ASCII characters: h0000000, h0000001, up to
// h0000023 for a page of 24.
std::vector<FakeCatalogProject> numbered_hits(std::size_t count) {
  std::vector<FakeCatalogProject> hits;
  for (std::size_t i = 0; i < count; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "h%07zu", i);
    hits.push_back(hit(id));
  }
  return hits;
}

class SearchTest : public CatalogTest {
 protected:
  // ok() records a failure for a rejected reply but does not stop the test, so the parse still
  // runs on that body. The result is a plain Json: reading an absent key through a const one is
  // undefined, so tests name keys the reply is known to hold.
  Json search(const std::string& body) { return Json::parse(ok("search_minecraft_mods", body)); }
};

TEST_F(SearchTest, ModSearchSendsThePairsInOrderFormEncoded) {
  catalog_.search_answers({}, 0);
  // Blanks around, a control character inside, and 150 characters after trimming.
  const std::string query = "\t map &\x01 more \xc3\xa9" + std::string(138, 'z') + "  ";
  search(filters("mod", query, " 1.21.1 ", "fabric", "relevance", 48));

  // Trimmed and without the control character, the query is 12 characters ("map & more é") plus
  // 138 z, which makes 150. The limit is 100 characters, so 88 z remain. é counts once although it
  // is two bytes, and the dropped \x01 uses up no place: counting it would leave 87. Blanks become
  // "+", the rest is percent-encoded.
  const std::string sent_query = "map+%26+more+%C3%A9" + std::string(88, 'z');
  // Comparing the whole list also proves that one search sends exactly one request. The version
  // went in as " 1.21.1 " and arrives trimmed.
  EXPECT_EQ(catalog_.targets(FakeCatalog::kSearchPath),
            std::vector<std::string>{
                "/v2/search?query=" + sent_query +
                "&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22versions%3A1.21.1%22%5D%2C%5B%"
                "22categories%3Afabric%22%5D%5D&index=relevance&offset=48&limit=24"});
}

TEST_F(SearchTest, IndexVersionAndLoaderRules) {
  catalog_.search_answers({}, 0);
  struct Case {
    std::string body;
    std::string query_string;  // what follows "/v2/search?"
  };
  // "relevance" needs a query to rank by, so with a blank one the index becomes downloads. An
  // unknown sort falls back to downloads as well, and the match is case-sensitive: "Newest" falls
  // back, "newest" is kept. An empty version or loader adds no facet. Offset 4800 is the deepest
  // one still sent.
  const Case cases[] = {
      {filters("mod", "   ", "", "", "relevance", 0),
       "query=&facets=%5B%5B%22project_type%3Amod%22%5D%5D&index=downloads&offset=0&limit=24"},
      {filters("mod", "x", "", "", "Newest", 0),
       "query=x&facets=%5B%5B%22project_type%3Amod%22%5D%5D&index=downloads&offset=0&limit=24"},
      {filters("mod", "", "", "", "newest", 0),
       "query=&facets=%5B%5B%22project_type%3Amod%22%5D%5D&index=newest&offset=0&limit=24"},
      {filters("mod", "", "", "", "updated", 4'800),
       "query=&facets=%5B%5B%22project_type%3Amod%22%5D%5D&index=updated&offset=4800&limit=24"},
      // Other kinds ignore the loader, whatever it holds.
      {filters("shader", "", "1.20.1", "Not A Loader", "downloads", 0),
       "query=&facets=%5B%5B%22project_type%3Ashader%22%5D%2C%5B%22versions%3A1.20.1%22%5D%5D&"
       "index=downloads&offset=0&limit=24"},
      {filters("datapack", "", "24w14a", "", "relevance", 0),
       "query=&facets=%5B%5B%22project_type%3Adatapack%22%5D%2C%5B%22versions%3A24w14a%22%5D%5D&"
       "index=downloads&offset=0&limit=24"},
  };
  // The fake keeps the targets of earlier searches, so the expected count grows by one per case
  // and the newest target is the last.
  std::size_t sent = 0;
  for (const auto& c : cases) {
    search(c.body);
    const auto targets = catalog_.targets(FakeCatalog::kSearchPath);
    ASSERT_EQ(targets.size(), ++sent) << c.body;
    EXPECT_EQ(targets.back(), "/v2/search?" + c.query_string) << c.body;
  }

  // Each body breaks one rule next to a value that passes: 4801 is one past the deepest offset,
  // and "1." with 27 digits is 29 characters, one over the limit. The loader is compared exactly,
  // so " fabric" is refused although a version with blanks around it is trimmed and used.
  const std::pair<std::string, std::string_view> refusals[] = {
      {filters("mod", "", "", "", "relevance", 4'801), kNoMoreResults},
      {filters("mod", "", "latest", "", "relevance", 0), kBadVersionFilter},
      {filters("mod", "", "1.20_1", "", "relevance", 0), kBadVersionFilter},
      {filters("mod", "", "1." + std::string(27, '1'), "", "relevance", 0), kBadVersionFilter},
      {filters("mod", "", "1.21.1", "Fabric", "relevance", 0), kUnsupportedModLoader},
      {filters("mod", "", "1.21.1", " fabric", "relevance", 0), kUnsupportedModLoader},
  };
  for (const auto& [body, sentence] : refusals) {
    EXPECT_EQ(refused("search_minecraft_mods", body), sentence) << body;
  }
  EXPECT_EQ(catalog_.targets(FakeCatalog::kSearchPath).size(), sent);  // none of them asked
  // A version of exactly 28 characters is still searched.
  search(filters("mod", "", "1." + std::string(26, '1'), "", "relevance", 0));
}

// The next offset is a position in the catalog's own list, so it must move by the hits received,
// not by the projects left after filtering. Moving by 21 instead of 24 would show three hits again
// on the next page.
TEST_F(SearchTest, NextOffsetCountsTheHitsBeforeAnyWereDropped) {
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::vector<FakeCatalogProject> hits;
    std::uint64_t total;
    std::size_t projects;
    Json next;
  };
  auto with_strangers = numbered_hits(24);
  // Changing the type of three hits makes the mod search drop them: 24 - 3 = 21 projects.
  for (std::size_t i : {3u, 10u, 17u}) with_strangers[i].project_type = "resourcepack";
  // A page uses at most 24 hits, so 30 hits at offset 24 lead to 48, not 54. There is no next page
  // once the offset reaches the total (0 + 24 = 24) or passes 4800 (4790 + 24 = 4814), while 4776
  // + 24 = 4800 is still offered. An empty page ends the list whatever the total says, since its
  // next offset would be the same 48 again.
  const Case cases[] = {
      {"24 hits, 3 of another type", 0, with_strangers, 1'000, 21, 24},
      {"30 hits", 24, numbered_hits(30), 1'000, 24, 48},
      {"last page below the total", 0, numbered_hits(24), 24, 24, nullptr},
      {"past the deepest offset", 4'790, numbered_hits(24), 10'000, 24, nullptr},
      {"up to the deepest offset", 4'776, numbered_hits(24), 10'000, 24, 4'800},
      {"no hits", 0, {}, 0, 0, nullptr},
      {"no hits though the total says more", 48, {}, 1'000, 0, nullptr},
  };
  for (const auto& c : cases) {
    catalog_.search_answers(c.hits, c.total);
    const Json page = search(filters("mod", "", "", "", "downloads", c.offset));
    EXPECT_EQ(page["projects"].size(), c.projects) << c.what;
    EXPECT_EQ(page["total"], c.total) << c.what;
    EXPECT_EQ(page["nextOffset"], c.next) << c.what;
  }
}

TEST_F(SearchTest, HitsAreCheckedAndConvertedForTheInterface) {
  FakeCatalogProject listed = hit("AANobbMI");
  // Text is trimmed before it is cut, so the title keeps 96 T and no leading blanks. Description
  // and author are cut to 420 and 45 characters.
  listed.title = "  " + std::string(100, 'T') + " ";
  listed.description = std::string(430, 'd');
  listed.author = " \xe2\x80\x83" + std::string(50, 'a');  // an em space before
  // The largest u64 must come through exactly; a detour through a double would round it.
  listed.downloads = 18'446'744'073'709'551'615ULL;
  FakeCatalogProject as_extra_type = hit("BBNobbMI", "modpack");
  // The main type is modpack, but a hit whose full type list contains "mod" still counts as a mod.
  as_extra_type.all_project_types = {"modpack", "mod"};
  as_extra_type.icon_url = "https://cdn.modrinth.com/data/BBNobbMI/icon.png?x=1";
  FakeCatalogProject foreign_icon = hit("CCNobbMI");
  foreign_icon.icon_url = "https://evil.example/data/CCNobbMI/icon.png";
  FakeCatalogProject no_icon = hit("DDNobbMI");
  no_icon.icon_url = std::nullopt;
  // Two of the six hits are dropped: "bad-id-1" has eight characters but also hyphens, and
  // EENobbMI is a shader. A refused or missing icon costs a hit its icon, not its place.
  catalog_.search_answers(
      {listed, hit("bad-id-1"), as_extra_type, hit("EENobbMI", "shader"), foreign_icon, no_icon},
      6);

  const Json page = search(filters("mod", "", "", "", "downloads", 0));
  // The whole object is compared, so a missing or additional key fails too. The lists must be
  // written as Json::array(), because an empty pair of braces would become null.
  const Json expected_first = {
      {"id", "AANobbMI"},
      {"title", std::string(96, 'T')},
      {"description", std::string(420, 'd')},
      {"author", std::string(45, 'a')},
      {"iconUrl", "https://cdn.modrinth.com/data/AANobbMI/icon.png"},
      {"downloads", 18'446'744'073'709'551'615ULL},
      {"categories", Json::array()},
      {"loaders", Json::array()},
      {"gameVersions", Json::array()},
      {"gallery", Json::array()},
  };
  ASSERT_EQ(page["projects"].size(), 4u);
  EXPECT_EQ(page["projects"][0], expected_first);
  EXPECT_EQ(page["projects"][1]["id"], "BBNobbMI");
  EXPECT_EQ(page["projects"][1]["iconUrl"], nullptr);
  EXPECT_EQ(page["projects"][2]["id"], "CCNobbMI");
  EXPECT_EQ(page["projects"][2]["iconUrl"], nullptr);
  EXPECT_EQ(page["projects"][3]["iconUrl"], nullptr);
  // The six received hits reach the total of six, so there is no next page although just four
  // projects are shown.
  EXPECT_EQ(page["nextOffset"], nullptr);
}

TEST_F(SearchTest, TheRealSearchReplyReads) {
  // A recorded reply replaces the generated one, so the search is also tried on fields and values
  // that the fake does not produce.
  catalog_.answer(FakeCatalog::kSearchPath,
                  fakes::FakeReply::json(orvel::testing::read_file(
                      ORVEL_SOURCE_DIR "/tests/mod_catalog/data/modrinth-search.json")));
  const Json page = search(filters("mod", "map", "", "", "relevance", 0));
  ASSERT_FALSE(page["projects"].empty());
  EXPECT_EQ(page["projects"][0]["id"], "1bokaNcj");
  EXPECT_EQ(page["projects"][0]["title"], "Xaero's Minimap");
  EXPECT_EQ(page["projects"][0]["author"], "thexaero");
}

TEST_F(SearchTest, ArgumentsAreReadBeforeTheCommandAndTheWindowBeforeAnyRequest) {
  catalog_.search_answers({}, 0);
  // The array form of the filters, in field order.
  search(R"({"filters":["resourcepack","",  "", "", "downloads", 0]})");
  ASSERT_EQ(catalog_.targets(FakeCatalog::kSearchPath).size(), 1u);

  // One broken body per kind of mistake: missing argument, unknown variant, wrong type, value out
  // of range, missing field, repeated field and short array. The sentences are compared in full,
  // so their wording is part of the contract.
  const std::pair<std::string, std::string> rejected[] = {
      {"{}", "command search_minecraft_mods missing required key filters"},
      {R"({"filters":{"kind":"mods","query":"","gameVersion":"","loader":"","sort":"","offset":0}})",
       "invalid args `filters` for command `search_minecraft_mods`: unknown variant `mods`, "
       "expected one of `mod`, `resourcepack`, `shader`, `datapack`"},
      {R"({"filters":{"kind":"mod","query":null,"gameVersion":"","loader":"","sort":"","offset":0}})",
       "invalid args `filters` for command `search_minecraft_mods`: invalid type: null, expected "
       "a string"},
      {R"({"filters":{"kind":"mod","query":"","gameVersion":"","loader":"","sort":"","offset":-1}})",
       "invalid args `filters` for command `search_minecraft_mods`: invalid value: integer `-1`, "
       "expected u64"},
      {R"({"filters":{"kind":"mod","query":"","gameVersion":"","loader":"","sort":""}})",
       "invalid args `filters` for command `search_minecraft_mods`: missing field `offset`"},
      {R"({"filters":{"kind":"mod","kind":"mod","query":"","gameVersion":"","loader":"","sort":"","offset":0}})",
       "invalid args `filters` for command `search_minecraft_mods`: duplicate field `kind`"},
      {R"({"filters":["mod","","","","downloads"]})",
       "invalid args `filters` for command `search_minecraft_mods`: invalid length 5, expected "
       "struct Filters with 6 elements"},
  };
  for (const auto& [body, sentence] : rejected) {
    EXPECT_EQ(refused("search_minecraft_mods", body), sentence) << body;
  }

  // The body is valid, so the window is the sole reason left for a refusal: a wrong label, a
  // foreign address, or no address at all.
  const std::string good = filters("mod", "", "", "", "downloads", 0);
  for (std::shared_ptr<app::Window> window : std::vector<std::shared_ptr<app::Window>>{
           std::make_shared<FakeWindow>("other"),
           std::make_shared<FakeWindow>("preview", "https://evil.example/"),
           std::make_shared<FakeWindow>("preview", std::nullopt)}) {
    EXPECT_EQ(refused("search_minecraft_mods", good, window), kModBrowserOnly);
  }
  // The one request is still the array-form search at the top; no refused call reached the
  // catalog.
  EXPECT_EQ(catalog_.targets(FakeCatalog::kSearchPath).size(), 1u);
}

// Keys are the names used in the JSON, so the C++ spelling game_version is unknown, as is "Kind"
// with its capital.
TEST(FiltersRecord, FieldNamesMatchExactly) {
  EXPECT_EQ(match_filters_field("gameVersion"), FiltersField::game_version);
  EXPECT_EQ(match_filters_field("offset"), FiltersField::offset);
  EXPECT_EQ(match_filters_field("game_version"), std::nullopt);
  EXPECT_EQ(match_filters_field("Kind"), std::nullopt);
  // Extra fields are ignored.
  core::JsonCursor cursor(
      R"({"kind":"shader","query":"q","gameVersion":"v","loader":"l","sort":"s","offset":7,"page":2})");
  auto read = deserialize_filters(cursor);
  ASSERT_TRUE(read) << read.error().message;
  // Comparing complete records shows that each value landed in its own field; the one-letter texts
  // are distinct so that a swap would be seen.
  EXPECT_EQ(*read, (Filters{Kind::shader, "q", "v", "l", "s", 7}));
}

}  // namespace
}  // namespace orvel::mod_catalog
