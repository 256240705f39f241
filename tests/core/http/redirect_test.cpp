/*
 * Drives the HTTP client through redirects served by the fake server, checking both what the
 * caller gets back and what the server was asked for. A policy given at client creation sees the
 * redirect target and the URLs visited so far, then follows, stops or fails. Stopping hands back
 * the redirect response itself, while failing gives an error. An unusable location or an endless
 * loop is an error even when the policy would follow.
 */
#include <mutex>

#include "http_fixture.hpp"

namespace orvel::core::test {
namespace {

using fakes::FakeReply;

// Sets no limit of its own, so a loop under this policy ends only through the client's own cap.
RedirectPolicy follow_all() {
  return [](const Url&, std::span<const Url>) { return RedirectDecision::follow(); };
}

// Follows while the visited URLs are at most `limit` and the target's host is not the untrusted
// one, like the shipped download policies do.
RedirectPolicy limited_to(std::size_t limit, RedirectDecision refusal = RedirectDecision::stop()) {
  return [limit, refusal](const Url& target, std::span<const Url> visited) {
    // The visited list already holds the URL that sent the redirect, so the first redirect is
    // judged at size 1. With a limit of 4, sizes 1 to 4 are followed and the fifth redirect gets
    // the refusal.
    if (visited.size() <= limit && target.host() != "untrusted.example")
      return RedirectDecision::follow();
    return refusal;
  };
}

TEST_F(HttpTest, RelativeLocationIsResolvedAgainstTheCurrentUrlAndTheFinalUrlIsReported) {
  // Against /v1/a/start the two dots drop the "a" segment, giving /v1/b/next?x=1. The location
  // after that has no scheme, so it keeps https and replaces the host.
  server.route("/v1/a/start", FakeReply::redirect("../b/next?x=1"));
  server.route("/v1/b/next", FakeReply::redirect("//libraries.minecraft.net/lib/final.jar", 301));
  server.route("/lib/final.jar", FakeReply::ok("jar bytes"));
  auto client = make_client({.redirect_policy = follow_all()});

  auto response = client.get(url("https://piston-meta.mojang.com/v1/a/start"));

  ASSERT_TRUE(response) << describe(response.error());
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "jar bytes");
  EXPECT_EQ(response->final_url.href(), "https://libraries.minecraft.net/lib/final.jar");
  ASSERT_EQ(server.requests_to("/v1/b/next").size(), 1u);
  // The route is looked up by path alone, while the recorded target keeps the query, which shows
  // that the query survived resolution.
  EXPECT_EQ(server.requests_to("/v1/b/next")[0].target, "/v1/b/next?x=1");
  EXPECT_EQ(server.requests_to("/lib/final.jar")[0].header("host"), "libraries.minecraft.net");
}

TEST_F(HttpTest, StoppedRedirectIsHandedBackAndItsTargetNeverRequested) {
  server.route("/start", FakeReply::redirect("https://untrusted.example/payload", 302));
  server.route("/payload", FakeReply::ok("must not be fetched"));
  auto client = make_client({.redirect_policy = limited_to(4)});

  auto response = client.get(url("https://piston-meta.mojang.com/start"));

  ASSERT_TRUE(response) << describe(response.error());
  // A stop counts as success, so a caller has to look at the status to notice that it holds a
  // redirect and not the content.
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->header("location"), "https://untrusted.example/payload");
  EXPECT_EQ(response->final_url.href(), "https://piston-meta.mojang.com/start");
  EXPECT_TRUE(response->body.empty());
  EXPECT_EQ(server.hits("/payload"), 0);
}

TEST_F(HttpTest, NeverFollowingClientReturnsEveryRedirect) {
  server.route("/start", FakeReply::redirect("/next", 301));
  auto client = make_client();  // the default policy

  auto response = client.get(url("https://piston-meta.mojang.com/start"));

  ASSERT_TRUE(response) << describe(response.error());
  EXPECT_EQ(response->status, 301);
  EXPECT_EQ(server.hits("/next"), 0);
}

TEST_F(HttpTest, FailingPolicyGivesItsSentenceAndTheTargetIsNeverRequested) {
  server.route("/start", FakeReply::redirect("https://untrusted.example/payload", 307));
  auto client = make_client(
      {.redirect_policy = limited_to(4, RedirectDecision::fail("Untrusted update redirect"))});

  auto response = client.get(url("https://piston-meta.mojang.com/start"));

  ASSERT_FALSE(response);
  // The policy's sentence becomes the error detail unchanged. With stop() the same redirect would
  // have come back as a 307 response.
  EXPECT_EQ(response.error().kind, HttpErrorKind::refused_by_policy);
  EXPECT_EQ(response.error().detail, "Untrusted update redirect");
  EXPECT_EQ(server.hits("/payload"), 0);
}

