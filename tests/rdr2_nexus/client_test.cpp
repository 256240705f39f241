// The Nexus client against the loopback Nexus: statuses, the capped reader, the GraphQL answer
// shapes, the download redirect policy and the URL rules.
#include "rdr2_nexus/client.hpp"

#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/nexus_fake.hpp"

namespace orvel::rdr2_nexus {
namespace {

using fakes::FakeReply;
using Json = nlohmann::ordered_json;

// A failed parse is recorded with EXPECT because ASSERT cannot be used in a function that returns
// a value. The caller then gets an empty Url and the test goes on, already marked as failed.
core::Url url(const std::string& text) {
  auto parsed = core::Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : core::Url{};
}

// The edges of the success range are the point here: 299 still gives no sentence, while 100 and
// 300 on either side do. 401, 403, 404 and 429 have sentences of their own; the other codes in the
// table share kNexusUnsuccessful.
TEST(NexusStatus, EachStatusHasItsSentence) {
  const std::pair<std::uint16_t, std::optional<std::string_view>> cases[] = {
      {200, std::nullopt},       {204, std::nullopt},       {299, std::nullopt},
      {100, kNexusUnsuccessful}, {302, kNexusUnsuccessful}, {400, kNexusUnsuccessful},
      {401, kNexusKeyRejected},  {403, kNexusForbidden},    {404, kNexusNotFound},
      {429, kNexusRateLimited},  {500, kNexusUnsuccessful}, {300, kNexusUnsuccessful},
  };
  for (const auto& [status, sentence] : cases) EXPECT_EQ(nexus_status_error(status), sentence);
}

// Requests name the real hosts over https and the fake answers them. Its routes are keyed by path
// alone, so one route serves whichever host a test puts in the address. GoogleTest builds a new
// fixture for each test, so routes and hit counts start empty.
class NexusClientTest : public ::testing::Test {
 protected:
  // The API client's settings with a short total time-out, so a stall ends quickly.
  core::HttpClient quick_client() {
    auto settings = nexus_client_settings(false);
    // Must stay well below the 5000 ms stalls the tests set up, or the reply would arrive before
    // the client gives up. The normal API limit of 20 seconds would outlast those stalls.
    settings.total_timeout = std::chrono::milliseconds(700);
    auto client = core::HttpClient::create(settings);
    EXPECT_TRUE(client);
    return *client;
  }
  // The last argument of read_nexus_json is the sentence for a request that never got a response
  // head. The plain "no answer" marks that case apart from the reader's own sentences.
  NexusResult<Json> read(const core::HttpClient& client, const std::string& path) {
    core::HttpRequest request;
    request.url = url(std::string("https://") + fakes::kNexusApiHost + path);
    return read_nexus_json(client, request, "no answer");
  }
  NexusResult<Json> read(const std::string& path) {
    auto client = nexus_http_client(false);
    EXPECT_TRUE(client);
    // The first star opens the result and the second the shared pointer to the client inside it.
    return read(**client, path);
  }

  fakes::NexusFake nexus_;
};

TEST_F(NexusClientTest, ReaderTellsEachFailureApart) {
  // The two quotes count towards the cap, hence the minus two: the body is a valid JSON string of
  // exactly kNexusJsonCap bytes. A space after it is still valid JSON, so the longer body can be
  // refused for its size and for nothing else.
  const std::string at_cap = "\"" + std::string(kNexusJsonCap - 2, 'a') + "\"";
  const std::string over_cap = at_cap + " ";
  struct Case {
    std::string name;
    FakeReply reply;
    std::optional<std::string_view> failure;  // none: parsed
  };
  // The size cases come in pairs because a chunked reply announces no length: the cap has to hold
  // while bytes arrive, not just against a declared size. "cut short" promises 100 bytes and sends
  // five. The same five bytes as a complete body are invalid JSON, so the pair shows that a broken
  // transfer is reported before any parsing.
  std::vector<Case> cases = {
      {"ok", FakeReply::json("{\"a\":1}"), std::nullopt},
      {"exactly the cap", FakeReply::json(at_cap), std::nullopt},
      {"chunked at the cap", FakeReply::chunked(at_cap), std::nullopt},
      {"one byte over", FakeReply::json(over_cap), kNexusTooMuch},
      {"chunked one byte over", FakeReply::chunked(over_cap), kNexusTooMuch},
      {"invalid json", FakeReply::json("{\"a\":"), kNexusInvalidJson},
      {"empty body", FakeReply::json(""), kNexusInvalidJson},
      {"redirect not followed", FakeReply::redirect("/target"), kNexusUnsuccessful},
      {"401", FakeReply::with_status(401, "{}"), kNexusKeyRejected},
      {"429", FakeReply::with_status(429, "{}"), kNexusRateLimited},
      {"500", FakeReply::with_status(500, "{}"), kNexusUnsuccessful},
      {"cut short", FakeReply::declaring(100, "{\"a\":"), kNexusUnreadable},
  };
  for (auto& c : cases) {
    // Setting the route again replaces the previous case's reply, so the same path serves the
    // whole table.
    nexus_.server().route("/case", c.reply);
    auto answer = read("/case");
    if (c.failure) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), *c.failure) << c.name;
    } else {
      EXPECT_TRUE(answer) << c.name << ": " << answer.error();
    }
  }
  // The API client reports a redirect as an unsuccessful status and must not ask for its target.
  EXPECT_EQ(nexus_.server().hits("/target"), 0);
}

