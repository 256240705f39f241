// The modpacks screen and a modpack's page in the real window, on a temporary data root laid out by
// the test: modpacks in the own and the sibling root, content folders with real files, a content
// manifest, real screenshots and pictures. The version lists come from the game-files fakes under
// their public host names; "Open folder" goes to a stand-in opener that records what it was given.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <chrono>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "e2e/driver.hpp"
#include "fakes/fake_network.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/game_files_lists.hpp"
#include "fakes/test_pki.hpp"

namespace orvel::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Drives the modpacks screens of a real launcher window with scripts and compares the page's
// answers and the files on disk with what each test laid out. SetUp prepares the fake version
// lists, the network file, the opener script and the environment but opens no window; a test
// writes its modpacks first and then calls start(). From there page() runs scripts glued together
// from strings, typically an action, an until() wait and a done() carrying the values to compare.
// png() makes the pictures fed in, and jpeg_size() measures the one stored.
constexpr const char* kManifestPath = "/mc/game/version_manifest_v2.json";

// Creates the missing parent folders and replaces an existing file. Binary mode matters because
// the same helper writes JSON, scripts and PNG bytes.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Appends the value with its highest byte first, the order PNG uses for its numbers: 300 becomes
// 00 00 01 2c.
void put32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// An RGB PNG of `width` by `height`: blue, with red rows above and green rows below the centred
// square when the picture is taller than wide.
std::string png(std::uint32_t width, std::uint32_t height) {
  // Collects the uncompressed rows, each one filter byte followed by three bytes per pixel, so a
  // 64 by 36 picture takes 36 * 193 = 6948 bytes.
  std::string raw;
  // For 300 by 600 the band is 150: rows 0 to 149 are red, 150 to 449 blue and 450 to 599 green.
  // For a wide or square picture it is 0, so neither comparison below matches and the whole
  // picture is blue.
  const std::uint32_t band = height > width ? (height - width) / 2 : 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Filter type 0 means the row's bytes are stored as they are.
    raw.push_back('\0');
    const char* rgb = y < band ? "\xff\x00\x00" : (y >= height - band ? "\x00\xff\x00" : "\x00\x00\xff");
    // The length is given because the colours contain zero bytes, which would otherwise end the
    // string early.
    for (std::uint32_t x = 0; x < width; ++x) raw.append(rgb, 3);
  }
  // compressBound gives the largest size the result can have. compress then overwrites packed_size
  // with the size it really used, and the resize below cuts the buffer to it.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
           reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  packed.resize(packed_size);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  // Appends one PNG chunk: length, type, data, checksum. The length counts the data alone while
  // the checksum covers type and data, which is why those two are joined in body first. IEND has
  // no data, so its length is 0 and its checksum covers just the type.
  const auto chunk = [&out](const char* type, const std::string& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  std::string header;
  put32(header, width);
  put32(header, height);
  // Eight bits per channel, colour type 2 for RGB, then zero for compression, filter and
  // interlace. The explicit length keeps the three zero bytes, which bring the header to the
  // required 13 bytes.
  header += std::string("\x08\x02\x00\x00\x00", 5);
  chunk("IHDR", header);
  chunk("IDAT", packed);
  chunk("IEND", "");
  return out;
}

