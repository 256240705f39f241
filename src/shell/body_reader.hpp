#pragma once
// A call's body comes from the web view as a stream. It is read on the main loop a chunk at a time,
// letting the loop wait on its other sources between full chunks, so the window keeps answering
// other calls and input while a large one comes in; and never further than the cap, so a hostile
// size costs no more memory than an honest one.
#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <string>

#include "base/expected.hpp"

namespace orvel::shell {

enum class BodyFailure { too_large, unreadable };

using BodyDone = std::function<void(orvel::expected<std::string, BodyFailure>)>;

// Reads `stream` to its end on the thread-default main context and hands `done` the whole body, or
// too_large as soon as more than `cap` bytes have come, without reading on. `done` runs exactly
// once, from a later turn of the loop, never from within this call. Holds its own reference to
// the stream.
void read_body_async(GInputStream* stream, std::size_t cap, BodyDone done);

}  // namespace orvel::shell