TEST_F(NexusClientTest, AStallBeforeTheHeadIsNoAnswerAndInTheBodyAFailedRead) {
  const auto client = quick_client();
  FakeReply silent = FakeReply::json("{}");
  // The 700 ms limit runs out before any head arrives, so the caller's own sentence comes back.
  silent.delay_before_head = std::chrono::milliseconds(5000);
  nexus_.server().route("/silent", silent);
  auto answer = read(client, "/silent");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no answer");

  FakeReply stalled = FakeReply::json("{\"a\":\"" + std::string(100, 'x') + "\"}");
  // Here the head and ten of the 108 body bytes arrive before the stall. The same time-out now
  // strikes during the read, which gives the reader's sentence instead of the caller's.
  stalled.stall_after = 10;
  stalled.stall_duration = std::chrono::milliseconds(5000);
  nexus_.server().route("/stalled", stalled);
  answer = read(client, "/stalled");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kNexusUnreadable);
}

TEST_F(NexusClientTest, GraphqlAnswersByShape) {
  struct Case {
    std::string name;
    FakeReply reply;
    std::optional<std::string_view> failure;
    Json data{};
  };
  // Two rules decide these cases. The mere presence of "errors" refuses the answer, even when it
  // is an empty list or null and data stands beside it. Otherwise "data" has to be a member of a
  // top-level object, but its value is free: null and 5 are both handed back as they are.
  std::vector<Case> cases = {
      {"data object", FakeReply::json(R"({"data":{"a":[1]}})"), std::nullopt,
       Json::parse(R"({"a":[1]})")},
      {"null data", FakeReply::json(R"({"data":null})"), std::nullopt, Json(nullptr)},
      {"data a number", FakeReply::json(R"({"data":5,"extensions":{}})"), std::nullopt, Json(5)},
      {"empty errors beside data", FakeReply::json(R"({"errors":[],"data":{"a":1}})"),
       kNexusGraphqlErrors},
      {"null errors", FakeReply::json(R"({"data":{},"errors":null})"), kNexusGraphqlErrors},
      {"no data", FakeReply::json(R"({"extensions":{}})"), kNexusNoData},
      {"a list", FakeReply::json(R"([{"data":{}}])"), kNexusNoData},
      {"a text", FakeReply::json(R"("data")"), kNexusNoData},
      {"401 though no key was sent", FakeReply::with_status(401, "{}"), kNexusKeyRejected},
      {"invalid", FakeReply::json("{"), kNexusInvalidJson},
  };
  for (auto& c : cases) {
    nexus_.serve_graphql(c.reply);
    auto data = nexus_graphql("query { x }", Json::object());
    if (c.failure) {
      ASSERT_FALSE(data) << c.name;
      EXPECT_EQ(data.error(), *c.failure) << c.name;
    } else {
      ASSERT_TRUE(data) << c.name << ": " << data.error();
      EXPECT_EQ(*data, c.data) << c.name;
    }
  }
  // Every request carried the application headers and the user agent, and none the key.
  const auto requests = nexus_.server().requests_to(fakes::kNexusGraphqlPath);
  // One request per case also shows that refused answers are not retried, and that the loop below
  // has something to check.
  ASSERT_EQ(requests.size(), cases.size());
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("application-name"), "Orvel Launcher");
    EXPECT_EQ(request.header("application-version"), "0.1.77");
    EXPECT_EQ(request.header("user-agent"), "Orvel Launcher/0.1.77");
    EXPECT_EQ(request.header("apikey"), std::nullopt);
    EXPECT_EQ(request.header("content-type"), "application/json");
    // The body is compared as exact text, so the order of members matters: query first, then
    // variables, which is sent as an empty object when there is nothing to pass.
    EXPECT_EQ(request.body, R"({"query":"query { x }","variables":{}})");
  }
}

