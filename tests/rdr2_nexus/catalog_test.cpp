// Reading the catalogue's mods and files, the search page and one mod's files, against the
// loopback Nexus where a request is involved.
#include "rdr2_nexus/catalog.hpp"

#include <gtest/gtest.h>

#include "core/json/json_writer.hpp"
#include "fakes/nexus_fake.hpp"

namespace orvel::rdr2_nexus {
namespace {

using fakes::nexus_file_node;
using fakes::nexus_mod_node;
using Json = nlohmann::ordered_json;

// Takes the object by value, so the shared base stays unchanged and calls can be nested to alter
// several keys.
Json with(Json object, const std::string& key, Json value) {
  object[key] = std::move(value);
  return object;
}
// Also works on a copy. A missing key and a key holding null are different inputs, and this makes
// the first.
Json without(Json object, const std::string& key) {
  object.erase(key);
  return object;
}
// Parsing from text keeps the number's spelling significant: "7.0" and "7e0" become floating-point
// values, and "18446744073709551616" no longer fits an unsigned 64-bit integer.
Json parsed(const char* text) {
  return Json::parse(text);
}

TEST(NexusMod, HostileValuesRefuseOrFallBack) {
  const Json base = nexus_mod_node(7, "Horse");
  struct Case {
    std::string name;
    Json mod;
    bool accepted;
  };
  // Status, the adult flag, the id and the name decide acceptance. The flag has to be a real
  // boolean false, so a missing one or the text "false" refuses the mod. Ids run from 1 to
  // 4294967295 and must be JSON integers. A name made up of control characters is empty once they
  // are dropped, and so is refused.
  const Case cases[] = {
      {"plain", base, true},
      {"draft", with(base, "status", "hidden"), false},
      {"status missing", without(base, "status"), false},
      {"adult", with(base, "adultContent", true), false},
      {"adult missing", without(base, "adultContent"), false},
      {"adult as text", with(base, "adultContent", "false"), false},
      {"id 0", with(base, "modId", 0), false},
      {"id past 32 bits", with(base, "modId", 4294967296ull), false},
      {"largest id", with(base, "modId", 4294967295ull), true},
      {"id fraction", with(base, "modId", parsed("7.0")), false},
      {"id exponent", with(base, "modId", parsed("7e0")), false},
      {"id negative", with(base, "modId", -7), false},
      {"id text", with(base, "modId", "7"), false},
      {"name missing", without(base, "name"), false},
      {"name only controls", with(base, "name", "\x01\x7f\n"), false},
      {"name a number", with(base, "name", 5), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_nexus_mod(c.mod).has_value(), c.accepted) << c.name;

  // From here on the odd values sit in fields that do not decide acceptance, so the mod is kept
  // and each field is cut or falls back by itself.
  Json odd = with(base, "name", "Ho\trse\x1b" + std::string(200, 'n'));
  odd = with(odd, "author", 12);
  odd = with(odd, "summary", std::string(700, 's'));
  // The host is the one accepted further down; the explicit port 444 is what costs this address
  // its place.
  odd = with(odd, "thumbnailUrl", "https://staticdelivery.nexusmods.com:444/mods/3024/a.png");
  odd = with(odd, "downloads", parsed("1e3"));
  odd = with(odd, "directDownloadEnabled", "true");
  auto hit = parse_nexus_mod(odd);
  ASSERT_TRUE(hit);
  // The tab and the escape character are dropped before the cut: "Horse" is 5 characters, and 95
  // of the 200 letters fill the title up to 100.
  EXPECT_EQ(hit->title, "Horse" + std::string(95, 'n'));
  EXPECT_EQ(hit->author, "");
  EXPECT_EQ(hit->summary, std::string(650, 's'));
  EXPECT_EQ(hit->icon_url, std::nullopt);
  // 1e3 is a whole number in value but not a JSON integer, so the count falls back to 0.
  EXPECT_EQ(hit->downloads, 0u);
  EXPECT_FALSE(hit->direct_download);
  // The interface's keys in order, a missing thumbnail written as null.
  EXPECT_EQ(core::dump_json_compact(to_json(*hit)),
            "{\"id\":7,\"title\":\"Horse" + std::string(95, 'n') +
                "\",\"author\":\"\",\"summary\":\"" + std::string(650, 's') +
                "\",\"iconUrl\":null,\"downloads\":0,\"directDownload\":false}");
  // The largest unsigned 64-bit value survives unchanged, while one more, tested below, falls back
  // to 0 without refusing the mod.
  hit = parse_nexus_mod(with(base, "downloads", 18446744073709551615ull));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->downloads, 18446744073709551615ull);
  EXPECT_EQ(hit->icon_url, "https://staticdelivery.nexusmods.com/mods/3024/images/7/a.png");
  EXPECT_EQ(parse_nexus_mod(with(base, "downloads", parsed("18446744073709551616")))->downloads,
            0u);
}

TEST(NexusFile, OnlyVerifiedZipsOfAKnownCategoryAndSize) {
  const Json base = nexus_file_node(9);
  struct Case {
    std::string name;
    Json file;
    std::optional<std::uint64_t> bytes;  // none: refused
  };
  // Categories match in exact case, extensions in any case. An extension that is null, missing or
  // not text counts as unknown and is let through, but a known one must be zip. Sizes may be
  // integers or digits with an optional plus, from 1 byte to 268435456 (256 * 1024 * 1024). Forty
  // nines overflow 64 bits and must be refused, not wrapped round to a small size.
  const Case cases[] = {
      {"plain", base, 1048576},
      {"each category", with(base, "category", "OLD_VERSION"), 1048576},
      {"unknown category", with(base, "category", "ARCHIVED"), std::nullopt},
      {"lower-case category", with(base, "category", "main"), std::nullopt},
      {"not verified", with(base, "scannedV2", "PENDING"), std::nullopt},
      {"scan missing", without(base, "scannedV2"), std::nullopt},
      {"upper-case ZIP", with(base, "detectedFileExtension", "ZIP"), 1048576},
      {"dotted zip", with(base, "detectedFileExtension", ".zip"), std::nullopt},
      {"rar", with(base, "detectedFileExtension", "rar"), std::nullopt},
      {"extension null", with(base, "detectedFileExtension", nullptr), 1048576},
      {"extension a number", with(base, "detectedFileExtension", 7), 1048576},
      {"extension missing", without(base, "detectedFileExtension"), 1048576},
      {"size as digits", with(base, "sizeInBytes", "4096"), 4096},
      {"size with plus", with(base, "sizeInBytes", "+4096"), 4096},
      {"size with minus", with(base, "sizeInBytes", "-4096"), std::nullopt},
      {"size plus only", with(base, "sizeInBytes", "+"), std::nullopt},
      {"size with space", with(base, "sizeInBytes", " 4096"), std::nullopt},
      {"size 0", with(base, "sizeInBytes", 0), std::nullopt},
      {"size 256 MiB", with(base, "sizeInBytes", 268435456), 268435456},
      {"size over 256 MiB", with(base, "sizeInBytes", 268435457), std::nullopt},
      {"text over 256 MiB", with(base, "sizeInBytes", "268435457"), std::nullopt},
      {"huge digits", with(base, "sizeInBytes", std::string(40, '9')), std::nullopt},
      {"size fraction", with(base, "sizeInBytes", parsed("4096.0")), std::nullopt},
      {"file id 0", with(base, "fileId", 0), std::nullopt},
      {"file id past 32 bits", with(base, "fileId", 4294967296ull), std::nullopt},
      {"file id text", with(base, "fileId", "9"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto release = parse_nexus_file(c.file);
    // Turns a refusal into an empty optional, so one comparison checks both acceptance and the
    // size that was read.
    EXPECT_EQ(release ? std::optional(release->bytes) : std::nullopt, c.bytes) << c.name;
  }
  // The control character goes first, then "A" and 99 letters make the 100-character title; the
  // version is cut from 60 to 48.
  auto release = parse_nexus_file(
      with(with(base, "name", "A\x01" + std::string(120, 'b')), "version", std::string(60, 'v')));
  ASSERT_TRUE(release);
  EXPECT_EQ(core::dump_json_compact(to_json(*release)),
            "{\"id\":9,\"title\":\"A" + std::string(99, 'b') + "\",\"version\":\"" +
                std::string(48, 'v') + "\",\"bytes\":1048576,\"category\":\"MAIN\"}");
  // Unlike a mod without a name, a file lacking its name or version is kept with empty text.
  release = parse_nexus_file(without(without(base, "name"), "version"));
  ASSERT_TRUE(release);
  EXPECT_EQ(release->title, "");
  EXPECT_EQ(release->version, "");
}

TEST(NexusSearch, ArgumentsOutOfRangeAreRefused) {
  const std::string eighty(80, 'q');
  // The limits are inclusive: 80 characters and offset 600 pass, 81 and 601 do not. Control
  // characters refuse the query even at its end, where trimming might have hidden them.
  const std::tuple<std::string, std::uint32_t, bool> cases[] = {
      {eighty, 0, true},
      {eighty + "q", 0, false},
      {std::string(80, ' ') + "x", 0, false},  // counted before trimming
      {"horse\n", 0, false},
      {"ho\trse", 0, false},
      {"a\xC2\x85", 0, false},  // U+0085 is a control character
      {"", 600, true},
      {"", 601, false},
  };
  for (const auto& [query, offset, accepted] : cases) {
    auto variables = nexus_search_variables(query, offset, "relevance");
    EXPECT_EQ(variables.has_value(), accepted) << query << " " << offset;
    if (!variables) {
      EXPECT_EQ(variables.error(), kSearchOutOfRange);
    }
  }
  // Eighty characters of two bytes each are still eighty characters.
  std::string wide;
  // Builds 160 bytes that are 80 characters, so a limit counted in bytes would wrongly refuse it.
  for (int i = 0; i < 80; ++i) wide += "\xC3\xA9";
  EXPECT_TRUE(nexus_search_variables(wide, 0, "relevance"));
  EXPECT_FALSE(nexus_search_variables(wide + "\xC3\xA9", 0, "relevance"));
}

TEST(NexusSearch, NextOffsetFollowsTheTotalTheOffsetAndThePage) {
  // Makes a list of acceptable mods with ids counting up from 1.
  auto nodes = [](int count) {
    Json list = Json::array();
    for (int i = 1; i <= count; ++i) list.push_back(nexus_mod_node(static_cast<std::uint32_t>(i)));
    return list;
  };
  struct Case {
    std::uint32_t offset;
    Json total;
    int nodes;
    Json next;
  };
  // The next offset is the current one plus 30, given when the total lies beyond it and it is at
  // most 600. At 570 a total of 601 gives 600, while a total of 600 gives none; at 600 the next
  // would be 630, past the search limit. An empty page ends the paging whatever the total says,
  // and a total that is not a non-negative integer counts as unknown.
  const Case cases[] = {
      {570, 1000, 30, 600},     {600, 100000, 30, nullptr},
      {570, 600, 30, nullptr},  {570, 601, 30, 600},
      {0, 31, 30, 30},          {0, 30, 30, nullptr},
      {0, 1000, 0, nullptr},    {0, Json(), 30, nullptr},
      {0, -5, 30, nullptr},     {0, parsed("1000.5"), 30, nullptr},
      {0, "1000", 30, nullptr}, {0, parsed("1e3"), 30, nullptr},
  };
  for (const auto& c : cases) {
    Json mods = Json::object();
    mods["nodes"] = nodes(c.nodes);
    // A null total in the table stands for a missing key, not for a null value in the data.
    if (!c.total.is_null()) mods["totalCount"] = c.total;
    auto page = read_search_page(Json{{"mods", mods}}, c.offset);
    ASSERT_TRUE(page);
    // Compared in the JSON form, where the absence of a next page is written as null.
    EXPECT_EQ(to_json(*page)["nextOffset"], c.next) << c.offset << " " << c.total.dump();
  }
  // None of these holds a "nodes" array, which makes the answer unreadable and not just an empty
  // page.
  for (const char* data : {R"({})", R"({"mods":null})", R"({"mods":{"nodes":{}}})",
                           R"({"mods":{"totalCount":5}})", R"([])", R"(null)"}) {
    auto page = read_search_page(parsed(data), 0);
    ASSERT_FALSE(page) << data;
    EXPECT_EQ(page.error(), kCatalogUnreadable);
  }
}

TEST(NexusSearch, RefusedModsAreSkippedAndOnlyThirtyNodesRead) {
  Json list = Json::array();
  for (std::uint32_t i = 1; i <= 40; ++i) list.push_back(nexus_mod_node(i));
  // Indexes 3 and 10 are the mods with ids 4 and 11; both lie among the first thirty nodes.
  list[3]["adultContent"] = true;
  list[10]["name"] = "";
  Json mods = Json::object();
  mods["nodes"] = list;
  mods["totalCount"] = 1000;
  auto page = read_search_page(Json{{"mods", mods}}, 0);
  ASSERT_TRUE(page);
  // Thirty nodes are read and two refused, leaving 28. The gaps are not filled from node 31 on, so
  // the last id is 30, and the next offset still advances by 30 and not by 28; otherwise the
  // following page would repeat mods.
  ASSERT_EQ(page->projects.size(), 28u);
  EXPECT_EQ(page->projects.front().id, 1u);
  EXPECT_EQ(page->projects.back().id, 30u);
  EXPECT_EQ(page->next_offset, 30u);
}

TEST(NexusDetails, FilesAreOrderedByCategoryThenNewestAndCapped) {
  // File 8 has an empty scan result and drops out. The others are expected as MAIN, UPDATE,
  // OPTIONAL, OLD_VERSION, with the higher id first inside a category: 7 before 5.
  Json files = Json::array({nexus_file_node(9, "OPTIONAL"), nexus_file_node(5, "MAIN"),
                            nexus_file_node(12, "OLD_VERSION"), nexus_file_node(11, "UPDATE"),
                            nexus_file_node(7, "MAIN"), with(nexus_file_node(8), "scannedV2", "")});
  Json data = Json::object();
  data["mod"] = nexus_mod_node(44);
  data["modFiles"] = files;
  auto details = read_mod_details(data, 44);
  ASSERT_TRUE(details);
  std::vector<std::uint32_t> order;
  for (const auto& release : details->releases) order.push_back(release.id);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{7, 5, 11, 9, 12}));
  const std::string text = core::dump_json_compact(to_json(*details));
  EXPECT_TRUE(text.starts_with("{\"project\":{\"id\":44,") &&
              text.find(",\"releases\":[{\"id\":7,") != std::string::npos)
      << text;

  files = Json::array();
  // Even ids give 42 updates and odd ids 43 old versions, 85 in all. The cut to 80 comes after
  // sorting, so 38 old versions remain, from 85 down to 85 - 2 * 37 = 11. Cutting the input first
  // would have lost update 84.
  for (std::uint32_t i = 1; i <= 85; ++i)
    files.push_back(nexus_file_node(i, i % 2 ? "OLD_VERSION" : "UPDATE"));
  data["modFiles"] = files;
  details = read_mod_details(data, 44);
  ASSERT_TRUE(details);
  ASSERT_EQ(details->releases.size(), 80u);
  EXPECT_EQ(details->releases.front().id, 84u);  // the newest update
  EXPECT_EQ(details->releases[42].id, 85u);      // then old versions, newest first
  EXPECT_EQ(details->releases.back().id, 11u);   // the five oldest old versions fall off

  // An empty list is a valid answer, in contrast to a missing one, which is an error.
  data["modFiles"] = Json::array();
  details = read_mod_details(data, 44);
  ASSERT_TRUE(details);
  EXPECT_TRUE(details->releases.empty());
}

TEST(NexusDetails, AnotherOrUnavailableModOrNoFileListFails) {
  // The mod is judged before the file list, so data without either reports the project. It must
  // also carry the id that was asked for: a good mod 45 does not answer a request for 44. Files
  // are blamed once the mod is accepted and "modFiles" is missing or not an array.
  const std::pair<Json, std::string_view> cases[] = {
      {Json{{"mod", nexus_mod_node(45)}, {"modFiles", Json::array()}}, kProjectUnavailable},
      {Json{{"mod", nullptr}, {"modFiles", Json::array()}}, kProjectUnavailable},
      {Json{{"modFiles", Json::array()}}, kProjectUnavailable},
      {Json{{"mod", with(nexus_mod_node(44), "status", "removed")}, {"modFiles", Json::array()}},
       kProjectUnavailable},
      {Json{{"mod", nexus_mod_node(44)}}, kFilesUnavailable},
      {Json{{"mod", nexus_mod_node(44)}, {"modFiles", Json::object()}}, kFilesUnavailable},
      {Json(nullptr), kProjectUnavailable},
  };
  for (const auto& [data, sentence] : cases) {
    auto details = read_mod_details(data, 44);
    ASSERT_FALSE(details) << data.dump();
    EXPECT_EQ(details.error(), sentence) << data.dump();
  }
}

}  // namespace
}  // namespace orvel::rdr2_nexus
