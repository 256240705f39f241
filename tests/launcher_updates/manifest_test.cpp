/*
 * Checks how a release manifest is read, written and judged, from its version text to its
 * signature. The verification tests take a good release from a fake channel, change one thing,
 * sign it again where the signature is not what is tested, and compare the sentence that comes
 * back. Because the checks run in a fixed order, key, version, form, signature text and then
 * signature, a case must pass the earlier checks to show a later one. The reader tests need no
 * channel and work on literal JSON, and the last test looks at the settings built into the
 * program.
 */
#include "launcher_updates/manifest.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/crypto/base64.hpp"
#include "fakes/release_channel_fake.hpp"
#include "support.hpp"

namespace orvel::launcher_updates {
namespace {

using namespace testing;

// Fills the manifest by position, so the order here must follow the order of the fields in
// UpdateManifest. Most of them are texts, and two swapped ones would still compile.
UpdateManifest manifest_of(const FakeRelease& r) {
  return {r.channel, r.version, r.url, r.size, r.sha256, r.signature};
}

TEST(ReleaseVersionText, ReadsOnlyThreePlainNumbers) {
  struct Case {
    std::string text;
    std::optional<ReleaseVersion> version;
  };
  // Each part must fit 32 bits, so 4294967295 passes and 4294967296 does not, and the whole text
  // may take at most 24 bytes. "0000000001.2.3" is well under that length and is refused for its
  // leading zeros; a lone 0 is fine.
  const Case cases[] = {
      {"0.1.77", ReleaseVersion{0, 1, 77}},
      {"0.0.0", ReleaseVersion{0, 0, 0}},
      {"4294967295.0.0", ReleaseVersion{4294967295u, 0, 0}},
      {"4294967296.0.0", std::nullopt},
      {"1.4294967295.4294967295", ReleaseVersion{1, 4294967295u, 4294967295u}},
      {"1.2.99999999999999999999", std::nullopt},  // 24 bytes, but the patch overflows
      {"0000000001.2.3", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.02.3", std::nullopt},
      {"1.2.03", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3.", std::nullopt},
      {".1.2.3", std::nullopt},
      {"1..2", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"1.-2.3", std::nullopt},
      {"", std::nullopt},
      {"1.2.333333333333333333333", std::nullopt},                               // 25 bytes
      {"11111111.22222222.333333", ReleaseVersion{11111111, 22222222, 333333}},  // 24 bytes
      {"11111111.22222222.3333333", std::nullopt},                               // 25 bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_release_version(c.text), c.version) << c.text;
  }
}

TEST(ReleaseVersionText, OrderIsNumericPartByPart) {
  const ReleaseVersion own = own_release_version();
  // Ties the test to the program's own version. When that version moves, this line and the
  // neighbours compared with it below must move too.
  EXPECT_EQ(own, (ReleaseVersion{0, 1, 77}));
  for (std::string_view newer : {"0.1.78", "0.2.0", "1.0.0"}) {
    EXPECT_GT(*parse_release_version(newer), own) << newer;
  }
  EXPECT_FALSE(*parse_release_version("0.1.77") > own);
  EXPECT_LT(*parse_release_version("0.1.76"), own);
  // Compared as text "0.10.0" would come before "0.9.99"; as numbers 10 is greater than 9.
  EXPECT_GT(*parse_release_version("0.10.0"), *parse_release_version("0.9.99"));
}

// The members are initialised in the order they are declared: the settings and the good release
// both come from the channel, so it must stay first. GoogleTest builds a new fixture for each
// test, so no test sees another's changes.
class VerifyReleaseTest : public ::testing::Test {
 protected:
  FakeReleaseChannel channel;
  UpdateSettings settings = settings_for(channel);
  FakeRelease good = channel.release("0.1.78", installer_bytes(1000));
};

TEST_F(VerifyReleaseTest, AGoodReleaseGivesItsVersion) {
  auto version = verify_release(manifest_of(good), settings);
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(*version, (ReleaseVersion{0, 1, 78}));
  // The signed text is channel, version, size, digest and URL, joined by line feeds with none at
  // the end. This order is not that of the JSON fields, and a signer that used another order would
  // produce signatures that fail.
  EXPECT_EQ(signed_release_message(manifest_of(good)),
            "orvel-design/windows-x64/v1\n0.1.78\n1000\n" + good.sha256 + "\n" + good.url);
}

// The table shows the order of the checks as well as their sentences. A case marked sign_again
// carries a valid signature over its changed fields, so its refusal must come from an earlier
// check.
TEST_F(VerifyReleaseTest, EachCheckHasItsOwnSentenceInOrder) {
  struct Case {
    std::string what;
    std::function<void(FakeRelease&)> change;
    bool sign_again;
    std::string_view sentence;
  };
  const std::string other_digest(64, 'e');
  // Changing the version alone breaks the match between version and URL, so the form check answers
  // first. Only when both move together to 0.1.79 does the release keep its form and fail at the
  // signature. Size and digest can change within their allowed form, so they reach the signature
  // at once.
  const Case cases[] = {
      // Each signed field changed alone, the signature left as it was.
      {"channel", [](FakeRelease& r) { r.channel = "orvel-design/windows-x64/v2"; }, false,
       kNotAValidRelease},
      {"version", [](FakeRelease& r) { r.version = "0.1.79"; }, false, kNotAValidRelease},
      {"url", [](FakeRelease& r) { r.url += "?"; }, false, kNotAValidRelease},
      {"size", [](FakeRelease& r) { r.size += 1; }, false, kNotSignedByOrvel},
      {"sha256", [&](FakeRelease& r) { r.sha256 = other_digest; }, false, kNotSignedByOrvel},
      {"version and url together",
       [](FakeRelease& r) {
         r.version = "0.1.79";
         r.url = FakeReleaseChannel::installer_url("0.1.79");
       },
       false, kNotSignedByOrvel},
      // Version texts come before the release form.
      {"not a version", [](FakeRelease& r) { r.version = "0.1.78-beta"; }, true, kVersionInvalid},
      {"25-byte version", [](FakeRelease& r) { r.version = "11111111.22222222.3333333"; }, true,
       kVersionInvalid},
      {"url for another version", [](FakeRelease& r) { r.version = "0.1.79"; }, true,
       kNotAValidRelease},
      // The release form, each signed anew so only the form can fail.
      {"channel with a trailing space", [](FakeRelease& r) { r.channel += " "; }, true,
       kNotAValidRelease},
      {"url with a trailing slash", [](FakeRelease& r) { r.url += "/"; }, true, kNotAValidRelease},
      {"url in another letter case",
       [](FakeRelease& r) { r.url.replace(r.url.find("Orvel_"), 6, "orvel_"); }, true,
       kNotAValidRelease},
      {"url host in upper case", [](FakeRelease& r) { r.url.replace(8, 6, "GitHub"); }, true,
       kNotAValidRelease},
      {"upper-case digest",
       [](FakeRelease& r) {
         for (char& c : r.sha256) c = static_cast<char>(std::toupper(c));
       },
       true, kNotAValidRelease},
      {"63-character digest", [](FakeRelease& r) { r.sha256.pop_back(); }, true, kNotAValidRelease},
      {"65-character digest", [](FakeRelease& r) { r.sha256 += "0"; }, true, kNotAValidRelease},
      {"size 0", [](FakeRelease& r) { r.size = 0; }, true, kNotAValidRelease},
      {"size one over the limit", [](FakeRelease& r) { r.size = 125'829'121; }, true,
       kNotAValidRelease},
      // Signature texts.
      {"signature with a line break", [](FakeRelease& r) { r.signature.insert(40, "\n"); }, false,
       kSignatureInvalid},
      {"signature without its padding", [](FakeRelease& r) { r.signature.pop_back(); }, false,
       kSignatureInvalid},
      {"signature with unused bits set",
       [](FakeRelease& r) {
         // 64 bytes end in one base64 digit that carries 2 bits and 4 unused ones.
         char& last = r.signature[r.signature.size() - 3];
         // The 64 bytes are 21 groups of three and one byte more, so the text ends in two digits
         // and "==", and the last digit sits third from the end. With its unused bits clear that
         // digit can only be A, Q, g or w. Each is moved up by one, which sets the lowest unused
         // bit and leaves the decoded bytes alone; w is the case left over for x.
         last = last == 'A' ? 'B' : (last == 'Q' ? 'R' : (last == 'g' ? 'h' : 'x'));
       },
       false, kSignatureInvalid},
      {"signature by another key", [&](FakeRelease& r) { r = channel.signed_by_stranger(r); },
       false, kNotSignedByOrvel},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one change from leaking into the next.
    FakeRelease release = good;
    c.change(release);
    // Must come after the change, since the signature covers the fields as they are at this
    // moment.
    if (c.sign_again) release = channel.signed_again(release);
    auto verified = verify_release(manifest_of(release), settings);
    ASSERT_FALSE(verified) << c.what;
    EXPECT_EQ(verified.error(), c.sentence) << c.what;
  }
}

TEST_F(VerifyReleaseTest, SizesAtBothEndsOfTheLimitPass) {
  // The upper end is 120 * 1,048,576 = 125,829,120 bytes; the table above refuses one more, and 0.
  // Only the manifest is judged here, so no installer of that size is needed.
  for (std::uint64_t size : {std::uint64_t{1}, std::uint64_t{125'829'120}}) {
    FakeRelease release = good;
    release.size = size;
    release = channel.signed_again(release);
    EXPECT_TRUE(verify_release(manifest_of(release), settings)) << size;
  }
}

TEST_F(VerifyReleaseTest, TheBuiltInKeyComesFirst) {
  // Text that is not base64, a key with a line feed after it, and a key cut from 44 characters to
  // 43, which takes its padding away.
  for (std::string key : {std::string("not base64"), settings.update_public_key + "\n",
                          settings.update_public_key.substr(0, 43)}) {
    UpdateSettings broken = settings;
    broken.update_public_key = key;
    FakeRelease release = good;
    // A bad version would be the next thing refused, so getting the key's sentence shows that the
    // key is looked at before the version.
    release.version = "nonsense";
    auto verified = verify_release(manifest_of(release), broken);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), kEmbeddedKeyInvalid) << key;
  }
  // A key that decodes to another length fails only at the signature.
  UpdateSettings short_key = settings;
  // Valid base64 for three bytes. The good release passes everything up to the signature, which
  // cannot be checked with such a key and so counts as not signed.
  short_key.update_public_key = "AAAA";
  auto verified = verify_release(manifest_of(good), short_key);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), kNotSignedByOrvel);
}

