#pragma once
// Pieces of the URL parser shared between its source files; not part of the module's interface.
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "core/url/url.hpp"

namespace orvel::core::url_detail {

enum class EncodeSet { fragment, query, special_query, path, userinfo };

// Appends `byte`, percent-encoded when it is in `set`. Bytes of 0x80 and above are always encoded,
// which is UTF-8 percent-encoding done a byte at a time.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);

// The host parser for special schemes: IPv6 in brackets, else percent-decoding, domain to ASCII
// and, when the result ends in a number, IPv4. Returns the serialized host.
expected<std::string, UrlError> parse_host(std::string_view input);

}  // namespace orvel::core::url_detail
