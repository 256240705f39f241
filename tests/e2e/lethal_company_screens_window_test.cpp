// The BepInEx workspaces' screens in the real window, over a fake Steam holding Lethal Company and
// R.E.P.O. (PEAK is missing), a loopback Thunderstore and the real clamscan with a test signature
// database: modpacks made, covered, renamed and deleted from their screens, mods added from the
// catalog, and the game started and watched to its end from the home page.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/driver.hpp"
#include "e2e/window_test.hpp"
#include "fakes/fake_network.hpp"
#include "fakes/thunderstore_fake.hpp"
#include "lethal_company/profile_listing.hpp"
#include "lethal_company/test_scanner.hpp"

namespace orvel::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Creates the parent folders first, so a caller can name a file deep in a tree that does not exist
// yet. An older file of that name is replaced whole.
void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Builds a Steam app manifest in Valve's quoted key and value text. The folder given must match
// the one SetUp makes under steamapps/common: manifest("3241660", "REPO") goes with
// steamapps/common/REPO.
std::string manifest(const std::string& app, const std::string& folder) {
  return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + app + "\"\n\t\"installdir\"\t\t\"" + folder +
         "\"\n\t\"buildid\"\t\t\"18562130\"\n}\n";
}

// Gives each test its own home folder, fake Thunderstore, Steam tree and launcher, so no test sees
// modpacks or notices left by another. The helpers drive the page by script: page() runs a script
// body, settled() waits on a condition, and go(), click() and type() stand in for the user.
class LethalCompanyScreens : public ::testing::Test {
 protected:
  // The order matters: the launcher gets its paths through the environment when it starts, so the
  // catalog, the Steam tree, the FIFO and the scripts are all in place before the session is made
  // at the end.
  void SetUp() override {
    // A skip here also keeps the test body from running, so no test meets the still empty
    // session_.
    if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
      GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
    // The profile tests' packages, one with two versions, one holding the scanners' harmless test
    // file, and 150 more that nobody installs, so the catalog has four pages.
    std::vector<fakes::ThunderstorePackageShape> packages;
    // Lists a package in the catalog and serves one archive for every version it has. Two versions
    // of a package therefore differ in number only, not in files.
    const auto add = [&](const std::string& owner, const std::string& name,
                         const std::vector<fakes::ThunderstoreVersionShape>& versions,
                         const lethal_company::testing::Files& files) {
      fakes::ThunderstorePackageShape shape;
      shape.owner = owner;
      shape.name = name;
      shape.versions = versions;
      packages.push_back(shape);
      for (const auto& version : versions) {
        fake_.serve_package(owner, name, version.version,
                            fakes::FakeReply::ok(lethal_company::testing::zip_of(files)));
      }
    };
    using Version = fakes::ThunderstoreVersionShape;
    add("BepInEx", "BepInExPack", {Version{.version = "5.4.2100", .downloads = 900}},
        lethal_company::testing::bepinex_pack_files());
    add("Team", "LibA", {Version{.version = "1.0.0", .downloads = 2000}},
        {{"plugins/LibA.dll", "liba"}, {"manifest.json", "{}"}});
    add("Team", "LibB", {Version{.version = "2.0.0", .downloads = 1000}},
        {{"LibB.dll", "libb"}, {"config/LibB.cfg", "default"}});
    // The dependencies are written as owner, name and version, so they must match the LibA and
    // LibB entries above exactly.
    add("Team", "Mod",
        {Version{.version = "1.0.0", .dependencies = {"Team-LibA-1.0.0", "Team-LibB-2.0.0"}, .downloads = 5000}},
        {{"BepInEx/plugins/Mod.dll", "mod"}, {"README.md", "readme"}});
    // Two versions, so the test can add 1.0.0 first and then switch to 2.0.0.
    add("Team", "Lamp", {Version{.version = "2.0.0", .downloads = 4000}, Version{.version = "1.0.0", .downloads = 10}},
        {{"plugins/Lamp.dll", "lamp"}});
    add("Team", "Bad", {Version{.version = "1.0.0", .downloads = 3000}},
        {{"plugins/Bad.dll", lethal_company::testing::eicar()}});
    // These appear in the listing only, as no archive is served for them. With the six packages
    // above they make 156 rows, a total the catalog test checks; adding or dropping a package here
    // changes its numbers.
    for (int i = 0; i < 150; ++i) {
      fakes::ThunderstorePackageShape filler;
      filler.owner = "Crowd";
      filler.name = "Filler" + std::to_string(1000 + i);
      packages.push_back(filler);
    }
    // One page holds the whole listing, and the index of each of the two communities below points
    // to it.
    fake_.serve_page("p0.json", fakes::FakeReply::json(fakes::thunderstore_page_json(packages)));
    for (const char* community : {"lethal-company", "content-warning"}) {
      fake_.serve_index({fakes::ThunderstoreFake::page_url("p0.json")}, false, community);
    }
    const fs::path steam = home_.path() / ".local/share/Steam";
    game_ = steam / "steamapps/common/Lethal Company";
    // The app id stands both in the file's name and in its text. No manifest is written for PEAK,
    // which is what the "was not found" check at the end of the play test rests on.
    write_text(steam / "steamapps/appmanifest_1966720.acf", manifest("1966720", "Lethal Company"));
    write_text(steam / "steamapps/appmanifest_3241660.acf", manifest("3241660", "REPO"));
    fs::create_directories(game_);
    fs::create_directories(steam / "steamapps/common/REPO");
    // The stub takes the place of the game's executable under the game's own file name, so a start
    // from the launcher runs the stub.
    fs::copy_file(fs::path(ORVEL_BINARY_DIR) / "tests" / "lc_stub_game",
                  game_ / "Lethal Company.exe");
    fs::copy_file(fs::path(ORVEL_BINARY_DIR) / "tests" / "lc_stub_game",
                  steam / "steamapps/common/REPO/REPO.exe");
    // The FIFO has to exist before the game starts: the stub opens it and waits there for its exit
    // code, which lets a test decide when the game ends.
    ASSERT_EQ(::mkfifo(control_.c_str(), 0644), 0);
    // An empty process table for the launcher's check for a running game, so that stubs started by
    // other suites are not taken for this test's game.
    fs::create_directories(tools_.path() / "proc");
    // Stands in for the desktop's folder opener: it adds its first argument as a line to a file,
    // and opened() reads that file to see which folders were asked for.
    const fs::path opener = lethal_company::testing::write_script(
        tools_.path() / "opener", "printf '%s\\n' \"$1\" >> '" + opened_.string() + "'");
    fakes::write_test_network_file(tools_.path() / "network.json", fake_.connect_entries());
    session_ = std::make_unique<LauncherSession>(
        launcher_binary(), home_.path(),
        std::map<std::string, std::string>{
            {"ORVEL_TEST_NETWORK", (tools_.path() / "network.json").string()},
            {"ORVEL_TEST_SCANNER",
             lethal_company::testing::clamscan_with_test_database(tools_.path()).string()},
            {"ORVEL_TEST_OPENER", opener.string()},
            {"LC_STUB_RECORD", (tools_.path() / "record").string()},
            {"LC_STUB_CONTROL", control_.string()},
            {"ORVEL_TEST_PROC_ROOT", (tools_.path() / "proc").string()}});
    ASSERT_TRUE(session_->ready()) << session_->failure();
  }

