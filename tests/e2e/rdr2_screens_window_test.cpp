// The RDR2 workspace's screens in the real window of the launcher built with the workspace
// switched on (orvel-rdr2), over a fake Steam library and a fake Nexus on a temporary home; and
// the launcher as shipped, which keeps the workspace out of reach.
#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/driver.hpp"
#include "e2e/window_test.hpp"
#include "fakes/fake_network.hpp"
#include "fakes/nexus_fake.hpp"
#include "support/crafted_zip.hpp"
#include "support/running_game.hpp"
#include "support/steam_tree.hpp"

namespace orvel::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The folder comes from a compile-time definition, so this names the build tree and not an
// installed launcher. Callers assert that the file exists only after the check for Xvfb and
// WebKitWebDriver: a machine without those tools skips, while one that has them but lacks this
// binary fails.
fs::path rdr2_binary() {
  return fs::path(ORVEL_BINARY_DIR) / "orvel-rdr2";
}

// Text of a page function, put in front of a script that then calls shellState(). Views and tiles
// leave out hidden elements, but the strip takes every entry, so a game missing from the strip is
// absent from the document and not merely hidden. The lists keep document order, which the exact
// comparisons below rely on.
const std::string k_shell_state =
    "const shellState = () => ({hash: location.hash,"
    " views: [...document.querySelectorAll('main > .view')].filter((v) => !v.hidden).map((v) => "
    "v.id),"
    " strip: [...document.querySelectorAll('#recent-games .recent-game')].map((a) => "
    "a.dataset.game),"
    " tiles: [...document.querySelectorAll('.library-tile')].filter((t) => !t.hidden).map((t) => "
    "t.id)});";

// Both launchers from the same sources: only the switch line of the routes module differs.
TEST(Rdr2Switch, TheShippedLauncherSendsRdr2AddressesToTheLibrary) {
  if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
    GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
  // This session gets no home of its own and no fake network; the two switch tests look only at
  // routing and at what the shell shows.
  LauncherSession session(launcher_binary());
  ASSERT_TRUE(session.ready()) << session.failure();
  // A fragment change before the document has finished loading replaces the entry by the rules of
  // navigation, which would hide whether the launcher itself replaced it.
  ASSERT_TRUE(settle_page(session, "document.readyState === 'complete'", "true").ok);
  // The last argument is the setup script, and it shares a scope with the result expression, which
  // is how `before` is visible there. Assigning the hash adds one history entry; if the launcher
  // then replaces that entry the difference is 1, and if it added another the difference would be
  // 2.
  const auto result = settle_page(session, "location.hash === '#library'",
                                  "[shellState(), history.length - before,"
                                  " document.getElementById('rdr2-tile').hidden]",
                                  k_shell_state +
                                      "const before = history.length;"
                                      "location.hash = '#rdr2/mods';");
  ASSERT_TRUE(result.ok) << result.value.dump();
  // The whole object is compared, so an extra visible view, a leftover game in the strip or a
  // different order fails as well as a wrong address.
  EXPECT_EQ(result.value[0], json::parse(R"({"hash":"#library","views":["library"],
              "strip":["minecraft","lethal-company","repo","peak","content-warning"],
              "tiles":["minecraft-tile","lc-tile","repo-tile","peak-tile","cw-tile"]})"));
  EXPECT_EQ(result.value[1], 1) << "the address was replaced, not added";
  EXPECT_EQ(result.value[2], true);
}

TEST(Rdr2Switch, TheSwitchedOnLauncherReachesTheWorkspace) {
  if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
    GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
  // A missing binary is reported here with its path; otherwise it would only show up as a session
  // that never became ready.
  ASSERT_TRUE(fs::exists(rdr2_binary())) << rdr2_binary();
  LauncherSession session(rdr2_binary());
  ASSERT_TRUE(session.ready()) << session.failure();
  // The routes module the window was served passes the page policy's script hash, or nothing
  // of the page would run.
  const auto result = settle_page(
      session, "!document.getElementById('rdr2-mods').hidden",
      "[shellState(), document.getElementById('rdr2-tile').hidden,"
      " document.querySelector('.workspace-rail [data-nav=\"mods\"]').getAttribute('href')]",
      k_shell_state + "location.hash = '#rdr2/mods';");
  ASSERT_TRUE(result.ok) << result.value.dump();
  // Compared with the shipped launcher, the strip and the tiles each gain one entry, in second
  // place, and the address stays as it was typed instead of turning into the library's.
  EXPECT_EQ(result.value[0], json::parse(R"({"hash":"#rdr2/mods","views":["rdr2-mods"],
              "strip":["minecraft","rdr2","lethal-company","repo","peak","content-warning"],
              "tiles":["minecraft-tile","rdr2-tile","lc-tile","repo-tile","peak-tile","cw-tile"]})"));
  EXPECT_EQ(result.value[1], false);
  EXPECT_EQ(result.value[2], "#rdr2/mods");
}

// ---- The workspace's screens ------------------------------------------------------------------

void put32(std::string& out, std::uint32_t value) {
  // PNG stores its integers with the most significant byte first, so 600 (0x258) comes out as 00
  // 00 02 58. The counter has to be signed: after the shift by 0 it becomes -8, which is what ends
  // the loop.
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// A plain RGB PNG of one colour.
std::string png(std::uint32_t width, std::uint32_t height) {
  // Uncompressed scanlines, each one filter byte followed by three bytes a pixel. A picture of 600
  // by 300 is 300 rows of 1801 bytes, 540300 in all.
  std::string raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Each PNG row starts with its filter type, and 0 means the bytes are stored unfiltered.
    // Without it a decoder would read the first colour byte as the filter and every row would be
    // one byte short.
    raw.push_back('\0');
    for (std::uint32_t x = 0; x < width; ++x) raw.append("\xc0\x60\x30", 3);
  }
  // compressBound gives the largest size the output can need. compress then overwrites packed_size
  // with the length it really used, and the resize below cuts the string to that, so no zero
  // padding ends up in the IDAT chunk.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
           reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  packed.resize(packed_size);
  // The length is passed because these are raw bytes and not text; the signature is exactly eight
  // bytes and must open the file.
  std::string out("\x89PNG\r\n\x1a\n", 8);
  // Writes one chunk: length, type, data, checksum. The length counts the data alone while the CRC
  // covers type and data together, which is why the two are joined in `body` before the checksum
  // is taken.
  const auto chunk = [&out](const char* type, const std::string& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
  };
  std::string header;
  put32(header, width);
  put32(header, height);
  // The explicit length keeps the zero bytes. Built from the bare literal, the string would stop
  // after two bytes and the header would be 10 bytes long instead of the 13 that IHDR requires.
  header += std::string("\x08\x02\x00\x00\x00", 5);
  chunk("IHDR", header);
  chunk("IDAT", packed);
  // An empty chunk still gets a length of 0 and a checksum, here taken over the four type letters
  // alone. It must come last, as it marks the end of the picture.
  chunk("IEND", "");
  return out;
}

using orvel::testing::RunningGame;

