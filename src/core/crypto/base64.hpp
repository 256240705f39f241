#pragma once
// Base64 (RFC 4648) with strict decoding: a text decodes only when encoding its bytes again
// gives back exactly that text. So white space, line breaks, characters outside the alphabet,
// missing or surplus "=" and non-zero unused bits in the last character are all refused. Signed
// documents depend on this: two different texts must never stand for the same bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::core {

// Standard alphabet ("+", "/"), always padded with "=" to a multiple of four characters.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// URL-safe alphabet ("-", "_"). Unpadded is the default, as used in tokens, PKCE values and
// URLs: encoding writes no "=" and decoding refuses any "=" (and a length of 4k+1, which no byte
// string encodes to). With `padded` both sides follow the standard padding rules instead.
enum class Base64UrlPadding { unpadded, padded };
std::string base64url_encode(std::span<const std::uint8_t> bytes,
                             Base64UrlPadding padding = Base64UrlPadding::unpadded);
std::string base64url_encode(std::string_view bytes,
                             Base64UrlPadding padding = Base64UrlPadding::unpadded);
std::optional<std::vector<std::uint8_t>> base64url_decode(
    std::string_view text, Base64UrlPadding padding = Base64UrlPadding::unpadded);

}  // namespace orvel::core
