// The harness checked with an independent client (cpp-httplib's own), so a fault in the launcher's
// HTTP client cannot hide one here.
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_network.hpp"
#include "fakes/fake_server.hpp"

namespace orvel::fakes {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<httplib::SSLClient> trusting_client(const FakeServer& server) {
  auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", server.port());
  client->set_ca_cert_path(test_ca_file().c_str());
  client->enable_server_certificate_verification(true);
  client->set_read_timeout(5, 0);
  return client;
}

TEST(FakeServer, ServesRoutesOverVerifiedTlsAndRecordsRequests) {
  FakeServer server;
  server.route("/hello", FakeReply::ok("world", "text/plain").header("X-Extra", "1"));
  auto client_owner = trusting_client(server);
  auto& client = *client_owner;

  // The query is there to show that a route is matched by path alone, while the record keeps the
  // full target.
  auto got = client.Get("/hello?q=1", {{"Authorization", "Bearer abc"}});
  ASSERT_TRUE(got) << httplib::to_string(got.error());
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "world");
  EXPECT_EQ(got->get_header_value("X-Extra"), "1");
  auto posted = client.Post("/hello", "payload", "application/json");
  ASSERT_TRUE(posted);
  auto missing = client.Get("/nowhere");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  // The GET with its query and the POST both count for "/hello", and the unanswered "/nowhere"
  // counts too: 2 + 1 = 3.
  EXPECT_EQ(server.hits("/hello"), 2);
  EXPECT_EQ(server.hits("/nowhere"), 1);
  EXPECT_EQ(server.total_hits(), 3);
  auto recorded = server.requests_to("/hello");
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].target, "/hello?q=1");
  EXPECT_EQ(recorded[0].header("Authorization"), "Bearer abc");
  // The client never sent this header, so it must not turn up in what the server recorded.
  EXPECT_FALSE(recorded[0].header("remote_addr"));
  EXPECT_EQ(recorded[1].method, "POST");
  EXPECT_EQ(recorded[1].body, "payload");
}

TEST(FakeServer, CertificateIsRefusedWithoutTheTestCa) {
  FakeServer server;
  server.route("/x", FakeReply::ok("x"));
  httplib::SSLClient client("127.0.0.1", server.port());
  // An empty CA file leaves the client without a root that could vouch for the server, so the
  // request must fail before any reply arrives.
  client.set_ca_cert_path("/dev/null");
  client.enable_server_certificate_verification(true);
  EXPECT_FALSE(client.Get("/x"));
}

TEST(FakeServer, FramingFaults) {
  FakeServer server;
  server.route("/chunked", FakeReply::chunked(std::string(100'000, 'c')));
  // Nine bytes are sent against a declared 5000, so the client must report an error and not hand
  // back a short body.
  server.route("/short", FakeReply::declaring(5000, "only this"));
  server.redirect_chain("/hop", 2, "/end", 307);
  auto client_owner = trusting_client(server);
  auto& client = *client_owner;

  auto chunked = client.Get("/chunked");
  ASSERT_TRUE(chunked);
  EXPECT_FALSE(chunked->has_header("Content-Length"));
  EXPECT_EQ(chunked->get_header_value("Transfer-Encoding"), "chunked");
  EXPECT_EQ(chunked->body.size(), 100'000u);

  EXPECT_FALSE(client.Get("/short"));  // cut before the declared length

  // The client does not follow redirects unless told to, so each 307 can be examined: "/hop/1"
  // leads to "/hop/2", and that one, the last of the two hops, to "/end".
  auto hop = client.Get("/hop/1");
  ASSERT_TRUE(hop);
  EXPECT_EQ(hop->status, 307);
  EXPECT_EQ(hop->get_header_value("Location"), "/hop/2");
  auto last = client.Get("/hop/2");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->get_header_value("Location"), "/end");
}

TEST(FakeServer, StallsEndWhenTheServerStops) {
  auto server = std::make_unique<FakeServer>();
  FakeReply stalled = FakeReply::ok("late");
  stalled.delay_before_head = max_fake_stall;
  server->route("/stall", stalled);
  // The thread copies the port and never touches the server object, which is destroyed while the
  // request is still open.
  std::thread caller([port = server->port()] {
    httplib::SSLClient client("127.0.0.1", port);
    client.enable_server_certificate_verification(false);
    client.set_read_timeout(30, 0);
    (void)client.Get("/stall");
  });
  while (server->hits("/stall") == 0) std::this_thread::sleep_for(10ms);

  // The clock covers both the server's shutdown and the return of the blocked client, since the
  // check comes after join().
  auto started = std::chrono::steady_clock::now();
  server.reset();  // must not sit out the whole stall
  caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, max_fake_stall);
}

TEST(FakeServer, PlainVariantSpeaksHttp) {
  auto server = FakeServer::plain_http();
  server->route("/p", FakeReply::ok("plain"));
  httplib::Client client("127.0.0.1", server->port());
  auto got = client.Get("/p");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "plain");
  EXPECT_EQ(server->origin(), "http://127.0.0.1:" + std::to_string(server->port()));
}

TEST(FakeNetwork, FileAndEntriesNameTheFake) {
  FakeServer server;
  auto entries = server.connect_entries({"piston-meta.mojang.com", "api.modrinth.com"});
  std::string port = std::to_string(server.port());
  // Each entry has the form of curl's CONNECT_TO, host:port:connect-host:connect-port, and the
  // entries keep the order of the hosts given.
  EXPECT_EQ(entries, (std::vector<std::string>{"piston-meta.mojang.com:443:127.0.0.1:" + port,
                                               "api.modrinth.com:443:127.0.0.1:" + port}));

  // The process id keeps test processes running at the same time from writing each other's file.
  auto file = std::filesystem::temp_directory_path() /
              ("orvel-fake-network-" + std::to_string(::getpid()) + ".json");
  write_test_network_file(file, entries);
  std::ifstream in(file);
  auto doc = nlohmann::json::parse(in);
  // The document is already parsed, so the file goes before the checks and a failed one leaves
  // nothing behind.
  std::filesystem::remove(file);
  EXPECT_EQ(doc.at("caFile"), test_ca_file().string());
  EXPECT_EQ(doc.at("connectTo"), entries);
  EXPECT_TRUE(std::filesystem::exists(test_ca_file()));
}

#ifdef ORVEL_TEST_HOOKS
TEST(FakeNetwork, ScopedOverridesArePutBack) {
  // Starts from no overrides, so the last check can tell that the outer scope put back what it
  // found.
  core::set_network_overrides(std::nullopt);
  {
    ScopedTestNetwork outer({"a:443:127.0.0.1:1"});
    {
      // The inner scope replaces the outer entries and does not add to them; its end brings them
      // back.
      ScopedTestNetwork inner({"b:443:127.0.0.1:2"});
      ASSERT_TRUE(core::network_overrides());
      EXPECT_EQ(core::network_overrides()->connect_to,
                (std::vector<std::string>{"b:443:127.0.0.1:2"}));
      EXPECT_EQ(core::network_overrides()->ca_file, test_ca_file());
    }
    EXPECT_EQ(core::network_overrides()->connect_to,
              (std::vector<std::string>{"a:443:127.0.0.1:1"}));
  }
  EXPECT_FALSE(core::network_overrides());
}
#endif

}  // namespace
}  // namespace orvel::fakes
