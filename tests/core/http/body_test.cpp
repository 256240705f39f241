/*
 * Checks how the HTTP client receives a body: the size cap, refusal by status or declared length,
 * and delivery to callback, file and descriptor sinks. The fake server's routes supply replies
 * with a true length, a false length or chunked framing. The cases separate what is decided from
 * the response head, where the sink must stay untouched, from failures during the body, when the
 * sink may already hold part of it. A refusal by status or length is still a response, while
 * breaking the cap is an error.
 */
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "core/crypto/hash.hpp"
#include "http_fixture.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::core::test {
namespace {

using fakes::FakeReply;
using orvel::testing::read_file;
using orvel::testing::TempDir;

constexpr std::uint64_t cap = 64 * 1024;

// The i * 131 term alone would repeat every 256 bytes; i / 7 shifts each repeat. Byte 0 is 0, but
// byte 256 is 36 (33536 + 36, low byte). A lost, repeated or swapped piece therefore changes the
// content, not just the length.
std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

// The callback captures `this`, so an object must stay where it was built: a copy or move would go
// on counting into the old one. The empty error code tells the client to carry on.
struct CountingSink {
  std::uint64_t bytes = 0;
  BodySink sink = BodySink::callback([this](std::string_view piece) {
    bytes += piece.size();
    return std::error_code{};
  });
};

TEST_F(HttpTest, DeclaredOversizeIsRefusedBeforeAnyBodyByte) {
  server.route("/declared", FakeReply::ok(pattern_bytes(cap + 1)));
  // Ten billion bytes are declared but only five sent. The refusal must therefore rest on the
  // declaration, not on counting what arrives.
  server.route("/lying", FakeReply::declaring(10'000'000'000ULL, "short"));
  auto client = make_client({.default_cap = cap});
  TempDir dir;

  for (const char* path : {"/declared", "/lying"}) {
    SCOPED_TRACE(path);
    CountingSink counter;
    int progress_calls = 0;
    HttpRequest request{.url = url(std::string("https://piston-meta.mojang.com") + path)};
    request.on_progress = [&](std::uint64_t, std::optional<std::uint64_t>) { ++progress_calls; };

    auto response = client.send(request, counter.sink);

    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpErrorKind::declared_too_large);
    // The error still carries the status, as the head was received before the refusal.
    EXPECT_EQ(response.error().status, 200);
    EXPECT_EQ(counter.bytes, 0u);
    EXPECT_EQ(progress_calls, 0);

    // A file sink is not even created.
    BodySink file = BodySink::file(dir.path() / "target");
    ASSERT_FALSE(client.send(request, file));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "target"));
  }
}

TEST_F(HttpTest, StatusRefusedAtTheHeadLeavesTheBodyUnread) {
  // A refused status wins over a declared oversize, and a chunked body that would stall is not
  // waited for.
  server.route("/gone", FakeReply::ok(pattern_bytes(cap + 1)));
  FakeReply stalled = FakeReply::chunked(pattern_bytes(cap / 2));
  stalled.status = 503;
  // The stall begins after one byte, so a client that tried to drain the body would hang here.
  stalled.stall_after = 1;
  stalled.stall_duration = fakes::max_fake_stall;
  server.route("/stalled", stalled);
  server.route("/fine", FakeReply::ok("body"));
  auto client = make_client({.default_cap = cap});

  for (const char* path : {"/gone", "/stalled"}) {
    SCOPED_TRACE(path);
    CountingSink counter;
    HttpRequest request{.url = url(std::string("https://piston-meta.mojang.com") + path)};
    // Accepts 404 alone, so 200 is refused as well as 503: the predicate decides, with no special
    // place for success codes.
    request.accept_status = [](int status) { return status == 404; };
    auto response = client.send(request, counter.sink);
    ASSERT_TRUE(response) << describe(response.error());
    EXPECT_EQ(response->status, std::string_view(path) == "/gone" ? 200 : 503);
    // The refused status comes back as a normal response with nothing read, so callers must look
    // at the status before relying on the body.
    EXPECT_EQ(response->body_bytes, 0u);
    EXPECT_EQ(counter.bytes, 0u);
  }

  HttpRequest accepted{.url = url("https://piston-meta.mojang.com/fine")};
  accepted.accept_status = [](int status) { return status == 200; };
  auto response = client.send(accepted);
  ASSERT_TRUE(response) << describe(response.error());
  EXPECT_EQ(response->body, "body");
}

TEST_F(HttpTest, StreamedOversizeIsCutOffAtTheCap) {
  server.route("/chunked", FakeReply::chunked(pattern_bytes(1024 * 1024)));
  auto client = make_client({.default_cap = cap});
  CountingSink counter;

  auto response = client.send({.url = url("https://piston-meta.mojang.com/chunked")}, counter.sink);

  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpErrorKind::streamed_too_large);
  EXPECT_TRUE(response.error().response_started);
  // The sink has received real data by the time the error is known, so a caller must discard it.
  // Even if the piece crossing the cap is dropped whole, 65,536 - 16,384 = 49,152 bytes have
  // arrived, comfortably over the half checked next.
  EXPECT_LE(counter.bytes, cap);
  EXPECT_GT(counter.bytes, cap / 2);  // pieces arrive in at most 16 KiB
}

