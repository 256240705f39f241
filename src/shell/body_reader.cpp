#include "shell/body_reader.hpp"

#include <memory>

namespace orvel::shell {

namespace {

constexpr std::size_t k_chunk = 1024 * 1024;
// The web view hands the window its next requests only once the loop gets to wait on its sources:
// a chain of reads, even at the lowest priority, held every other call back until the body was
// done. So after each full chunk the loop waits this long before the next one.
constexpr guint k_pause_ms = 1;

struct BodyRead {
  GInputStream* stream = nullptr;
  std::size_t cap = 0;
  std::string body;
  std::unique_ptr<char[]> buffer = std::make_unique<char[]>(k_chunk);
  BodyDone done;

  ~BodyRead() { g_object_unref(stream); }
};

void on_chunk(GObject* source, GAsyncResult* result, gpointer data);

void read_next(std::unique_ptr<BodyRead> read) {
  // Asking for no more than one byte past the cap means a body over it is known as soon as that
  // byte comes, and nothing past it is ever read.
  const std::size_t room = read->cap - read->body.size();
  const std::size_t ask = room >= k_chunk ? k_chunk : room + 1;
  auto* raw = read.release();
  g_input_stream_read_async(raw->stream, raw->buffer.get(), ask, G_PRIORITY_DEFAULT, nullptr,
                            on_chunk, raw);
}

gboolean resume(gpointer data) {
  read_next(std::unique_ptr<BodyRead>(static_cast<BodyRead*>(data)));
  return G_SOURCE_REMOVE;
}

void finish(std::unique_ptr<BodyRead> read, orvel::expected<std::string, BodyFailure> outcome) {
  g_input_stream_close(read->stream, nullptr, nullptr);
  auto done = std::move(read->done);
  read.reset();  // the buffer goes before the caller's work starts
  done(std::move(outcome));
}

void on_chunk(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
  GError* error = nullptr;
  const gssize n = g_input_stream_read_finish(read->stream, result, &error);
  if (n < 0) {
    g_error_free(error);
    finish(std::move(read), orvel::make_unexpected(BodyFailure::unreadable));
    return;
  }
  if (n == 0) {
    std::string body = std::move(read->body);
    finish(std::move(read), std::move(body));
    return;
  }
  const auto count = static_cast<std::size_t>(n);
  if (count > read->cap - read->body.size()) {
    finish(std::move(read), orvel::make_unexpected(BodyFailure::too_large));
    return;
  }
  read->body.append(read->buffer.get(), count);
  // A short chunk is most often the last one: the end is read at once, so a small call waits for
  // nothing.
  if (count < k_chunk) {
    read_next(std::move(read));
  } else {
    g_timeout_add_full(G_PRIORITY_DEFAULT, k_pause_ms, resume, read.release(), nullptr);
  }
}

}  // namespace

void read_body_async(GInputStream* stream, std::size_t cap, BodyDone done) {
  auto read = std::make_unique<BodyRead>();
  read->stream = G_INPUT_STREAM(g_object_ref(stream));
  read->cap = cap;
  read->done = std::move(done);
  read_next(std::move(read));
}

}  // namespace orvel::shell