TEST(UpdateManifestReader, TakesTheObjectOrTheArrayOfSixAndNothingElse) {
  const std::string digest(64, 'a');
  // The fields come without their braces so that cases can add a key or put text around the
  // object.
  const std::string fields = R"("channel":"c","version":"1.2.3","url":"u","size":5,"sha256":")" +
                             digest + R"(","signature":"s")";
  const UpdateManifest expected{"c", "1.2.3", "u", 5, digest, "s"};
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"{" + fields + "}", true},
      {" \n\t{" + fields + "}\r\n ", true},
      {R"({"signature":"s","sha256":")" + digest +
           R"(","size":5,"url":"u","version":"1.2.3","channel":"c"})",
       true},
      {R"(["c","1.2.3","u",5,")" + digest + R"(","s"])", true},
      {R"({"channel":"\u0063","version":"1.2.3","url":"u","size":5,"sha256":")" + digest +
           R"(","signature":"s"})",
       true},
      {"{" + fields + R"(,"extra":1})", false},
      {"{" + fields + R"(,"Channel":"c"})", false},
      {"{" + fields + R"(,"version":"1.2.3"})", false},
      {R"({"channel":"c","version":"1.2.3","url":"u","size":5,"sha256":")" + digest + R"("})",
       false},
      {R"(["c","1.2.3","u",5,")" + digest + R"("])", false},
      {R"(["c","1.2.3","u",5,")" + digest + R"(","s","x"])", false},
      {"{" + fields + "} x", false},
      {"{" + fields + "}{}", false},
      {R"({"channel":"c","version":"1.2.3","url":"u","size":"5","sha256":")" + digest +
           R"(","signature":"s"})",
       false},
      {R"({"channel":"c","version":"1.2.3","url":"u","size":5.0,"sha256":")" + digest +
           R"(","signature":"s"})",
       false},
      {R"({"channel":"c","version":"1.2.3","url":"u","size":5e0,"sha256":")" + digest +
           R"(","signature":"s"})",
       false},
      {R"({"channel":"c","version":"1.2.3","url":"u","size":-5,"sha256":")" + digest +
           R"(","signature":"s"})",
       false},
      {R"({"channel":"c","version":"1.2.3","url":"u","size":18446744073709551616,"sha256":")" +
           digest + R"(","signature":"s"})",
       false},
      {R"({"channel":1,"version":"1.2.3","url":"u","size":5,"sha256":")" + digest +
           R"(","signature":"s"})",
       false},
      {"null", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto manifest = parse_update_manifest(c.text);
    EXPECT_EQ(manifest.has_value(), c.accepted) << c.text;
    // Guards the dereference: when a text is wrongly accepted or refused, the line above reports
    // it and the loop goes on.
    if (manifest && c.accepted) {
      EXPECT_EQ(*manifest, expected) << c.text;
    }
  }
}

