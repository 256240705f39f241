// Replies of every size in the real window: a workspace record of megabytes travels deflated and
// reaches the page whole, small replies stay plain, and a damaged deflated reply fails its call
// rather than leaving it waiting.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/driver.hpp"
#include "e2e/window_test.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::e2e {
namespace {

namespace fs = std::filesystem;

std::string hex_id(int n) {
  // Decimal digits are hex digits too, and keep the ids readable in a failure.
  const std::string digits = std::to_string(n);
  return std::string(32 - digits.size(), '0') + digits;
}

// Two modpacks of 32 texture packs of 512 textures, written as the back end keeps them; gives the
// modpacks as the workspace record lists them (about 1.6 MB of JSON).
nlohmann::json write_big_workspace(const fs::path& data_home) {
  const fs::path root = data_home / "dev.orvel.design-preview/rdr2";
  nlohmann::json profiles = nlohmann::json::array();
  for (int p = 0; p < 2; ++p) {
    const std::string id = hex_id(1000 + p);
    const std::string name = std::string("Big modpack ") + static_cast<char>('A' + p);
    orvel::testing::write_file(root / id / "profile.json", nlohmann::json{{"name", name}}.dump());
    nlohmann::json imports = nlohmann::json::array();
    for (int i = 0; i < 32; ++i) {
      nlohmann::json textures = nlohmann::json::array();
      for (int t = 0; t < 512; ++t) {
        textures.push_back(
            {{"name", "horse_" + std::to_string(t) + "_coat_" + std::to_string(i) + ".ytd"},
             {"bytes", 4096 + t * 13}});
      }
      // Text beyond ASCII, so the page's decoding of the inflated bytes is checked too.
      const nlohmann::json record = {
          {"id", hex_id(p * 100 + i + 1)},
          {"name", "Pferdedecke \xC3\xA4 " + std::string(i < 10 ? "0" : "") + std::to_string(i)},
          {"textures", textures},
          {"nexus",
           {{"modId", 100 + i}, {"fileId", 2000 + i}, {"version", "1." + std::to_string(i)}}}};
      orvel::testing::write_file(root / id / record["id"].get<std::string>() / "import.json",
                                 record.dump());
      imports.push_back(record);
    }
    profiles.push_back({{"id", id}, {"name", name}, {"imports", imports}, {"hasImage", false}});
  }
  return profiles;
}

TEST(LargeReplyWindow, AWorkspaceOfMegabytesArrivesWholeAndSmallRepliesStayPlain) {
  if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
    GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
  orvel::testing::TempDir work;
  const fs::path home = work.path() / "home";
  const auto profiles = write_big_workspace(home / "data");
  ASSERT_GT(profiles.dump().size(), std::size_t{1} << 20);

  LauncherSession session(launcher_binary(), home);
  ASSERT_TRUE(session.ready()) << session.failure();
  ASSERT_EQ(session.data_home(), home / "data");
  // The page's own fetch is watched, not replaced: it notes how each of this script's replies
  // came. The bridge calls fetch before invoke returns, so the tag set just before is this
  // call's own, and the page's own calls meanwhile go untagged.
  const auto result = session.run_async(
      "const shell = window.__ORVEL_SHELL__;"
      "const realFetch = window.fetch;"
      "const seen = [];"
      "let mine = null;"
      "window.fetch = async (url, init) => {"
      "  const tag = mine; mine = null;"
      "  const response = await realFetch(url, init);"
      "  if (tag) seen.push([tag, response.headers.get('X-Orvel-Reply-Encoding')]);"
      "  return response;"
      "};"
      "const call = (name, args) => { mine = name; return shell.invoke(name, args); };"
      "try {"
      "  const view = await call('rdr2_workspace');"
      "  const id = await call('rdr2_create_profile', {name: 'Small one'});"
      "  const version = await call('plugin:app|version');"
      "  done({profiles: view.profiles, id, version: typeof version, seen});"
      "} finally { window.fetch = realFetch; }");
  ASSERT_TRUE(result.ok) << result.value.dump().substr(0, 2000);
  const auto& value = result.value;
  EXPECT_EQ(value["seen"], nlohmann::json::parse(R"([["rdr2_workspace", "deflate"],
      ["rdr2_create_profile", null], ["plugin:app|version", null]])"));
  EXPECT_TRUE(value["profiles"] == profiles) << "the workspace record arrived changed";
  EXPECT_EQ(value["id"].get<std::string>().size(), 32u) << value["id"];
  EXPECT_EQ(value["version"], "string");
}

class DamagedReplyWindow : public WindowTest {};

TEST_F(DamagedReplyWindow, ADamagedDeflatedReplyRejectsItsCall) {
  // The shell only ever sends sound streams, so the damage is made in the page: the window's
  // fetch answers the test's own call with a deflated reply cut short, altered or not deflated
  // at all, while the page's own calls meanwhile go through.
  const auto outcome = page(
      "const shell = window.__ORVEL_SHELL__;"
      "const realFetch = window.fetch;"
      "const headers = {'Content-Type': 'application/json', 'X-Orvel-Reply': 'resolve',"
      "  'X-Orvel-Reply-Encoding': 'deflate'};"
      "const text = JSON.stringify({names: Array.from({length: 20000}, (_, i) => 'texture_' + i)});"
      "const whole = new Uint8Array(await new Response(new Blob([text]).stream()"
      "  .pipeThrough(new CompressionStream('deflate'))).arrayBuffer());"
      "const altered = whole.slice(); altered[altered.length >> 1] ^= 0x5A;"
      "const bodies = {whole, truncated: whole.slice(0, whole.length >> 1),"
      "  without_check: whole.slice(0, whole.length - 4), altered,"
      "  plain: new TextEncoder().encode(text)};"
      "const outcome = {};"
      "let mine = false;"
      "try {"
      "  for (const [name, body] of Object.entries(bodies)) {"
      "    window.fetch = async (url, init) => {"
      "      const fake = mine; mine = false;"
      "      return fake ? new Response(body, {headers}) : realFetch(url, init);"
      "    };"
      "    mine = true;"
      "    outcome[name] = await shell.invoke('rdr2_workspace').then("
      "      (v) => ['resolved', v.names.length], (e) => ['rejected', e instanceof Error]);"
      "  }"
      "} finally { window.fetch = realFetch; }"
      "done(outcome);");
  EXPECT_EQ(outcome, nlohmann::json::parse(R"({"whole": ["resolved", 20000],
      "truncated": ["rejected", true], "without_check": ["rejected", true],
      "altered": ["rejected", true], "plain": ["rejected", true]})"));
}

}  // namespace
}  // namespace orvel::e2e