  // Runs the body in the page and returns what it hands to done(), so every body must call done()
  // on each path. The check is an EXPECT because gtest's fatal assertions cannot be used in a
  // function that returns a value.
  json page(const std::string& body) {
    const auto result = session_->run_async(body);
    EXPECT_TRUE(result.ok) << result.value.dump();
    return result.value;
  }
  // Waits for `condition` and answers `value`; a wait that runs out fails the test with the value.
  json settled(const std::string& condition, const std::string& value = "true") {
    // The condition is evaluated once more together with the value, so "held" tells whether it was
    // true at the moment the value was read. After a wait that ran out, the value still comes back
    // and shows what the page held instead.
    const auto result = settle_page(*session_, condition, "{held: (" + condition + "), value: (" + value + ")}");
    EXPECT_TRUE(result.ok) << result.value.dump();
    EXPECT_EQ(result.value.value("held", false), true) << condition << " -> " << result.value.dump();
    return result.value.contains("value") ? result.value["value"] : json();
  }
  // Only sets the hash and does not wait for the screen to be drawn, so callers follow it with
  // settled() or with a click that waits. json(...).dump() turns the text into a quoted script
  // literal.
  void go(const std::string& hash) {
    page("location.hash = " + json(hash).dump() + "; done(null);");
  }
  void click(const std::string& selector) {
    const auto result = click_when_still(*session_, selector);
    EXPECT_TRUE(result.ok) << selector << ": " << result.value.dump();
  }
  // Replaces the whole value instead of adding to it. Setting a value from script fires no event,
  // so the input event is sent by hand; it bubbles so that listeners on a parent hear it too.
  void type(const std::string& selector, const std::string& text) {
    page("const e = document.querySelector(" + json(selector).dump() + "); e.value = " +
         json(text).dump() + "; e.dispatchEvent(new Event('input', {bubbles: true})); done(null);");
  }
  // The notices the inbox holds with this title.
  json notices(const std::string& title) {
    // An inbox that was never written counts as empty. Only message and tone are kept, so a test
    // can compare whole entries without knowing the other fields of a notice.
    return page("const all = JSON.parse(localStorage.getItem('orvel.launcher.notifications.v1') || '[]');"
                " done(all.filter((n) => n.title === " + json(title).dump() + ")"
                ".map((n) => ({message: n.message, tone: n.tone})));");
  }
  // The file appears with the opener's first run, so before that the answer is an empty string.
  std::string opened() { return fs::exists(opened_) ? read_file(opened_) : ""; }

