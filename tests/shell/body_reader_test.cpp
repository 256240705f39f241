// The call body reader on a real GLib main loop, with memory streams, a pipe and a failing stream.
#include "shell/body_reader.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvel::shell {
namespace {

using Outcome = orvel::expected<std::string, BodyFailure>;

// Runs the default main loop until the reader has answered (at most 20 s, so a reader that
// blocks the loop fails the test rather than hanging it).
std::optional<Outcome> read_on_loop(GInputStream* stream, std::size_t cap,
                                    bool* answered_at_once = nullptr) {
  std::optional<Outcome> outcome;
  read_body_async(stream, cap, [&](Outcome result) { outcome = std::move(result); });
  if (answered_at_once) *answered_at_once = outcome.has_value();
  bool late = false;
  const guint timer = g_timeout_add_seconds(
      20,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &late);
  while (!outcome && !late) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(timer);
  return outcome;
}

GInputStream* memory_stream(const std::string& bytes) {
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  return stream;
}

TEST(BodyReader, ReadsABodyUpToTheCapWholeAndStopsOneBytePastIt) {
  const std::size_t cap = 3 * 1024 * 1024 + 5;  // more than one chunk, not a multiple of one
  const std::size_t sizes[] = {0, 1, cap - 1, cap, cap + 1, cap + 5 * 1024 * 1024};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    GInputStream* stream = memory_stream(bytes);
    bool at_once = true;
    const auto outcome = read_on_loop(stream, cap, &at_once);
    EXPECT_FALSE(at_once) << "the answer must come from a later turn of the loop";
    ASSERT_TRUE(outcome);
    if (size <= cap) {
      ASSERT_TRUE(*outcome);
      EXPECT_TRUE(**outcome == bytes);
    } else {
      ASSERT_FALSE(*outcome);
      EXPECT_EQ(outcome->error(), BodyFailure::too_large);
      // Nothing past the first byte over the cap was taken from the stream.
      EXPECT_LE(g_seekable_tell(G_SEEKABLE(stream)), static_cast<goffset>(cap + 1));
    }
    g_object_unref(stream);
  }
}

TEST(BodyReader, WaitsForABodyWithoutHoldingTheLoop) {
  // The second half is written by the loop itself once the reader waits for it: a reader that
  // blocked the loop would never see it.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const std::string first(1000, 'a');
  const std::string second(60000, 'b');  // the pipe holds it whole
  ASSERT_EQ(write(fds[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  struct Writer {
    int fd;
    const std::string* bytes;
  } writer{fds[1], &second};
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Writer*>(data);
        const char* at = w->bytes->data();
        std::size_t left = w->bytes->size();
        while (left > 0) {
          const ssize_t n = write(w->fd, at, left);
          if (n <= 0) break;
          at += n;
          left -= static_cast<std::size_t>(n);
        }
        close(w->fd);
        return G_SOURCE_REMOVE;
      },
      &writer, nullptr);
  GInputStream* stream = g_unix_input_stream_new(fds[0], TRUE);
  const auto outcome = read_on_loop(stream, 1 << 20);
  g_object_unref(stream);
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(*outcome);
  EXPECT_TRUE(**outcome == first + second);
}

TEST(BodyReader, AStreamThatFailsIsUnreadable) {
  const int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // reading a folder fails
  ASSERT_GE(fd, 0);
  GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
  const auto outcome = read_on_loop(stream, 1 << 20);
  g_object_unref(stream);
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error(), BodyFailure::unreadable);
}

}  // namespace
}  // namespace orvel::shell
