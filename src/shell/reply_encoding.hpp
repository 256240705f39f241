#pragma once
// The form in which a command's reply travels to the page. The web view reads a scheme reply a
// few KiB at a time, each read one main-loop turn here and one message to the page's process, so
// a reply of megabytes pays for its length thousands of times over. JSON text shrinks several
// times when deflated; it is deflated as the web view reads it, so the deflating overlaps the
// page's own reading, and the page's script interface inflates it as it arrives.
#include <gio/gio.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/command_api.hpp"

namespace orvel::shell {

// JSON replies from this length up are sent deflated. Below it the reply takes few reads and
// deflating would cost more than it saves.
inline constexpr std::size_t k_deflate_reply_from = std::size_t{1} << 20;

// The value of the encoding header on a deflated reply (a zlib stream).
inline constexpr std::string_view k_deflated_reply = "deflate";

struct WireReply {
  bool resolved = true;
  bool binary = false;    // raw bytes, sent as they are
  bool deflated = false;  // the JSON text goes out as a zlib stream
  std::string body;       // always the text or bytes themselves
};

// The reply as it is sent: an empty JSON answer becomes null; a JSON answer from
// k_deflate_reply_from up is marked to be deflated.
WireReply wire_reply(app::CommandReply reply);

// The reply's content type and the headers the page reads it by.
std::string wire_content_type(const WireReply& reply);
std::vector<std::pair<std::string, std::string>> wire_headers(const WireReply& reply);

// A stream of `body`, deflated on the fly when asked (level 1, a zlib stream); the caller owns it.
GInputStream* body_stream(std::string body, bool deflated);

}  // namespace orvel::shell