TEST(UpdateManifestReader, AWrittenManifestReadsBackEqual) {
  // Holds what a writer could spoil: quotes, a backslash, a line feed, a letter outside ASCII and
  // the largest 64-bit size, which would lose digits if it passed through a double.
  const UpdateManifest written{"orvel-design/windows-x64/v1",
                               "0.1.78",
                               "https://example.test/a \"quoted\" \\ path\n\u00e9",
                               18446744073709551615u,
                               std::string(64, 'f'),
                               "c2ln"};
  auto bytes = write_update_manifest(written);
  ASSERT_TRUE(bytes);
  // The expected text is pinned byte for byte. Quotes, backslash and line feed are escaped, while
  // the é is written as it is.
  EXPECT_EQ(*bytes, R"({"channel":"orvel-design/windows-x64/v1","version":"0.1.78",)"
                    R"("url":"https://example.test/a \"quoted\" \\ path\né",)"
                    R"("size":18446744073709551615,"sha256":")" +
                        std::string(64, 'f') + R"(","signature":"c2ln"})");
  EXPECT_EQ(parse_update_manifest(*bytes), written);

  UpdateManifest broken = written;
  // The byte FF occurs nowhere in UTF-8, so there is no JSON text for this value and the writer
  // gives nothing rather than a damaged manifest.
  broken.signature = "\xff";
  EXPECT_FALSE(write_update_manifest(broken));
}

