/*
 * Checks the rules that guard the catalog code's edges: which ids and picture addresses are
 * accepted, which window may use the mod browser, and how the two HTTP clients are set up. The
 * first three are tables or lists of inputs run through a single function, where most refused
 * inputs differ from an accepted one in a single respect. The client tests compare settings
 * directly and then drive a slot with counting builders, to show that a client is built once and
 * its outcome kept.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../main/support.hpp"
#include "mod_catalog/catalog_client.hpp"

namespace orvel::mod_catalog {
namespace {

using app::testing::FakeWindow;

TEST(CatalogIds, EightAsciiLettersOrDigitsOnly) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Length is counted in bytes and each byte must be an ASCII letter or digit. "AANobbé" is seven
  // characters but eight bytes, so it passes the length and fails on the bytes of é. The row with
  // \0 gives its length explicitly; without it the string would end at the NUL and be refused for
  // having seven bytes instead.
  const Case cases[] = {
      {"AANobbMI", true},         {"12345678", true},   {"abcdEFGH", true},
      {"AANobbM", false},         {"AANobbMI9", false}, {"AANo-bMI", false},
      {"AANobbM\xc3\xa9", false},  // é: 9 bytes
      {"AANobbé", false},         {"", false},          {std::string("AANobbM\0", 8), false},
      {"AANobb/I", false},        {"AANob MI", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_catalog_id(c.text), c.ok) << c.text;
}

// The result is the parsed address written out again, not the input text: port 443 disappears, the
// host becomes lower case and dot segments are resolved. Callers should use the returned string.
TEST(CatalogCdnUrl, AcceptsOnlyPlainHttpsAddressesUnderData) {
  struct Case {
    std::optional<std::string> input;
    std::optional<std::string> expected;
  };
  const std::string plain = "https://cdn.modrinth.com/data/AANobbMI/icon.png";
  // The path is judged after dot segments are resolved, so /a/../data/x.png passes as /data/x.png.
  // A bare "?" or "#" is refused like a filled one. In the row with "\\@evil.example" the
  // backslash ends the host, so the host is the CDN but the path starts with /@evil.example and is
  // not under /data/. The ö literal is split because the "d" after \xb6 would be read as another
  // hex digit.
  const Case cases[] = {
      {plain, plain},
      {"https://cdn.modrinth.com:443/data/AANobbMI/icon.png", plain},
      {"https://CDN.Modrinth.COM/data/AANobbMI/icon.png", plain},
      {"https://cdn.modrinth.com/data/", "https://cdn.modrinth.com/data/"},
      {"https://cdn.modrinth.com/data/a/../b.png", "https://cdn.modrinth.com/data/b.png"},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"https://cdn.modrinth.com:444/data/AANobbMI/icon.png", std::nullopt},
      {"https://cdn.modrinth.com:8443/data/x.png", std::nullopt},
      {"http://cdn.modrinth.com/data/AANobbMI/icon.png", std::nullopt},
      {"https://cdn.modrinth.com/data/AANobbMI/icon.png?", std::nullopt},
      {"https://cdn.modrinth.com/data/AANobbMI/icon.png?size=96", std::nullopt},
      {"https://cdn.modrinth.com/data/AANobbMI/icon.png#", std::nullopt},
      {"https://cdn.modrinth.com/data/AANobbMI/icon.png#top", std::nullopt},
      {"https://user@cdn.modrinth.com/data/AANobbMI/icon.png", std::nullopt},
      {"https://user:pw@cdn.modrinth.com/data/AANobbMI/icon.png", std::nullopt},
      {"https://:pw@cdn.modrinth.com/data/AANobbMI/icon.png", std::nullopt},
      {"https://cdn.modrinth.com/data", std::nullopt},
      {"https://cdn.modrinth.com/datax/icon.png", std::nullopt},
      {"https://cdn.modrinth.com/images/data/icon.png", std::nullopt},
      {"https://cdn.modrinth.com/a/../data/x.png", "https://cdn.modrinth.com/data/x.png"},
      {"https://media.forgecdn.net/data/x.png", std::nullopt},
      {"https://cdn.modrinth.com.evil.example/data/x.png", std::nullopt},
      {"https://evil.example/data/x.png", std::nullopt},
      // Percent-encoded host letters decode to the CDN host itself.
      {"https://cdn.modrinth.%63om/data/x.png", "https://cdn.modrinth.com/data/x.png"},
      // An IDN host turns into its punycode form, which is another host.
      {"https://cdn.m\xc3\xb6"
       "drinth.com/data/x.png",
       std::nullopt},
      // Backslashes are slashes in a special URL.
      {"https:\\\\cdn.modrinth.com\\data\\x.png", "https://cdn.modrinth.com/data/x.png"},
      {"https://cdn.modrinth.com\\@evil.example/data/x.png", std::nullopt},
      {"//cdn.modrinth.com/data/x.png", std::nullopt},
      {"/data/x.png", std::nullopt},
      {"ftp://cdn.modrinth.com/data/x.png", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(catalog_cdn_url(c.input), c.expected) << c.input.value_or("<none>");
  }
}

TEST(ModBrowserWindow, OnlyThePreviewWindowOnTheEmbeddedOriginPasses) {
  // The path and the fragment do not matter; the label and the origin decide.
  const FakeWindow good("preview", "orvel://localhost/index.html#/mods");
  EXPECT_TRUE(require_mod_browser_window(&good));

  const FakeWindow other_origin("preview", "https://evil.example/index.html");
  const FakeWindow other_port("preview", "orvel://localhost:8080/index.html");
  const FakeWindow other_label("settings", "orvel://localhost/index.html");
  const FakeWindow gone("preview", std::nullopt);
  // The null pointer is cast because the elements of a braced list in a range-for must share one
  // type, here const FakeWindow*.
  for (const app::Window* refused :
       {&other_origin, &other_port, &other_label, &gone, static_cast<const FakeWindow*>(nullptr)}) {
    auto result = require_mod_browser_window(refused);
    // Must stop the test here, since error() may not be read from a result that holds a value.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The mod browser is only available in Orvel.");
  }
}

TEST(CatalogClients, SettingsFollowNoRedirectAndSpeakOnlyHttps) {
  const auto api = catalog_api_client_settings();
  EXPECT_EQ(api.user_agent, "OrvelLauncher/" ORVEL_VERSION " (https://orvel.dev)");
  // The API client sets no separate connect limit, so its 12 seconds in total bound the connection
  // as well. Downloads get 8 seconds to connect and 100 in total.
  EXPECT_EQ(api.connect_timeout, std::nullopt);
  EXPECT_EQ(api.total_timeout, std::chrono::milliseconds(12'000));
  EXPECT_TRUE(api.https_only);
  EXPECT_FALSE(api.decode_content_encoding);
  const auto download = catalog_download_client_settings();
  EXPECT_EQ(download.user_agent, api.user_agent);
  EXPECT_EQ(download.connect_timeout, std::chrono::milliseconds(8'000));
  EXPECT_EQ(download.total_timeout, std::chrono::milliseconds(100'000));
  EXPECT_TRUE(download.https_only);
  EXPECT_FALSE(download.decode_content_encoding);
  const core::Url target = *core::Url::parse("https://api.modrinth.com/v2/search");
  // The target is https and on the API's own host, so a policy that followed such redirects would
  // fail here too.
  for (const auto* settings : {&api, &download}) {
    EXPECT_EQ(settings->redirect_policy(target, {}).action, core::RedirectDecision::Action::stop);
  }
}

// The slot remembers a failure just as it remembers a client: the second get() returns null
// without calling the builder again. The counters are captured by reference and must outlive the
// slots.
TEST(CatalogClients, AFailedBuildIsNeverTriedAgain) {
  int builds = 0;
  CatalogClientSlot failing([&builds]() -> orvel::expected<core::HttpClient, core::HttpError> {
    ++builds;
    return orvel::make_unexpected(core::HttpError{core::HttpErrorKind::init_failed, "no"});
  });
  EXPECT_EQ(failing.get(), nullptr);
  EXPECT_EQ(failing.get(), nullptr);
  EXPECT_EQ(builds, 1);

  int good_builds = 0;
  CatalogClientSlot good([&good_builds] {
    ++good_builds;
    return core::HttpClient::create(catalog_api_client_settings());
  });
  // The same pointer twice and a single build show that get() hands out the stored client, not a
  // fresh one.
  const core::HttpClient* first = good.get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(good.get(), first);
  EXPECT_EQ(good_builds, 1);
  EXPECT_EQ(catalog_api_client(), catalog_api_client());
  EXPECT_NE(catalog_api_client(), catalog_download_client());
}

}  // namespace
}  // namespace orvel::mod_catalog
