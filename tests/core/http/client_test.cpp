/*
 * Checks the HTTP client's requests, response fields, HTTPS rule, form encoding, timeouts,
 * cancellation and use from several threads. Connection overrides lead real host names to local
 * fake servers, so the client works with ordinary URLs while the cases inspect what the server
 * recorded. An answer with any status is a response; errors stand for a transfer that was refused,
 * cut short or never completed. The last two tests belong together: one starts this same program
 * again to run the other as its child.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "fakes/silent_listener.hpp"
#include "http_fixture.hpp"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace orvel::core::test {
namespace {

using namespace std::chrono_literals;
using fakes::FakeReply;

TEST_F(HttpTest, GetSendsHeadersAndReportsTheResponse) {
  server.route("/v1/manifest.json",
               FakeReply::json(R"({"latest":{}})").header("X-Tag", "one").header("X-Tag", "two"));
  auto client = make_client({.user_agent = "OrvelLauncher/0.1.77"});

  auto response = client.get(url("https://piston-meta.mojang.com/v1/manifest.json?a=b"),
                             {{"Authorization", "Bearer t"}, {"Accept", "application/json"}});

  ASSERT_TRUE(response) << describe(response.error());
  EXPECT_TRUE(response->ok());
  EXPECT_EQ(response->body, R"({"latest":{}})");
  EXPECT_EQ(response->header("Content-Type"), "application/json");
  // Header lookup ignores case, and repeated headers keep their separate values in the order sent.
  EXPECT_EQ(response->header_values("x-tag"), (std::vector<std::string>{"one", "two"}));
  for (const auto& h : response->headers) {
    EXPECT_EQ(h.name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << h.name;
  }
  // The 13 bytes are the length of {"latest":{}} as served.
  EXPECT_EQ(response->content_length, 13u);
  EXPECT_EQ(response->final_url.href(), "https://piston-meta.mojang.com/v1/manifest.json?a=b");

  // The recorded requests are looked up by path alone, although the request carried a query.
  auto recorded = server.requests_to("/v1/manifest.json");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].header("user-agent"), "OrvelLauncher/0.1.77");
  EXPECT_EQ(recorded[0].header("authorization"), "Bearer t");
  EXPECT_EQ(recorded[0].header("accept"), "application/json");
  EXPECT_FALSE(recorded[0].header("accept-encoding"));  // bodies are hashed as served
}

TEST_F(HttpTest, StatusOutsideTwoHundredIsAResponseNotAnError) {
  server.route("/missing", FakeReply::with_status(404, "nope"));
  auto response = make_client().get(url("https://piston-meta.mojang.com/missing"));
  ASSERT_TRUE(response) << describe(response.error());
  EXPECT_EQ(response->status, 404);
  // The transfer succeeded, so there is a response to read; ok() is what tells a 404 from a
  // success.
  EXPECT_FALSE(response->ok());
  EXPECT_EQ(response->body, "nope");
}

TEST(HttpsOnly, RefusesPlainHttpRequestsAndRedirects) {
  fakes::FakeServer tls_server;
  auto plain = fakes::FakeServer::plain_http();
  auto entries = tls_server.connect_entries(routed_hosts);
  entries.push_back(plain->connect_entry("untrusted.example", 80));
  fakes::ScopedTestNetwork network(entries);
  tls_server.route("/to-http", FakeReply::redirect("http://untrusted.example/plain"));
  plain->route("/plain", FakeReply::ok("plain text"));
  // Approves any redirect, so a refusal by the strict client can only come from its HTTPS rule.
  auto follow = [](const Url&, std::span<const Url>) { return RedirectDecision::follow(); };
  auto strict = make_client({.https_only = true, .redirect_policy = follow});
  auto lax = make_client({.redirect_policy = follow});

  auto direct = strict.get(url("http://untrusted.example/plain"));
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().kind, HttpErrorKind::https_only);
  auto redirected = strict.get(url("https://piston-meta.mojang.com/to-http"));
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().kind, HttpErrorKind::https_only);
  // Zero hits show that neither the direct request nor the redirected one was sent before being
  // refused.
  EXPECT_EQ(plain->hits("/plain"), 0);

  // The same redirect does reach the plain server when the client allows it.
  auto reached = lax.get(url("https://piston-meta.mojang.com/to-http"));
  ASSERT_TRUE(reached) << describe(reached.error());
  EXPECT_EQ(reached->body, "plain text");
  EXPECT_EQ(plain->hits("/plain"), 1);
}

TEST(FormEncoding, FollowsTheUrlencodedSerializer) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A space becomes "+", so a literal "+" has to be escaped. "~" is escaped although URLs allow it
  // bare, while "*" stays. "é" gives two escapes, one for each UTF-8 byte, and the NUL case passes
  // an explicit length because a C string would end there.
  for (const Case& c :
       {Case{"abcXYZ019", "abcXYZ019"}, Case{"*-._", "*-._"}, Case{"a b", "a+b"},
        Case{"~!'()", "%7E%21%27%28%29"}, Case{"a+b&c=d", "a%2Bb%26c%3Dd"}, Case{"é", "%C3%A9"},
        Case{"/?#%", "%2F%3F%23%25"}, Case{std::string("\0\n", 2), "%00%0A"}}) {
    EXPECT_EQ(form_urlencode_component(c.in), c.out) << c.in;
  }
  std::vector<std::pair<std::string, std::string>> fields{
      {"grant_type", "refresh_token"}, {"scope", "XboxLive.signin offline_access"}, {"", ""}};
  // An empty name and value still produce "=", so the pair is kept instead of dropped.
  EXPECT_EQ(form_urlencode(fields),
            "grant_type=refresh_token&scope=XboxLive.signin+offline_access&=");
}

TEST_F(HttpTest, PostSendsTheFormBodyWithItsContentType) {
  server.route("/oauth/token", FakeReply::json("{}"));
  std::vector<std::pair<std::string, std::string>> fields{{"client_id", "abc"}, {"code", "x y"}};

  auto response = make_client().post(url("https://piston-meta.mojang.com/oauth/token"),
                                     form_urlencode(fields), std::string(form_content_type));

  ASSERT_TRUE(response) << describe(response.error());
  auto recorded = server.requests_to("/oauth/token").at(0);
  EXPECT_EQ(recorded.method, "POST");
  EXPECT_EQ(recorded.body, "client_id=abc&code=x+y");
  EXPECT_EQ(recorded.header("content-type"), "application/x-www-form-urlencoded");
}

TEST(Timeouts, ConnectTimeoutEndsAStalledHandshake) {
  fakes::SilentListener silent;
  // Connections to port 443 of this host go to the listener on the loopback address.
  fakes::ScopedTestNetwork network(
      {"piston-meta.mojang.com:443:127.0.0.1:" + std::to_string(silent.port())});
  // The two limits lie far apart, so the elapsed time checked below tells which one ended the
  // attempt: about one second against fifteen.
  auto client = make_client({.connect_timeout = 1s, .total_timeout = 15s});

  auto started = std::chrono::steady_clock::now();
  auto response = client.get(url("https://piston-meta.mojang.com/x"));

  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpErrorKind::timed_out);
  EXPECT_FALSE(response.error().response_started);
  // It was the connect limit that fired, not the total one.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(HttpTest, TotalTimeoutCoversTheHeadAndTheBody) {
  FakeReply before_head = FakeReply::ok("late");
  before_head.delay_before_head = 3s;
  FakeReply mid_body = FakeReply::ok(std::string(4096, 'b'));
  // The head and 1000 of the 4096 bytes arrive before the stall, so the limit strikes in the
  // middle of the body.
  mid_body.stall_after = 1000;
  mid_body.stall_duration = 3s;
  server.route("/late-head", before_head);
  server.route("/late-body", mid_body);
  // The connect limit is longer than the total one, so it can't be what ends either request.
  auto client = make_client({.connect_timeout = 5s, .total_timeout = 1s});

  auto no_head = client.get(url("https://piston-meta.mojang.com/late-head"));
  ASSERT_FALSE(no_head);
  EXPECT_EQ(no_head.error().kind, HttpErrorKind::timed_out);
  // response_started separates the two timeouts: false while waiting for the head, true once it
  // has arrived, when the status is known too.
  EXPECT_FALSE(no_head.error().response_started);

  BodySink sink = BodySink::memory();
  auto in_body = client.send({.url = url("https://piston-meta.mojang.com/late-body")}, sink);
  ASSERT_FALSE(in_body);
  EXPECT_EQ(in_body.error().kind, HttpErrorKind::timed_out);
  EXPECT_TRUE(in_body.error().response_started);
  EXPECT_EQ(in_body.error().status, 200);
}

TEST_F(HttpTest, TotalTimeoutSpansTheWholeRedirectChain) {
  FakeReply slow = FakeReply::redirect("/slow/2");
  // Each hop stays under the one-second limit, but two take 1.4 seconds. A limit restarted at each
  // redirect would let the chain reach the last route and succeed.
  slow.delay_before_head = 700ms;
  server.route("/slow/1", slow);
  // The reply is reused with a new Location, so the second hop keeps the same delay.
  slow.headers = {{"Location", "/slow/3"}};
  server.route("/slow/2", slow);
  server.route("/slow/3", FakeReply::ok("never in time"));
  auto follow = [](const Url&, std::span<const Url>) { return RedirectDecision::follow(); };
  auto client = make_client({.total_timeout = 1s, .redirect_policy = follow});

  auto response = client.get(url("https://piston-meta.mojang.com/slow/1"));

  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpErrorKind::timed_out);
}

TEST_F(HttpTest, UntrustedCertificateIsATlsFailure) {
  // Replaces the overrides with connect_to alone: the host still leads to the fake server, but
  // nothing makes its certificate trusted.
  core::set_network_overrides(NetworkOverrides{.connect_to = server.connect_entries(routed_hosts)});
  server.route("/x", FakeReply::ok("x"));

  auto response = make_client().get(url("https://piston-meta.mojang.com/x"));

  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpErrorKind::tls) << describe(response.error());
  // The handshake fails before the request is sent, so the route is never hit.
  EXPECT_EQ(server.hits("/x"), 0);
}

TEST_F(HttpTest, StopTokenCancelsTheTransfer) {
  FakeReply slow = FakeReply::ok(std::string(4096, 's'));
  slow.stall_after = 100;
  slow.stall_duration = 5s;
  server.route("/slow", slow);
  std::stop_source stop;
  HttpRequest request{.url = url("https://piston-meta.mojang.com/slow")};
  request.stop = stop.get_token();
  // Asks for the stop from inside the transfer, at its first progress report. The body stalls for
  // five seconds after 100 bytes, so the transfer is still unfinished then.
  request.on_progress = [&](std::uint64_t, std::optional<std::uint64_t>) { stop.request_stop(); };

  auto response = make_client().send(request);

  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpErrorKind::cancelled);
}

TEST_F(HttpTest, OneClientServesManyThreadsAtOnce) {
  server.route("/asset", [](const fakes::RecordedRequest& r) { return FakeReply::ok(r.target); });
  auto client = make_client();
  std::vector<std::jthread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // The numbers are unique, since i stays below 100: thread 11 sends 1100 to 1104. The
        // server echoes the target, so an answer delivered to the wrong thread fails the
        // comparison.
        std::string target = "/asset?n=" + std::to_string(t * 100 + i);
        auto response = client.get(url("https://libraries.minecraft.net" + target));
        if (response && response->body == target) ++good;
      }
    });
  }
  // Destroying the jthreads joins them. Without this the counters could be read while requests are
  // still running.
  threads.clear();
  EXPECT_EQ(good.load(), 60);
  EXPECT_EQ(server.hits("/asset"), 60);
}

// Runs only as the child of NetworkFileIsReadFromTheEnvironment.
TEST(NetworkFileChild, FetchesThroughTheFileOverrides) {
  // A normal run of the whole program also comes through here, without the parent's server, so the
  // test steps aside unless the parent has set the variable.
  if (std::getenv("ORVEL_HTTP_TEST_CHILD") == nullptr) GTEST_SKIP() << "child half only";
  auto response = make_client().get(url("https://piston-meta.mojang.com/from-child"));
  ASSERT_TRUE(response) << describe(response.error());
  EXPECT_EQ(response->body, "hello child");
}

TEST_F(HttpTest, NetworkFileIsReadFromTheEnvironment) {
  server.route("/from-child", FakeReply::ok("hello child"));
  // The process ID keeps test processes running at the same time from sharing one file.
  auto file = std::filesystem::temp_directory_path() /
              ("orvel-network-" + std::to_string(::getpid()) + ".json");
  fakes::write_test_network_file(file, server.connect_entries(routed_hosts));

  std::string filter = "--gtest_filter=NetworkFileChild.*";
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> env_text{"ORVEL_HTTP_TEST_CHILD=1",
                                    "ORVEL_TEST_NETWORK=" + file.string()};
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited value is left out, because with two entries of the same name the child might
    // read the old one.
    if (std::string_view(*e).starts_with("ORVEL_TEST_NETWORK=")) continue;
    env.push_back(*e);
  }
  // These pointers lead into the strings of env_text, which must not change or go away before the
  // spawn.
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<char*> argv{self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself, with 0 for success, and does not report through
  // errno.
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), env.data()), 0);
  int status = 0;
  // The wait has to come before the file is removed, as the child reads it after starting.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::filesystem::remove(file);

  // The exit code has a meaning only if the child exited normally, so that is checked first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A skipped test also exits with 0. The hit on this server is what proves that the child ran its
  // request and used the overrides from the file.
  EXPECT_EQ(server.hits("/from-child"), 1);
}

}  // namespace
}  // namespace orvel::core::test