// Waits in the page until `condition` (an expression) holds and gives its value; one that never
// holds ends the whole script at once with a record naming it, so the failing check shows what
// was waited for (and stays below the driver's own script timeout).
std::string until(const std::string& condition) {
  // The result is a statement containing await, so callers can chain several of them between
  // ordinary statements of one script. An expression that throws, for example because an element
  // is not there yet, counts as not holding and is tried again after 20 ms. On a timeout the
  // promise stays unresolved, so the statements after it do not run. Dumping the condition as JSON
  // turns it into a quoted JavaScript string.
  return "await new Promise((resolve) => { const started = performance.now();"
         " const tick = () => { let v; try { v = (" +
         condition +
         "); } catch (e) { v = undefined; }"
         " if (v) resolve(v); else if (performance.now() - started > 12000) done({never: " +
         json(condition).dump() +
         ", hash: location.hash}); else setTimeout(tick, 20); }; tick(); });";
}

// Put in front of each script that page() runs. Assigning a select's value from script fires no
// events, so `choose` dispatches input and change itself; without them the page would not notice
// the choice. `rows` counts only visible children, so a filtered list gives the number a person
// would see.
const std::string k_helpers =
    "const $ = (id) => document.getElementById(id);"
    "const text = (id) => $(id).textContent;"
    "const go = (hash) => { if (location.hash !== hash) location.hash = hash; };"
    "const choose = (id, value) => { const s = $(id); s.value = value;"
    "  s.dispatchEvent(new Event('input', {bubbles: true}));"
    "  s.dispatchEvent(new Event('change', {bubbles: true})); };"
    "const rows = (id) => [...$(id).children].filter((r) => !r.hidden);"
    "const titles = (id) => rows(id).map((r) => r.querySelector('.tile-caption, h2, "
    "h3')?.textContent"
    "  ?? r.textContent);";

// Must stay above the page size of 30 used by the GraphQL answer below, so that a second page
// exists. With 35 the first page has mods 1 to 30 and the second has 31 to 35.
constexpr std::size_t kNexusMods = 35;
// One test searches the whole page for this text, so it must be something the page would not
// contain by itself. It is also pasted between single quotes in scripts and typed one character at
// a time, so it must stay free of quotes and backslashes.
constexpr const char* kKey = "abcdefghij0123456789KEY";

// Each test gets its own temporary folder, fake Nexus and launcher. The order is fixed: SetUp
// prepares the Nexus answers, the test lays out the game, and start() then launches against both.
// After that a test either drives the page through page() and send_keys(), or sets things up
// directly through invoke(), and checks the files on disk and the log of opened addresses.
class Rdr2ScreensWindow : public ::testing::Test {
 protected:
  // A skip or a fatal failure here keeps the test body from running, so the bodies can count on
  // the binary and the Nexus answers being there.
  void SetUp() override {
    if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
      GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
    ASSERT_TRUE(fs::exists(rdr2_binary())) << rdr2_binary();
    serve_nexus();
  }

  fs::path home() const { return work_.path() / "home"; }
  fs::path game() const { return home() / "library/steamapps/common/RDR2"; }
  // Written by the opener script that start() creates, one line for each address or folder the
  // launcher asks to open. It is missing until the first such request.
  fs::path opened_log() const { return work_.path() / "opened.log"; }

  // The game in a Steam library of the temporary home; without the mod loader when told.
  void lay_out_game(bool loader = true) {
    // The files are placed before start(), so the launcher finds the game when it comes up. The
    // last argument of the manifest, "77", is the build number that the settings screen later
    // shows as "Build 77".
    const fs::path library = home() / "library";
    orvel::testing::write_file(library / "steamapps/appmanifest_1174180.acf",
                               orvel::testing::rewritten_app_manifest("1174180", "RDR2", "77"));
    orvel::testing::write_file(game() / "RDR2.exe", "MZ");
    orvel::testing::write_file(game() / "PlayRDR2.exe", "MZ");
    // This one file decides whether the mod loader counts as present. With it the settings screen
    // says "Detected"; without it the play dialog refuses a modpack but still allows playing with
    // no Orvel mods. The "lml" folder is made in both cases, so the folder alone is not enough.
    if (loader) orvel::testing::write_file(game() / "vfs.asi", "MZ");
    fs::create_directories(game() / "lml");
    // Steam's own list of libraries, in the temporary home, is what leads from the Steam folder to
    // the separate library that holds the game.
    orvel::testing::write_file(home() / ".local/share/Steam/steamapps/libraryfolders.vdf",
                               orvel::testing::rewritten_library_list({library.string()}));
  }