TEST_F(HttpTest, BodyOfExactlyTheCapIsAcceptedDeclaredOrNot) {
  std::string body = pattern_bytes(cap);
  server.route("/length", FakeReply::ok(body));
  server.route("/chunked", FakeReply::chunked(body));
  // One byte over, with no declared length, so the excess can only be noticed while streaming.
  server.route("/over", FakeReply::chunked(body + "x"));
  auto client = make_client({.default_cap = cap});

  for (const char* path : {"/length", "/chunked"}) {
    auto response = client.get(url(std::string("https://piston-meta.mojang.com") + path));
    ASSERT_TRUE(response) << path << ": " << describe(response.error());
    EXPECT_EQ(response->body, body);
  }
  auto over = client.get(url("https://piston-meta.mojang.com/over"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, HttpErrorKind::streamed_too_large);

  // A request's own cap wins over the client's.
  auto wider = client.send({.url = url("https://piston-meta.mojang.com/over"), .cap = cap + 1});
  EXPECT_TRUE(wider) << describe(wider.error());
}

TEST_F(HttpTest, FileSinkWritesAndHashesTheBodyAsServed) {
  std::string body = pattern_bytes(300'000);
  server.route("/client.jar", FakeReply::chunked(body));
  server.route("/sized.jar", FakeReply::ok(body));
  auto client = make_client();
  TempDir dir;

  for (const char* path : {"/client.jar", "/sized.jar"}) {
    SCOPED_TRACE(path);
    auto target = dir.path() / "client.jar";
    std::ofstream(target) << "an older, longer file that must be truncated away entirely......";
    Hasher sha1(HashAlgorithm::sha1);
    Hasher sha256(HashAlgorithm::sha256);
    BodySink sink = BodySink::file(target);
    // Both hashers see the bytes on their way to the file. They are finished only after send
    // returns, when the whole body has passed through.
    sink.hash_with(sha1).hash_with(sha256);
    std::uint64_t last_progress = 0;
    std::optional<std::uint64_t> last_declared;
    HttpRequest request{.url = url(std::string("https://piston-meta.mojang.com") + path)};
    request.on_progress = [&](std::uint64_t received, std::optional<std::uint64_t> declared) {
      last_progress = received;
      last_declared = declared;
    };

    auto response = client.send(request, sink);

    ASSERT_TRUE(response) << describe(response.error());
    // With a sink given, the body goes there alone; the response keeps just its length.
    EXPECT_TRUE(response->body.empty());
    EXPECT_EQ(response->body_bytes, body.size());
    // The sink is still alive here, so the bytes have to be in the file when send returns, not
    // when the sink is destroyed.
    EXPECT_EQ(read_file(target), body);
    EXPECT_EQ(sha1.finish_hex(), sha1_hex(body));
    EXPECT_EQ(sha256.finish_hex(), sha256_hex(body));
    EXPECT_EQ(last_progress, body.size());
    // Only the sized reply announces a length; the chunked one must leave it empty rather than
    // report zero.
    if (std::string(path) == "/sized.jar") {
      EXPECT_EQ(response->content_length, body.size());
      EXPECT_EQ(last_declared, body.size());
    } else {
      EXPECT_FALSE(response->content_length);
    }
  }
}

TEST_F(HttpTest, SinkWriteFailureIsItsOwnError) {
  server.route("/file", FakeReply::ok(pattern_bytes(10'000)));
  auto client = make_client();
  // This device opens normally but fails every write with "no space left", which puts the failure
  // in the sink and not in the transfer.
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  BodySink sink = BodySink::descriptor(full);

  auto response = client.send({.url = url("https://piston-meta.mojang.com/file")}, sink);
  ::close(full);

  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpErrorKind::sink_write_failed);
  EXPECT_TRUE(response.error().response_started);
}

TEST_F(HttpTest, BodyShorterThanDeclaredIsAReceiveFailureAfterTheHead) {
  // The reply promises 5000 bytes and delivers 1000. The connection ending early has to be an
  // error, or a truncated body would pass as complete.
  server.route("/short", FakeReply::declaring(5000, pattern_bytes(1000)));
  auto client = make_client();

  auto response = client.get(url("https://piston-meta.mojang.com/short"));

  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpErrorKind::receive_failed);
  EXPECT_TRUE(response.error().response_started);
  EXPECT_EQ(response.error().status, 200);
}

TEST_F(HttpTest, ARefusedDeclaredLengthReachesNoSink) {
  server.route("/short", FakeReply::ok("four"));
  server.route("/exact", FakeReply::ok("fives"));
  server.route("/framed", FakeReply::chunked("fives"));
  auto client = make_client({});
  const std::pair<const char*, bool> cases[] = {
      {"/short", false}, {"/exact", true}, {"/framed", true}};
  for (const auto& [path, passes] : cases) {
    SCOPED_TRACE(path);
    CountingSink counter;
    HttpRequest request{.url = url(std::string("https://piston-meta.mojang.com") + path)};
    // A chunked reply reaches this predicate with no value, so it must decide that case too. Here
    // an unknown length passes and a known one must be 5: "four" is refused, "fives" accepted.
    request.accept_length = [](std::optional<std::uint64_t> declared) {
      return !declared || *declared == 5;
    };
    auto response = client.send(request, counter.sink);
    // A refused length is not an error. The caller recognises it by the declared length of 4 and a
    // sink that received nothing.
    ASSERT_TRUE(response) << describe(response.error());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(counter.bytes, passes ? 5u : 0u);
    if (!passes) {
      EXPECT_EQ(response->content_length, 4u);
    }
  }
}

}  // namespace
}  // namespace orvel::core::test