TEST_F(NexusClientTest, GraphqlWithNoAnswerCannotReachTheCatalogue) {
  // Only the API host is taken away: the connection is refused.
  nexus_.server().stop();
  // A transport failure gets the catalogue's own sentence, unlike the status errors, which keep
  // the sentence for their code.
  auto data = nexus_graphql("query { x }", Json::object());
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error(), kNexusCatalogUnreachable);
}

// Passing true selects the download client, which follows redirects as long as the policy approves
// each hop. The API client, built with false, follows none.
TEST_F(NexusClientTest, DownloadsFollowFourApprovedRedirectsAndNoMore) {
  auto client = nexus_http_client(true);
  ASSERT_TRUE(client);
  nexus_.server().route("/file.zip", FakeReply::ok("zip bytes"));
  // The chain runs from /four/1 to /four/4 and then to /file.zip, which makes four redirects, the
  // most the policy lets through.
  nexus_.server().redirect_chain("/four", 4, "/file.zip");
  auto got = (*client)->get(url("https://cf-1.nexus-cdn.com/four/1"));
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "zip bytes");

  // One hop longer: /five/5 is reached by the fourth redirect, and its own redirect to
  // /refused.zip is the fifth.
  nexus_.server().redirect_chain("/five", 5, "/refused.zip");
  nexus_.server().route("/refused.zip", FakeReply::ok("never"));
  // A hop to the look-alike host, which the fake would serve if asked.
  nexus_.server().route("/off", FakeReply::redirect("https://evilnexus-cdn.com/refused.zip"));
  // The first start fails on the number of hops, the second on its very first hop because of the
  // host. Both end in the same error kind and sentence.
  for (const char* start : {"https://nexus-cdn.com/five/1", "https://files.nexusmods.com/off"}) {
    got = (*client)->get(url(start));
    ASSERT_FALSE(got) << start;
    EXPECT_EQ(got.error().kind, core::HttpErrorKind::refused_by_policy) << start;
    EXPECT_EQ(got.error().detail, kNexusUntrustedRedirect) << start;
  }
  // The last link of the chain was asked once and its target not at all, so the refusal comes
  // before a request is sent, not after the reply.
  EXPECT_EQ(nexus_.server().hits("/five/5"), 1);
  EXPECT_EQ(nexus_.server().hits("/refused.zip"), 0);
}

TEST(NexusUrls, ApprovedDownloadHosts) {
  const std::pair<const char*, bool> cases[] = {
      {"https://nexus-cdn.com/a.zip", true},
      {"https://cf-1.nexus-cdn.com/a.zip?x=1#f", true},
      {"https://a.b.NEXUS-CDN.com/a.zip", true},
      {"https://nexus-cdn.com:443/a.zip", true},
      {"https://files.nexusmods.com/a", true},
      {"https://cf-files.nexusmods.com/a", true},
      {"https://FILES.nexusmods.com./a", false},  // a trailing dot is another name
      {"https://evilnexus-cdn.com/a.zip", false},
      {"https://nexus-cdn.com.evil.com/a.zip", false},
      {"https://x.files.nexusmods.com/a", false},
      {"https://nexusmods.com/a", false},
      {"http://nexus-cdn.com/a.zip", false},
      {"https://nexus-cdn.com:8443/a.zip", false},
      {"https://user@nexus-cdn.com/a.zip", false},
      {"https://:pw@nexus-cdn.com/a.zip", false},
      {"https://127.0.0.1/a.zip", false},
      {"https://[::1]/a.zip", false},
      {"https://nexus-cdn\xE2\x80\x8A.com/a.zip", false},
  };
  for (const auto& [text, approved] : cases) {
    auto parsed = core::Url::parse(text);
    // The parser may turn down some of these texts itself. That is a fine outcome for an address
    // expected to be refused, but an approved one has to parse.
    if (!parsed) {
      EXPECT_FALSE(approved) << text;
      continue;
    }
    EXPECT_EQ(is_approved_nexus_download(*parsed), approved) << text;
  }
  // The policy judges the target and counts the hops already made.
  const core::Url approved = url("https://nexus-cdn.com/a");
  // The list includes the starting address. At the fourth redirect of a chain it holds four
  // entries and the hop is followed; at the fifth it holds five and the hop fails. The target is
  // the same both times, so only the length can change the verdict.
  std::vector<core::Url> visited(4, approved);
  EXPECT_EQ(guard_nexus_redirect(approved, visited).action, core::RedirectDecision::Action::follow);
  visited.push_back(approved);
  EXPECT_EQ(guard_nexus_redirect(approved, visited).action, core::RedirectDecision::Action::fail);
}

