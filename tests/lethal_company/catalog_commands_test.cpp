/*
 * Drives the lc_catalog and lc_versions commands through the application's command handler against
 * a fake package server. A test lays out an index and its pages, sends JSON arguments, and checks
 * both the reply and how many requests reached the server. The catalog caches and load settings
 * are shared by the whole process, so the fixture clears them around each test. It also installs a
 * clock that moves only when a test advances it, which makes the age of a held listing exact,
 * while the server's delays pass in real time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runtime/runtime.hpp"
#include "fakes/thunderstore_fake.hpp"
#include "lethal_company/catalog_loader.hpp"
#include "lethal_company/commands.hpp"
#include "main/command_application.hpp"
#include "main/support.hpp"
#include "support/files.hpp"

namespace orvel::lethal_company {
namespace {

using app::CommandReply;
using fakes::FakeReply;
using fakes::ThunderstoreFake;
using fakes::ThunderstorePackageShape;
using nlohmann::json;
using namespace std::chrono_literals;

// The count in the sentence is the number of pages that failed, not the number in the index.
constexpr const char* kPagesFailedOne =
    "Mod catalog pages could not be loaded (1 failed). Please retry.";

class LcCatalog : public ::testing::Test {
 protected:
  // Caches are dropped and the clock is in place before the application exists, so no command can
  // see a listing or a time from an earlier test.
  void SetUp() override {
    forget_catalog_caches_for_tests();
    CatalogLoadSettings settings;
    settings.now = [this] { return base_ + std::chrono::milliseconds(clock_ms_.load()); };
    set_catalog_load_settings(settings);
    app_ = app::CommandApplication::create(core::runtime());
    ASSERT_TRUE(install_lethal_company(*app_));
  }
  // The clock's lambda holds `this`, so the settings must be put back before the fixture is
  // destroyed. Left in place, they would read a dead object on the next load.
  void TearDown() override {
    set_catalog_load_settings({});
    forget_catalog_caches_for_tests();
  }

  CommandReply call(const std::string& command, const json& body) {
    return app::testing::call_command(*app_, command, body.dump()).reply;
  }
  // For a call that should succeed. A rejection is reported with its command and arguments, and
  // gives null instead of a parsed body.
  json ok(const std::string& command, const json& body) {
    const CommandReply reply = call(command, body);
    EXPECT_EQ(reply.kind, CommandReply::Kind::resolve) << command << body << ": " << reply.body;
    if (reply.kind != CommandReply::Kind::resolve) return {};
    return json::parse(reply.body);
  }
  // For a call that should be refused. The sentence arrives as a JSON string and is decoded here.
  // If the call succeeded after all, its raw body is returned, so the caller's comparison fails
  // with the answer in view.
  std::string refused(const std::string& command, const json& body) {
    const CommandReply reply = call(command, body);
    EXPECT_EQ(reply.kind, CommandReply::Kind::reject) << command << body << ": " << reply.body;
    if (reply.kind != CommandReply::Kind::reject) return reply.body;
    return json::parse(reply.body).get<std::string>();
  }
  // Builds the four required arguments. The game is left out, which the command accepts.
  static json search(const std::string& query, const std::string& sort = "",
                     std::uint64_t offset = 0, bool refresh = false) {
    return {{"query", query}, {"sort", sort}, {"offset", offset}, {"refresh", refresh}};
  }
  // The full names in the order of the reply, so a comparison checks the sorting too.
  static std::vector<std::string> names(const json& page) {
    std::vector<std::string> out;
    for (const auto& p : page["packages"]) out.push_back(p["fullName"]);
    return out;
  }
  // Pages "p0".."p(n-1)" with the given bodies, the index naming them in order.
  void serve_pages(const std::vector<std::string>& bodies, bool gzip = false, int hold_ms = 0) {
    std::vector<std::string> urls;
    // Pages alternate between the two download hosts: p0 and p2 on the first, p1 and p3 on the
    // second. Any listing of two or more pages thus needs both hosts to be accepted.
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      const std::string name = "p" + std::to_string(i) + ".json";
      fake_.serve_page(name, FakeReply::json(gzip ? fakes::gzip_bytes(bodies[i]) : bodies[i]),
                       hold_ms);
      urls.push_back(
          ThunderstoreFake::page_url(name, i % 2 ? fakes::kSecondCdnHost : fakes::kCdnHost));
    }
    // Served last, once every page it names has a route. A second call in the same test replaces
    // the index and the pages of the same name.
    fake_.serve_index(urls, gzip);
  }
  // Counts over the whole test, failed requests included, so expected values add up from step to
  // step.
  int index_hits() { return fake_.server().hits(ThunderstoreFake::index_path()); }
  void advance(std::chrono::milliseconds by) { clock_ms_ += by.count(); }

  ThunderstoreFake fake_;
  std::shared_ptr<app::CommandApplication> app_;
  // The start is fixed once and only the offset below changes. The offset is atomic because the
  // clock may be read on another thread than the test's.
  std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
  std::atomic<long long> clock_ms_{0};
};

// A page with a single package. The shape's default owner makes "A" come out as "Team-A".
std::string one_package(const std::string& name) {
  ThunderstorePackageShape p;
  p.name = name;
  return fakes::thunderstore_page_json({p});
}

// 60 listed packages over two pages: ties, names with "_", capitals outside ASCII, three
// withheld packages and one full name listed twice.
std::vector<std::string> sixty() {
  std::vector<ThunderstorePackageShape> first, second;
  for (int i = 0; i < 54; ++i) {
    ThunderstorePackageShape p;
    // Numbers have two digits, as in Mod07 and Mod12. Number 53 takes the name Mod00 again, so
    // there is no Mod53, and the two Mod00 entries are on different pages.
    p.name = i == 53 ? "Mod00" : (i < 10 ? "Mod0" : "Mod") + std::to_string(i);
    // Downloads repeat every ten packages, which creates the ties: Mod09, Mod19, Mod29, Mod39 and
    // Mod49 all have 900. The second Mod00 has 300, from its number 53, while the first has 0.
    p.versions[0].downloads = static_cast<std::uint64_t>(i % 10) * 100;
    // Days run from 01 to 28 and then start again: number 27 gets 2024-01-28 and number 28 gets
    // 2024-01-01.
    p.date_updated = "2024-01-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1);
    (i < 30 ? first : second).push_back(p);
  }
  // Adds a special package to the second page. `change` sets whatever the case needs beyond name
  // and downloads.
  const auto add = [&](std::string name, std::uint64_t downloads, auto change) {
    ThunderstorePackageShape p;
    p.name = std::move(name);
    p.versions[0].downloads = downloads;
    change(p);
    second.push_back(p);
  };
  add("More_Suits", 5000, [](auto&) {});
  add("\xC3\x84Upper", 0, [](auto&) {});  // Ä
  add("\xC3\xA4Lower", 0, [](auto&) {});  // ä
  // The three withheld packages have more downloads than any other, so one that slipped through
  // would come first in the listing.
  add("Old", 9999, [](auto& p) { p.deprecated = true; });
  add("Spicy", 9999, [](auto& p) { p.nsfw = true; });
  add("Bundle", 9999, [](auto& p) { p.categories = {"Mods", "Modpacks"}; });
  return {fakes::thunderstore_page_json(first), fakes::thunderstore_page_json(second)};
}

TEST_F(LcCatalog, SearchesSortsAndPagesTheListing) {
  serve_pages(sixty(), true);
  const json all = ok("lc_catalog", search(""));
  // 54 numbered packages and three of the six special ones. The total counts all matches, while a
  // page holds at most 48.
  EXPECT_EQ(all["total"], 57);
  ASSERT_EQ(all["packages"].size(), 48u);
  const std::vector<std::string> top = names(all);
  EXPECT_EQ(top[0], "Team-More_Suits");
  // Equal downloads come in byte order of the full name.
  EXPECT_EQ(std::vector<std::string>(top.begin() + 1, top.begin() + 6),
            (std::vector<std::string>{"Team-Mod09", "Team-Mod19", "Team-Mod29", "Team-Mod39",
                                      "Team-Mod49"}));
  // The last page: the end of the hundreds, then the zeros, capitals after ASCII.
  const json tail = ok("lc_catalog", search("", "downloads", 48));
  // Offset 48 leaves 9 of the 57. The packages with 100 downloads or more number 49, so just one
  // of them, Mod51, falls on this page.
  EXPECT_EQ(tail["total"], 57);
  EXPECT_EQ(names(tail),
            (std::vector<std::string>{"Team-Mod51", "Team-Mod00", "Team-Mod10", "Team-Mod20",
                                      "Team-Mod30", "Team-Mod40", "Team-Mod50",
                                      "Team-\xC3\x84Upper", "Team-\xC3\xA4Lower"}));
  // The end of the list, one past it, and the largest 64-bit value, where adding a page length to
  // the offset would wrap around. Each gives an empty page with the total unchanged.
  for (std::uint64_t offset : {57ull, 58ull, 18446744073709551615ull}) {
    const json empty = ok("lc_catalog", search("", "", offset));
    EXPECT_EQ(empty["total"], 57);
    EXPECT_TRUE(empty["packages"].empty());
  }

  struct Case {
    std::string query;
    std::vector<std::string> expected;  // all matches, in download order
  };
  // Case is ignored for ASCII letters only, so the two umlauts find different packages. An
  // underscore in a name is matched as a space, which is why "more_suits" finds nothing. Trimming
  // covers the ideographic space U+3000 as well. Mod52, Mod51 and Mod50 come in that order for
  // their 200, 100 and 0 downloads.
  const Case cases[] = {
      {"MORE suits", {"Team-More_Suits"}},
      {"more_suits", {}},
      {"\xC3\xA4", {"Team-\xC3\xA4Lower"}},
      {"\xC3\x84", {"Team-\xC3\x84Upper"}},
      {"  old  ", {}},
      {" \xE3\x80\x80mod5\t", {"Team-Mod52", "Team-Mod51", "Team-Mod50"}},
      {"mod00", {"Team-Mod00", "Team-Mod00"}},  // listed twice, shown twice
      {"spicy", {}},
  };
  for (const Case& c : cases) {
    const json page = ok("lc_catalog", search(c.query));
    EXPECT_EQ(names(page), c.expected) << c.query;
    EXPECT_EQ(page["total"], c.expected.size()) << c.query;
  }
  // The query is cut before it is trimmed.
  EXPECT_EQ(ok("lc_catalog", search(std::string(100, ' ') + "zzz"))["total"], 57);

  // Only the exact word "updated" sorts by date. Another case or a trailing space falls back to
  // downloads, where More_Suits leads.
  const auto first_of = [&](const std::string& sort) {
    return names(ok("lc_catalog", search("", sort)))[0];
  };
  EXPECT_EQ(first_of("updated"), "Team-Mod27");  // 2024-01-28, the newest; Mod27 before Mod55
  EXPECT_EQ(first_of("Updated"), "Team-More_Suits");
  EXPECT_EQ(first_of("updated "), "Team-More_Suits");
  // All of the searches above were answered from one fetch, as the clock stood still and none
  // asked for a refresh.
  EXPECT_EQ(index_hits(), 1);
}

// When several arguments are wrong, the first one read is the one named. The second case has a bad
// offset and a bad game and must name the offset; the last lacks the full name and has a bad game.
TEST_F(LcCatalog, ArgumentsAreReadInOrderWithTheGameLast) {
  serve_pages({one_package("A")});
  struct Case {
    json body;
    std::string_view starts;
  };
  const Case cases[] = {
      {{{"sort", ""}, {"offset", 0}, {"refresh", false}},
       "invalid args `query` for command `lc_catalog`"},
      {{{"query", ""}, {"sort", ""}, {"offset", -1}, {"refresh", false}, {"game", 5}},
       "invalid args `offset` for command `lc_catalog`"},
      {{{"query", ""}, {"sort", ""}, {"offset", 1.5}, {"refresh", false}},
       "invalid args `offset` for command `lc_catalog`"},
      {{{"query", ""}, {"sort", ""}, {"offset", 0}, {"refresh", false}, {"game", "Lethal-Company"}},
       "invalid args `game` for command `lc_catalog`"},
      {{{"game", 1}}, "invalid args `fullName` for command `lc_versions`"},
  };
  for (const Case& c : cases) {
    // The command is inferred from the body: the last case, with its single key, is the one meant
    // for lc_versions.
    const std::string command =
        c.body.contains("fullName") || c.body.size() == 1 ? "lc_versions" : "lc_catalog";
    EXPECT_TRUE(refused(command, c.body).starts_with(c.starts)) << c.body;
  }
  // Bad arguments are refused before any request is made.
  EXPECT_EQ(index_hits(), 0);
  json null_game = search("");
  // A null game is taken like an absent one, so the search succeeds.
  null_game["game"] = nullptr;
  EXPECT_EQ(ok("lc_catalog", null_game)["total"], 1);
}

TEST_F(LcCatalog, TwoLoadsAtOnceMakeOneFetch) {
  // Each page is held for 200 ms, so the second call arrives while the first is still loading and
  // has to share its result.
  serve_pages({one_package("A"), one_package("B")}, false, 200);
  auto other = std::async(std::launch::async, [&] { return ok("lc_catalog", search("")); });
  const json here = ok("lc_catalog", search(""));
  EXPECT_EQ(other.get()["total"], 2);
  EXPECT_EQ(here["total"], 2);
  // One index request and one for each of the two pages, although two callers were answered.
  EXPECT_EQ(index_hits(), 1);
  EXPECT_EQ(fake_.page_requests(), 2);
}

// A listing is fresh for 300 seconds. After that a fetch is tried, and if it fails the old listing
// still answers, except when the caller asked for a refresh.
TEST_F(LcCatalog, AHeldListingIsServedWhenTheNetworkFailsUnlessRefreshed) {
  serve_pages({one_package("A")});
  EXPECT_EQ(ok("lc_catalog", search(""))["total"], 1);
  // From here on the index fails, so each success below must come from the held listing.
  fake_.route_index(FakeReply::with_status(500));

  advance(299'900ms);  // still fresh: no request at all
  EXPECT_EQ(ok("lc_catalog", search(""))["total"], 1);
  EXPECT_EQ(index_hits(), 1);
  advance(100ms);  // 300 s: fetched again, fails, the held listing is served
  EXPECT_EQ(ok("lc_catalog", search(""))["total"], 1);
  EXPECT_EQ(index_hits(), 2);
  advance(300'000ms);  // ten minutes old
  // lc_versions uses the same held listing and the same fallback. Its attempt to fetch is the
  // third index request.
  EXPECT_EQ(ok("lc_versions", json{{"fullName", "Team-A"}})["package"]["fullName"], "Team-A");
  EXPECT_EQ(refused("lc_catalog", search("", "", 0, true)),
            "The Lethal Company mod catalog is unavailable.");
  // The first load, the one at 300 seconds, the one by lc_versions and the refused refresh.
  EXPECT_EQ(index_hits(), 4);

  // A refresh that succeeds replaces the entry; the next load reuses it.
  serve_pages({one_package("A"), one_package("B")});
  EXPECT_EQ(ok("lc_catalog", search("", "", 0, true))["total"], 2);
  // Answered from the refreshed listing, so the count rises by one for both calls together.
  EXPECT_EQ(ok("lc_catalog", search(""))["total"], 2);
  EXPECT_EQ(index_hits(), 5);
}

// Running out of time is treated differently from a failed request: the caller gets the timeout
// sentence even though an old listing is held.
TEST_F(LcCatalog, AFetchPastTheDeadlineAnswersTheTimeoutNotTheHeldListing) {
  // Starts from the settings in force, which keeps the fixture's clock, and changes the deadline
  // alone.
  CatalogLoadSettings settings = catalog_load_settings();
  settings.deadline = 1500ms;
  set_catalog_load_settings(settings);
  serve_pages({one_package("A")});
  EXPECT_EQ(ok("lc_catalog", search(""))["total"], 1);
  // Twice the time a listing stays fresh, so the next load must go to the network.
  advance(600'000ms);
  FakeReply stalled = FakeReply::json("[]");
  // Well beyond the 1.5 second deadline, so the deadline is what ends the call.
  stalled.delay_before_head = 10'000ms;
  fake_.route_index(stalled);
  EXPECT_EQ(refused("lc_catalog", search("")), kCatalogTimeout);
  // A page that stalls is abandoned the same way.
  serve_pages({one_package("A"), one_package("B")});
  FakeReply stalled_page = FakeReply::json(one_package("B"));
  stalled_page.delay_before_head = 10'000ms;
  // Replaces the second page that serve_pages has just laid out. The index and the first page
  // still answer at once.
  fake_.serve_page("p1.json", stalled_page);
  EXPECT_EQ(refused("lc_catalog", search("")), kCatalogTimeout);
  // Neither abandoned fetch touched the slot: the first listing is still the one held, served
  // when the network fails outright.
  fake_.route_index(FakeReply::with_status(503));
  // A total of 1 is the first listing. The abandoned one would have given 2.
  EXPECT_EQ(ok("lc_catalog", search(""))["total"], 1);
}

TEST_F(LcCatalog, AtMostSixPagesAreInFlightAndOneFailedPageFailsTheLoad) {
  std::vector<std::string> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(one_package("M" + std::to_string(i)));
  // Holding each page for 100 ms makes the requests overlap, so the highest number in flight says
  // something about the limit.
  serve_pages(twenty, false, 100);
  EXPECT_EQ(ok("lc_catalog", search(""))["total"], 20);
  EXPECT_LE(fake_.most_pages_in_flight(), 6);
  EXPECT_EQ(fake_.page_requests(), 20);

  std::vector<std::string> nine(9, one_package("X"));
  serve_pages(nine);
  fake_.serve_page("p4.json", FakeReply::with_status(404));
  // The other eight pages load, yet the whole load is refused; no partial listing is given.
  EXPECT_EQ(refused("lc_catalog", search("", "", 0, true)), kPagesFailedOne);
  // Once for the twenty pages and once for the nine. The second request shows that p8 was fetched
  // even though p4, earlier in the index, failed.
  EXPECT_EQ(fake_.server().hits("/live/p8.json"), 2);  // the others were still fetched
}

// Each case serves another index or page and names the sentence it must lead to. The limits are
// tried on both sides: exactly at the limit loads, one more is refused.
TEST_F(LcCatalog, IndexAndPageVariantsGiveTheirSentences) {
  const std::string page = one_package("A");
  const std::string path = ThunderstoreFake::index_path();
  const std::string api = "https://thunderstore.io" + path;
  const std::string alias = "https://www.thunderstore.io" + path;
  fake_.serve_page("a.json", FakeReply::json(page));
  fake_.serve_page("empty.json", FakeReply::json("[]"));
  fake_.serve_page("bad.json", FakeReply::json(R"([{"owner":"x"}])"));
  // An index stored at a page address, for the case where the index request is redirected there.
  fake_.serve_page("index.json",
                   FakeReply::json(json::array({ThunderstoreFake::page_url("a.json")}).dump()));
  const std::string a = json::array({ThunderstoreFake::page_url("a.json")}).dump();
  std::string padded_index = a;
  // Spaces after the opening bracket are valid JSON, so the padded index has exactly the permitted
  // length and still names its one page.
  padded_index.insert(1, kIndexBodyLimit - a.size(), ' ');
  std::string damaged = fakes::gzip_bytes(a);
  // A gzip file ends with a four-byte checksum and a four-byte length. The fifth byte from the end
  // is the last of the checksum, so the data still unpacks and only the check can notice the
  // damage.
  damaged[damaged.size() - 5] ^= 0x21;
  // The same address 256 times. Repeated entries are accepted and the count alone matters, so one
  // more makes the index invalid.
  std::vector<std::string> many(256, ThunderstoreFake::page_url("a.json"));
  const std::string ok_index = json(many).dump();
  many.push_back(many.front());
  const std::string too_many = json(many).dump();
  std::string exact_page = page;
  // Filled up with spaces after the JSON, where they change nothing but the length.
  exact_page.append(kPageBodyLimit - page.size(), ' ');
  fake_.serve_page("exact.json", FakeReply::json(exact_page));
  fake_.serve_page("over.json", FakeReply::json(exact_page + " "));

  struct Case {
    std::string name;
    FakeReply index;
    std::string expected;  // "" : loads
  };
  const std::string no_valid = "No valid Lethal Company mod catalog data was received.";
  const std::string unreachable(kCatalogUnreachable);
  std::vector<Case> cases;
  cases.push_back({"gzip index", FakeReply::json(fakes::gzip_bytes(a)), ""});
  cases.push_back({"256 entries", FakeReply::json(ok_index), ""});
  cases.push_back({"exactly the index limit", FakeReply::json(padded_index), ""});
  cases.push_back({"a page of exactly the page limit",
                   FakeReply::json(json::array({ThunderstoreFake::page_url("exact.json")}).dump()),
                   ""});
  cases.push_back({"alias and back", FakeReply::redirect(alias), ""});
  cases.push_back(
      {"to a page address", FakeReply::redirect(ThunderstoreFake::page_url("index.json")), ""});
  cases.push_back(
      {"404", FakeReply::with_status(404), "The Lethal Company mod catalog is unavailable."});
  cases.push_back(
      {"500", FakeReply::with_status(500), "The Lethal Company mod catalog is unavailable."});
  cases.push_back({"one byte over", FakeReply::json(padded_index + " "), std::string(kTooLarge)});
  cases.push_back({"damaged gzip", FakeReply::json(damaged), std::string(kUnreadableArchive)});
  cases.push_back({"not an array", FakeReply::json("{}"), std::string(kInvalidData)});
  cases.push_back({"no entries", FakeReply::json("[]"), no_valid});
  cases.push_back({"257 entries", FakeReply::json(too_many), no_valid});
  cases.push_back({"an http entry",
                   FakeReply::json(json::array({ThunderstoreFake::page_url("a.json"),
                                                "http://gcdn.thunderstore.io/live/a.json"})
                                       .dump()),
                   no_valid});
  cases.push_back(
      {"to another community",
       FakeReply::redirect("https://thunderstore.io/c/repo/api/v1/package-listing-index/"),
       unreachable});
  cases.push_back(
      {"to another path", FakeReply::redirect("https://thunderstore.io/c/x/"), unreachable});
  // Every page loads but none holds a package. The load is still refused, with a count of 0
  // failed.
  cases.push_back({"empty pages",
                   FakeReply::json(json::array({ThunderstoreFake::page_url("empty.json")}).dump()),
                   "Mod catalog pages could not be loaded (0 failed). Please retry."});
  // A record without its required fields fails its page, and one failed page fails the load
  // although the other is good.
  cases.push_back({"a bad record",
                   FakeReply::json(json::array({ThunderstoreFake::page_url("bad.json"),
                                                ThunderstoreFake::page_url("a.json")})
                                       .dump()),
                   kPagesFailedOne});
  cases.push_back({"a page one byte over",
                   FakeReply::json(json::array({ThunderstoreFake::page_url("over.json")}).dump()),
                   kPagesFailedOne});

  // The alias answers by sending the client back to the API host once.
  std::atomic<int> alias_turns{0};
  for (const Case& c : cases) {
    fake_.route_index(c.index);
    // Takes over the index path for both hosts, which the handler tells apart by the Host header.
    // For "alias and back", the API host redirects, the alias sends the client back with the turn
    // count at 1, and the API host then gives the index. Replies that are not redirects are passed
    // on as they are.
    fake_.server().route(path, [&, reply = c.index](const fakes::RecordedRequest& request) {
      const auto host = request.header("host").value_or("");
      if (host.starts_with("www.")) {
        return ++alias_turns % 2 ? FakeReply::redirect(api) : FakeReply::json(a);
      }
      if (reply.status >= 300 && reply.status < 400 && alias_turns % 2 == 1)
        return FakeReply::json(a);
      return reply;
    });
    // Each case starts its redirect sequence from the beginning.
    alias_turns = 0;
    // Refreshing makes every case fetch. Without it, the listing loaded by an earlier case would
    // answer.
    const CommandReply reply = call("lc_catalog", search("", "", 0, true));
    if (c.expected.empty()) {
      EXPECT_EQ(reply.kind, CommandReply::Kind::resolve) << c.name << ": " << reply.body;
    } else {
      EXPECT_EQ(reply.kind, CommandReply::Kind::reject) << c.name;
      if (reply.kind == CommandReply::Kind::reject) {
        EXPECT_EQ(json::parse(reply.body).get<std::string>(), c.expected) << c.name;
      }
    }
  }

  // Four redirects in a row between the host and its alias are one too many.
  fake_.server().route(path, [&](const fakes::RecordedRequest& request) {
    const auto host = request.header("host").value_or("");
    // Each host points at the other without end, so the client's own limit has to stop the chain.
    return FakeReply::redirect(host.starts_with("www.") ? api : alias);
  });
  EXPECT_EQ(refused("lc_catalog", search("", "", 0, true)), unreachable);
}

// What the rules give for the real sample, worked out here from the file itself.
TEST_F(LcCatalog, TheRealSampleAnswersWhatTheRulesGive) {
  const std::string sample =
      orvel::testing::read_file(std::string(ORVEL_SOURCE_DIR) +
                                "/tests/lethal_company/data/thunderstore-listing-first30.json");
  const json listed = json::parse(sample);
  struct Expected {
    std::string full_name;
    std::uint64_t downloads;
  };
  std::vector<Expected> offered;
  // Works out what should be offered. A package is withheld if it is deprecated, has adult
  // content, is named r2modman in any case, or has a category that contains "modpack" in any case.
  for (const auto& p : listed) {
    bool withheld = p["is_deprecated"] || p["has_nsfw_content"];
    std::string lowered = p["name"];
    // The cast is needed because std::tolower is undefined for negative values, which a plain char
    // can hold for bytes outside ASCII.
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    withheld |= lowered == "r2modman";
    for (const auto& category : p["categories"]) {
      std::string cat = category;
      for (char& c : cat) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      withheld |= cat.find("modpack") != std::string::npos;
    }
    // Only active versions count towards the downloads, and a package without any active version
    // is not offered.
    std::uint64_t downloads = 0;
    bool active = false;
    for (const auto& v : p["versions"]) {
      if (v["is_active"]) {
        active = true;
        downloads += v["downloads"].get<std::uint64_t>();
      }
    }
    if (!withheld && active) offered.push_back({p["full_name"], downloads});
  }
  // The same order as the command's default: most downloads first, then the full name in byte
  // order.
  std::stable_sort(offered.begin(), offered.end(), [](const auto& a, const auto& b) {
    return a.downloads != b.downloads ? a.downloads > b.downloads : a.full_name < b.full_name;
  });
  const std::string first = listed[0]["full_name"];
  std::vector<std::string> first_versions;
  // The versions expected from lc_versions, in the order of the file and without inactive ones.
  for (const auto& v : listed[0]["versions"]) {
    if (v["is_active"]) first_versions.push_back(v["version_number"]);
  }

  // The plain and the packed form must give the same answers. The refresh below makes the second
  // round fetch its own data.
  for (bool gzip : {false, true}) {
    serve_pages({sample}, gzip);
    const json page = ok("lc_catalog", search("", "", 0, true));
    ASSERT_EQ(page["total"], offered.size());
    // Every offered package can be looked up on the first page, because the sample's 30 entries
    // fit within the 48 of a page.
    for (std::size_t i = 0; i < offered.size(); ++i) {
      EXPECT_EQ(page["packages"][i]["fullName"], offered[i].full_name);
      EXPECT_EQ(page["packages"][i]["downloads"], offered[i].downloads);
    }
    const json versions = ok("lc_versions", json{{"fullName", first}});
    EXPECT_EQ(versions["package"]["fullName"], first);
    EXPECT_EQ(versions["versions"].get<std::vector<std::string>>(), first_versions);
    // The full name is matched exactly. A trailing space is not trimmed here, unlike in a search.
    EXPECT_EQ(refused("lc_versions", json{{"fullName", first + " "}}), "This mod is unavailable.");
  }
}

}  // namespace
}  // namespace orvel::lethal_company