// The size a baseline or progressive JPEG declares in its frame header; {0, 0} when none.
std::pair<int, int> jpeg_size(const std::string& bytes) {
  // Starts after the two-byte start marker and walks from segment to segment. The bound keeps the
  // furthest read, at + 8, inside the data, so a truncated file ends in {0, 0}.
  for (std::size_t at = 2; at + 9 < bytes.size();) {
    if (static_cast<unsigned char>(bytes[at]) != 0xff) return {0, 0};
    const auto marker = static_cast<unsigned char>(bytes[at + 1]);
    // The stored length is big-endian and counts its own two bytes but not the marker. A segment
    // at 2 with length 16 therefore puts the next one at 2 + 2 + 16 = 20.
    const std::size_t length = (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    // c0 is the baseline frame header and c2 the progressive one. After the length comes one
    // precision byte, then the height, then the width, so the pair is returned in the opposite
    // order to the file.
    if (marker == 0xc0 || marker == 0xc2) {
      const int height = (static_cast<unsigned char>(bytes[at + 5]) << 8) | static_cast<unsigned char>(bytes[at + 6]);
      const int width = (static_cast<unsigned char>(bytes[at + 7]) << 8) | static_cast<unsigned char>(bytes[at + 8]);
      return {width, height};
    }
    at += 2 + length;
  }
  return {0, 0};
}

// Builds the text of an orvel-instance.json, with the one version given under both "version" and
// "gameVersion".
std::string instance(const std::string& name, const std::string& version = "1.20.1",
                     const std::string& loader = "Fabric") {
  return json({{"name", name}, {"version", version}, {"gameVersion", version}, {"loader", loader}}).dump();
}

// Waits in the page until `condition` (an expression) holds and hands its value to done(); a
// condition that never holds ends the script with a record naming it.
std::string until(const std::string& condition) {
  // Tries the condition every 20 ms for up to 20 seconds. One that throws counts as not yet true,
  // so it may reach into elements the page has not drawn. The text is an await expression, which
  // lets a caller also put it to the right of "const x =" to keep the value.
  return "await new Promise((resolve) => { const started = performance.now();"
         " const tick = () => { let v; try { v = (" + condition + "); } catch (e) { v = undefined; }"
         " if (v) resolve(v); else if (performance.now() - started > 20000) resolve({never: " +
         json(condition).dump() + "}); else setTimeout(tick, 20); }; tick(); });";
}

// Holds the fakes, the temporary folders and the environment for one window. Tests change routes
// and files between SetUp and start(), so that the window meets them at its first listing.
class ModpacksWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
      GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
    ASSERT_TRUE(fs::exists(launcher_binary())) << launcher_binary();
    serve_versions();
    // The version manifest also has 1.19.4, which this Fabric list leaves out; the create dialog
    // is expected to offer just the three versions named here.
    game_files_.route(fakes::kFabricGameListPath,
                      fakes::FakeReply::json(fakes::loader_game_list_json({"1.20.1", "24w10a", "b1.7.3"})));
    std::vector<std::string> hosts;
    for (const std::string& host : fakes::default_fake_hosts()) {
      // Entries starting with '*' are patterns and not single host names, so they get no connect
      // entry.
      if (host.front() != '*') hosts.push_back(host);
    }
    const fs::path network = work_.path() / "network.json";
    fakes::write_test_network_file(network, game_files_.connect_entries(hosts));
    const fs::path opener = work_.path() / "opener.sh";
    // Appends its first argument as one line to opened.log, so a test can compare both the path
    // and the number of calls. The log's path sits inside single quotes in the script.
    write(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (work_.path() / "opened.log").string() + "'\n");
    // The launcher has to execute this file, and a newly written one has no execute permission.
    fs::permissions(opener, fs::perms::owner_all);
    env_ = {{"ORVEL_TEST_NETWORK", network.string()},
            {"ORVEL_TEST_OPENER", opener.string()},
            {"DBUS_SESSION_BUS_ADDRESS", ""},
            {"NO_AT_BRIDGE", "1"}};
  }

  // Separate from SetUp because the create test replaces this route with a 500 and later calls
  // this to bring the list back.
  void serve_versions() {
    game_files_.route(kManifestPath, fakes::FakeReply::json(fakes::version_manifest_json(
                                         {{"24w10a", "snapshot"}, {"1.20.1", "release"},
                                          {"1.19.4", "release"}, {"b1.7.3", "old_beta"}})));
  }

  // Modpacks created through the window are expected here, as are the trash and the stored
  // pictures. The sibling root below is a second place whose modpacks are listed too.
  fs::path own_root() const { return home_.path() / "data" / "dev.orvel.design-preview"; }
  fs::path sibling_root() const { return home_.path() / "data" / "dev.orvel.launcher"; }

  // A failed ASSERT leaves just this helper, so each caller checks HasFatalFailure() before it
  // uses the session.
  void start() {
    session_ = std::make_unique<LauncherSession>(launcher_binary(), home_.path(), env_);
    ASSERT_TRUE(session_->ready()) << session_->failure();
  }

  // Runs the body as an asynchronous script and returns the value it gave to done(). A script
  // error is recorded as a failure without stopping the test, and the comparison that follows then
  // shows the value that came back.
  json page(const std::string& body) {
    const auto result = session_->run_async(body);
    EXPECT_TRUE(result.ok) << result.value.dump();
    return result.value;
  }

  // Sends `text` to the element `selector` as typed keys (a file input takes a path).
  void send_keys(const std::string& selector, const std::string& text) {
    const std::string base = "/session/" + session_->session_id();
    // Goes through the driver because page script may not put a path into a file input; typed keys
    // from WebDriver may.
    const auto found = session_->command("POST", base + "/element", {{"using", "css selector"}, {"value", selector}});
    ASSERT_TRUE(found.ok) << found.value.dump();
    // WebDriver answers with an object whose single key is a fixed identifier, so the element's id
    // is taken as the first value without naming the key.
    const std::string element = found.value.begin().value().get<std::string>();
    const auto sent = session_->command("POST", base + "/element/" + element + "/value", {{"text", text}});
    ASSERT_TRUE(sent.ok) << sent.value.dump();
  }

  TempDir home_;
  TempDir work_;
  fakes::FakeServer game_files_;
  std::map<std::string, std::string> env_;
  // Declared last so that the session is destroyed before the fake server and the temporary
  // folders it uses.
  std::unique_ptr<LauncherSession> session_;
};