  TempDir home_;
  TempDir tools_;
  // Both paths are built from tools_ by their initializers, so they must stay declared after it.
  fs::path control_ = tools_.path() / "control";
  fs::path opened_ = tools_.path() / "opened";
  fakes::ThunderstoreFake fake_;
  fs::path game_;
  // Declared last and so destroyed first: the session goes away while the fake network and the
  // temporary folders it uses still exist.
  std::unique_ptr<LauncherSession> session_;
};

TEST_F(LethalCompanyScreens, ModpacksCoversAndTheCatalogFromTheirScreens) {
  // Five tiles in the library: Minecraft and the four workspaces.
  go("#library");
  // The tiles do not depend on an installed game: PEAK and Content Warning have no manifest here,
  // yet their tiles are expected.
  EXPECT_EQ(settled("[...document.querySelectorAll('.library-tile')].filter((t) => !t.hidden).length === 5",
                    "[...document.querySelectorAll('.library-tile')].filter((t) => !t.hidden).map((t) => t.id)"),
            json({"minecraft-tile", "lc-tile", "repo-tile", "peak-tile", "cw-tile"}));

  // Create " Alpha ": its page opens.
  go("#lethal-company/modpacks");
  settled("!document.getElementById('lc-create').disabled");
  EXPECT_EQ(settled("document.getElementById('lc-pack-list-status').textContent === 'No modpacks yet.'",
                    "document.getElementById('lc-modpack-count').textContent"),
            "0 modpacks");
  click("#lc-create");
  settled("document.getElementById('lc-name-dialog').open");
  // The spaces at both ends are there to be trimmed: the wait below expects the page to show
  // "Alpha".
  type("#lc-name", " Alpha ");
  click("#lc-save-name");
  // Waits for the address and the name together, as the test goes on to use both. The part after
  // the last slash is the modpack's id, 32 lower-case hex digits.
  const std::string hash = settled(
      "/^#lethal-company\\/modpacks\\/[0-9a-f]{32}$/.test(location.hash) &&"
      " document.getElementById('lc-pack-name').textContent === 'Alpha'",
      "location.hash");
  ASSERT_EQ(hash.size(), std::string("#lethal-company/modpacks/").size() + 32) << hash;
  // This id also names the cover file, and it is looked for in the opened folder's path and in the
  // catalog's target below.
  const std::string id = hash.substr(hash.size() - 32);

  // A wide picture becomes the 512 x 512 "<id>.jpg", shown on the page and on the tile.
  page("const canvas = document.createElement('canvas'); canvas.width = 900; canvas.height = 300;"
       " const c = canvas.getContext('2d'); c.fillStyle = '#3a7'; c.fillRect(0, 0, 900, 300);"
       " canvas.toBlob((blob) => { const t = new DataTransfer();"
       " t.items.add(new File([blob], 'wide.png', {type: 'image/png'}));"
       " const input = document.getElementById('lc-cover-input'); input.files = t.files;"
       " input.dispatchEvent(new Event('change', {bubbles: true})); done(null); }, 'image/png');");
  // The source is 900 x 300, so a width of 512 can only come from the converted picture.
  // naturalWidth stays 0 until the image has loaded, so this also waits for the load.
  settled("!document.getElementById('lc-pack-cover').hidden && document.getElementById('lc-pack-cover').naturalWidth === 512",
          "document.getElementById('lc-pack-status').textContent");
  const fs::path cover = session_->data_home() / "dev.orvel.design-preview" / "lethal-company" / (id + ".jpg");
  EXPECT_TRUE(fs::exists(cover)) << cover;
  go("#lethal-company/modpacks");
  // The height is checked here: 512 instead of the source's 300 shows that the tile has the square
  // picture too.
  settled("document.querySelector('#lc-pack-list img') && !document.querySelector('#lc-pack-list img').hidden &&"
          " document.querySelector('#lc-pack-list img').naturalHeight === 512",
          "[...document.querySelectorAll('#lc-pack-list img')].map((i) => [i.hidden, i.naturalHeight, i.getAttribute('src'), i.dataset.pack])");

  // Rename from the tile's menu, by its keyboard shortcut.
  page("const link = document.querySelector('#lc-pack-list .modpack-link'); link.focus();"
       " link.dispatchEvent(new KeyboardEvent('keydown', {key: 'F10', shiftKey: true, bubbles: true})); done(null);");
  EXPECT_EQ(settled("!document.getElementById('lc-menu').hidden", "document.getElementById('lc-menu').getAttribute('aria-label')"),
            "Alpha actions");
  click("#lc-menu [data-action='rename']");
  // Waits until the old name is filled in, so that filling it in cannot overwrite the name typed
  // next.
  settled("document.getElementById('lc-name-dialog').open && document.getElementById('lc-name').value === 'Alpha'");
  type("#lc-name", "Beta");
  click("#lc-save-name");
  // The "?." covers a moment with no tile in the list: the comparison is then false and the wait
  // goes on, where a plain access would throw.
  settled("document.querySelector('#lc-pack-list .tile-caption')?.textContent === 'Beta'");

  // "Open folder" opens the modpack's own folder.
  page("const link = document.querySelector('#lc-pack-list .modpack-link'); link.focus();"
       " link.dispatchEvent(new KeyboardEvent('keydown', {key: 'F10', shiftKey: true, bubbles: true})); done(null);");
  settled("!document.getElementById('lc-menu').hidden");
  click("#lc-menu [data-action='open']");
  // The opener runs as a process of its own, so its line may come later than the click. The id in
  // the path tells this modpack's folder from any other.
  EXPECT_TRUE(wait_until([&] { return opened().find(id) != std::string::npos; })) << opened();

  // "Browse & add" opens the catalog aimed at this modpack, with the way back.
  go(hash);
  settled("!document.getElementById('lc-browse').hidden");
  click("#lc-browse");
  EXPECT_EQ(settled("location.hash === '#lethal-company/mods' && document.querySelector('#lc-results [data-package=\"Team-Mod\"]') !== null",
                    "({target: document.getElementById('lc-target').value, back: document.getElementById('lc-catalog-back').hidden,"
                    " href: document.getElementById('lc-catalog-back').getAttribute('href')})"),
            json({{"target", id}, {"back", false}, {"href", hash}}));

  // One click adds a mod with two dependencies.
  click("#lc-results [data-package='Team-Mod']");
  settled("document.getElementById('lc-quick-status').textContent === 'Installed in this modpack.'",
          "document.getElementById('lc-quick-status').textContent");
  EXPECT_EQ(page("done(document.querySelector('#lc-results [data-package=\"Team-Mod\"]').textContent);"), "Installed");

  // The test signature is refused by the scan: written beside the button and posted once.
  click("#lc-results [data-package='Team-Bad']");
  // The same status line still holds the success text of the mod added before, so the wait is on
  // the error attribute and not on the text being filled.
  const json scanned = settled("document.getElementById('lc-quick-status').hasAttribute('data-error')",
                          "document.getElementById('lc-quick-status').textContent");
  // rfind with position 0 tests for a prefix. What follows the colon is left open, so the test
  // does not depend on the rest of the message.
  EXPECT_EQ(scanned.get<std::string>().rfind("Security scan blocked this file: ", 0), 0u) << scanned;
  EXPECT_EQ(notices("Could not install Bad").size(), 1u);

  // A chosen version from the mod's page, then another one, asked first.
  go("#lethal-company/mods/Team-Lamp");
  settled("document.querySelectorAll('#lc-versions button').length === 2");
  click("#lc-tab-versions");
  // The label holds the modpack's name, so this needs the rename to Beta above and a catalog still
  // aimed at that modpack.
  click("#lc-versions button[aria-label='Add 1.0.0 to Beta']");
  settled("document.getElementById('lc-install-feedback').textContent === 'Installed in this modpack.'",
          "document.getElementById('lc-install-feedback').textContent");
  // The same mod reached under the modpack's address shows the controls for the installed copy,
  // with the modpack's name and the installed version.
  go(hash + "/mods/Team-Lamp");
  EXPECT_EQ(settled("!document.getElementById('lc-project-manage').hidden && document.querySelector('#lc-versions button') !== null",
                    "document.getElementById('lc-manage-meta').textContent"),
            "Beta · 1.0.0");
  click("#lc-project-change");
  click("#lc-versions button[aria-label='Install version 2.0.0']");
  EXPECT_EQ(settled("document.getElementById('lc-confirm-dialog').open", "document.getElementById('lc-confirm-copy').textContent"),
            "Switch “Lamp” from 1.0.0 to 2.0.0?");
  click("#lc-confirm");
  // Waits for both the closed dialog and the new version. The two status texts are fetched only so
  // that a failure shows what the page said.
  settled("!document.getElementById('lc-confirm-dialog').open && document.getElementById('lc-manage-meta').textContent === 'Beta · 2.0.0'",
          "[document.getElementById('lc-project-status').textContent, document.getElementById('lc-confirm-status').textContent]");

  // The way back from a mod to the catalog after three pages more keeps the rows and the place.
  go("#lethal-company/mods");
  settled("document.querySelectorAll('#lc-results .mod-result').length === 48");
  // Each click adds up to 48 rows: 48 + 48 = 96, then 144, then the last 12 of the 156. Waiting
  // for each count keeps the next click from coming before the rows are there.
  for (const int shown : {96, 144, 156}) {
    click("#lc-more");
    settled("document.querySelectorAll('#lc-results .mod-result').length === " + std::to_string(shown));
  }
  // Row 150, counted from 0, lies on the fourth page, which starts at row 144, so the way back has
  // to restore all four pages to reach it. The position is read in the next frame, after the
  // scroll was asked for.
  const json place = page("const row = document.querySelectorAll('#lc-results .mod-result')[150]; row.scrollIntoView({block: 'center'});"
                          " requestAnimationFrame(() => done({y: Math.round(scrollY), href: row.querySelector('a').getAttribute('href')}));");
  ASSERT_TRUE(place.contains("href")) << place.dump();
  click("#lc-results a[href='" + place["href"].get<std::string>() + "']");
  settled("location.hash === " + json(place["href"]).dump() + " && !document.getElementById('lc-project').hidden");
  page("history.back(); done(null);");
  // The position may differ by less than 4 pixels, which leaves room for rounding. The row count
  // is read after the position has come back.
  EXPECT_EQ(settled("location.hash === '#lethal-company/mods' && Math.abs(scrollY - " + std::to_string(place["y"].get<int>()) + ") < 4",
                    "[document.querySelectorAll('#lc-results .mod-result').length, document.getElementById('lc-count').textContent]"),
            json({156, "156 of 156 mods"}));

  // The modpack lists the added mod with its version; the way back from the catalog leads there.
  // The window's own scrolling may still be easing the page up: the link is followed by script.
  EXPECT_EQ(page("const back = document.getElementById('lc-catalog-back'); const href = back.getAttribute('href');"
                 " back.click(); done([back.hidden, href]);"),
            json({false, hash}));
  // Only the two mods added by name are expected, Mod before Lamp. LibA and LibB, which Mod
  // depends on, have no rows of their own here.
  EXPECT_EQ(settled("document.querySelector('#lc-installed .mod-result-summary')?.textContent === 'v1.0.0'",
                    "[...document.querySelectorAll('#lc-installed .mod-result')].map((e) =>"
                    " e.querySelector('.tile-caption').textContent + ' ' + e.querySelector('.mod-result-summary').textContent)"),
            json({"Mod v1.0.0", "Lamp v2.0.0"}));

  // The mod's page under the modpack, then its removal, asked first.
  click("#lc-installed .mod-result-link[href$='Team-Mod']");
  // Mod has one version and Lamp has two, so a single row also shows that the list is no longer
  // the one from Lamp's page.
  settled("!document.getElementById('lc-project-manage').hidden && document.querySelectorAll('#lc-versions li').length === 1");
  click("#lc-project-remove");
  EXPECT_EQ(settled("document.getElementById('lc-confirm-dialog').open", "document.getElementById('lc-confirm-copy').textContent"),
            "Remove “Mod” from this modpack?");
  click("#lc-confirm");
  settled("document.getElementById('lc-project-status').textContent === 'Removed from modpack.'",
          "document.getElementById('lc-project-status').textContent");

  // Delete asks, the tile goes and the profile folder is set aside.
  go("#lethal-company/modpacks");
  settled("document.querySelectorAll('#lc-pack-list .modpack-tile').length === 1");
  page("const link = document.querySelector('#lc-pack-list .modpack-link'); link.focus();"
       " link.dispatchEvent(new KeyboardEvent('keydown', {key: 'F10', shiftKey: true, bubbles: true})); done(null);");
  settled("!document.getElementById('lc-menu').hidden");
  click("#lc-menu [data-action='delete']");
  settled("document.getElementById('lc-confirm-dialog').open && document.getElementById('lc-confirm-title').textContent === 'Delete modpack?'");
  click("#lc-confirm");
  settled("document.querySelectorAll('#lc-pack-list .modpack-tile').length === 0 &&"
          " document.getElementById('lc-pack-list-status').textContent === 'No modpacks yet.'");
  // The search covers the whole tree and looks only at the start of the name, so it does not
  // depend on where the folder is put or on how its name ends.
  bool set_aside = false;
  for (const auto& entry : fs::recursive_directory_iterator(session_->data_home() / "dev.orvel.design-preview" / "lethal-company")) {
    if (entry.path().filename().string().rfind(".removed-", 0) == 0) set_aside = true;
  }
  EXPECT_TRUE(set_aside);
}