  // 35 mods over two pages of the catalogue; mod 3's main file holds one texture.
  // 35 mods over two pages of the catalogue. Mod 3's main file holds one texture; mod 4's main
  // file holds the same texture and another, so the two in one modpack conflict.
  void serve_nexus() {
    // Kept in a member so that a test can compare the deployed file byte for byte. Its 3004 bytes
    // are what the modpack and texture pages show as "3 KB".
    saddle_ = "RSC8" + std::string(3000, 's');
    // The archive has the texture in a subfolder and under a capitalised name, next to a file that
    // is no texture. The tests expect it counted as one texture and deployed as
    // "stream/saddle.ytd", so folder, case and the extra file all matter here.
    const std::string horse = orvel::testing::crafted_zip(
        {orvel::testing::honest_member("Textures/Saddle.ytd", saddle_, true),
         orvel::testing::honest_member("readme.txt", "hello", false)});
    // Saddle.ytd has the same file name as the texture of mod 3 but other content and size, which
    // is what makes the two packs clash.
    const std::string shine = orvel::testing::crafted_zip(
        {orvel::testing::honest_member("Saddle.ytd", "RSC8" + std::string(5000, 'g'), true),
         orvel::testing::honest_member("Stirrup.ytd", "RSC8" + std::string(1500000, 'h'), true)});
    nexus_.serve_validate(fakes::FakeReply::json("{}"));
    // The sizes are taken out first so that the handler, which captures by value, copies two
    // numbers and not the archives themselves. They must match the served files, as they are the
    // sizes the catalogue announces.
    const std::uint64_t horse_size = horse.size();
    const std::uint64_t shine_size = shine.size();
    // One handler answers each GraphQL query without reading the query text: it looks only at the
    // variables and returns `mod`, `modFiles` and `mods` together, leaving the launcher to pick
    // the fields it asked for.
    nexus_.server().route(fakes::kNexusGraphqlPath, [=](const fakes::RecordedRequest& request) {
      // With exceptions switched off, a body that is not JSON gives a discarded value instead of
      // throwing inside the handler. It is then no object, so the variables are empty and the
      // defaults apply: offset 0 and mod 3.
      const auto body = json::parse(request.body, nullptr, false);
      const json variables =
          body.is_object() && body.contains("variables") ? body["variables"] : json::object();
      std::size_t offset = 0;
      if (variables.contains("offset") && variables["offset"].is_number())
        offset = variables["offset"].get<std::size_t>();
      std::string mod_id = "3";
      // The id is accepted as a string or as a number; dumping the number 4 gives the text "4", so
      // both forms meet in one comparison below.
      if (variables.contains("modId"))
        mod_id = variables["modId"].is_string() ? variables["modId"].get<std::string>()
                                                : variables["modId"].dump();
      nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
      // Stops at the end of the page or of the catalogue, whichever comes first. Offset 0 gives
      // ids 1 to 30, offset 30 gives 31 to 35, and an offset of 35 or more gives an empty list.
      for (std::size_t i = offset; i < kNexusMods && i < offset + 30; ++i) {
        const auto id = static_cast<std::uint32_t>(i + 1);
        nodes.push_back(fakes::nexus_mod_node(id, mod_name(id)));
      }
      nlohmann::ordered_json data = nlohmann::ordered_json::object();
      const bool shine_asked = mod_id == "4";
      const auto asked = static_cast<std::uint32_t>(std::strtoul(mod_id.c_str(), nullptr, 10));
      data["mod"] = fakes::nexus_mod_node(asked, mod_name(asked));
      // Mod 4 has file 8 as its main file and file 5 as an old version. Any other mod id is
      // answered with file 7, mod 3's archive, so the tests install from mods 3 and 4 only.
      data["modFiles"] =
          shine_asked
              ? nlohmann::ordered_json::array(
                    {fakes::nexus_file_node(8, "MAIN", shine_size),
                     fakes::nexus_file_node(5, "OLD_VERSION", shine_size)})
              : nlohmann::ordered_json::array({fakes::nexus_file_node(7, "MAIN", horse_size)});
      // The total stays 35 on each page, so the launcher can tell after 30 mods that more remain
      // and after 35 that none do.
      data["mods"] = {{"nodes", nodes}, {"totalCount", kNexusMods}};
      nlohmann::ordered_json answer = nlohmann::ordered_json::object();
      answer["data"] = data;
      return fakes::FakeReply::json(answer.dump());
    });
    // File 7 is reached in two steps: the link leads to /r/1 on one host, which redirects to the
    // archive on another. File 8's link names its archive directly, so both ways of downloading
    // are used.
    nexus_.serve_download_link(
        7, fakes::FakeReply::json(fakes::nexus_link_answer({"https://cf-1.nexus-cdn.com/r/1"})));
    nexus_.serve_download_link(8, fakes::FakeReply::json(fakes::nexus_link_answer(
                                      {"https://cf-files.nexusmods.com/shine.zip"})));
    nexus_.serve_file("/r/1",
                      fakes::FakeReply::redirect("https://cf-files.nexusmods.com/horse.zip"));
    nexus_.serve_file("/horse.zip", fakes::FakeReply::ok(horse));
    nexus_.serve_file("/shine.zip", fakes::FakeReply::ok(shine));
  }

  // Static, so the GraphQL handler can call it without capturing the fixture. The two special
  // names appear in the expected texts of the tests; the other mods are told apart by their
  // number.
  static std::string mod_name(std::uint32_t id) {
    if (id == 3) return "Horse Textures";
    if (id == 4) return "Saddle Shine";
    return "Texture Mod " + std::to_string(id);
  }

  // Writes what the launcher needs in its environment and then launches it. The Nexus fake must
  // already be set up, because its connect entries are written to the network file here. The
  // assertion at the end leaves only this function, so each test checks HasFatalFailure() after
  // the call before it uses the session.
  void start() {
    const fs::path network = work_.path() / "network.json";
    fakes::write_test_network_file(network, nexus_.connect_entries());
    const fs::path opener = work_.path() / "opener.sh";
    orvel::testing::write_file(
        opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_log().string() + "'\n");
    // The script is run as a program, so it needs the execute bit for its owner.
    fs::permissions(opener, fs::perms::owner_all);
    for (const fs::path& folder : {work_.path() / "run", work_.path() / "tmp"}) {
      fs::create_directories(folder);
      // owner_all is mode 0700, the mode the XDG specification demands of the folder named by
      // XDG_RUNTIME_DIR.
      fs::permissions(folder, fs::perms::owner_all);
    }
    session_ = std::make_unique<LauncherSession>(
        rdr2_binary(), home(),
        std::map<std::string, std::string>{{"ORVEL_TEST_NETWORK", network.string()},
                                           {"ORVEL_TEST_OPENER", opener.string()},
                                           {"DBUS_SESSION_BUS_ADDRESS", ""},
                                           {"XDG_RUNTIME_DIR", (work_.path() / "run").string()},
                                           {"TMPDIR", (work_.path() / "tmp").string()},
                                           {"NO_AT_BRIDGE", "1"}});
    ASSERT_TRUE(session_->ready()) << session_->failure();
  }

  // Runs a script with the helpers in front and waits until it calls done(); the value given there
  // is returned. A failure is recorded but does not stop the test, and the value still comes back,
  // so the caller's own comparison prints what the page answered. Each call declares the helpers
  // anew, so constants of one script are not available in the next.
  json page(const std::string& body) {
    const auto result = session_->run_async(k_helpers + body);
    EXPECT_TRUE(result.ok) << result.value.dump();
    return result.value;
  }

  // Sends `text` to the element `selector` as typed keys (a file input takes a path).
  void send_keys(const std::string& selector, const std::string& text) {
    // Goes through WebDriver because a page script may not set the path of a file input. The
    // assertions end only this helper; a failure still fails the test, but the caller carries on.
    const std::string base = "/session/" + session_->session_id();
    const auto found = session_->command("POST", base + "/element",
                                         {{"using", "css selector"}, {"value", selector}});
    ASSERT_TRUE(found.ok) << found.value.dump();
    // The reply is an object with a single entry whose key is a fixed identifier of the WebDriver
    // protocol, so the first value is the element's reference and the key need not be spelled out.
    const std::string element = found.value.begin().value().get<std::string>();
    const auto sent =
        session_->command("POST", base + "/element/" + element + "/value", {{"text", text}});
    ASSERT_TRUE(sent.ok) << sent.value.dump();
  }

  // Creates a modpack through the name dialog; gives its id (from the page it opens).
  std::string create(const std::string& name) {
    // Waits for the New button to be enabled, fills in the dialog, and takes the id from the
    // address the page moves to, 32 hexadecimal digits after the prefix. If a wait runs out, the
    // answer is a record and not a string, so an empty id is returned and the caller's check for
    // 32 characters fails.
    const auto made = page(
        "go('#rdr2/modpacks');" + until("!$('rdr2-modpacks').hidden && !$('rdr2-new').disabled") +
        "const before = location.hash; $('rdr2-new').click();" +
        until("$('rdr2-create-dialog').open") + "$('rdr2-name').value = " + json(name).dump() +
        "; $('rdr2-create-form').requestSubmit();" +
        until("!$('rdr2-create-dialog').open && "
              "/^#rdr2\\/modpacks\\/[0-9a-f]{32}$/.test(location.hash)") +
        "done(location.hash.slice('#rdr2/modpacks/'.length));");
    return made.is_string() ? made.get<std::string>() : std::string();
  }

