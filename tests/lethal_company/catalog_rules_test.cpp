/*
 * Checks the catalog rules with fixed inputs: which addresses are accepted, how strictly listing
 * bytes are read, which packages are offered and in what order they are installed. Most tests walk
 * a table of inputs with expected answers and print the input when a row fails. Fake package
 * shapes are turned into JSON and passed through the real page parser, so the conversion and
 * resolution tests work on decoded data rather than on hand-made structures. The helpers keep no
 * state between tests, and each test builds its own listing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/thunderstore_fake.hpp"
#include "lethal_company/listing.hpp"
#include "lethal_company/resolution.hpp"
#include "lethal_company/thunderstore_urls.hpp"

namespace orvel::lethal_company {
namespace {

using fakes::gzip_bytes;

// A failed EXPECT does not leave the function, so the dereference still runs. Pass only text that
// is known to parse.
core::Url url(const std::string& text) {
  auto parsed = core::Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

TEST(ThunderstoreAddresses, PagesDownloadsAndArchivesFollowTheirRules) {
  struct Case {
    const char* text;
    // The two answers are independent: an archive on the gcdn host under the packages path counts
    // as both, while a download address on thunderstore.io is listed but is no page.
    bool page, listed;
  };
  // The rows show that the parsed address is judged, not the raw text: host case, a port of 443
  // and backslashes make no difference. Removing dot segments can also make an address fail:
  // /package/download/Team/%2e%2e/1.0.0/ becomes /package/download/1.0.0/, which has too few
  // segments left. A bare "?" or "#" is refused even though nothing follows it, and path case
  // matters, as the .ZIP and /Package/ rows show.
  const Case cases[] = {
      {"https://gcdn.thunderstore.io/live/community/x.json.gz", true, false},
      {"https://ccdn.thunderstore.io/live/community/x.json.gz", true, false},
      {"https://GCDN.Thunderstore.IO/live/x", true, false},
      {"https://gcdn.thunderstore.io:443/live/x", true, false},
      {"https://gcdn.thunderstore.io:0443/live/x", true, false},
      {"https://gcdn.thunderstore.io:8443/live/x", false, false},
      {"http://gcdn.thunderstore.io/live/x", false, false},
      {"https://user@gcdn.thunderstore.io/live/x", false, false},
      {"https://@gcdn.thunderstore.io/live/x", true, false},  // an empty user name is none
      {"https://gcdn.thunderstore.io/live/x?a=b", false, false},
      {"https://gcdn.thunderstore.io/live/x?", false, false},
      {"https://gcdn.thunderstore.io/live/x#", false, false},
      {"https://gcdn.thunderstore.io/live", false, false},
      {"https://gcdn.thunderstore.io/x/%2e%2e/live/x", true, false},  // read as ".." and removed
      {"https://gcdn.thunderstore.io\\live\\x", true, false},         // a backslash is a slash
      {"https:gcdn.thunderstore.io/live/x", true, false},
      {"/live/x", false, false},
      {"not an address", false, false},
      {"https://thunderstore.io/live/x", false, false},
      {"https://gcdn.thunderstore.io/live/repository/packages/Team-Mod-1.0.0.zip", true, true},
      {"https://gcdn.thunderstore.io/live/repository/packages/a/b.zip", true, true},
      {"https://gcdn.thunderstore.io/live/repository/packages/a.ZIP", true, false},
      {"https://gcdn.thunderstore.io/live/repository/package/x.zip", true, false},
      {"https://gcdn.thunderstore.io/live/repository/packages/a.zip?x", false, false},
      {"https://thunderstore.io/package/download/Team/Mod/1.0.0/", false, true},
      {"https://thunderstore.io/package/download/Team/Mod/1.0.0", false, true},
      {"https://thunderstore.io/package//download/Team/Mod/1.0.0/", false, true},
      {"https://THUNDERSTORE.io:443/package/download/Team/Mod/1.0.0/", false, true},
      {"https://thunderstore.io/package/download/Team/Mod/", false, false},
      {"https://thunderstore.io/package/download/Team/Mod/1.0.0/extra/", false, false},
      {"https://thunderstore.io/Package/download/Team/Mod/1.0.0/", false, false},
      {"https://thunderstore.io/package/download/Team/Mo+d/1.0.0/", false, false},
      {"https://thunderstore.io/package/download/Team/Mo d/1.0.0/", false, false},
      {"https://thunderstore.io/package/download/Team/Mödd/1.0.0/", false, false},
      {"https://thunderstore.io/package/download/Team/%2e%2e/1.0.0/", false, false},
      {"https://www.thunderstore.io/package/download/Team/Mod/1.0.0/", false, false},
      {"https://thunderstore.io/c/lethal-company/", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_trusted_catalog_page_url(c.text), c.page) << c.text;
    EXPECT_EQ(is_listed_package_download_url(c.text), c.listed) << c.text;
  }
  // A list without segments passes because there is nothing to object to, while a list holding one
  // empty segment is refused.
  const std::vector<std::string_view> none;
  const std::vector<std::string_view> one_empty{""};
  EXPECT_TRUE(all_safe_segments(none));
  EXPECT_FALSE(all_safe_segments(one_empty));
}

TEST(ThunderstoreAddresses, RedirectPoliciesFollowOrFailNeverStop) {
  const std::string path = listing_index_path("lethal-company");
  // The policy is built for one index path. A redirect to an index address passes only when it has
  // exactly this path, on the bare host or on its www alias.
  const core::RedirectPolicy catalog = thunderstore_catalog_redirect_policy(path);
  const core::Url api = url("https://thunderstore.io" + path);
  const core::Url alias = url("https://www.thunderstore.io" + path);
  const core::Url page = url("https://gcdn.thunderstore.io/live/a.json");
  using Action = core::RedirectDecision::Action;
  struct Case {
    core::Url target;
    // Addresses already requested, oldest first. Their number is also the number of the redirect
    // being decided: one entry means the first redirect, four entries the fourth.
    std::vector<core::Url> visited;
    Action action;
  };
  // Going back to an address seen before is allowed, so only the count ends a loop between the
  // host and its alias: with api, alias, api visited the third redirect is followed, and the next
  // one fails. Once a page address has been reached, the index is refused as a target. An empty
  // history fails too, even for a target that is otherwise accepted.
  const Case cases[] = {
      {alias, {api}, Action::follow},
      {api, {api, alias}, Action::follow},
      {alias, {api, alias, api}, Action::follow},
      {api, {api, alias, api, alias}, Action::fail},  // a fourth redirect
      {page, {api}, Action::follow},
      {url("https://ccdn.thunderstore.io/live/b.json"), {page}, Action::follow},
      {api, {page}, Action::fail},  // a page address never passes as the index
      {url("https://thunderstore.io/c/repo/api/v1/package-listing-index/"), {api}, Action::fail},
      {url("https://thunderstore.io" + path + "?x"), {api}, Action::fail},
      {url("https://example.org/live/a"), {api}, Action::fail},
      {alias, {}, Action::fail},
  };
  for (const Case& c : cases) {
    const auto decision = catalog(c.target, c.visited);
    EXPECT_EQ(decision.action, c.action) << c.target.href() << " after " << c.visited.size();
    // The sentence is compared only for refusals, since a followed redirect has none to report.
    if (decision.action == Action::fail) {
      EXPECT_EQ(decision.sentence, kUnexpectedCatalogRedirect);
    }
  }
  const core::Url archive = url("https://gcdn.thunderstore.io/live/repository/packages/T-M-1.zip");
  // The same archive address twice in the history does not count as a failure; the limit of three
  // redirects is what separates this case from the next one.
  const std::vector<core::Url> three{api, archive, archive};
  EXPECT_EQ(thunderstore_download_redirect_policy(archive, three).action, Action::follow);
  const std::vector<core::Url> four{api, archive, archive, archive};
  const auto fourth = thunderstore_download_redirect_policy(archive, four);
  EXPECT_EQ(fourth.action, Action::fail);
  EXPECT_EQ(fourth.sentence, kUnexpectedDownloadRedirect);
  // This is a first redirect, so the count cannot be the cause: the index address is refused as a
  // download target.
  EXPECT_EQ(thunderstore_download_redirect_policy(api, std::vector<core::Url>{archive}).action,
            Action::fail);
}

// A record in the real shape with one key replaced by `value` ("" drops the key).
std::string record_with(const std::string& key, const std::string& value) {
  nlohmann::ordered_json record =
      nlohmann::ordered_json::parse(fakes::thunderstore_package_json({}));
  // The package level is searched first, so a key found at both levels is changed there; otherwise
  // the first version is edited. This has to be a reference, because a copy would leave the dumped
  // record unchanged.
  auto& holder = record.contains(key) ? record : record["versions"][0];
  if (value.empty()) {
    holder.erase(key);
  } else {
    // The value is JSON text, so a string needs its own quotes. Numbers are parsed and written
    // again, which can change their spelling: 1e3 is held as a floating-point number and dumped as
    // 1000.0.
    holder[key] = nlohmann::ordered_json::parse(value);
  }
  return "[" + record.dump() + "]";
}

TEST(ListingPages, RecordsAreReadStrictly) {
  struct Case {
    std::string body;
    bool readable;
  };
  const std::string ok = fakes::thunderstore_page_json({{}});
  // In the array form a value is known by its position alone, so the count must be exact. A
  // version has nine values, and so does a package, whose ninth is the list of versions.
  const std::string version_array =
      R"(["1.0.0","d","i",[],"https://thunderstore.io/package/download/T/M/1.0.0/",5,"2024","",true])";
  const std::string array_record =
      R"([["T","M","T-M","u","",false,false,["Mods"],[)" + version_array + "]]]";
  std::string repeated = ok;
  // Puts a second "owner" key in front of the existing one. The page must then be refused instead
  // of letting either of the two values win.
  repeated.replace(repeated.find("\"owner\""), 0, R"("owner":"Other",)");
  // The download count must be a whole number that fits 64 unsigned bits: 18446744073709551615 is
  // the largest, and one more is refused. Whitespace around the array is accepted, but any other
  // trailing byte is not, nor is a second array. A lone 0x1f is only half of the gzip signature,
  // so it is reported as invalid data and not as a broken archive.
  const Case cases[] = {
      {ok, true},
      {"  " + ok + " \r\n\t", true},
      {array_record, true},
      {R"([["T","M","T-M","u","",false,false,["Mods"]]])", false},       // eight values
      {R"([["T","M","T-M","u","",false,false,["Mods"],[],1]])", false},  // ten values
      {record_with("website_url", ""), false},
      {record_with("website_url", "null"), false},
      {record_with("downloads", "-1"), false},
      {record_with("downloads", "12.5"), false},
      {record_with("downloads", "1e3"), false},
      {record_with("downloads", "18446744073709551615"), true},
      {record_with("downloads", "18446744073709551616"), false},
      {record_with("is_active", "1"), false},
      {record_with("categories", "[1]"), false},
      {record_with("rating_score", R"({"deep":[[[{"x":null}]]]})"), true},
      {repeated, false},
      {"[]", true},
      {"", false},
      {"\x1f", false},
      {ok + "x", false},
      {ok + ok, false},
      {"[" + fakes::thunderstore_package_json({}) + ",]", false},
      {"[1]", false},
      {R"(["text"])", false},
  };
  for (const Case& c : cases) {
    auto page = parse_catalog_page(c.body);
    EXPECT_EQ(page.has_value(), c.readable) << c.body.substr(0, 300);
    // The error may be read only when there is no page. If a bad body was wrongly accepted, the
    // check above has already recorded it.
    if (!c.readable && !page) {
      EXPECT_EQ(page.error(), kInvalidData) << c.body.substr(0, 300);
    }
  }
}

TEST(ListingPages, ByteAtATimeGzipAndConcatenatedMembersReadTheSame) {
  std::vector<fakes::ThunderstorePackageShape> shapes(3);
  shapes[1].name = "Second";
  shapes[2].name = "Third";
  shapes[1].versions[0].dependencies = {"Team-Mod-1.0.0"};
  // Repeats the id used by the second package, so that the pointer comparison below can tell one
  // shared text from two equal copies.
  shapes[2].versions[0].dependencies = {"Team-Mod-1.0.0", "Team-Second-1.0.0"};
  // Escaped quotes and backslashes, one right before a closing quote, cut at every byte.
  const std::string quoted = R"(say "hi" \ "\" ends \)";
  shapes[1].versions[0].description = quoted;
  const std::string json = fakes::thunderstore_page_json(shapes);
  const std::string half = json.substr(0, json.size() / 2);
  // Two complete gzip members with the cut in the middle of the JSON. The JSON reader has to carry
  // its state across the member boundary, as neither half is a valid document.
  const std::string members = gzip_bytes(half) + gzip_bytes(json.substr(half.size()));

  for (const std::string& body : {json, gzip_bytes(json), members}) {
    ListingDecoder decoder(ListingDecoder::Element::package);
    // Feeding single bytes puts a chunk boundary at every position, including inside the gzip
    // header, inside escapes and between members.
    for (char c : body) ASSERT_TRUE(decoder.feed(std::string_view(&c, 1))) << decoder.error();
    // The end of input has to be announced before the page is taken, since only then can a cut-off
    // body be told from a complete one.
    ASSERT_TRUE(decoder.finish()) << decoder.error();
    const ListingPage page = decoder.take_page();
    ASSERT_EQ(page.packages.size(), 3u);
    EXPECT_EQ(page.packages[2].full_name, "Team-Third");
    EXPECT_EQ(page.packages[1].versions[0].description(), quoted);
    // A repeated dependency id is held once.
    EXPECT_EQ(page.packages[2].versions[0].dependencies()[0].data(),
              page.packages[1].versions[0].dependencies()[0].data());
    const auto third = page.packages[2].versions[0].dependencies();
    EXPECT_EQ(std::vector<std::string_view>(third.begin(), third.end()),
              (std::vector<std::string_view>{"Team-Mod-1.0.0", "Team-Second-1.0.0"}));
  }

  const std::string gz = gzip_bytes(json);
  std::string damaged = gz;
  // A gzip stream ends with four bytes of CRC and four bytes of length, so the sixth byte from the
  // end lies in the CRC. The compressed data stays intact and the whole JSON comes out, yet the
  // body must still be refused.
  damaged[damaged.size() - 6] ^= 0x55;  // the trailer's check
  struct Case {
    std::string body;
    std::string_view sentence;
  };
  // Once the gzip signature has been seen, every problem here gets the archive sentence. A single
  // 0x1f after a complete member is an unfinished next member, unlike the same byte alone as a
  // whole body.
  const Case failures[] = {
      {damaged, kUnreadableArchive},
      {gz.substr(0, gz.size() - 3), kUnreadableArchive},
      {gz + "garbage", kUnreadableArchive},
      {gz + "\x1f", kUnreadableArchive},
      {std::string("\x1f\x8b") + "not really", kUnreadableArchive},
  };
  for (const Case& c : failures) {
    auto page = parse_catalog_page(c.body);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), c.sentence);
    // The index goes through the same checks and must give the same sentence as a page.
    auto index = parse_catalog_index(c.body);
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error(), c.sentence);
  }
}

TEST(ListingPages, TheDecodedLimitIsExactForPagesAndTheIndex) {
  // A page that inflates to exactly the limit: one record padded with spaces.
  const std::string record = fakes::thunderstore_page_json({{}});
  // Spaces after the array are valid JSON, so the padding changes the decoded size without
  // affecting the record. Overwriting the first record.size() characters keeps the total at the
  // limit.
  std::string exact(kDecodedLimit, ' ');
  exact.replace(0, record.size(), record);
  const std::string exact_gz = gzip_bytes(exact, 1);
  // One more space gives a body of the limit plus one, which differs from the accepted one in
  // nothing else.
  exact.push_back(' ');
  const std::string over_gz = gzip_bytes(exact, 1);
  exact.clear();
  // clear() alone keeps the capacity; this asks for the large buffer to be released before the
  // parsers decode the archives.
  exact.shrink_to_fit();

  auto page = parse_catalog_page(exact_gz);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->packages.size(), 1u);
  auto over = parse_catalog_page(over_gz);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kTooLarge);
  // The body holds a package record, which is not a text and so not a valid index entry, but the
  // size is what gets reported.
  auto index_over = parse_catalog_index(over_gz);
  ASSERT_FALSE(index_over);
  EXPECT_EQ(index_over.error(), kTooLarge);
}

TEST(ListingPages, TheIndexIsAnArrayOfTexts) {
  const std::string body = R"(["https://gcdn.thunderstore.io/live/a","b\u0041"])";
  for (const std::string& bytes : {body, gzip_bytes(body)}) {
    auto index = parse_catalog_index(bytes);
    ASSERT_TRUE(index) << index.error();
    EXPECT_EQ(*index, (std::vector<std::string>{"https://gcdn.thunderstore.io/live/a", "bA"}));
  }
  for (const char* bad : {"", "[", "[1]", R"({"a":1})", R"(["a"] ["b"])", R"(["a",])"}) {
    auto index = parse_catalog_index(bad);
    ASSERT_FALSE(index) << bad;
    EXPECT_EQ(index.error(), kInvalidData) << bad;
  }
}

TEST(CatalogPackages, ConversionOffersWhatTheCatalogShows) {
  fakes::ThunderstorePackageShape shape;
  // Each version gives its number, dependencies, downloads and whether it is active. The inactive
  // 2.0.0 is passed over, so 1.9.0 is offered with its own dependencies, and its 100 downloads are
  // left out: 7 + 5 = 12.
  shape.versions = {
      {"2.0.0", {}, 100, false}, {"1.9.0", {"A-B-1.0.0"}, 7, true}, {"1.8.0", {}, 5, true}};
  shape.date_updated = "";
  auto page = parse_catalog_page(fakes::thunderstore_page_json({shape}));
  ASSERT_TRUE(page);
  auto converted = catalog_package_from_index(page->packages[0]);
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->version, "1.9.0");
  EXPECT_EQ(converted->downloads, 12u);
  EXPECT_EQ(converted->dependencies, std::vector<std::string>{"A-B-1.0.0"});
  // With the package's own date blank, the date comes from the version that was chosen.
  EXPECT_EQ(converted->updated_at, shape.versions[1].date_created);

  struct Case {
    std::function<void(fakes::ThunderstorePackageShape&)> change;
    bool offered;
  };
  // Each row changes one thing in a default package. The name r2modman is matched whole and
  // without regard to case, so a longer name or one with a trailing space is still offered. One
  // modpack category hides a package even beside "Mods", while having no category does not. A
  // package without an active version has nothing to offer.
  const Case cases[] = {
      {[](auto& p) { p.deprecated = true; }, false},
      {[](auto& p) { p.nsfw = true; }, false},
      {[](auto& p) { p.name = "R2ModMan"; }, false},
      {[](auto& p) { p.name = "r2modman_plus"; }, true},
      {[](auto& p) { p.name = "r2modman "; }, true},
      {[](auto& p) {
         p.categories = {"Mods", "Server Modpacks"};
       },
       false},
      {[](auto& p) {
         p.categories = {"Mods", "Tools"};
       },
       true},
      {[](auto& p) { p.categories = {}; }, true},
      {[](auto& p) { p.versions = {}; }, false},
      {[](auto& p) { p.versions[0].active = false; }, false},
  };
  for (const Case& c : cases) {
    fakes::ThunderstorePackageShape p;
    c.change(p);
    auto listed = parse_catalog_page(fakes::thunderstore_page_json({p}));
    ASSERT_TRUE(listed);
    EXPECT_EQ(catalog_package_from_index(listed->packages[0]).has_value(), c.offered) << p.name;
  }
  fakes::ThunderstorePackageShape big;
  // The sum would wrap round to 3 in 64 bits; it must stop at the largest value instead.
  big.versions = {{"1", {}, UINT64_MAX - 1, true}, {"2", {}, 5, true}};
  auto listed = parse_catalog_page(fakes::thunderstore_page_json({big}));
  ASSERT_TRUE(listed);
  EXPECT_EQ(catalog_package_from_index(listed->packages[0])->downloads, UINT64_MAX);
}

// A listing made of (full name "Owner-Name", versions with dependencies) rows.
struct Row {
  std::string owner, name;
  std::vector<fakes::ThunderstoreVersionShape> versions;
};
ListingData listing_of(const std::vector<Row>& rows) {
  std::vector<fakes::ThunderstorePackageShape> shapes;
  for (const Row& r : rows) {
    fakes::ThunderstorePackageShape s;
    s.owner = r.owner;
    s.name = r.name;
    s.versions = r.versions;
    shapes.push_back(std::move(s));
  }
  auto page = parse_catalog_page(fakes::thunderstore_page_json(shapes));
  EXPECT_TRUE(page);
  ListingData data;
  // The page ends with this function, so its arena is handed to the listing together with the
  // packages that were read from it.
  data.arenas.push_back(page->arena);
  data.packages = std::move(page->packages);
  return data;
}

std::vector<std::string> labels(const std::vector<ResolvedPackage>& packages) {
  std::vector<std::string> out;
  for (const auto& p : packages) out.push_back(package_label(p));
  return out;
}

const BepInExGame& lethal() {
  return game_row(Game::lethal_company);
}

TEST(Resolution, InstallOrderIsDependenciesFirstWithThePackLast) {
  // Versions are given newest first, and a request without a version takes the first one.
  // Lib-Core-1.0.0 is inactive but must still be found when a dependency names it exactly.
  const ListingData listing = listing_of({
      {"BepInEx", "BepInExPack", {{"5.4.2101"}, {"5.4.2100"}}},
      {"BepInEx", "BepInExPack_PEAK", {{"5.4.75"}}},
      {"Lib", "Core", {{"2.0.0", {}, 0, true}, {"1.0.0", {}, 0, false}}},
      {"Lib", "Ui", {{"1.0.0", {"Lib-Core-1.0.0"}}}},
      {"Team", "Big", {{"3.0.0", {"Lib-Ui-1.0.0", "Lib-Core-1.0.0", "Team-Small-1.0.0"}}}},
      {"Team", "Small", {{"1.0.0"}}},
      {"Team", "NeedsPack", {{"1.0.0", {"BepInEx-BepInExPack-5.4.2100"}}}},
  });
  struct Case {
    std::vector<std::string> direct;
    const BepInExGame& game;
    std::vector<std::string> order;
  };
  // For Team-Big the walk goes down to Lib-Core, then back through Lib-Ui, takes Team-Small and
  // ends with Team-Big; packages met again are not repeated. The game's pack is appended only if
  // nothing has brought it in already: Team-NeedsPack pins 5.4.2100, which then stands before it
  // and keeps 5.4.2101 out. For the other game that pack is an ordinary dependency, so the game's
  // own pack still follows at the end.
  const Case cases[] = {
      {{}, lethal(), {}},
      {{"Team-Small"}, lethal(), {"Team-Small-1.0.0", "BepInEx-BepInExPack-5.4.2101"}},
      {{"Team-Big", "Team-Small-1.0.0", "Team-Big"},
       lethal(),
       {"Lib-Core-1.0.0", "Lib-Ui-1.0.0", "Team-Small-1.0.0", "Team-Big-3.0.0",
        "BepInEx-BepInExPack-5.4.2101"}},
      {{"Team-NeedsPack"}, lethal(), {"BepInEx-BepInExPack-5.4.2100", "Team-NeedsPack-1.0.0"}},
      {{"Team-NeedsPack"},
       game_row(Game::peak),
       {"BepInEx-BepInExPack-5.4.2100", "Team-NeedsPack-1.0.0", "BepInEx-BepInExPack_PEAK-5.4.75"}},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_profile_packages(listing, c.direct, c.game);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(labels(*resolved), c.order);
  }
  auto resolved =
      resolve_profile_packages(listing, std::vector<std::string>{"Team-Small"}, lethal());
  EXPECT_EQ((*resolved)[0].version.download_url,
            "https://thunderstore.io/package/download/Team/Small/1.0.0/");
}

TEST(Resolution, EveryFailureHasItsMessage) {
  // The pack is present, so none of these rows can fail merely because the runtime is missing.
  const ListingData listing = listing_of({
      {"BepInEx", "BepInExPack", {{"5.4.2100"}}},
      {"A", "Self", {{"1.0.0", {"A-Self-1.0.0"}}}},
      {"A", "Ring1", {{"1.0.0", {"A-Ring2-1.0.0"}}}},
      {"A", "Ring2", {{"1.0.0", {"A-Ring3-1.0.0"}}}},
      {"A", "Ring3", {{"1.0.0", {"A-Ring1-1.0.0"}}}},
      {"A", "Lib", {{"2.0.0"}, {"1.0.0"}}},
      {"A", "Old", {{"1.0.0", {"A-Lib-1.0.0"}}}},
      {"A", "New", {{"1.0.0", {"A-Lib-2.0.0"}}}},
      {"A", "Gone", {{"1.0.0", {"A-Lib-0.9.0"}}}},
  });
  struct Case {
    std::vector<std::string> direct;
    std::string message;
  };
  // A cycle is named after the package at which the walk returns: Ring1, Ring2, Ring3 and back to
  // Ring1. The conflict names the versions in the order they were met, so A-Old's 1.0.0 comes
  // before A-New's 2.0.0. A missing direct choice and a missing dependency have different
  // messages.
  const Case cases[] = {
      {{"A-Missing"}, "Mod package A-Missing is unavailable."},
      {{"A-Self"}, "A dependency cycle includes A-Self-1.0.0."},
      {{"A-Ring1"}, "A dependency cycle includes A-Ring1-1.0.0."},
      {{"A-Old", "A-New"}, "Conflicting versions of A-Lib are required (1.0.0 and 2.0.0)."},
      {{"A-Gone"}, "Required dependency A-Lib-0.9.0 is unavailable."},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_profile_packages(listing, c.direct, lethal());
    ASSERT_FALSE(resolved) << c.message;
    EXPECT_EQ(resolved.error(), c.message);
  }
  // A-Lib itself resolves, which leaves the absent pack as the only reason to fail.
  const ListingData no_pack = listing_of({{"A", "Lib", {{"1.0.0"}}}});
  auto resolved = resolve_profile_packages(no_pack, std::vector<std::string>{"A-Lib"}, lethal());
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), "The BepInEx runtime is unavailable.");
}

// A chain C-P0 -> C-P1 -> ... -> C-P(n-1), whose last link may name a missing package, plus the
// pack. Written by hand in the records' array form: a tree of 100,000 records is slow to build.
ListingData chain(std::size_t n, bool broken_bottom) {
  // Follows the nine-value order of packages and versions. The dependencies are pasted in as they
  // are, so the caller must supply the quotes.
  const auto record = [](const std::string& owner, const std::string& name,
                         const std::string& dependencies) {
    return "[\"" + owner + "\",\"" + name + "\",\"" + owner + "-" + name +
           "\",\"\",\"\",false,false,[],[[\"1\",\"\",\"\",[" + dependencies +
           "],\"\",0,\"\",\"\",true]]]";
  };
  std::string json = "[" + record("BepInEx", "BepInExPack", "");
  for (std::size_t i = 0; i < n; ++i) {
    std::string deps;
    // With n = 2, P0 names C-P1-1 and P1 is the bottom, which names nothing or the missing
    // package.
    if (i + 1 < n) deps = "\"C-P" + std::to_string(i + 1) + "-1\"";
    if (i + 1 == n && broken_bottom) deps = "\"C-Missing-1\"";
    json += "," + record("C", "P" + std::to_string(i), deps);
  }
  json += "]";
  auto page = parse_catalog_page(json);
  EXPECT_TRUE(page);
  ListingData data;
  data.arenas.push_back(page->arena);
  data.packages = std::move(page->packages);
  return data;
}

TEST(Resolution, AChainOfAnyDepthAnswersWithoutExhaustingTheStack) {
  // The fault sits at the very bottom, so its message proves that the walk got through all 100,000
  // links. A walk that used one call frame per link could run out of stack here.
  const ListingData deep = chain(100'000, true);
  auto resolved = resolve_profile_packages(deep, std::vector<std::string>{"C-P0"}, lethal());
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), "Required dependency C-Missing-1 is unavailable.");

  // Without the broken link the same length fails on the number of packages. The missing
  // dependency above is therefore reported in preference to the limit.
  const ListingData whole = chain(100'000, false);
  resolved = resolve_profile_packages(whole, std::vector<std::string>{"C-P0"}, lethal());
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), "This modpack resolves to too many packages.");

  // 249 chained packages and the pack are 250; one more is refused.
  resolved =
      resolve_profile_packages(chain(249, false), std::vector<std::string>{"C-P0"}, lethal());
  // The listing passed in was a temporary and is gone by now, so the resolved packages must not
  // depend on its storage for the texts read below.
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->size(), 250u);
  // Links count from zero, so P248 is the deepest of 249 and comes first, because it has no
  // dependencies of its own.
  EXPECT_EQ(package_label(resolved->front()), "C-P248-1");
  EXPECT_EQ(package_label(resolved->back()), "BepInEx-BepInExPack-1");
  resolved =
      resolve_profile_packages(chain(250, false), std::vector<std::string>{"C-P0"}, lethal());
  // 250 links and the pack make 251, which shows that the pack counts towards the limit.
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), "This modpack resolves to too many packages.");
}

}  // namespace
}  // namespace orvel::lethal_company