// The shown cards' names, sorted here: the order is the back end's.
const char* const k_cards =
    "[...document.querySelectorAll('#modpack-grid .modpack-tile')].filter((c) => !c.hidden)"
    ".map((c) => c.querySelector('h2').textContent).sort()";

// One modpack is followed through its whole life, and the steps depend on each other: later
// scripts act on the card that earlier ones left focused, and the folder found after creating it
// is used for the file checks up to the end.
TEST_F(ModpacksWindow, CreateRenameTrashRestoreAndAFavouriteThatOutlivesARestart) {
  // A sibling-root modpack whose stored name holds markup and a control character, which the
  // back end already takes out.
  write(sibling_root() / "instances" / "legacy_1" / "orvel-instance.json",
        instance("<img src=x onerror=\"document.title='owned'\">\x01Old", "1.19.4", "Vanilla"));
  // The version manifest fails until the test lets it through.
  game_files_.route(kManifestPath, fakes::FakeReply::with_status(500));
  start();
  if (HasFatalFailure()) return;

  const auto listed = page("location.hash = '#modpacks';" + until(std::string(k_cards) + ".length === 1 && " + k_cards) +
                           " done([" + k_cards + ", document.querySelector('#modpack-grid h2').children.length,"
                           " document.title, document.querySelector('.modpack-meta').textContent]);");
  // No child elements in the heading and an unchanged document title show that the markup was
  // drawn as plain text. The \x01 before "Old" is gone.
  EXPECT_EQ(listed, json({json::array({"<img src=x onerror=\"document.title='owned'\">Old"}), 0, "Orvel Launcher", "1.19.4 · Vanilla"}));

  const std::string feedback =
      "[document.getElementById('modpack-version').options[0].textContent,"
      " document.getElementById('modpack-version-status').textContent,"
      " !document.getElementById('modpack-version-retry').hidden]";
  // Opening the dialog starts the load, so the script waits for the placeholder option to change
  // before it reads the status and the retry button.
  const auto failed = page(
      "document.getElementById('modpack-create').click();" +
      until("document.getElementById('modpack-version').options[0].textContent === 'Versions unavailable'") +
      "done(" + feedback + ");");
  EXPECT_EQ(failed, json({"Versions unavailable", "Could not load Minecraft versions. Check your connection and try again.", true}));

  // The route has to work again before the script clicks retry.
  serve_versions();
  const auto groups = page(
      "document.getElementById('modpack-version-retry').click();" +
      until("!document.getElementById('modpack-version').disabled") +
      "done([...document.querySelectorAll('#modpack-version optgroup')].map((g) => [g.label, ...[...g.children].map((o) => o.value)]));");
  // The inner arrays are spelled out because nlohmann reads a braced list of pairs that start with
  // strings as an object, which would turn these groups into keys and values.
  EXPECT_EQ(groups, json::array({json::array({"Releases", "1.20.1"}), json::array({"Snapshots & previews", "24w10a"}),
                                 json::array({"Older versions", "b1.7.3"})}));

  // requestSubmit() goes through the form's validation and submit event, as a click on the button
  // would. The wait includes focus on a card because the next script opens the menu on the focused
  // one.
  const auto created = page(
      "document.getElementById('modpack-name').value = '  Blocks & Co  ';"
      "document.getElementById('modpack-form').requestSubmit();" +
      until(std::string(k_cards) + ".length === 2 && document.activeElement.classList.contains('modpack-link')") +
      "done([" + k_cards + ", document.activeElement.querySelector('h2').textContent,"
      " document.getElementById('modpack-dialog').open]);");
  EXPECT_EQ(created, json({json::array({"<img src=x onerror=\"document.title='owned'\">Old", "Blocks & Co"}), "Blocks & Co", false}));
  fs::path made;
  // The seeded modpack lies in the sibling root, so the new one is the only folder here and the
  // loop's last entry is the right one.
  for (const auto& item : fs::directory_iterator(own_root() / "instances")) made = item.path();
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(made.filename().string().rfind("pack-", 0), 0u) << made;
  const auto stored = json::parse(read_file(made / "orvel-instance.json"));
  EXPECT_EQ(stored["name"], "Blocks & Co");
  EXPECT_EQ(stored["loader"], "Fabric");
  EXPECT_EQ(stored["gameVersion"], "1.20.1");
  // The page's id for a modpack is "local:" plus its folder name. It does not depend on the
  // display name, so the rename leaves it valid for the favourites check at the end.
  const std::string id = "local:" + made.filename().string();

  // Rename and Open folder from the card's menu, opened from the keyboard on the focused card.
  const std::string menu_on_focus =
      "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'F10', shiftKey: true, bubbles: true}));";
  // Reads the visible menu entries before clicking Rename, then waits until focus is on a card
  // with the new name. That focus is what the following "Open folder" script relies on.
  const auto renamed = page(
      menu_on_focus + until("!document.getElementById('modpack-menu').hidden") +
      "const items = [...document.querySelectorAll('#modpack-menu [role=menuitem]')].filter((i) => !i.hidden).map((i) => i.textContent);"
      "document.querySelector('[data-pack-action=rename]').click();" +
      until("document.getElementById('modpack-action-dialog').open") +
      "document.getElementById('modpack-rename-name').value = 'Stone Age';"
      "document.getElementById('modpack-action-form').requestSubmit();" +
      until("document.activeElement.querySelector && document.activeElement.querySelector('h2')?.textContent === 'Stone Age'") +
      "done([items, document.getElementById('modpack-action-status').textContent]);");
  EXPECT_EQ(renamed, json({{"Rename", "Open folder", "Add to favorites", "Delete"}, "Renamed to “Stone Age”."}));
  // The same folder now holds the new name: renaming changes the stored name and does not move the
  // modpack.
  EXPECT_EQ(json::parse(read_file(made / "orvel-instance.json"))["name"], "Stone Age");

  // Needs the renamed card still focused. The script ends without waiting for the opener, whose
  // record is checked further down.
  page(menu_on_focus + until("!document.getElementById('modpack-menu').hidden") +
       "document.querySelector('[data-pack-action=folder]').click(); done(null);");

  // A favourite, then Delete moves the modpack to Trash and Restore brings it back under All.
  const auto trashed = page(
      "[...document.querySelectorAll('.modpack-tile')].find((c) => c.querySelector('h2').textContent === 'Stone Age')"
      ".querySelector('.favorite-toggle').click();"
      "document.querySelector('.modpack-tile:not([hidden]) .modpack-link[href$=\"" + made.filename().string() + "\"]').focus();" +
      menu_on_focus + until("!document.getElementById('modpack-menu').hidden") +
      "document.querySelector('[data-pack-action=delete]').click();" +
      until("document.getElementById('modpack-action-dialog').open") +
      "const focused = " + until("document.activeElement?.id === 'modpack-action-cancel' && document.activeElement.id") +
      "document.getElementById('modpack-action-form').requestSubmit();" +
      until("!document.querySelector('[data-pack-filter=trash]').hidden && " + std::string(k_cards) + ".length === 1") +
      "done([focused, document.getElementById('modpack-action-status').textContent]);");
  // The first value was read before the form was submitted: Cancel holds the focus when the delete
  // dialog opens.
  EXPECT_EQ(trashed, json({"modpack-action-cancel", "Moved “Stone Age” to Trash."}));
  // Delete moves the folder under its own name, with its files, so the old path must be gone as
  // well.
  EXPECT_TRUE(fs::exists(own_root() / "modpack-trash" / made.filename() / "orvel-instance.json"));
  EXPECT_FALSE(fs::exists(made));

  // In the Trash view a click on a card opens its menu, which offers just Restore. With its only
  // entry restored the Trash filter hides again, and the script waits for that and for focus to
  // return to a card.
  const auto restored = page(
      "document.querySelector('[data-pack-filter=trash]').click();"
      "const trashedCard = document.querySelector('.modpack-tile:not([hidden]) .modpack-link');"
      "const label = trashedCard.getAttribute('aria-label');"
      "trashedCard.click();" + until("!document.getElementById('modpack-menu').hidden") +
      "const items = [...document.querySelectorAll('#modpack-menu [role=menuitem]')].filter((i) => !i.hidden).map((i) => i.textContent);"
      "document.querySelector('[data-pack-action=restore]').click();" +
      until("document.querySelector('[data-pack-filter=trash]').hidden && document.activeElement.classList.contains('modpack-link')") +
      "done([label, items, document.querySelector('[data-pack-filter=all]').getAttribute('aria-pressed'),"
      " document.activeElement.getAttribute('href'), " + k_cards + "]);");
  // "All" is pressed again, and the focused card links to the same id as before, with the colon
  // encoded as %3A.
  EXPECT_EQ(restored, json({"Manage Stone Age in Trash", {"Restore"}, "true", "#modpacks/" + std::string("local%3A") + made.filename().string(),
                            {"<img src=x onerror=\"document.title='owned'\">Old", "Stone Age"}}));
  EXPECT_TRUE(fs::exists(made / "orvel-instance.json"));

  // The opener runs on its own; its record is waited for, not timed.
  std::string opened;
  // Up to 500 tries 20 ms apart, about ten seconds, ending as soon as the log has content.
  for (int i = 0; i < 500 && opened.empty(); ++i) {
    opened = read_file(work_.path() / "opened.log");
    if (opened.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The whole log is compared, so a second recorded call would fail here too.
  EXPECT_EQ(opened, made.string() + "\n");

  // The favourite is still one after the window starts again.
  ASSERT_TRUE(session_->reload());
  const auto favourite = page(
      "location.hash = '#modpacks';" + until(std::string(k_cards) + ".length === 2") +
      "document.querySelector('[data-pack-filter=favorites]').click();"
      "done([" + k_cards + ", JSON.parse(localStorage.getItem('orvel.minecraft.modpack-favorites.v1'))]);");
  // Local storage keeps ids and not names, so the favourite also came through the trash and back
  // under the same folder name.
  EXPECT_EQ(favourite, json({{"Stone Age"}, {id}}));
}

// Lays out one modpack with something special in most sections, then reads the tabs, the lists,
// the screenshot viewer and the picture change in one window.
TEST_F(ModpacksWindow, TheModpackPageShowsRealFoldersScreenshotsAndTakesANewPicture) {
  const fs::path pack = own_root() / "instances" / "pack_a";
  write(pack / "orvel-instance.json", instance("Alpha"));
  write(pack / "mods" / "lithium.jar", "jar");
  // A ".disabled" file still counts as a mod: the tab is expected to show 2.
  write(pack / "mods" / "sodium.jar.disabled", std::string(1'572'864, 'x'));
  // 2048 bytes are shown as "2 KB" below, so the page counts 1024 bytes to a KB.
  write(pack / "resourcepacks" / "faithful.zip", std::string(2048, 'r'));
  // One more file than a folder is read in full.
  for (int i = 0; i < 2049; ++i) {
    // Zero-padded names from pack-0000.zip to pack-2048.zip give 2049 distinct files.
    char name[32];
    std::snprintf(name, sizeof name, "pack-%04d.zip", i);
    write(pack / "datapacks" / name, "zip");
  }
  // An empty folder is enough to be listed as a world.
  fs::create_directories(pack / "saves" / "New World");
  write(pack / "screenshots" / "2026-01-01_10.00.00.png", png(64, 36));
  std::string huge("\x89PNG\r\n\x1a\n", 8);
  // 8,388,609 bytes, one more than 8 MiB, so the viewer has to refuse it even though it starts
  // with a PNG signature.
  huge.resize(8 * 1024 * 1024 + 1, '\0');
  write(pack / "screenshots" / "huge.png", huge);
  // The manifest entry belongs to the file with the same fileName. Its name replaces the file's in
  // the row and its version joins the summary; the tags in the name must appear as text.
  json item = {{"section", "resourcepacks"}, {"fileName", "faithful.zip"}, {"name", "<b>Faithful</b>"},
               {"source", "Modrinth"}, {"version", "1.20-32x"}};
  json manifest;
  manifest["items"] = json::array({item});
  write(pack / ".orvel-content.json", manifest.dump());
  start();
  if (HasFatalFailure()) return;

  const std::string tabs =
      "[...document.querySelectorAll('[data-content-kind]')].map((t) => t.firstChild.textContent + ' ' + t.querySelector('.pack-tab-count').textContent)";
  const auto shown = page(
      "location.hash = '#modpacks/local%3Apack_a';" + until("!document.getElementById('pack-contents').hidden") +
      "done([" + tabs + ", document.getElementById('pack-detail-status').textContent,"
      " document.getElementById('pack-detail-name').textContent, document.getElementById('pack-detail-meta').textContent,"
      " document.activeElement.id]);");
  // Data Packs stops at 2048 of the 2049 files, and the status sentence tells the user so. Both
  // screenshots are counted, including the one that is too large to view.
  EXPECT_EQ(shown, json({{"Mods 2", "Resource Packs 1", "Shaders 0", "Data Packs 2048", "Worlds 1", "Screenshots 2"},
                         "Some folders contain too many files to show in full.", "Alpha", "1.20.1 · Fabric",
                         "pack-detail-back"}));

  const std::string rows =
      "[...document.querySelectorAll('#pack-content-list > li')].map((li) => [li.querySelector('h2').textContent,"
      " li.querySelector('.mod-result-summary').textContent, li.querySelector('.mod-result-downloads').textContent])";
  // Gives null while the message is hidden, so a filled list and an empty one can be told apart in
  // the result.
  const std::string empty =
      "(document.getElementById('pack-content-empty').hidden ? null : document.getElementById('pack-content-empty').textContent)";
  // Setting a value from script fires no event, so type() sends the input event itself. The first
  // two searches run on the Mods tab, which is the one open at the start.
  const auto lists = page(
      "const search = document.getElementById('pack-content-search');"
      "const type = (text) => { search.value = text; search.dispatchEvent(new Event('input')); };"
      "const seen = [];"
      "type('LITH'); seen.push(" + rows + ");"
      "type('nothing'); seen.push(" + empty + ");"
      "for (const kind of ['resourcepacks', 'shaders', 'worlds']) {"
      "  document.querySelector(`[data-content-kind=${kind}]`).click(); seen.push([" + rows + ", " + empty + "]); }"
      "done(seen);");
  // "LITH" finds lithium, so case is ignored. The search still held "nothing" when the first tab
  // was clicked, yet the resource pack is listed: a switch of section starts without the old
  // search.
  EXPECT_EQ(lists, json({
      {{"lithium", "lithium.jar · 3 B", "Enabled"}},
      "No matching files.",
      {{{"<b>Faithful</b>", "faithful.zip · 1.20-32x · 2 KB", "Installed"}}, nullptr},
      {json::array(), "No shaders in this modpack."},
      {{{"New World", "New World", "World folder"}}, nullptr},
  }));

  // The viewer shows a real screenshot, and leaves with its sentence on one over the limit.
  const auto viewer = page(
      "document.querySelector('[data-content-kind=screenshots]').click();"
      "document.querySelector('[aria-label=\"View screenshot 2026-01-01_10.00.00\"]').click();" +
      until("!document.getElementById('pack-screenshot-image').hidden") +
      "const image = document.getElementById('pack-screenshot-image');"
      "const size = [image.naturalWidth, image.naturalHeight];"
      "image.click();" + until("!document.getElementById('pack-screenshot-dialog').open") +
      "document.querySelector('[aria-label=\"View screenshot huge\"]').click();" +
      until("!document.getElementById('pack-screenshot-status').hidden") +
      "done([size, document.getElementById('pack-screenshot-dialog').open,"
      " document.getElementById('pack-screenshot-status').textContent]);");
  // The natural size proves that the real file was decoded. The false is read after the oversized
  // screenshot was opened: its dialog has closed again and the sentence stands on the page.
  EXPECT_EQ(viewer, json({{64, 36}, false, "This screenshot could not be displayed (8 MB limit)."}));

  // A portrait picture chosen through the file input ends as the stored 512 square.
  const fs::path picture = work_.path() / "portrait.png";
  // Twice as tall as wide, so a square result cannot come from scaling alone without distorting
  // the picture.
  write(picture, png(300, 600));
  // The picture button opens the chooser, the driver answers it through the input.
  page("document.getElementById('pack-edit-image').click(); done(null);");
  send_keys("#pack-image-input", picture.string());
  // The status text and the loading of the new picture are separate events, so the script waits
  // for both before it reads the size.
  const auto saved = page(
      until("document.getElementById('pack-image-status').textContent === 'Modpack image updated.'"
            " && document.getElementById('pack-detail-image').naturalWidth > 0") +
      "const image = document.getElementById('pack-detail-image');"
      "done([image.hidden, image.naturalWidth, image.naturalHeight]);");
  EXPECT_EQ(saved, json({false, 512, 512}));
  // The file is named after the id local:pack_a, with the colon turned into an underscore.
  const std::string art = read_file(own_root() / "modpack-art" / "local_pack_a.jpg");
  ASSERT_GE(art.size(), 4u);
  // These are the first bytes of a JPEG, so the PNG that was chosen has been encoded anew and not
  // copied.
  EXPECT_EQ(art.substr(0, 3), std::string("\xff\xd8\xff", 3));
  EXPECT_EQ(jpeg_size(art), std::make_pair(512, 512));

  const auto card = page(
      "location.hash = '#modpacks';" +
      // The grid may be drawn again from a fresh listing while the picture loads: wait for a loaded
      // picture and read it in the same step.
      until("document.querySelector('#modpack-grid img:not([hidden])')?.naturalWidth > 0") +
      "const image = document.querySelector('#modpack-grid img:not([hidden])');"
      "done([image.naturalWidth, image.closest('.modpack-tile').querySelector('h2').textContent]);");
  // The grid shows the stored 512 square as well, on the card of the modpack it was chosen for.
  EXPECT_EQ(card, json({512, "Alpha"}));
}

// Not a check: pictures of both screens, the card menu and the three dialogs for a person to look
// at, when ORVEL_SCREENSHOT_DIR names a folder (scripts/screenshots.sh sets it).
TEST_F(ModpacksWindow, Screenshots) {
  const char* dir = std::getenv("ORVEL_SCREENSHOT_DIR");
  // Skips before start(), so an ordinary run opens no window for this test.
  if (!dir || !*dir) GTEST_SKIP() << "ORVEL_SCREENSHOT_DIR is not set";
  fs::create_directories(dir);
  const std::pair<const char*, const char*> packs[] = {
      {"Cobblestone Castle", "Fabric"}, {"Deep Dark Expedition", "NeoForge"}, {"Creative Flat", "Vanilla"},
      {"Skyblock Classic", "Quilt"}, {"Redstone Lab", "Forge"}, {"Ocean Monument Raid", "Fabric"}};
  // Numbers the folders and also decides which ones get a picture: 0, 2 and 4, at 160 by 100, 240
  // by 140 and 320 by 180. The first shot waits for exactly these three.
  int n = 0;
  for (const auto& [name, loader] : packs) {
    const fs::path folder = own_root() / "instances" / ("pack_" + std::to_string(n));
    write(folder / "orvel-instance.json", instance(name, "1.20.1", loader));
    // Every other modpack has a picture of its own.
    if (n % 2 == 0) write(folder / ".orvel-icon.png", png(160 + 40 * n, 100 + 20 * n));
    ++n;
  }
  // pack_0 is the modpack the detail shots open, so it gets the mods and the screenshot; it also
  // has a picture, which the detail shot waits for.
  const fs::path shown = own_root() / "instances" / "pack_0";
  for (const char* mod : {"sodium.jar", "lithium.jar", "iris.jar", "modmenu.jar"}) write(shown / "mods" / mod, std::string(180'000, 'm'));
  write(shown / "mods" / "old-shaders.jar.disabled", std::string(40'000, 'm'));
  write(shown / "screenshots" / "2026-01-01_10.00.00.png", png(640, 360));
  start();
  if (HasFatalFailure()) return;
  // The preference is stored first and the window restarted after it, so that the page starts with
  // reduced motion before any picture is taken.
  page("localStorage.setItem('orvel.launcher.preferences.v1', JSON.stringify({reduceMotion: true})); done(null);");
  ASSERT_TRUE(session_->reload());
  // Leaves the page 300 ms to finish drawing and then ends the script, so each shot's script has
  // to finish with it.
  const std::string settle = "setTimeout(() => done(null), 300);";
  // The order matters, since each script starts from the state the one before it left. Rename
  // clicks an entry of the menu just opened, delete and create close the previous dialog first,
  // and the viewer needs the screenshots section already showing.
  const std::pair<const char*, std::string> shots[] = {
      {"modpacks", "location.hash = '#modpacks';" + until("document.querySelectorAll('#modpack-grid img:not([hidden])').length === 3") + settle},
      {"modpack-menu",
       "document.querySelector('#modpack-grid .modpack-link').focus();"
       "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'F10', shiftKey: true, bubbles: true}));" + settle},
      {"modpack-rename",
       "document.querySelector('[data-pack-action=rename]').click();" + until("document.getElementById('modpack-action-dialog').open") + settle},
      {"modpack-delete",
       "document.getElementById('modpack-action-dialog').close();"
       "document.querySelector('#modpack-grid .modpack-link').focus();"
       "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'F10', shiftKey: true, bubbles: true}));"
       "document.querySelector('[data-pack-action=delete]').click();" + until("document.getElementById('modpack-action-dialog').open") + settle},
      {"modpack-create",
       "document.getElementById('modpack-action-dialog').close();"
       "document.getElementById('modpack-create').click();" + until("!document.getElementById('modpack-version').disabled") +
       "document.getElementById('modpack-name').value = 'Nether Tour';" + settle},
      {"modpack-detail",
       "document.getElementById('modpack-dialog').close(); location.hash = '#modpacks/local%3Apack_0';" +
       until("!document.getElementById('pack-detail-image').hidden") + settle},
      {"modpack-screenshots", "document.querySelector('[data-content-kind=screenshots]').click();" + settle},
      {"modpack-viewer",
       "document.querySelector('#pack-content-list .mod-result-link').click();" +
       until("!document.getElementById('pack-screenshot-image').hidden") +
       "await document.getElementById('pack-screenshot-image').decode();" + settle},
  };
  for (const auto& size : {std::pair{1180, 720}, std::pair{740, 480}}) {
    const std::string rect = "/session/" + session_->session_id() + "/window/rect";
    // The same session is resized for the second round, so all shots are taken once at each window
    // size.
    session_->command("POST", rect, {{"width", size.first}, {"height", size.second}});
    // The previous round ends with the viewer open on a modpack's page. Closing the dialogs and
    // going to another screen makes the first shot's change of address a real one again.
    page("document.querySelectorAll('dialog[open]').forEach((d) => d.close()); location.hash = '#game';" + settle);
    for (const auto& [name, script] : shots) {
      page(script);
      // The picture comes back as bytes and is written unchanged, under a name such as
      // modpacks-1180x720.png, so the two rounds do not overwrite each other.
      const std::string picture = session_->screenshot();
      ASSERT_FALSE(picture.empty()) << name;
      std::ofstream(fs::path(dir) / (std::string(name) + "-" + std::to_string(size.first) + "x" +
                                     std::to_string(size.second) + ".png"),
                    std::ios::binary)
          << picture;
    }
  }
}

}  // namespace
}  // namespace orvel::e2e