  // A modpack made through the command function, before the page has loaded its record.
  std::string made(const std::string& name) {
    // A command's reply is an array whose second element is the result, here the new id. Anything
    // else becomes an empty string, which the callers catch by checking the length.
    const auto reply = invoke("rdr2_create_profile", {{"name", name}});
    return reply.is_array() && reply[1].is_string() ? reply[1].get<std::string>() : std::string();
  }

  // The page's command function, called directly, for what a test only sets up.
  json invoke(const std::string& command, const json& args = json::object()) {
    return session_->invoke(command, args);
  }

  // Connects the key and installs mod 3's file into `id` without the screens.
  void install_horse_textures(const std::string& id) {
    // Connecting comes first because the install fetches from Nexus with that key. Both commands
    // answer with "resolve" and null on success. As these are assertions inside a helper, a
    // failure ends the helper and not the calling test.
    ASSERT_EQ(invoke("rdr2_nexus_connect", {{"key", kKey}}), json({"resolve", nullptr}));
    ASSERT_EQ(invoke("rdr2_nexus_install", {{"profileId", id}, {"modId", 3}, {"fileId", 7}}),
              json({"resolve", nullptr}));
  }

  // Reads the log afresh on each call, which makes it fit for polling. While the file does not
  // exist the stream fails to open and the list is simply empty.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::ifstream in(opened_log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Members are destroyed in reverse order, so the launcher session goes first, then the fake
  // Nexus, then the folder both of them use. Moving session_ above the others would take the
  // network and the home away while the launcher still runs.
  orvel::testing::TempDir work_;
  fakes::NexusFake nexus_;
  std::string saddle_;
  std::unique_ptr<LauncherSession> session_;
};

