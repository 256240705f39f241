// The rules other modules lean on: port removal, the shell's own schemes, credentials, and the
// accessors built on top of the serialization.
#include <gtest/gtest.h>

#include <string>

#include "core/url/url.hpp"

namespace orvel::core {
namespace {

// Parses `input` and records a non-fatal failure with the parser's reason when it is refused. The
// caller then gets a default Url, so its remaining expectations still run and report instead of
// reading an empty result.
Url must_parse(std::string_view input, const Url* base = nullptr) {
  auto u = Url::parse(input, base);
  // The reason may be read only when there is no value, hence the inner condition.
  EXPECT_TRUE(u.has_value()) << input << ": " << (u ? "" : u.error().reason);
  return u ? *u : Url{};
}

TEST(Url, DefaultPortIsRemovedHoweverItIsWritten) {
  // `port` is what is left after parsing, nullopt when none was written or when it equals the
  // scheme's default. `port_or_default` fills that gap, and `origin` shows a port only where
  // `port` has one.
  struct Case {
    const char* input;
    std::optional<std::uint16_t> port;
    std::uint16_t port_or_default;
    const char* origin;
  };
  const Case cases[] = {
      {"https://h:443/", std::nullopt, 443, "https://h"},
      {"https://h:0443/", std::nullopt, 443, "https://h"},
      {"https://h/", std::nullopt, 443, "https://h"},
      {"https://h:8443/", 8443, 8443, "https://h:8443"},
      {"https://h:80/", 80, 80, "https://h:80"},
      {"http://h:80/", std::nullopt, 80, "http://h"},
      {"http://h:443/", 443, 443, "http://h:443"},
      {"http://h:/", std::nullopt, 80, "http://h"},
      {"https://h:65535/", 65535, 65535, "https://h:65535"},
      {"https://h:0/", 0, 0, "https://h:0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Url u = must_parse(c.input);
    EXPECT_EQ(u.port(), c.port);
    EXPECT_EQ(u.port_or_default(), c.port_or_default);
    EXPECT_EQ(u.origin(), c.origin);
  }
  // 65536 is one past the 16-bit range. 4294967739 is 2^32 + 443, so a 32-bit sum that wrapped
  // around would read it as 443 and accept it.
  for (const char* bad :
       {"https://h:65536/", "https://h:4294967739/", "https://h:1x/", "https://h:-1/"}) {
    EXPECT_FALSE(Url::parse(bad).has_value()) << bad;
  }
}

TEST(Url, ShellSchemesAreSpecialWithoutADefaultPort) {
  Url page = must_parse("orvel://localhost/index.html");
  EXPECT_EQ(page.scheme(), "orvel");
  EXPECT_EQ(page.host(), "localhost");
  EXPECT_EQ(page.path(), "/index.html");
  EXPECT_EQ(page.origin(), "orvel://localhost");
  EXPECT_EQ(page.port(), std::nullopt);
  // 0 means that the scheme has no default. An explicit ":0" gives the same answer here, and only
  // port() tells the two apart.
  EXPECT_EQ(page.port_or_default(), 0);

  // Special parsing: case folding, backslashes, dot segments, no empty host.
  EXPECT_EQ(must_parse("ORVEL:\\\\App\\a\\..\\b.js").href(), "orvel://app/b.js");
  // 443 is the default of https, not of ipc, so it stays in the serialization.
  EXPECT_EQ(must_parse("ipc://Host:443/call?x=1").href(), "ipc://host:443/call?x=1");
  EXPECT_EQ(must_parse("orvel://app:0/").port(), 0);
  EXPECT_FALSE(Url::parse("orvel:///").has_value());
  EXPECT_FALSE(Url::parse("ipc://").has_value());

  // Relative resolution within the page's origin, and across to another scheme.
  EXPECT_EQ(must_parse("../notes.json", &page).href(), "orvel://localhost/notes.json");
  // A reference starting with two slashes takes nothing but the scheme from the base.
  EXPECT_EQ(must_parse("//other/x", &page).href(), "orvel://other/x");
  EXPECT_EQ(must_parse("https://example.com/", &page).href(), "https://example.com/");
}

TEST(Url, OtherSchemesAreRefused) {
  // With a base of an accepted scheme, the second expectation in the loop shows that an absolute
  // input of another scheme is not resolved as a relative one.
  Url base = must_parse("https://example.com/a/b");
  for (const char* input :
       {"file:///etc/passwd", "ftp://example.com/", "ws://example.com/", "javascript:alert(1)",
        "data:text/plain,x", "mailto:a@b", "a:b", "blob:https://example.com/x"}) {
    EXPECT_FALSE(Url::parse(input).has_value()) << input;
    EXPECT_FALSE(Url::parse(input, &base).has_value()) << input;
  }
  EXPECT_FALSE(Url::parse("/relative").has_value());
  EXPECT_FALSE(Url::parse("").has_value());
  // A default Url has nothing to resolve against, so it is refused as a base although the pointer
  // is not null.
  Url empty;
  EXPECT_FALSE(Url::parse("/x", &empty).has_value());
}

TEST(Url, CredentialsAreDetectedInEitherPart) {
  EXPECT_FALSE(must_parse("https://example.com/").has_credentials());
  // An empty user part, with or without its colon, counts as no credentials.
  EXPECT_FALSE(must_parse("https://@example.com/").has_credentials());
  EXPECT_FALSE(must_parse("https://:@example.com/").has_credentials());
  Url user = must_parse("https://us%20er@example.com/");
  EXPECT_TRUE(user.has_credentials());
  EXPECT_EQ(user.username(), "us%20er");
  EXPECT_EQ(user.password(), "");
  // The last "@" ends the credentials and the first ":" ends the user name. What remains,
  // "s3:cr@t", is stored percent-encoded, and the accessors return it in that form.
  Url pass = must_parse("https://:s3:cr@t@example.com/");
  EXPECT_TRUE(pass.has_credentials());
  EXPECT_EQ(pass.username(), "");
  EXPECT_EQ(pass.password(), "s3%3Acr%40t");
  EXPECT_EQ(pass.host(), "example.com");
  EXPECT_EQ(pass.origin(), "https://example.com");
  // A relative reference keeps the base's credentials unless it names an authority of its own.
  EXPECT_TRUE(must_parse("/x", &user).has_credentials());
  // Naming an authority drops the credentials even when the host is the same as the base's.
  EXPECT_FALSE(must_parse("//example.com/x", &user).has_credentials());
}

TEST(Url, ComponentAccessors) {
  Url u = must_parse("https://u:p@[2001:DB8::1]:8443/a/b?q=1#frag");
  // The brackets belong to the host, and its hex digits are lowercased.
  EXPECT_EQ(u.host(), "[2001:db8::1]");
  EXPECT_EQ(u.host_and_port(), "[2001:db8::1]:8443");
  EXPECT_EQ(u.path_and_query(), "/a/b?q=1");
  EXPECT_EQ(u.href_without_fragment(), "https://u:p@[2001:db8::1]:8443/a/b?q=1");
  EXPECT_EQ(u.query_opt(), "q=1");
  EXPECT_EQ(u.fragment_opt(), "frag");

  Url bare = must_parse("http://h");
  EXPECT_EQ(bare.href(), "http://h/");
  EXPECT_EQ(bare.path_and_query(), "/");
  EXPECT_EQ(bare.query_opt(), std::nullopt);
  EXPECT_EQ(bare.fragment_opt(), std::nullopt);

  // A delimiter with nothing behind it is kept, so query and fragment are present but empty,
  // unlike the nullopt of the URL above.
  Url empties = must_parse("http://h/?#");
  EXPECT_EQ(empties.query_opt(), "");
  EXPECT_EQ(empties.fragment_opt(), "");
  EXPECT_EQ(empties.path_and_query(), "/?");
  EXPECT_EQ(empties.href_without_fragment(), "http://h/?");
}

TEST(Url, BytesThatAreNotUtf8) {
  // Kept losslessly in path, query and fragment; a host must be valid UTF-8.
  Url u = must_parse("https://h/\xff\xfe?\xc3#\x80");
  // Each byte is encoded by itself. A decoder that replaced bad sequences would lose which bytes
  // were given.
  EXPECT_EQ(u.href(), "https://h/%FF%FE?%C3#%80");
  EXPECT_FALSE(Url::parse("https://h\xff/").has_value());
  // The host is percent-decoded before the check, so an escaped bad byte is refused like a raw
  // one.
  EXPECT_FALSE(Url::parse("https://h%ff/").has_value());
  EXPECT_FALSE(Url::parse("https://\xed\xa0\x80.com/").has_value());  // a lone surrogate
}

}  // namespace
}  // namespace orvel::core