TEST(BuiltInUpdateSettings, AreASoundChannelAndKey) {
  const UpdateSettings settings = built_in_update_settings();
  EXPECT_TRUE(settings.release_download_base.starts_with("https://"));
  EXPECT_FALSE(settings.release_download_base.ends_with("/"));
  const auto key = core::base64_decode(settings.update_public_key);
  ASSERT_TRUE(key);
  // An Ed25519-sized key of 32 bytes makes 44 base64 characters, padding included.
  EXPECT_EQ(key->size(), 32u);
  EXPECT_EQ(settings.update_public_key.size(), 44u);
  for (const std::string& host : settings.release_asset_hosts) {
    EXPECT_FALSE(host.empty());
    // Hosts must be bare names in lower case: no scheme, path, port, user part or space.
    EXPECT_EQ(host.find_first_of("/:@ ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << host;
  }
  EXPECT_EQ(settings.connect_timeout, std::chrono::seconds(8));
  EXPECT_EQ(settings.check_timeout, std::chrono::seconds(18));
  EXPECT_EQ(settings.download_timeout, std::chrono::seconds(480));

  // Builds with test hooks take a whole-program test's own key.
  FakeReleaseChannel channel;
  // Set only now, after the real settings were read and checked above. The variable replaces the
  // key alone; the download base stays what it was.
  orvel::testing::ScopedEnv key_env(kTestUpdateKeyVariable, channel.public_key());
  EXPECT_EQ(built_in_update_settings().update_public_key, channel.public_key());
  EXPECT_EQ(built_in_update_settings().release_download_base, settings.release_download_base);
}

}  // namespace
}  // namespace orvel::launcher_updates