TEST_F(HttpTest, HopLimitCountsTheVisitedUrlsAndStopsAtTheLimit) {
  // Five redirects: the policy sees 1..5 visited URLs and follows while at most 4.
  server.redirect_chain("/chain", 5, "/final");
  server.route("/final", FakeReply::ok("end"));
  // The recording policy captures these locals by reference, so they are declared before the
  // client and outlive it. The mutex keeps the list consistent should the policy run on another
  // thread.
  std::mutex mutex;
  std::vector<std::vector<std::string>> seen;
  auto policy = limited_to(4);
  auto client =
      make_client({.redirect_policy = [&](const Url& target, std::span<const Url> visited) {
        std::lock_guard lock(mutex);
        std::vector<std::string> hrefs;
        for (const auto& u : visited) hrefs.push_back(u.href());
        seen.push_back(hrefs);
        return policy(target, visited);
      }});

  auto response = client.get(url("https://piston-meta.mojang.com/chain/1"));

  ASSERT_TRUE(response) << describe(response.error());
  EXPECT_EQ(response->status, 302);
  // The redirect from /chain/4 is judged with 4 visited URLs and followed, so /chain/5 is
  // requested. Its own redirect is judged with 5 and handed back.
  EXPECT_EQ(response->final_url.href(), "https://piston-meta.mojang.com/chain/5");
  EXPECT_EQ(server.hits("/chain/5"), 1);
  EXPECT_EQ(server.hits("/final"), 0);
  ASSERT_EQ(seen.size(), 5u);
  // The list grows by one URL per redirect, oldest first, so call i sees i + 1 entries.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].size(), i + 1);
  EXPECT_EQ(seen[0][0], "https://piston-meta.mojang.com/chain/1");
  EXPECT_EQ(seen[4][4], "https://piston-meta.mojang.com/chain/5");

  // One hop shorter, the same policy reaches the end.
  server.redirect_chain("/short", 4, "/final");
  // The redirect from /short/4 is judged with 4 visited URLs, and 4 <= 4 lets it through to
  // /final. This run also appends to the recorded lists, so the checks on them have to stay above
  // it.
  auto followed = client.get(url("https://piston-meta.mojang.com/short/1"));
  ASSERT_TRUE(followed) << describe(followed.error());
  EXPECT_EQ(followed->status, 200);
}

TEST_F(HttpTest, RedirectMethodRewritesFollowBrowserRules) {
  struct Case {
    int status;
    std::string expected_method;
    bool body_kept;
  };
  // 301, 302 and 303 turn the POST into a GET without a body, while 307 and 308 repeat the method
  // and body unchanged.
  for (const Case& c : {Case{301, "GET", false}, Case{302, "GET", false}, Case{303, "GET", false},
                        Case{307, "POST", true}, Case{308, "POST", true}}) {
    SCOPED_TRACE(c.status);
    // The status is part of the path, so each round finds exactly one request at its own target
    // although the rounds share one server.
    std::string start = "/post/" + std::to_string(c.status);
    std::string target = start + "/target";
    server.route(start, FakeReply::redirect(target, c.status));
    server.route(target, FakeReply::ok("done"));
    auto client = make_client({.redirect_policy = follow_all()});

    auto response = client.post(url("https://piston-meta.mojang.com" + start), "k=v",
                                std::string(form_content_type));

    ASSERT_TRUE(response) << describe(response.error());
    auto requests = server.requests_to(target);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.expected_method);
    EXPECT_EQ(requests[0].body, c.body_kept ? "k=v" : "");
    // Content-Type describes the body, so it has to disappear together with it.
    EXPECT_EQ(requests[0].header("content-type").has_value(), c.body_kept);
  }
}

TEST_F(HttpTest, AuthorizationStaysOnItsOrigin) {
  server.route("/same", FakeReply::redirect("/same-target"));
  // Another host means another origin, so the header must be dropped on this hop. The route above
  // redirects by path alone and stays on its origin.
  server.route("/cross", FakeReply::redirect("https://libraries.minecraft.net/cross-target"));
  server.route("/same-target", FakeReply::ok("a"));
  server.route("/cross-target", FakeReply::ok("b"));
  auto client = make_client({.redirect_policy = follow_all()});
  std::vector<HttpHeader> auth{{"Authorization", "Bearer secret"}};

  ASSERT_TRUE(client.get(url("https://piston-meta.mojang.com/same"), auth));
  ASSERT_TRUE(client.get(url("https://piston-meta.mojang.com/cross"), auth));

  // at(0) throws when the target was not requested, so a missing request fails the test instead of
  // reading past the end.
  EXPECT_EQ(server.requests_to("/same-target").at(0).header("authorization"), "Bearer secret");
  EXPECT_FALSE(server.requests_to("/cross-target").at(0).header("authorization"));
}

TEST_F(HttpTest, UnusableLocationFailsTheRequest) {
  // The IPv6 host lacks its closing bracket, so the location cannot be parsed. The error still
  // carries the status of the redirect that held it.
  server.route("/start", FakeReply::redirect("https://[::1"));
  auto client = make_client({.redirect_policy = follow_all()});

  auto response = client.get(url("https://piston-meta.mojang.com/start"));

  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpErrorKind::invalid_redirect);
  EXPECT_EQ(response.error().status, 302);
}

TEST_F(HttpTest, RedirectLoopEnds) {
  server.route("/loop", FakeReply::redirect("/loop"));
  auto client = make_client({.redirect_policy = follow_all()});

  auto response = client.get(url("https://piston-meta.mojang.com/loop"));

  ASSERT_FALSE(response);
  // The policy agreed to each hop, so the error kind is the client's own limit and not
  // refused_by_policy.
  EXPECT_EQ(response.error().kind, HttpErrorKind::too_many_redirects);
}

}  // namespace
}  // namespace orvel::core::test