TEST(NexusUrls, ThumbnailsOnlyFromTheImageHostForThisGame) {
  // The result is the normalised address, not the text received: the host is lowercased, port 443
  // dropped, a space written as %20 and ".." resolved, while query and fragment stay. The path has
  // to continue past "/mods/3024/" with that closing slash, which is why 30240 and a bare
  // /mods/3024 are refused.
  const std::pair<Json, std::optional<std::string>> cases[] = {
      {Json("https://staticdelivery.nexusmods.com/mods/3024/images/1/a.png"),
       "https://staticdelivery.nexusmods.com/mods/3024/images/1/a.png"},
      {Json("https://StaticDelivery.NexusMods.com:443/mods/3024/a b.png?s=1#top"),
       "https://staticdelivery.nexusmods.com/mods/3024/a%20b.png?s=1#top"},
      {Json("https://staticdelivery.nexusmods.com/mods/3024/x/../y.png"),
       "https://staticdelivery.nexusmods.com/mods/3024/y.png"},
      {Json("https://staticdelivery.nexusmods.com/mods/30240/a.png"), std::nullopt},
      {Json("https://staticdelivery.nexusmods.com/mods/1/a.png"), std::nullopt},
      {Json("https://staticdelivery.nexusmods.com/mods/3024"), std::nullopt},
      {Json("https://evil.com/mods/3024/a.png"), std::nullopt},
      {Json("http://staticdelivery.nexusmods.com/mods/3024/a.png"), std::nullopt},
      {Json("https://staticdelivery.nexusmods.com:8443/mods/3024/a.png"), std::nullopt},
      {Json("https://u@staticdelivery.nexusmods.com/mods/3024/a.png"), std::nullopt},
      {Json("/mods/3024/a.png"), std::nullopt},
      {Json(3024), std::nullopt},
      {Json(nullptr), std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(nexus_thumbnail_url(&value), expected) << value.dump();
  }
  // A null pointer stands for a member that is absent, unlike the JSON null in the table, and
  // gives no address either.
  EXPECT_EQ(nexus_thumbnail_url(nullptr), std::nullopt);
}

TEST(NexusClientSlot, TheFirstStoredClientWinsAndAFailedBuildIsForgotten) {
  // The latch opens only when both threads are inside the builder. If get() held a lock while
  // building, the second thread could not enter and the test would hang. It is also used up after
  // two arrivals, so the later get() has to return the stored client without building again.
  std::latch both_building(2);
  NexusClientSlot slot([&]() -> orvel::expected<core::HttpClient, core::HttpError> {
    // Neither caller stores before both have built one.
    both_building.arrive_and_wait();
    return core::HttpClient::create(nexus_client_settings(false));
  });
  NexusResult<std::shared_ptr<const core::HttpClient>> a, b;
  std::thread first([&] { a = slot.get(); });
  std::thread second([&] { b = slot.get(); });
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  // Both threads built a client, yet they must receive the same object: the one stored second is
  // dropped in favour of the first.
  EXPECT_EQ(a->get(), b->get());
  auto again = slot.get();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), a->get());

  bool fail_next = true;
  NexusClientSlot flaky([&]() -> orvel::expected<core::HttpClient, core::HttpError> {
    // std::exchange returns the old value and leaves false behind, so only the first build fails.
    if (std::exchange(fail_next, false)) {
      return orvel::make_unexpected(core::HttpError{core::HttpErrorKind::init_failed, "x"});
    }
    return core::HttpClient::create(nexus_client_settings(true));
  });
  auto failed = flaky.get();
  ASSERT_FALSE(failed);
  // The builder's detail "x" does not reach the caller, who gets the fixed sentence. The next
  // get() builds afresh, because a failure is not kept in the slot.
  EXPECT_EQ(failed.error(), kNexusInitFailed);
  EXPECT_TRUE(flaky.get());
}

TEST(NexusClientSettings, BothClientsAreHttpsOnlyWithTheirTimeOuts) {
  for (bool download : {false, true}) {
    const auto settings = nexus_client_settings(download);
    EXPECT_TRUE(settings.https_only);
    EXPECT_EQ(settings.user_agent, "Orvel Launcher/0.1.77");
    EXPECT_EQ(settings.connect_timeout, std::chrono::milliseconds(8000));
    // A download gets 300 seconds in total against 20 for an API call, while the limit for
    // connecting is the same for both.
    EXPECT_EQ(settings.total_timeout, std::chrono::milliseconds(download ? 300'000 : 20'000));
  }
}

}  // namespace
}  // namespace orvel::rdr2_nexus
