// The form in which replies leave for the page: which are deflated, that what the web view reads
// inflates to every byte of the answer, and that the headers say so exactly when it is done.
#include "shell/reply_encoding.hpp"

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <string>

#include "shell/page_script.hpp"

namespace orvel::shell {
namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

// An independent inflater: the whole zlib stream, or none when it is damaged or has a tail.
std::optional<std::string> inflate_all(const std::string& stream) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  std::string out;
  std::array<char, 64 * 1024> chunk{};
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    status = inflate(&z, Z_NO_FLUSH);
    out.append(chunk.data(), chunk.size() - z.avail_out);
  }
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

// Reads the stream as the web view does: 8 KiB asynchronous reads on a main loop, each started
// from the last one's callback, until one gives nothing. Takes the stream.
struct Reading {
  GMainLoop* loop = nullptr;
  std::array<char, 8192> buffer{};
  std::string bytes;
  std::size_t reads = 0;
  bool failed = false;
};

void read_next(GInputStream* stream, Reading& reading);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto& reading = *static_cast<Reading*>(data);
  auto* stream = G_INPUT_STREAM(source);
  GError* error = nullptr;
  const gssize got = g_input_stream_read_finish(stream, result, &error);
  if (got < 0) {
    reading.failed = true;
    g_error_free(error);
  }
  if (got <= 0) {
    g_main_loop_quit(reading.loop);
    return;
  }
  ++reading.reads;
  reading.bytes.append(reading.buffer.data(), static_cast<std::size_t>(got));
  read_next(stream, reading);
}

void read_next(GInputStream* stream, Reading& reading) {
  g_input_stream_read_async(stream, reading.buffer.data(), reading.buffer.size(),
                            G_PRIORITY_DEFAULT, nullptr, on_read, &reading);
}

std::optional<std::string> read_as_web_view(GInputStream* stream) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Reading reading;
  reading.loop = g_main_loop_new(context, FALSE);
  read_next(stream, reading);
  g_main_loop_run(reading.loop);
  g_main_loop_unref(reading.loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  g_object_unref(stream);
  if (reading.failed) return std::nullopt;
  return reading.bytes;
}

// JSON text of exactly `size` bytes shaped like a workspace record: texture records, padded.
std::string json_of_size(std::size_t size) {
  std::string text = "[";
  for (int i = 0; text.size() + 64 < size; ++i) {
    if (i) text += ",";
    text += R"({"name":"horse_)" + std::to_string(i % 512) + "_coat_" + std::to_string(i / 512) +
            R"(.ytd","bytes":)" + std::to_string(4096 + i * 13) + "}";
  }
  text += ",\"";
  text.append(size - std::min(size, text.size() + 2), 'x');
  text += "\"]";
  return text;
}

std::string random_bytes(std::size_t size) {
  std::mt19937 gen(7);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(gen() & 0xFF);
  return bytes;
}

std::optional<std::string> header(const WireReply& wire, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& [key, value] : wire_headers(wire)) {
    if (key != name) continue;
    EXPECT_FALSE(found) << "two " << name << " headers";
    found = value;
  }
  return found;
}

TEST(ReplyEncoding, OnlyLargeJsonIsDeflatedAndEveryReplyArrivesWhole) {
  using Kind = app::CommandReply::Kind;
  struct Case {
    const char* what;
    Kind kind;
    bool binary;
    std::string body;
    bool deflated;
  };
  const Case cases[] = {
      {"small JSON", Kind::resolve, false, json_of_size(200), false},
      {"JSON one byte short of the threshold", Kind::resolve, false, json_of_size(MiB - 1), false},
      {"JSON at the threshold", Kind::resolve, false, json_of_size(MiB), true},
      {"a workspace-sized record", Kind::resolve, false, json_of_size(18 * MiB), true},
      {"a large rejection", Kind::reject, false, json_of_size(2 * MiB), true},
      // Bytes that would shrink to almost nothing still go as they are: the page takes them as
      // an ArrayBuffer, unread.
      {"binary of zeros", Kind::resolve, true, std::string(4 * MiB, '\0'), false},
      {"binary holding JSON text", Kind::resolve, true, json_of_size(2 * MiB), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto wire = wire_reply(app::CommandReply{c.kind, c.binary, c.body});
    EXPECT_EQ(wire.deflated, c.deflated);
    EXPECT_EQ(wire.binary, c.binary);
    EXPECT_EQ(wire.resolved, c.kind == Kind::resolve);
    EXPECT_TRUE(wire.body == c.body) << "the reply was changed before it was sent";
    EXPECT_EQ(header(wire, k_reply_header), c.kind == Kind::resolve ? "resolve" : "reject");
    EXPECT_EQ(wire_content_type(wire), c.binary ? "application/octet-stream" : "application/json");
    const auto exposed = header(wire, "Access-Control-Expose-Headers").value_or("");
    EXPECT_NE(exposed.find(k_reply_header), std::string::npos) << exposed;
    const auto sent = read_as_web_view(body_stream(wire.body, wire.deflated));
    ASSERT_TRUE(sent);
    if (c.deflated) {
      EXPECT_LT(sent->size(), c.body.size() / 4);
      const auto back = inflate_all(*sent);
      ASSERT_TRUE(back);
      EXPECT_TRUE(*back == c.body) << "the inflated reply differs";
      EXPECT_EQ(header(wire, k_reply_encoding_header), std::string(k_deflated_reply));
      EXPECT_NE(exposed.find(k_reply_encoding_header), std::string::npos) << exposed;
    } else {
      EXPECT_TRUE(*sent == c.body) << "a plain reply was changed";
      EXPECT_EQ(header(wire, k_reply_encoding_header), std::nullopt);
      EXPECT_EQ(exposed, std::string(k_reply_header) + ", Content-Type");
    }
  }
}

TEST(ReplyEncoding, AnEmptyAnswerIsNullAndEmptyBytesStayEmpty) {
  const auto json = wire_reply(app::CommandReply{app::CommandReply::Kind::resolve, false, ""});
  EXPECT_EQ(json.body, "null");
  EXPECT_FALSE(json.deflated);
  const auto bytes = wire_reply(app::CommandReply{app::CommandReply::Kind::resolve, true, ""});
  EXPECT_EQ(bytes.body, "");
  EXPECT_TRUE(bytes.binary);
  EXPECT_EQ(read_as_web_view(body_stream(bytes.body, false)), std::string());
  // Only a resolution carries bytes: a rejection is always a JSON value.
  const auto refused = wire_reply(app::CommandReply{app::CommandReply::Kind::reject, true, ""});
  EXPECT_FALSE(refused.binary);
  EXPECT_EQ(refused.body, "null");
}

TEST(ReplyEncoding, TheStreamedDeflateRoundTripsWhateverTheLength) {
  // Lengths around the web view's read size and past the converter's own buffers, in text that
  // shrinks and in noise that does not.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{8191},
                                 std::size_t{8192}, std::size_t{65537}, 3 * MiB + 17}) {
    SCOPED_TRACE(size);
    for (const auto& text : {json_of_size(std::max<std::size_t>(size, 70)), random_bytes(size)}) {
      const auto sent = read_as_web_view(body_stream(text, true));
      ASSERT_TRUE(sent);
      const auto back = inflate_all(*sent);
      ASSERT_TRUE(back);
      EXPECT_TRUE(*back == text);
    }
  }
}

}  // namespace
}  // namespace orvel::shell