TEST_F(LethalCompanyScreens, PlayFromTheHomePageToTheGamesEnd) {
  go("#lethal-company");
  // The observer is set up before the click and keeps every text, because a short-lived status
  // could come and go between two polls. Empty texts are left out.
  page("window.seen = []; const status = document.getElementById('lc-play-status');"
       " new MutationObserver(() => { if (status.textContent) window.seen.push(status.textContent); })"
       ".observe(status, {childList: true, characterData: true, subtree: true}); done(null);");
  click("#lc-play");
  settled("document.getElementById('lc-play-dialog').open && !document.getElementById('lc-start').disabled");
  // No modpack is made in this test, so the preselected choice is the start without mods.
  EXPECT_EQ(page("done(document.getElementById('lc-play-target').selectedOptions[0].textContent);"), "Vanilla");
  click("#lc-start");
  // The stub runs once it holds its control FIFO open.
  const int control = ::open(control_.c_str(), O_WRONLY | O_CLOEXEC);
  // Opening a FIFO for writing blocks until a reader has it open, so getting here means that the
  // stub is running. The descriptor must stay open until the exit code is sent.
  ASSERT_GE(control, 0);
  // Comparing the whole list checks the order of the three texts and that none was written twice.
  EXPECT_EQ(settled("document.getElementById('lc-play').textContent === 'Running' && window.seen.includes('Game started.')",
                    "window.seen"),
            json({"Checking Steam…", "Starting Lethal Company…", "Game started."}));
  // Both buttons must be off while the game runs, so that the page offers no second start.
  EXPECT_EQ(page("done([document.getElementById('lc-play').disabled, document.getElementById('lc-start').disabled]);"),
            json({true, true}));

  // A close keeps the window and posts one notice.
  const auto launcher = session_->launcher_pid();
  ASSERT_TRUE(launcher);
  page("document.getElementById('window-close').click(); done(null);");
  // The notice reaches the inbox some time after the click, so it is polled for. The process check
  // after it shows that the close was held back.
  EXPECT_TRUE(wait_until([&] { return notices("Lethal Company is running").size() == 1; }));
  EXPECT_FALSE(process_ended(*launcher));

  // The game ends with exit code 1.
  ASSERT_EQ(::write(control, "1", 1), 1);
  ::close(control);
  EXPECT_TRUE(wait_until([&] { return notices("Lethal Company closed unexpectedly").size() == 1; }));
  // The "1" written to the FIFO is the stub's exit code and returns here in the message.
  EXPECT_EQ(notices("Lethal Company closed unexpectedly"), json::array({{{"message", "Exit code 1"}, {"tone", "error"}}}));
  settled("document.getElementById('lc-play').textContent === ' Play' && !document.getElementById('lc-play').disabled");
  // Counted again after the game's end: the exit must not post the earlier notice a second time.
  EXPECT_EQ(notices("Lethal Company is running").size(), 1u);

  // The settings page opens the game's own folder.
  go("#lethal-company/settings");
  settled("!document.getElementById('lc-open-game').disabled");
  click("#lc-open-game");
  // Nothing else is opened in this test, so the game's name in the file can only come from this
  // click.
  EXPECT_TRUE(wait_until([&] { return opened().find("Lethal Company") != std::string::npos; })) << opened();

  // PEAK is not installed: the dialog says so, and Play and the game folder stay off.
  go("#peak");
  click("#peak-play");
  EXPECT_EQ(settled("document.getElementById('peak-play-status').textContent === 'PEAK was not found. Install it through Steam and try again.'",
                    "document.getElementById('peak-start').disabled"),
            true);
  // Closed by script so that the dialog does not stay open over the settings page.
  page("document.getElementById('peak-play-dialog').close(); done(null);");
  go("#peak/settings");
  // The button for the modpacks folder becoming usable shows that the page has finished loading.
  // Only then does a disabled game button mean a missing game and not a page still being filled.
  EXPECT_EQ(settled("!document.getElementById('peak-open-packs').disabled", "document.getElementById('peak-open-game').disabled"),
            true);
}

