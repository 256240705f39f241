// The one rule by which every catalog reply is fetched and read, against the fake catalog.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fakes/catalog_fake.hpp"
#include "fakes/fake_network.hpp"
#include "mod_catalog/catalog_client.hpp"

namespace orvel::mod_catalog {
namespace {

using fakes::FakeCatalog;
using fakes::FakeReply;

class CatalogReplyTest : public ::testing::Test {
 protected:
  orvel::expected<RawSearch, std::string> get(
      const std::string& path, const core::HttpClient* client = catalog_api_client()) {
    return get_mod_catalog_json<RawSearch>(client, "https://api.modrinth.com" + path);
  }

  FakeCatalog catalog_;
  fakes::ScopedTestNetwork network_{catalog_.connect_entries()};
};

TEST_F(CatalogReplyTest, OnlyStatus200IsReadAndEveryOtherStatusHasItsSentence) {
  catalog_.answer("/v2/target", FakeReply::json(FakeCatalog::search_json({}, 0)));
  struct Case {
    int status;
    std::string sentence;
  };
  const Case cases[] = {
      {201, std::string(kCatalogUnreachable)}, {204, std::string(kCatalogUnreachable)},
      {301, std::string(kCatalogUnreachable)}, {302, std::string(kCatalogUnreachable)},
      {304, std::string(kCatalogUnreachable)}, {404, std::string(kProjectGone)},
      {429, std::string(kCatalogBusy)},        {500, std::string(kCatalogUnreachable)},
  };
  for (const auto& c : cases) {
    const std::string path = "/v2/status/" + std::to_string(c.status);
    // Each carries a body that would read as a valid search reply, and the redirects a target.
    FakeReply reply = FakeReply::json(FakeCatalog::search_json({}, 0));
    reply.status = c.status;
    if (c.status == 301 || c.status == 302) reply.header("Location", "/v2/target");
    catalog_.answer(path, reply);
    auto result = get(path);
    ASSERT_FALSE(result) << c.status;
    EXPECT_EQ(result.error(), c.sentence) << c.status;
  }
  EXPECT_EQ(catalog_.hits("/v2/target"), 0);

  // A search answered 404 speaks of the project like any other request.
  catalog_.answer(FakeCatalog::kSearchPath, FakeReply::with_status(404, "{}"));
  EXPECT_EQ(get("/v2/search?query=").error(), kProjectGone);
}

TEST_F(CatalogReplyTest, RefusedStatusIsAnsweredWithoutReadingItsBody) {
  // A busy reply whose body would stall past the client's whole time-out: reading any of it
  // would end in the time-out instead of the status's sentence.
  FakeReply stalled = FakeReply::chunked(std::string(64 * 1024, ' '));
  stalled.status = 429;
  stalled.stall_after = 1;
  stalled.stall_duration = std::chrono::seconds(13);
  catalog_.answer("/v2/busy", stalled);
  EXPECT_EQ(get("/v2/busy").error(), kCatalogBusy);
}

TEST_F(CatalogReplyTest, BodyOfExactly2MiBIsReadAndOneByteMoreIsRefused) {
  const std::string exact = FakeCatalog::search_json_of_size(kCatalogReplyCap);
  ASSERT_EQ(exact.size(), kCatalogReplyCap);
  const std::string over = FakeCatalog::search_json_of_size(kCatalogReplyCap + 1);
  catalog_.answer("/v2/exact", FakeReply::json(exact));
  catalog_.answer("/v2/exact-chunked", FakeReply::chunked(exact));
  catalog_.answer("/v2/over", FakeReply::json(over));
  // Undeclared, with a stall right after the byte past the cap: only a reader that stops there
  // answers before the stall (and so with the size sentence, not the time-out's).
  FakeReply endless = FakeReply::chunked(over + std::string(1 << 20, ' '));
  endless.stall_after = over.size() + 1;
  endless.stall_duration = std::chrono::seconds(13);
  catalog_.answer("/v2/over-chunked", endless);

  for (const char* path : {"/v2/exact", "/v2/exact-chunked"}) {
    auto read = get(path);
    EXPECT_TRUE(read) << path << ": " << read.error();
  }
  for (const char* path : {"/v2/over", "/v2/over-chunked"}) {
    auto refused = get(path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), kCatalogTooMuchData) << path;
  }
}

TEST_F(CatalogReplyTest, BodyThatIsNotTheExpectedRecordIsAnInvalidResponse) {
  const std::string good = FakeCatalog::search_json({}, 3);
  const std::pair<const char*, std::string> bodies[] = {
      {"/v2/trailing-text", good + "<html>"},
      {"/v2/two-values", good + good},
      {"/v2/cut-short", good.substr(0, good.size() - 1)},
      {"/v2/other-record", R"({"hits":[],"total":3})"},
      {"/v2/empty", ""},
  };
  for (const auto& [path, body] : bodies) {
    catalog_.answer(path, FakeReply::json(body));
    EXPECT_EQ(get(path).error(), kCatalogInvalidResponse) << path;
  }
  catalog_.answer("/v2/good", FakeReply::json(good + "\r\n"));
  auto read = get("/v2/good");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->total_hits, 3u);
}

TEST_F(CatalogReplyTest, NoClientNoUrlNoHttpsOrNoAnswerInTimeIsUnreachable) {
  catalog_.answer("/v2/search", FakeReply::json(FakeCatalog::search_json({}, 0)));
  EXPECT_EQ(get("/v2/search", nullptr).error(), kCatalogUnreachable);
  EXPECT_EQ(get_mod_catalog_json<RawSearch>("not a url").error(), kCatalogUnreachable);
  EXPECT_EQ(get_mod_catalog_json<RawSearch>("http://api.modrinth.com/v2/search").error(),
            kCatalogUnreachable);
  EXPECT_EQ(catalog_.hits("/v2/search"), 0);

  // A reply stalling past the shipped client's 12 s, against a client with the same rules and a
  // short time-out.
  FakeReply stalled = FakeReply::json(FakeCatalog::search_json({}, 0));
  stalled.delay_before_head = std::chrono::seconds(13);
  catalog_.answer("/v2/stall", stalled);
  auto settings = catalog_api_client_settings();
  settings.total_timeout = std::chrono::milliseconds(500);
  auto quick = core::HttpClient::create(settings);
  ASSERT_TRUE(quick);
  EXPECT_EQ(get("/v2/stall", &*quick).error(), kCatalogUnreachable);
}

TEST_F(CatalogReplyTest, RequestCarriesOnlyTheClientsUserAgent) {
  catalog_.answer("/v2/search", FakeReply::json(FakeCatalog::search_json({}, 0)));
  ASSERT_TRUE(get("/v2/search"));
  auto requests = catalog_.server().requests_to("/v2/search");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("user-agent"),
            "OrvelLauncher/" ORVEL_VERSION " (https://orvel.dev)");
  EXPECT_FALSE(requests[0].header("accept-encoding"));
  EXPECT_FALSE(requests[0].header("authorization"));
  EXPECT_TRUE(requests[0].body.empty());
}

}  // namespace
}  // namespace orvel::mod_catalog
