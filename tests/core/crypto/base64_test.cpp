#include "core/crypto/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/bytes.hpp"

namespace orvel::core {
namespace {

std::optional<std::string> decode_text(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes) return std::nullopt;
  return bytes_to_string(*bytes);
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(std::string_view(plain)), encoded);
    EXPECT_EQ(decode_text(encoded), plain) << encoded;
  }
  const std::uint8_t high[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64_encode(high), "+/+/");
}

TEST(Base64, RefusesEveryNonCanonicalText) {
  const char* refused[] = {
      "Zg",        // padding missing
      "Zg=",       // padding short
      "Zg===",     // padding surplus
      "Zm9v=",     // padding where none belongs
      "Zm9v====",  // a whole block of padding
      "====",      // padding only
      "Zh==",      // unused bits set in the last character
      "Zm9=",      // unused bits set in the last character
      "Zg==Zg==",  // padding in the middle
      "=Zm9",      // padding first
      "Zm9v\n",    // line break
      " Zm9v",     // leading space
      "Zm9 v",     // space inside
      "Zm9vYg==\r\n",
      "Zm-v",  // base64url character
      "Zm_v",
      "Zm9\xC3\xA9",  // non-ASCII
  };
  for (const char* text : refused) EXPECT_FALSE(base64_decode(text).has_value()) << text;
  EXPECT_FALSE(base64_decode(std::string_view("Zm9\0", 4)).has_value());
}

TEST(Base64, DecodesExactlyTheTextsItWouldWrite) {
  // Exhaustive over short texts from a mixed alphabet: whatever decodes must re-encode to itself.
  const std::string alphabet = "AQgw+/=-_ ";
  for (char a : alphabet) {
    for (char b : alphabet) {
      for (char c : alphabet) {
        for (char d : alphabet) {
          std::string text = {a, b, c, d};
          if (auto bytes = base64_decode(text)) {
            EXPECT_EQ(base64_encode(*bytes), text);
          }
        }
      }
    }
  }
  for (std::size_t length = 0; length < 70; ++length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
    EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes);
  }
}

TEST(Base64Url, UnpaddedByDefaultPaddedOnRequest) {
  const std::uint8_t bytes[] = {0xfb, 0xff};
  EXPECT_EQ(base64url_encode(bytes), "-_8");
  EXPECT_EQ(base64url_encode(bytes, Base64UrlPadding::padded), "-_8=");
  auto expected = std::vector<std::uint8_t>(std::begin(bytes), std::end(bytes));
  EXPECT_EQ(base64url_decode("-_8"), expected);
  EXPECT_EQ(base64url_decode("-_8=", Base64UrlPadding::padded), expected);

  EXPECT_FALSE(base64url_decode("-_8=").has_value());
  EXPECT_FALSE(base64url_decode("-_8", Base64UrlPadding::padded).has_value());
  EXPECT_FALSE(base64url_decode("+/8").has_value());
  EXPECT_FALSE(base64url_decode("A").has_value());    // 4k+1 characters
  EXPECT_FALSE(base64url_decode("-_9").has_value());  // unused bits set
  EXPECT_FALSE(base64url_decode("Zm 9").has_value());
  EXPECT_EQ(base64url_decode(""), std::vector<std::uint8_t>());
}

}  // namespace
}  // namespace orvel::core