// Pictures for a person to look at (scripts/screenshots.sh): for Lethal Company and Content Warning,
// the home, the list, a modpack's page, the catalog aimed at it, the mod page's tabs, the three
// dialogs and the settings page, at two window sizes.
TEST_F(LethalCompanyScreens, Screenshots) {
  const char* dir = std::getenv("ORVEL_SCREENSHOT_DIR");
  // An empty value counts as unset, so an ordinary test run makes no pictures.
  if (!dir || !*dir) GTEST_SKIP() << "ORVEL_SCREENSHOT_DIR is not set";
  // Two frames let the page draw its new state, and the 700 ms after them leave time for
  // animations to end before the picture is taken.
  const std::string settle =
      "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 700))));";
  // Builds a script that checks the condition every 20 ms. It has no limit of its own, so a
  // condition that never holds keeps the shot's script from finishing.
  const auto until = [](const std::string& condition) {
    return "await new Promise((r) => { const t = () => ((" + condition + ") ? r() : setTimeout(t, 20)); t(); });";
  };
  // The key names the game in commands and addresses, the prefix starts the ids of its elements:
  // "lethal-company" goes with "lc-play".
  for (const auto& [key, prefix] : {std::pair{std::string("lethal-company"), std::string("lc")},
                                    std::pair{std::string("content-warning"), std::string("cw")}}) {
    // The modpacks are made by direct commands, as the pictures need only the result. An answer is
    // a pair of outcome and value, and here the value is the new id.
    const json created = session_->invoke("lc_edit", {{"edit", {{"action", "create"}, {"name", "Night shift"}}}, {"game", key}});
    ASSERT_EQ(created[0], "resolve") << created.dump();
    const std::string id = created[1].get<std::string>();
    // A second modpack, because the "list" shot waits for exactly two tiles.
    session_->invoke("lc_edit", {{"edit", {{"action", "create"}, {"name", "Weekend crew"}}}, {"game", key}});
    ASSERT_EQ(session_->invoke("lc_install", {{"profileId", id}, {"fullName", "Team-Mod"}, {"version", "1.0.0"}, {"game", key}}),
              json({"resolve", nullptr}));
    const std::string pack = "#" + key + "/modpacks/" + id;
    const auto el = [&](const std::string& suffix) { return "document.getElementById('" + prefix + "-" + suffix + "')"; };
    // Left open on purpose: each shot adds the quoted address and "; });" to close it. The
    // listener is set before the address changes, and the address must really change, as setting
    // the same hash again fires no event and the wait would not end.
    const std::string go = "await new Promise((r) => { addEventListener('hashchange', r, {once: true}); location.hash = ";
    // The order counts, since a shot starts where the one before it ended: "catalog" clicks Browse
    // on the page of "pack", and "name-dialog" first closes the dialog of "confirm-dialog". The
    // removal is never confirmed, so Team-Mod is still installed for the second window size.
    const std::vector<std::pair<std::string, std::string>> shots = {
        {"home", go + "'#" + key + "'; });" + settle},
        {"list", go + "'#" + key + "/modpacks'; });" + until(el("pack-list") + ".children.length === 2") + settle},
        {"pack", go + "'" + pack + "'; });" + until("!" + el("pack-contents") + ".hidden && " + el("installed") + ".children.length === 1") + settle},
        {"catalog", el("browse") + ".click();" + until(el("results") + ".querySelector('.mod-quick-add')") + settle},
        {"mod-info", go + "'" + pack + "/mods/Team-Mod'; });" + until(el("versions") + ".children.length === 1") + settle},
        {"mod-versions", el("tab-versions") + ".click();" + settle},
        {"mod-screenshots", el("tab-screenshots") + ".click();" + settle},
        {"confirm-dialog", el("tab-versions") + ".click();" + el("project-remove") + ".click();" + settle},
        {"name-dialog", el("confirm-dialog") + ".close();" + go + "'#" + key + "/modpacks'; });" + until("!" + el("create") + ".disabled") +
                            el("create") + ".click();" + settle},
        {"play-dialog", el("name-dialog") + ".close();" + go + "'#" + key + "'; });" + el("play") + ".click();" +
                            until(el("play-status") + ".textContent !== 'Checking Steam…'") + settle},
        {"settings", el("play-dialog") + ".close();" + go + "'#" + key + "/settings'; });" + until("!" + el("open-packs") + ".disabled") + settle},
    };
    for (const auto& size : {std::pair{1180, 720}, std::pair{740, 480}}) {
      session_->command("POST", "/session/" + session_->session_id() + "/window/rect",
                        {{"width", size.first}, {"height", size.second}});
      // Resets the page for each size: open dialogs are closed, and the move to another address
      // makes the first shot's change to the game's home a real one.
      page("(async () => { document.querySelectorAll('dialog[open]').forEach((d) => d.close()); location.hash = '#game';" +
           settle + "})().then(() => done(true));");
      for (const auto& [name, script] : shots) {
        // A script that fails hands its error back as text, so the comparison with true fails and
        // prints the reason beside the shot's name.
        EXPECT_EQ(page("(async () => {" + script + "})().then(() => done(true), (e) => done(String(e)));"), true) << name;
        const std::string picture = session_->screenshot();
        ASSERT_FALSE(picture.empty()) << name;
        // The names follow the pattern lc-home-1180x720.png, so eleven shots, two sizes and two
        // games give 44 files without a clash. The stream does not create folders, so the target
        // folder must already exist.
        std::ofstream(fs::path(dir) / (prefix + "-" + name + "-" + std::to_string(size.first) + "x" +
                                       std::to_string(size.second) + ".png"),
                      std::ios::binary)
            << picture;
      }
    }
  }
}

}  // namespace
}  // namespace orvel::e2e