TEST_F(Rdr2ScreensWindow, FromTwoModpacksToANexusTexturePlayedAndRemoved) {
  lay_out_game();
  start();
  if (HasFatalFailure()) return;

  // Two modpacks; a third whose name differs from the first only in case is refused in place.
  const std::string alpha = create("Alpha");
  ASSERT_EQ(alpha.size(), 32u);
  const std::string beta = create("beta");
  ASSERT_EQ(beta.size(), 32u);
  // The dialog must stay open with the address unchanged, and the list must still hold the two
  // first modpacks. The values are read before the dialog is closed, the list after it.
  const auto refused = page(
      "go('#rdr2/modpacks');" + until("!$('rdr2-modpacks').hidden && !$('rdr2-new').disabled") +
      "$('rdr2-new').click();" + until("$('rdr2-create-dialog').open") +
      "$('rdr2-name').value = 'ALPHA'; $('rdr2-create-form').requestSubmit();" +
      until("!$('rdr2-create-error').hidden && !$('rdr2-save').disabled") +
      "const out = [text('rdr2-create-error'), $('rdr2-create-dialog').open, location.hash];"
      "$('rdr2-create-close').click();" +
      until("!$('rdr2-create-dialog').open") +
      "done([...out, [...$('rdr2-pack-list').querySelectorAll('h2')].map((h) => h.textContent)]);");
  EXPECT_EQ(
      refused,
      json(
          {"A modpack with that name already exists.", true, "#rdr2/modpacks", {"Alpha", "beta"}}));

  // A cover chosen through the file input is sent, stored and shown.
  const fs::path picture = work_.path() / "wide.png";
  // Wider than the stored cover, so scaling shows: 600 by 300 is fitted to a width of 512, and the
  // height follows as 300 * 512 / 600 = 256, the size checked below.
  orvel::testing::write_file(picture, png(600, 300));
  page("go('#rdr2/modpacks/" + alpha + "');" +
       until("!$('rdr2-pack').hidden && !$('rdr2-edit-image').disabled") +
       "$('rdr2-edit-image').click(); done(null);");
  send_keys("#rdr2-image-input", picture.string());
  // naturalWidth stays 0 until the browser has decoded the picture, so the wait covers loading and
  // not only the message.
  const auto cover =
      page(until("text('rdr2-pack-status') === 'Modpack cover saved.'"
                 " && $('rdr2-pack-image').naturalWidth > 0 && !$('rdr2-pack-image').hidden") +
           "done([$('rdr2-pack-image').naturalWidth, $('rdr2-pack-image').naturalHeight]);");
  EXPECT_EQ(cover, json({512, 256}));
  // A PNG went in and a JPEG is kept, in the folder named after the modpack's id.
  EXPECT_TRUE(
      fs::exists(session_->data_home() / "dev.orvel.design-preview/rdr2" / alpha / "cover.jpg"));

  // The key, typed with spaces around it, connects; none of it stays in the page.
  const auto connected =
      page("go('#rdr2/mods');" + until("!$('rdr2-nexus-button').disabled") +
           "const before = text('rdr2-nexus-button'); $('rdr2-nexus-button').click();" +
           until("$('rdr2-nexus-dialog').open") + "$('rdr2-nexus-key').value = '  " + kKey +
           "  '; $('rdr2-nexus-form').requestSubmit();"
           "const emptied = $('rdr2-nexus-key').value;" +
           until("!$('rdr2-nexus-dialog').open && text('rdr2-nexus-button') === 'Nexus Mods'") +
           "const everywhere = document.documentElement.outerHTML + JSON.stringify(localStorage) +"
           " JSON.stringify(sessionStorage) + [...document.querySelectorAll('input')].map((i) => "
           "i.value).join();"
           "done([before, emptied, text('rdr2-nexus-button'), everywhere.includes('" +
           kKey + "')]);");
  EXPECT_EQ(connected, json({"Connect Nexus Mods", "", "Nexus Mods", false}));

  // The first visit listed the catalogue; Load more appends the second page.
  const auto listed =
      page(until("rows('rdr2-mod-results').length === 30 && !$('rdr2-more').hidden && "
                 "!$('rdr2-more').disabled") +
           "const first = [rows('rdr2-mod-results').length, text('rdr2-mod-count')];"
           "const top = rows('rdr2-mod-results')[0];"
           "$('rdr2-more').click();" +
           until("rows('rdr2-mod-results').length === 35") + until("$('rdr2-more').hidden") +
           "const links = rows('rdr2-mod-results').map((r) => (r.querySelector('a') ?? "
           "r).getAttribute('href'));"
           "done([first, rows('rdr2-mod-results').length, text('rdr2-mod-count'),"
           " rows('rdr2-mod-results')[0] === top, links[0], links[34], new Set(links).size]);");
  EXPECT_EQ(
      listed,
      json(
          {{30, "30 mods"}, 35, "35 mods", true, "#rdr2/mods/nexus/1", "#rdr2/mods/nexus/35", 35}));

  // Installing from the Nexus page: the wait, then the modpack's name and "Installed".
  const auto added = page(
      "go('#rdr2/mods/nexus/3');" +
      until("!$('rdr2-nexus-project').hidden && !$('rdr2-project-target').disabled") +
      "choose('rdr2-project-target', '" + alpha + "');" + until("!$('rdr2-project-add').disabled") +
      "const seen = []; const line = $('rdr2-project-feedback');"
      "new MutationObserver(() => seen.push(line.textContent)).observe(line, {childList: true, "
      "characterData: true, subtree: true});"
      "const title = text('rdr2-mod-title'); $('rdr2-project-add').click();" +
      until("text('rdr2-project-feedback') === 'Added to Alpha.'") +
      until("$('rdr2-project-add').textContent.trim() === 'Installed'") +
      "done([title, seen.includes('Downloading and checking files…'), "
      "text('rdr2-project-feedback'),"
      " $('rdr2-project-add').textContent.trim(), $('rdr2-project-add').disabled]);");
  EXPECT_EQ(added, json({"Horse Textures", true, "Added to Alpha.", "Installed", true}));

  // The modpack page lists the pack; its page lists the textures.
  const auto contents =
      page("go('#rdr2/modpacks/" + alpha + "');" +
           until("!$('rdr2-pack').hidden && rows('rdr2-imports').length === 1") +
           "const row = rows('rdr2-imports')[0]; const summary = row.textContent;"
           "const link = row.querySelector('a').getAttribute('href');"
           "go(link);" +
           until("$('rdr2-textures').querySelectorAll('dt').length === 1") +
           "done([summary.includes('Horse Textures'), summary.includes('1 texture · 3 KB'),"
           " /^#rdr2\\/modpacks\\/[0-9a-f]{32}\\/mods\\/[0-9a-f]{32}$/.test(link),"
           " [...$('rdr2-textures').children].map((e) => e.textContent)]);");
  EXPECT_EQ(contents, json({true, true, true, {"saddle.ytd", "3 KB"}}));

  // The play dialog opens on nothing deployed; Alpha plays through Steam and fills "lml".
  const auto dialog =
      page("go('#rdr2');" + until("!$('rdr2-play').hidden") + "$('rdr2-play').click();" +
           until("$('rdr2-play-dialog').open && !$('rdr2-open-steam').disabled") +
           "const opening = [$('rdr2-play-select').selectedOptions[0].textContent, "
           "text('rdr2-play-status')];"
           "choose('rdr2-play-select', '" +
           alpha + "');" + until("!$('rdr2-open-steam').disabled") +
           "$('rdr2-play-form').requestSubmit();" + until("!$('rdr2-play-dialog').open") +
           "done(opening);");
  EXPECT_EQ(dialog, json({"No Orvel mods", "Choose Story Mode when the game opens."}));
  // The opener is a separate process, so its line may reach the log after the dialog has closed.
  // The deployed file is checked only after this wait.
  ASSERT_TRUE(wait_until([&] { return !opened().empty(); }));
  EXPECT_EQ(opened().back(), "steam://run/1174180");
  EXPECT_EQ(orvel::testing::read_file(game() / "lml/Orvel-Story-Profile/stream/saddle.ytd"),
            saddle_);

  // The active modpack, the build number from the laid-out manifest and the loader file each show
  // up here as one text.
  const auto settings = page(
      "go('#rdr2/settings');" + until("text('rdr2-active-state') === 'Alpha'") +
      "done([text('rdr2-active-state'), text('rdr2-game-state'), text('rdr2-loader-state')]);");
  EXPECT_EQ(settings, json({"Alpha", "Build 77", "Detected"}));

  // Removing the pack of the deployed modpack from its page goes back to the modpack.
  const auto removed =
      page("go('#rdr2/modpacks/" + alpha + "');" +
           until("!$('rdr2-pack').hidden && rows('rdr2-imports').length === 1") +
           "go(rows('rdr2-imports')[0].querySelector('a').getAttribute('href'));" +
           until("!$('rdr2-mod-detail').hidden && !$('rdr2-mod-manage').hidden") +
           "$('rdr2-remove').click();" + until("$('rdr2-remove-dialog').open") +
           "const summary = text('rdr2-remove-summary'); $('rdr2-remove-confirm').click();" +
           until("!$('rdr2-remove-dialog').open && location.hash === '#rdr2/modpacks/" + alpha +
                 "'"
                 " && !$('rdr2-pack-status').hidden") +
           "done([summary, text('rdr2-pack-status'), rows('rdr2-imports').length]);");
  EXPECT_EQ(removed, json({"Remove “Horse Textures” from “Alpha”?",
                           "Mod removed. Your changes apply the next time you press Play.", 0}));

  // Clearing takes the launcher's folder out of "lml"; both folder buttons reach the opener.
  const auto cleared = page(
      "go('#rdr2/settings');" + until("!$('rdr2-settings').hidden && !$('rdr2-disable').disabled") +
      "$('rdr2-disable').click();" +
      until("text('rdr2-active-state') === 'None' && !$('rdr2-settings-status').hidden") +
      "const out = [text('rdr2-settings-status'), $('rdr2-disable').disabled];"
      "$('rdr2-storage-tab').click(); $('rdr2-game-folder').click();" +
      until("!$('rdr2-game-folder').disabled && $('rdr2-settings-status').hidden") +
      "$('rdr2-data-folder').click();" +
      until("!$('rdr2-data-folder').disabled && $('rdr2-settings-status').hidden") + "done(out);");
  EXPECT_EQ(cleared, json({"Orvel mods cleared. Other mods stay installed.", true}));
  EXPECT_FALSE(fs::exists(game() / "lml/Orvel-Story-Profile"));
  // One line from Play and one from each folder button. The count is waited for because the
  // opener's processes finish in their own time.
  ASSERT_TRUE(wait_until([&] { return opened().size() == 3; })) << opened().size();
  // The logged path is compared with the canonical one, without symbolic links, so the test holds
  // also where the temporary folder is reached through a link.
  EXPECT_EQ(fs::path(opened()[1]), fs::canonical(game()));
  EXPECT_EQ(fs::path(opened()[2]),
            fs::canonical(session_->data_home() / "dev.orvel.design-preview/rdr2"));
}

TEST_F(Rdr2ScreensWindow, ARunningGameKeepsItsRefusalInTheDialogAcrossRedraws) {
  lay_out_game();
  start();
  if (HasFatalFailure()) return;
  const std::string alpha = made("Alpha");
  ASSERT_EQ(alpha.size(), 32u);
  install_horse_textures(alpha);
  // Deploys Alpha while no game is running yet. It has to come before RunningGame, because with
  // the game running a change of the active modpack is refused and there would be nothing deployed
  // to protect.
  ASSERT_EQ(invoke("rdr2_play", {{"profileId", alpha}}), json({"resolve", nullptr}));

  // Counts as a running game for as long as this object lives, which is to the end of the test.
  RunningGame running;
  ASSERT_TRUE(running.ok());
  // The dialog opens on Alpha, as it is the deployed modpack. Choosing the empty value asks for a
  // change, which is refused; picking Alpha again replaces the refusal with the usual hint.
  const auto refused =
      page("go('#rdr2');" + until("!$('rdr2-play').hidden") + "$('rdr2-play').click();" +
           until("$('rdr2-play-dialog').open && !$('rdr2-open-steam').disabled") +
           "const chosen = $('rdr2-play-select').selectedOptions[0].textContent;"
           "choose('rdr2-play-select', ''); $('rdr2-play-form').requestSubmit();" +
           until("$('rdr2-play-status').dataset.operationError === 'true' && "
                 "!$('rdr2-open-steam').disabled") +
           "const first = text('rdr2-play-status');"
           // Another screen is drawn under the open dialog: the refusal stays.
           "go('#rdr2/settings');" +
           until("text('rdr2-active-state') === 'Alpha'") +
           "const after = [text('rdr2-play-status'), $('rdr2-play-dialog').open];"
           "choose('rdr2-play-select', '" +
           alpha +
           "');"
           "done([chosen, first, after, text('rdr2-play-status')]);");
  EXPECT_EQ(refused,
            json({"Alpha",
                  "Close Red Dead Redemption 2 before changing the active modpack.",
                  {"Close Red Dead Redemption 2 before changing the active modpack.", true},
                  "Choose Story Mode when the game opens."}));
  // The refused change must leave the earlier deployment whole, not half removed.
  EXPECT_TRUE(fs::exists(game() / "lml/Orvel-Story-Profile/stream/saddle.ytd"));
}

