/*
 * Checks how embedded files are looked up, decompressed and served to the window. Most tests use a
 * small store that the fixture compresses itself: request paths go through serve_asset, and
 * damaged index entries go straight to the store. The last test compares the store compiled into
 * the program with the interface folder and the generated account bundle, bytes and script hashes
 * alike, so it depends on that folder being unchanged since the build.
 */
#include <brotli/encode.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "shell/assets.hpp"
#include "shell/context.hpp"
#include "support/csp_hash.hpp"
#include "support/files.hpp"

namespace orvel::shell {
namespace {

using orvel::testing::csp_hash;
using orvel::testing::read_file;

std::string brotli(const std::string& plain) {
  // The size is used both ways: it goes in as the capacity of the buffer and comes back as the
  // number of bytes written, which the resize below then cuts to.
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small store made the way the build makes the real one: sorted keys, one stream each.
class SmallStore : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"/a b.js", "export const spaced = 1;\n"},
        {"/icon.svg", "<svg/>"},
        {"/index.html", "<!doctype html><title>t</title>"},
        {"/launcher-release-notes.json", "{\"releases\":[]}"},
        {"/notes", "plain"},
        {"/pic.png", std::string("\x89PNG\r\n\x1a\n", 8)},
        {"/preview.js", "console.log(1);\n"},
        {"/style.css", "body{}"},
    };
    for (const auto& [key, plain] : files) {
      const std::string packed = brotli(plain);
      // The key is stored before the entry that refers to it. Adding to the end of a deque does
      // not move the strings already there, so references to earlier keys stay valid.
      keys_.push_back(key);
      // The offset is the length of the blob so far, so the entry must be made before the stream
      // is appended: the first starts at 0, the second where the first ends.
      assets_.push_back({keys_.back(), blob_.size(), packed.size(), plain.size()});
      blob_ += packed;
    }
  }

  // The two hashes are fixed texts and not computed from the files, so the policy test can spell
  // out the whole header.
  AssetStore store() const { return AssetStore(assets_, blob_, {"'sha256-one'", "'sha256-two'"}); }

  std::deque<std::string> keys_;
  std::vector<embedded::Asset> assets_;
  std::string blob_;
};

// The rules in order of appearance: an empty path or "/" means the index page, query and fragment
// are ignored, one trailing slash is dropped and percent escapes are decoded. "%70" becomes "p"
// and finds preview.js, "%2F" gives a doubled slash that matches no key, and "%zz" is no valid
// escape.
TEST_F(SmallStore, RequestPathsFindTheirAssetByTheServingRules) {
  struct Case {
    std::string path;
    int status;
    std::string content_type;
    std::string body_start;
  };
  const Case cases[] = {
      {"/", 200, "text/html", "<!doctype"},
      {"", 200, "text/html", "<!doctype"},
      {"/index.html", 200, "text/html", "<!doctype"},
      {"/index.html?first=1#top", 200, "text/html", "<!doctype"},
      {"/preview.js/", 200, "text/javascript", "console"},
      {"/preview.js//", 404, "text/plain", "Not found"},  // only one trailing slash goes
      {"/a%20b.js", 200, "text/javascript", "export"},
      {"/%70review.js", 200, "text/javascript", "console"},
      {"/Preview.js", 404, "text/plain", "Not found"},  // keys are case-sensitive
      {"/style.css", 200, "text/css", "body"},
      {"/launcher-release-notes.json", 200, "application/json", "{"},
      {"/icon.svg", 200, "image/svg+xml", "<svg"},
      {"/pic.png", 200, "image/png", "\x89PNG"},
      {"/notes", 200, "application/octet-stream", "plain"},
      {"/missing.html", 404, "text/plain", "Not found"},
      {"/%2Fpreview.js", 404, "text/plain", "Not found"},
      {"/%zz", 404, "text/plain", "Not found"},
  };
  const auto assets = store();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto response = serve_asset(assets, "default-src 'self'", c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.content_type, c.content_type);
    EXPECT_TRUE(response.body.starts_with(c.body_start)) << response.body;
    // Only a page that was found carries a policy; scripts, images and the plain text 404 answer
    // do not.
    EXPECT_EQ(response.content_security_policy.has_value(),
              c.status == 200 && c.content_type == "text/html");
  }
}

// The script-src part is appended to the configured policy, with 'self' first and then the hashes
// in the store's order.
TEST_F(SmallStore, HtmlPagesCarryThePolicyWithTheScriptHashes) {
  const auto response = serve_asset(store(), "default-src 'self'; style-src 'self'", "/");
  ASSERT_TRUE(response.content_security_policy);
  EXPECT_EQ(*response.content_security_policy,
            "default-src 'self'; style-src 'self'; script-src 'self' 'sha256-one' 'sha256-two'");
}