TEST_F(Rdr2ScreensWindow, WithoutTheModLoaderOnlyPlayingWithoutOrvelModsIsOffered) {
  lay_out_game(false);
  start();
  if (HasFatalFailure()) return;
  const std::string alpha = made("Alpha");
  ASSERT_EQ(alpha.size(), 32u);
  // Installing into a modpack works without the loader; the requirement comes up only when that
  // modpack is chosen for playing.
  install_horse_textures(alpha);
  // The button follows the selection both ways: disabled for Alpha, enabled again for the empty
  // value, with the message changing along with it.
  const auto offered =
      page("go('#rdr2');" + until("!$('rdr2-play').hidden") + "$('rdr2-play').click();" +
           until("$('rdr2-play-dialog').open && !$('rdr2-open-steam').disabled") +
           "choose('rdr2-play-select', '" + alpha + "');" + until("$('rdr2-open-steam').disabled") +
           "const refused = [text('rdr2-play-status'), $('rdr2-open-steam').disabled];"
           "choose('rdr2-play-select', '');" +
           until("!$('rdr2-open-steam').disabled") +
           "const free = text('rdr2-play-status'); $('rdr2-play-form').requestSubmit();" +
           until("!$('rdr2-play-dialog').open") + "done([refused, free]);");
  EXPECT_EQ(offered, json({{"Lenny’s Mod Loader is required for this modpack.", true},
                           "Choose Story Mode when the game opens."}));
  // Once Steam has been asked to start the game, the launcher's folder must still be missing from
  // "lml", since playing without mods deploys nothing.
  ASSERT_TRUE(wait_until([&] { return !opened().empty(); }));
  EXPECT_EQ(opened().back(), "steam://run/1174180");
  EXPECT_FALSE(fs::exists(game() / "lml/Orvel-Story-Profile"));
}

TEST_F(Rdr2ScreensWindow, AForeignDeploymentFolderShowsItsWarningAndStopsPlay) {
  lay_out_game();
  // Someone else's folder under the launcher's own name, with no marker of ours.
  orvel::testing::write_file(game() / "lml/Orvel-Story-Profile/stream/theirs.ytd", "RSC8theirs");
  start();
  if (HasFatalFailure()) return;
  const std::string alpha = create("Alpha");
  ASSERT_EQ(alpha.size(), 32u);
  const std::string warning = "Orvel's LML folder name is occupied by a folder it does not own.";
  // The same problem is looked for in three places: the message with its error mark in settings,
  // the Play button on the modpack's page, and the button in the play dialog. The last one is
  // disabled without any modpack having been chosen.
  const auto stopped = page("go('#rdr2/settings');" + until("!$('rdr2-settings-status').hidden") +
                            "const settings = [text('rdr2-settings-status'), "
                            "$('rdr2-settings-status').hasAttribute('data-rdr2-error')];"
                            "go('#rdr2/modpacks/" +
                            alpha + "');" + until("text('rdr2-profile-name') === 'Alpha'") +
                            "const pack = $('rdr2-pack-play').disabled;"
                            "go('#rdr2'); $('rdr2-play').click();" +
                            until("$('rdr2-play-dialog').open") +
                            "done([settings, pack, $('rdr2-open-steam').disabled]);");
  EXPECT_EQ(stopped, json({{warning, true}, true, true}));
  // The launcher must not have replaced or emptied the folder, so the file is read back and not
  // merely looked for.
  EXPECT_EQ(orvel::testing::read_file(game() / "lml/Orvel-Story-Profile/stream/theirs.ytd"),
            "RSC8theirs");
}

// WebDriver's key codes for the keys the walk below presses.
const std::string k_tab = "\uE004";
const std::string k_enter = "\uE007";
const std::string k_shift = "\uE008";
const std::string k_escape = "\uE00C";
const std::string k_left = "\uE012";
const std::string k_right = "\uE014";
const std::string k_down = "\uE015";
const std::string k_home = "\uE011";
const std::string k_end = "\uE010";
const std::string k_f10 = "\uE03A";