TEST_F(SmallStore, AStreamThatDoesNotDecodeToItsSizeIsNotServed) {
  // The changes are made to a copy of the index. The positions below follow the fixture's file
  // list, so a file added there before them shifts these numbers.
  auto broken = assets_;
  broken[6].size -= 3;        // "/preview.js" cut short
  // This stream itself is intact: "body{}" decodes to 6 bytes while the entry claims 7, and the
  // mismatch alone is enough to withhold it.
  broken[7].plain_size += 1;  // "/style.css" claims more than it holds
  const AssetStore assets(broken, blob_, {});
  EXPECT_FALSE(assets.get("/preview.js"));
  EXPECT_FALSE(assets.get("/style.css"));
  // One bad entry does not affect its neighbours.
  EXPECT_TRUE(assets.get("/index.html"));
  // An offset beyond the end of the blob has to be refused before anything is read from it.
  broken[0].offset = blob_.size() + 1;
  EXPECT_FALSE(AssetStore(broken, blob_, {}).get("/a b.js"));
}

TEST(EmbeddedOrigin, OnlyTheEmbeddedOriginCounts) {
  EXPECT_TRUE(is_app_origin_uri("orvel://localhost"));
  EXPECT_TRUE(is_app_origin_uri("orvel://localhost/"));
  EXPECT_TRUE(is_app_origin_uri("orvel://localhost/index.html?x#y"));
  EXPECT_FALSE(is_app_origin_uri("orvel://localhost.evil/"));
  EXPECT_FALSE(is_app_origin_uri("orvel://localhost:8080/"));
  EXPECT_FALSE(is_app_origin_uri("orvel://user@localhost/"));
  EXPECT_FALSE(is_app_origin_uri("http://localhost/"));
  EXPECT_FALSE(is_app_origin_uri("file:///tmp/index.html"));
  EXPECT_FALSE(is_app_origin_uri(""));
}

// The folder's file as the packer stores it: with the RDR2 switch on, its one switch line reads
// true.
std::string as_packed(const std::string& name, std::string bytes) {
  if (ORVEL_PAGE_RDR2 && name == "game-routes.js") {
    const std::string off = "export const rdr2Enabled = false;";
    // Replaces the first occurrence of the text, which agrees with the packer as long as no
    // earlier comment in the module quotes the line. If the text is absent the bytes stay as they
    // are.
    const auto at = bytes.find(off);
    if (at != std::string::npos) bytes.replace(at, off.size(), "export const rdr2Enabled = true;");
  }
  return bytes;
}

// The built store against the interface folder it was built from.
TEST(EmbeddedStore, HoldsEveryInterfaceFileAndHashesEveryScriptAsServed) {
  const auto store = AssetStore::from_embedded();
  std::vector<std::string> script_names;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ORVEL_SOURCE_DIR "/ui")) {
    const std::string name = entry.path().filename().string();
    // Hidden files are neither served nor counted; if the packer stored one, the size comparison
    // below would fail.
    if (name.starts_with('.')) continue;
    ++files;
    const auto served = serve_asset(store, "", "/" + name);
    ASSERT_EQ(served.status, 200) << name;
    EXPECT_EQ(served.body, as_packed(name, read_file(entry.path()))) << name;
    if (name.ends_with(".js")) script_names.push_back(name);
  }
  // The account bundle is built into the build tree and served beside the folder's files.
  {
    const auto served = serve_asset(store, "", "/account.js");
    ASSERT_EQ(served.status, 200);
    EXPECT_EQ(served.body, read_file(ORVEL_BINARY_DIR "/generated/account/account.js"));
    script_names.push_back("account.js");
    ++files;
  }
  // The loop finds files missing from the store; this count finds assets in the store that have no
  // file behind them.
  EXPECT_EQ(store.size(), files);
  // The hashes are a bare list in the order of the script names. Directory iteration has no fixed
  // order and account.js was added last, so the names are sorted before the two are compared by
  // position.
  std::sort(script_names.begin(), script_names.end());
  ASSERT_EQ(store.script_hashes().size(), script_names.size());
  for (std::size_t i = 0; i < script_names.size(); ++i) {
    const auto served = store.get("/" + script_names[i]);
    ASSERT_TRUE(served);
    EXPECT_EQ(store.script_hashes()[i], csp_hash(*served)) << script_names[i];
    // A SHA-256 digest takes 44 characters in base64; with the 7 of "sha256-" and the two quotes
    // that makes 53.
    EXPECT_EQ(store.script_hashes()[i].size(), 53u);
  }
  EXPECT_TRUE(store.page_hashes("/index.html").empty());

  const auto root = serve_asset(store, "", "/");
  EXPECT_EQ(root.content_type, "text/html");
  const auto notes = nlohmann::json::parse(*store.get("/launcher-release-notes.json"));
  EXPECT_TRUE(notes.at("releases").is_array());
  // The notes are expected to hold no releases, so adding an entry to that file means changing
  // this line too.
  EXPECT_TRUE(notes.at("releases").empty());
}

}  // namespace
}  // namespace orvel::shell