TEST_F(Rdr2ScreensWindow, KeysAloneReachTabsTargetsAddButtonsTheMenuAndTheDialogs) {
  // The key check answers slowly, so the Nexus dialog is busy long enough to press Escape in it.
  nexus_.serve_validate(fakes::FakeReply::json("{}"));
  // The pause has to be longer than the 300 ms the test waits after pressing Escape and shorter
  // than the 12 seconds after which until() gives up.
  nexus_.server().route(fakes::kNexusValidatePath, [](const fakes::RecordedRequest&) {
    std::this_thread::sleep_for(2500ms);
    return fakes::FakeReply::json("{}");
  });
  lay_out_game();
  start();
  if (HasFatalFailure()) return;
  const std::string alpha = made("Alpha");
  ASSERT_EQ(alpha.size(), 32u);
  install_horse_textures(alpha);

  // Presses the keys in the order given and releases them in reverse. For Shift and Tab that is
  // Shift down, Tab down, Tab up, Shift up, so Tab arrives while Shift is held.
  const auto press = [&](const std::vector<std::string>& chord) {
    json steps = json::array();
    for (const auto& key : chord) steps.push_back({{"type", "keyDown"}, {"value", key}});
    for (auto key = chord.rbegin(); key != chord.rend(); ++key)
      steps.push_back({{"type", "keyUp"}, {"value", *key}});
    // json::array is spelled out so that the single input source stays wrapped in a list, as the
    // protocol wants.
    const auto sent = session_->command(
        "POST", "/session/" + session_->session_id() + "/actions",
        {{"actions", json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}})}});
    EXPECT_TRUE(sent.ok) << sent.value.dump();
  };
  // Names the focused element by the first of these that is not empty: its id, its mod filter, its
  // menu action, its label, its class. That is why the checks below expect words such as
  // "installed", "details" or "orvel-select" as well as ids.
  const std::string focused =
      "(() => { const e = document.activeElement; return !e || e === document.body ? 'body' :"
      " e.id || e.dataset.rdr2ModFilter || e.dataset.rdr2Action || e.getAttribute('aria-label') || "
      "e.className; })()";
  // The focused control's name once `condition` holds.
  const auto at = [&](const std::string& condition) {
    return page(until(condition) + "done(" + focused + ");");
  };
  // Sets only the starting point of a walk. Each move after it is made with real key events, so
  // the page's own handling of keys and focus is what gets checked.
  const auto focus = [&](const std::string& expression) {
    page("(" + expression + ").focus(); done(null);");
  };

  // Settings tabs: arrows wrap, Home and End, each selecting the tab it reaches.
  page("go('#rdr2/settings');" + until("!$('rdr2-settings').hidden") + "done(null);");
  focus("$('rdr2-runtime-tab')");
  const std::string selected =
      "[...document.querySelectorAll('#rdr2-settings [role=tab]')].find((t) => "
      "t.getAttribute('aria-selected') === 'true').id";
  // The runtime tab is the first and storage the last, so Left from the first has to wrap round to
  // the last, and Right from there back again.
  press({k_left});
  EXPECT_EQ(at(selected + " === 'rdr2-storage-tab' && !$('rdr2-storage-panel').hidden"),
            "rdr2-storage-tab");
  press({k_right});
  EXPECT_EQ(at(selected + " === 'rdr2-runtime-tab'"), "rdr2-runtime-tab");
  press({k_end});
  EXPECT_EQ(at(selected + " === 'rdr2-storage-tab'"), "rdr2-storage-tab");
  press({k_home});
  EXPECT_EQ(at(selected + " === 'rdr2-runtime-tab'"), "rdr2-runtime-tab");

  // Mods screen: its two tabs by Tab and Enter, then the target chooser from the keyboard.
  page("go('#rdr2/mods');" +
       until("!$('rdr2-mods').hidden && rows('rdr2-mod-results').length === 30") + "done(null);");
  focus("document.querySelector('[data-rdr2-mod-filter=nexus]')");
  press({k_tab});
  press({k_enter});
  // One row, because a single mod was installed into the only modpack; the Nexus filter goes back
  // to the first 30 of the catalogue.
  EXPECT_EQ(
      at("document.querySelector('[data-rdr2-mod-filter=installed]').getAttribute('aria-pressed') "
         "=== 'true' && rows('rdr2-mod-results').length === 1"),
      "installed");
  press({k_shift, k_tab});
  press({k_enter});
  EXPECT_EQ(
      at("document.querySelector('[data-rdr2-mod-filter=nexus]').getAttribute('aria-pressed') "
         "=== 'true' && rows('rdr2-mod-results').length === 30"),
      "nexus");
  // The dressed control stands right after the select it drives.
  focus("$('rdr2-import-target').nextElementSibling");
  press({k_enter});
  press({k_down});
  press({k_enter});
  // The list offers its Add buttons once a target is chosen, one on each of the 30 rows. Focus
  // must be back on the dressed control, or the keyboard user would have lost the place.
  EXPECT_EQ(
      page(until(
               "$('rdr2-import-target').value === '" + alpha +
               "' && document.querySelectorAll('#rdr2-mod-results .mod-quick-add').length === 30") +
           "done([$('rdr2-import-target').value, document.activeElement.className]);"),
      json({alpha, "orvel-select"}));

  // An "Add" button by keyboard opens its Nexus page on the Versions tab; the tabs follow arrows.
  focus("document.querySelector('#rdr2-mod-results .mod-quick-add')");
  press({k_enter});
  EXPECT_EQ(
      page(until("location.hash === '#rdr2/mods/nexus/1' && !$('rdr2-nexus-project').hidden") +
           "done([$('rdr2-project-versions-tab').getAttribute('aria-selected'), "
           "$('rdr2-project-info').hidden]);"),
      json({"true", true}));
  focus("$('rdr2-project-versions-tab')");
  press({k_left});
  EXPECT_EQ(at("$('rdr2-project-info-tab').getAttribute('aria-selected') === 'true' && "
               "!$('rdr2-project-info').hidden"),
            "rdr2-project-info-tab");
  press({k_end});
  EXPECT_EQ(at("$('rdr2-project-versions-tab').getAttribute('aria-selected') === 'true'"),
            "rdr2-project-versions-tab");

  // The pack row's menu by Shift+F10; its "Remove" asks, and Escape closes the idle dialog.
  page("go('#rdr2/modpacks/" + alpha + "');" +
       until("!$('rdr2-pack').hidden && rows('rdr2-imports').length === 1") + "done(null);");
  focus("rows('rdr2-imports')[0].querySelector('a')");
  press({k_shift, k_f10});
  // Opening the menu moves focus to its first entry, so Down then reaches "remove".
  EXPECT_EQ(at("!$('rdr2-mod-menu').hidden"), "details");
  press({k_down});
  EXPECT_EQ(at("document.activeElement.dataset.rdr2Action === 'remove'"), "remove");
  press({k_enter});
  // Focus starts on Cancel, so a second Enter pressed by habit does not remove the mod.
  EXPECT_EQ(at("$('rdr2-remove-dialog').open"), "rdr2-remove-cancel");
  press({k_escape});
  EXPECT_EQ(page(until("!$('rdr2-remove-dialog').open") + "done(rows('rdr2-imports').length);"), 1);

  // The name and play dialogs close on Escape when nothing runs.
  focus("$('rdr2-edit-name')");
  press({k_enter});
  EXPECT_EQ(at("$('rdr2-create-dialog').open"), "rdr2-name");
  press({k_escape});
  // After closing, focus is back on the button that opened the dialog; the play dialog is held to
  // the same rule below.
  EXPECT_EQ(at("!$('rdr2-create-dialog').open"), "rdr2-edit-name");
  page("go('#rdr2');" + until("!$('rdr2-play').hidden") + "done(null);");
  focus("$('rdr2-play')");
  press({k_enter});
  // Used only to wait for the dialog to open; which control has the focus is not checked here.
  at("$('rdr2-play-dialog').open");
  press({k_escape});
  EXPECT_EQ(at("!$('rdr2-play-dialog').open"), "rdr2-play");

  // The Nexus dialog stays while its command runs, whatever Escape says, and closes after.
  page("go('#rdr2/mods');" + until("!$('rdr2-mods').hidden && !$('rdr2-nexus-button').disabled") +
       "done(null);");
  focus("$('rdr2-nexus-button')");
  press({k_enter});
  EXPECT_EQ(at("$('rdr2-nexus-dialog').open"), "rdr2-nexus-key");
  page("$('rdr2-nexus-key').focus(); done(null);");
  // The key is sent as separate presses, so it reaches the field the way typing does and not by
  // setting its value.
  std::vector<std::string> typed;
  for (const char c : std::string(kKey)) typed.push_back(std::string(1, c));
  for (const auto& key : typed) press({key});
  press({k_enter});
  EXPECT_EQ(
      page(until("text('rdr2-nexus-status') === 'Working…'") + "done($('rdr2-nexus-key').value);"),
      "");
  press({k_escape});
  // Looks again 300 ms after Escape, well inside the 2.5 seconds the key check takes, so a dialog
  // that closed a little late would be noticed too.
  EXPECT_EQ(
      page(
          "setTimeout(() => done([$('rdr2-nexus-dialog').open, text('rdr2-nexus-status')]), 300);"),
      json({true, "Working…"}));
  EXPECT_EQ(page(until("!$('rdr2-nexus-dialog').open") + "done(text('rdr2-nexus-button'));"),
            "Nexus Mods");
}

// Not a check: pictures of the workspace's screens and dialogs for a person to look at, when
// ORVEL_SCREENSHOT_DIR names a folder (scripts/screenshots.sh sets it).
TEST_F(Rdr2ScreensWindow, Screenshots) {
  const char* dir = std::getenv("ORVEL_SCREENSHOT_DIR");
  if (!dir || !*dir) GTEST_SKIP() << "ORVEL_SCREENSHOT_DIR is not set";
  fs::create_directories(dir);
  lay_out_game();
  start();
  if (HasFatalFailure()) return;
  const std::string alpha = made("Alpha");
  const std::string evening = made("Evening Ride");
  // This modpack stays empty; its id is not needed, but the picture of the list waits for three
  // entries.
  made("Winter Camp");
  install_horse_textures(alpha);
  ASSERT_EQ(invoke("rdr2_nexus_install", {{"profileId", evening}, {"modId", 4}, {"fileId", 8}}),
            json({"resolve", nullptr}));
  // The back end refuses a second pack with a texture the modpack has; an older workspace may
  // still hold one, so the picture of the conflict line copies a pack in from beside it.
  const fs::path profiles = session_->data_home() / "dev.orvel.design-preview/rdr2";
  // Only folders are copied, so the files that lie directly in Alpha's own folder are left alone
  // and just the installed pack is added.
  for (const auto& entry : fs::directory_iterator(profiles / evening)) {
    if (entry.is_directory())
      fs::copy(entry.path(), profiles / alpha / entry.path().filename(),
               fs::copy_options::recursive);
  }
  // The preference and the copied pack are both put in place behind the page's back, so the reload
  // below is needed for the page to start from them.
  page(
      "localStorage.setItem('orvel.launcher.preferences.v1', JSON.stringify({reduceMotion: true}));"
      "done(null);");
  ASSERT_TRUE(session_->reload());
  // Ends each script: a quarter of a second for the last drawing, then null. Since a wait that ran
  // out gives a record instead, comparing with null is enough to tell the two apart.
  const std::string pause = "setTimeout(() => done(null), 250);";
  const std::string close = "document.querySelectorAll('dialog[open]').forEach((d) => d.close());";
  const std::string texture_page =
      "go('#rdr2/modpacks/" + alpha + "');" +
      until("!$('rdr2-pack').hidden && rows('rdr2-imports').length === 2") +
      "go(rows('rdr2-imports')[1].querySelector('a').getAttribute('href'));" +
      until("!$('rdr2-mod-detail').hidden && !$('rdr2-mod-manage').hidden");
  struct Shot {
    std::string name;
    std::string script;  // run before the picture; ends with done()
  };
  // The order matters, as several entries carry on from the screen the one before left: the
  // installed filter from the mods screen, the Versions tab from the project page, the remove
  // dialog from the texture page, the later settings tabs from the first. The installed list has
  // three rows, two packs in Alpha and one in Evening Ride. The project entry also switches the
  // filter back to Nexus, which the second round needs.
  const std::vector<Shot> shots = {
      {"rdr2-home", close + "go('#rdr2');" + until("!$('rdr2-play').hidden") + pause},
      {"rdr2-library", "go('#library');" + until("!$('library').hidden") + pause},
      {"rdr2-modpacks",
       "go('#rdr2/modpacks');" +
           until("!$('rdr2-modpacks').hidden && $('rdr2-pack-list').children.length === 3") +
           pause},
      {"rdr2-pack-conflict", "go('#rdr2/modpacks/" + alpha + "');" +
                                 until("!$('rdr2-pack').hidden && !$('rdr2-conflicts').hidden") +
                                 pause},
      {"rdr2-mods-nexus",
       "go('#rdr2/mods');" +
           until("!$('rdr2-mods').hidden && rows('rdr2-mod-results').length === 30") + pause},
      {"rdr2-mods-installed",
       "document.querySelector('[data-rdr2-mod-filter=\"installed\"]').click();" +
           until("rows('rdr2-mod-results').length === 3") + pause},
      {"rdr2-nexus-info",
       "document.querySelector('[data-rdr2-mod-filter=\"nexus\"]').click();"
       "go('#rdr2/mods/nexus/4');" +
           until("!$('rdr2-nexus-project').hidden") + pause},
      {"rdr2-nexus-versions", "$('rdr2-project-versions-tab').click();" +
                                  until("!$('rdr2-project-versions').hidden") + pause},
      {"rdr2-texture-pack", texture_page + pause},
      {"rdr2-dialog-remove",
       "$('rdr2-remove').click();" + until("$('rdr2-remove-dialog').open") + pause},
      {"rdr2-dialog-create", close + "go('#rdr2/modpacks');" + until("!$('rdr2-modpacks').hidden") +
                                 "$('rdr2-new').click();" + until("$('rdr2-create-dialog').open") +
                                 pause},
      {"rdr2-dialog-play", close + "go('#rdr2');" + until("!$('rdr2-play').hidden") +
                               "$('rdr2-play').click();" + until("$('rdr2-play-dialog').open") +
                               "choose('rdr2-play-select', '" + alpha + "');" + pause},
      {"rdr2-dialog-nexus",
       close + "go('#rdr2/mods');" +
           until("!$('rdr2-mods').hidden && !$('rdr2-nexus-button').disabled") +
           "$('rdr2-nexus-button').click();" + until("$('rdr2-nexus-dialog').open") + pause},
      {"rdr2-settings-settings", close + "go('#rdr2/settings');" +
                                     until("!$('rdr2-settings').hidden") +
                                     "$('rdr2-runtime-tab').click();" + pause},
      {"rdr2-settings-debugging", "$('rdr2-debug-tab').click();" + pause},
      {"rdr2-settings-storage", "$('rdr2-storage-tab').click();" + pause},
  };
  // The whole list is run once for each window size. The first entry closes the dialogs still
  // open, so the second round starts clean.
  for (const auto& size : {std::pair{1180, 720}, std::pair{740, 480}}) {
    const std::string rect = "/session/" + session_->session_id() + "/window/rect";
    session_->command("POST", rect, {{"width", size.first}, {"height", size.second}});
    // Gives the window time to take its new size and lay the page out again before the first
    // picture.
    std::this_thread::sleep_for(300ms);
    for (const auto& shot : shots) {
      const auto ran = page(shot.script);
      ASSERT_TRUE(ran.is_null()) << shot.name << ": " << ran.dump();
      const std::string png = session_->screenshot();
      ASSERT_FALSE(png.empty()) << shot.name;
      // The size is part of the name, for example "rdr2-home-1180x720.png", so the second round
      // does not overwrite the first.
      std::ofstream(fs::path(dir) / (shot.name + "-" + std::to_string(size.first) + "x" +
                                     std::to_string(size.second) + ".png"),
                    std::ios::binary)
          << png;
    }
  }
}

}  // namespace
}  // namespace orvel::e2e
