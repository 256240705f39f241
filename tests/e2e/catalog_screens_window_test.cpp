// The mod catalog's screens in the real window, against the catalog fake on a temporary data root:
// browsing for a modpack with paging, quick adds with their dependencies, the Vanilla rule, the
// project page's install, and switching and removing an installed mod, with the files on disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/driver.hpp"
#include "fakes/catalog_graph.hpp"
#include "fakes/fake_network.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::e2e {
namespace {

namespace fs = std::filesystem;
using fakes::FakeCatalog;
using fakes::FakeCatalogProject;
using fakes::GraphProject;
using fakes::GraphRelease;
using Json = nlohmann::json;

// Waits in the page until `condition` (an expression) holds and hands its value on; a condition
// that never holds gives a record naming it.
std::string until(const std::string& condition) {
  // Builds JavaScript text that tries the condition every 20 ms for up to 20 seconds. An exception
  // counts as not yet, so a condition may reach into elements that are not drawn. A falsy value
  // also counts as not yet, which is why conditions end in the value wanted, often as a joined
  // text. A timeout does not throw: it resolves to an object with the condition under never, which
  // then fails the caller's comparison. The text works both as a statement and after "const x = ".
  return "await new Promise((resolve) => { const started = performance.now();"
         " const tick = () => { let v; try { v = (" + condition + "); } catch (e) { v = undefined; }"
         " if (v) resolve(v); else if (performance.now() - started > 20000) resolve({never: " +
         Json(condition).dump() + "}); else setTimeout(tick, 20); }; tick(); });";
}

std::string instance(const std::string& name, const std::string& loader) {
  return Json({{"name", name}, {"version", "1.20.1"}, {"gameVersion", "1.20.1"}, {"loader", loader}}).dump();
}

// The catalog's search hits: 60 mods over three pages (NucleDoom first), one data pack.
FakeCatalogProject hit(const std::string& id, const std::string& title, const std::string& type = "mod") {
  FakeCatalogProject project;
  project.id = id;
  project.title = title;
  project.project_type = type;
  project.game_versions = {"1.20.1"};
  return project;
}

// graph_ is built on catalog_ and must be declared after it. session_ comes last, so the window is
// destroyed before the fake it talks to and the folders it uses.
class CatalogScreensWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
      GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
    // Absent display tools skip the test, but an absent launcher fails it, since then there is
    // nothing to run.
    ASSERT_TRUE(fs::exists(launcher_binary())) << launcher_binary();
    const std::vector<std::string> v1201{"1.20.1"};
    graph_.add(GraphProject{.id = "GpxZbmCB", .title = "NucleDoom"});
    graph_.add(GraphProject{.id = "P7dR8mSH", .title = "Fabric API"});
    graph_.add(GraphProject{.id = "xGdtZczs", .title = "Library"});
    graph_.add(GraphProject{.id = "DataPk01", .project_type = "datapack", .title = "Terrain Rules", .loaders = {"datapack"}});
    graph_.add(GraphProject{.id = "Sodi0001", .title = "Sodalite"});
    // NucleDoom needs Fabric API and Library, and Fabric API needs Library again. Library is thus
    // reached twice but must be installed and counted once, which is why the quick add reports 2
    // required dependencies and not 3.
    graph_.add(GraphRelease{.id = "nuc11111", .project_id = "GpxZbmCB", .game_versions = v1201,
                            .dependencies = {{"P7dR8mSH", std::nullopt}, {"xGdtZczs", std::nullopt}}});
    graph_.add(GraphRelease{.id = "fab11111", .project_id = "P7dR8mSH", .game_versions = v1201,
                            .dependencies = {{"xGdtZczs", std::nullopt}}});
    graph_.add(GraphRelease{.id = "lib11111", .project_id = "xGdtZczs", .game_versions = v1201});
    graph_.add(GraphRelease{.id = "dat11111", .project_id = "DataPk01", .game_versions = v1201,
                            .loaders = {"datapack"}, .file_name = "terrain-rules.zip", .zip = true});
    graph_.add(GraphRelease{.id = "sod22222", .project_id = "Sodi0001", .version_number = "2.0.0",
                            .game_versions = v1201});
    // The publishing date given here puts 1.0.0 behind 2.0.0. A quick add therefore takes 2.0.0,
    // while the first test installs 1.0.0 by hand, so switching is tried in both directions.
    graph_.add(GraphRelease{.id = "sod11111", .project_id = "Sodi0001", .version_number = "1.0.0",
                            .date_published = "2024-04-03T20:55:12.720840Z", .game_versions = v1201});

    std::vector<FakeCatalogProject> mods{hit("GpxZbmCB", "NucleDoom"), hit("Sodi0001", "Sodalite")};
    // i runs from 2 to 59, so 58 fillers join the two named mods to make 60. An id such as
    // Fill0002 has eight characters, and the buffer's ninth holds the closing zero.
    for (int i = 2; i < 60; ++i) {
      char id[9];
      std::snprintf(id, sizeof id, "Fill%04d", i);
      mods.push_back(hit(id, "Filler " + std::to_string(i)));
    }
    const std::vector<FakeCatalogProject> data{hit("DataPk01", "Terrain Rules", "datapack")};
    // The handler keeps its own copies of both lists, because it answers requests after SetUp's
    // locals are gone.
    graph_.catalog().server().route(FakeCatalog::kSearchPath, [mods, data](const fakes::RecordedRequest& request) {
      // The request target is still percent-encoded, so the filter is looked for with %3A in place
      // of the colon. Other searches get the mods.
      const bool data_packs = request.target.find("project_type%3Adatapack") != std::string::npos;
      const auto& all = data_packs ? data : mods;
      std::size_t offset = 0;
      // "offset=" has seven characters. stoul reads the digits and stops at the next parameter, so
      // "offset=24&" gives 24; a request without an offset gets the first page.
      if (const auto at = request.target.find("offset="); at != std::string::npos)
        offset = std::stoul(request.target.substr(at + 7));
      std::vector<FakeCatalogProject> slice;
      // Offsets 0, 24 and 48 give 24, 24 and 12 mods. An offset past the end gives an empty page.
      for (std::size_t i = offset; i < all.size() && i < offset + 24; ++i) slice.push_back(all[i]);
      // The total is that of the whole list and not of the slice, so the page can tell that more
      // remains and show "60 of 60 mods" at the end.
      return fakes::FakeReply::json(FakeCatalog::search_json(slice, all.size()));
    });

    const fs::path network = work_.path() / "network.json";
    // The network file and both modpacks are written before the launcher starts, so they are there
    // when it first looks.
    fakes::write_test_network_file(network, catalog_.connect_entries());
    fs::create_directories(fabric_dir());
    orvel::testing::write_file(fabric_dir() / "orvel-instance.json", instance("Fabric Pack", "Fabric"));
    fs::create_directories(root() / "instances" / "pack-plain");
    orvel::testing::write_file(root() / "instances" / "pack-plain" / "orvel-instance.json", instance("Plain Pack", "Vanilla"));
    session_ = std::make_unique<LauncherSession>(
        launcher_binary(), home_.path(),
        std::map<std::string, std::string>{{"ORVEL_TEST_NETWORK", network.string()},
                                           {"DBUS_SESSION_BUS_ADDRESS", ""},
                                           {"NO_AT_BRIDGE", "1"}});
    ASSERT_TRUE(session_->ready()) << session_->failure();
  }

  fs::path root() const { return home_.path() / "data" / "dev.orvel.design-preview"; }
  fs::path fabric_dir() const { return root() / "instances" / "pack-fabric"; }

  // A failed script is recorded with EXPECT and its value still returned, so the caller's
  // comparison shows what came back.
  Json page(const std::string& body) {
    const auto result = session_->run_async(body);
    EXPECT_TRUE(result.ok) << result.value.dump();
    return result.value;
  }

  // Runs `steps` (statements), then waits for `condition` and returns its value.
  Json step(const std::string& steps, const std::string& condition) {
    // The steps and the wait go out as one script, so the steps must not declare a name value of
    // their own. Since until() may resolve to its timeout record, the caller has to compare the
    // result and not just call this.
    return page(steps + "\nconst value = " + until(condition) + "\ndone(value);");
  }

  orvel::testing::TempDir work_;
  orvel::testing::TempDir home_;
  FakeCatalog catalog_;
  fakes::CatalogGraph graph_{catalog_};
  std::unique_ptr<LauncherSession> session_;
};

// Each script starts with these helpers because its constants do not carry over to the next one.
// rowOf throws when no row has the title, which until() takes as not yet. choose sends the change
// event itself, because setting a value from a script fires none and the page would not notice the
// choice.
const std::string kHelpers =
    "const $ = (s) => document.querySelector(s);"
    "const rows = () => [...document.querySelectorAll('#mod-results .mod-result')];"
    "const rowOf = (title) => rows().find((r) => r.querySelector('.tile-caption').textContent === title);"
    "const choose = (id, value) => { const s = document.getElementById(id); s.value = value;"
    " s.dispatchEvent(new Event('change', { bubbles: true })); };";

TEST_F(CatalogScreensWindow, BrowseAddSwitchAndRemoveThroughTheScreens) {
  ASSERT_TRUE(session_->wait_for_page());
  // "Browse & add" from the Fabric modpack's Mods list fixes the filters to the modpack.
  EXPECT_EQ(step(kHelpers + "location.hash = '#modpacks/local%3Apack-fabric';",
                 "!document.getElementById('pack-contents').hidden && !document.getElementById('pack-browse-content').hidden"), true);
  // The parts are joined with | into one text that is truthy even when a part is false or empty,
  // so until() can hand it back. Both filters hold the modpack's own values and are locked, and
  // the back link names the modpack.
  EXPECT_EQ(step(kHelpers + "$('#pack-browse-content').click();",
                 "location.hash === '#mods' && rows().length === 24 && [$('#mod-game-version').value,"
                 " $('#mod-game-version').readOnly, $('#mod-loader').value, $('#mod-loader').disabled,"
                 " $('#mods-target-back').textContent].join('|')"),
            "1.20.1|true|fabric|true| Fabric Pack");
  // Load more appends until the catalog gives no next offset.
  EXPECT_EQ(step(kHelpers + "$('#mods-more').click();", "rows().length === 48 && !$('#mods-more').disabled"), true);
  // The third page adds the last 12 rows to the 48, and the button must then disappear.
  EXPECT_EQ(step(kHelpers + "$('#mods-more').click();",
                 "rows().length === 60 && $('#mods-more').hidden && $('#mod-results-count').textContent"),
            "60 of 60 mods");

  // A quick add with two required dependencies.
  EXPECT_EQ(step(kHelpers + "rowOf('NucleDoom').querySelector('.mod-quick-add').click();",
                 "rowOf('NucleDoom').querySelector('.mod-quick-add').textContent === 'Installed' &&"
                 " $('#mods-install-status').textContent"),
            "NucleDoom: Added to Fabric Pack with 2 required dependencies.");
  // The message on the screen is checked against the disk: the mod and both dependencies must be
  // there as files.
  for (const char* release : {"nuc11111", "fab11111", "lib11111"})
    EXPECT_TRUE(fs::exists(fabric_dir() / "mods" / graph_.file_name(release))) << release;

  // A data pack's note tells where Minecraft enables it.
  EXPECT_EQ(step(kHelpers + "$('[data-mod-category=\"datapack\"]').click();",
                 "rows().length === 1 && rowOf('Terrain Rules').querySelector('.mod-quick-add[aria-disabled=\"false\"]') && true"),
            true);
  // The status still holds the NucleDoom message from before, so the condition waits for a text
  // about Terrain Rules before it returns the whole of it.
  EXPECT_EQ(step(kHelpers + "rowOf('Terrain Rules').querySelector('.mod-quick-add').click();",
                 "$('#mods-install-status').textContent.startsWith('Terrain Rules: Added') && $('#mods-install-status').textContent"),
            "Terrain Rules: Added to Fabric Pack. Minecraft enables data packs per world.");

  // The Vanilla target keeps every mod button not actionable.
  EXPECT_EQ(step(kHelpers + "$('[data-mod-category=\"mod\"]').click(); choose('mods-install-target', 'local:pack-plain');",
                 "rows().length === 24 && $('#mod-loader').value === '' &&"
                 " rows().every((r) => r.querySelector('.mod-quick-add').getAttribute('aria-disabled') === 'true')"),
            true);

  // The modpack's Mods list holds the three mods and reopens on the Mods kind.
  EXPECT_EQ(step(kHelpers + "location.hash = '#modpacks/local%3Apack-fabric';",
                 "!$('#pack-contents').hidden && $('[data-content-kind=\"mods\"]').getAttribute('aria-pressed') === 'true' &&"
                 " document.querySelectorAll('#pack-content-list li').length"),
            3);

  // The project page: two modpacks and no browser target, so a modpack must be chosen first.
  EXPECT_EQ(step(kHelpers + "location.hash = '#mods'; choose('mods-install-target', '');"
                 " location.hash = '#mods/project/Sodi0001';",
                 "!$('#mod-install').hidden && $('#mod-install-target').options[0].textContent === 'Choose a modpack' &&"
                 " [$('#mod-install-target').value, $('#mod-install-button').disabled, $('#mod-detail-title').textContent].join('|')"),
            "|true|Sodalite");
  // Each release gives two texts, its name and its number, and the newest comes first. Index 1 in
  // the next step is therefore 1.0.0.
  EXPECT_EQ(step(kHelpers + "choose('mod-install-target', 'local:pack-fabric'); $('#mod-versions-tab').click();",
                 "document.querySelectorAll('#mod-version-list .mod-release-add').length === 2 &&"
                 " [...document.querySelectorAll('#mod-version-list .mod-release-number, #mod-version-list .pack-content-name')].map((e) => e.textContent).join(',')"),
            "Release 2.0.0,2.0.0,Release 1.0.0,1.0.0");
  // The older release is installed on purpose, so that the switch further down has a newer one to
  // go to.
  EXPECT_EQ(step(kHelpers + "document.querySelectorAll('#mod-version-list .mod-release-add')[1].click();",
                 "$('#mod-install-button').textContent === 'Installed' && !$('#mod-install-back').hidden &&"
                 " $('#mod-install-feedback').textContent"),
            "Added to Fabric Pack.");
  const std::string old_name = graph_.file_name("sod11111");
  EXPECT_TRUE(fs::exists(fabric_dir() / "mods" / old_name));

  // The installed mod switches to the other release and lands on the new file's page.
  EXPECT_EQ(step(kHelpers + "location.hash = '#modpacks/local%3Apack-fabric/content/mods/' + encodeURIComponent(" +
                     Json(old_name).dump() + ");",
                 "!$('#mod-manage').hidden && !$('#mod-manage-versions').hidden && $('#mod-manage-meta').textContent"),
            "Fabric Pack · 1.0.0");
  // The first button in the list belongs to a release that is not installed. With 1.0.0 in place
  // that is 2.0.0; the list test below starts from 2.0.0 and finds 1.0.0 here.
  EXPECT_EQ(step(kHelpers + "$('#mod-manage-versions').click();",
                 "document.querySelector('#mod-version-list button') && document.querySelector('#mod-version-list button').getAttribute('aria-label')"),
            "Install version Release 2.0.0");
  const std::string new_name = graph_.file_name("sod22222");
  // A mod's page is addressed by its file name, so a finished switch must change the route as well
  // as the version shown. Waiting for the closed dialog too keeps the checks on disk from running
  // early.
  EXPECT_EQ(step(kHelpers + "document.querySelector('#mod-version-list button').click(); $('#mod-manage-confirm').click();",
                 "location.hash.endsWith('/content/mods/' + encodeURIComponent(" + Json(new_name).dump() + ")) &&"
                 " !$('#mod-manage-dialog').open && $('#mod-manage-meta').textContent === 'Fabric Pack · 2.0.0'"),
            true);
  EXPECT_TRUE(fs::exists(fabric_dir() / "mods" / new_name));
  // A switch replaces the file. If the old one stayed, the game would find two releases of one
  // mod.
  EXPECT_FALSE(fs::exists(fabric_dir() / "mods" / old_name));

  // Remove returns to the modpack with one mod fewer; the file waits in the backup folder.
  EXPECT_EQ(step(kHelpers + "$('#mod-manage-remove').click();",
                 "$('#mod-manage-dialog').open && document.activeElement.id === 'mod-manage-cancel' && $('#mod-manage-title').textContent"),
            "Remove mod?");
  // The list held four mods: NucleDoom, its two dependencies and Sodalite. Three must remain, and
  // the name check makes sure that the right one went. The data pack is of another kind and does
  // not count here.
  EXPECT_EQ(step(kHelpers + "$('#mod-manage-confirm').click();",
                 "location.hash === '#modpacks/local%3Apack-fabric' && !$('#pack-contents').hidden &&"
                 " document.querySelectorAll('#pack-content-list li').length === 3 &&"
                 " ![...document.querySelectorAll('#pack-content-list .tile-caption')].some((c) => c.textContent === 'Sodalite')"),
            true);
  // The backup folder is searched at every depth by file name, so the test does not depend on its
  // inner layout. If the folder does not exist the iterator throws, which also fails the test.
  bool kept = false;
  for (const auto& item : fs::recursive_directory_iterator(fabric_dir() / ".orvel-removed-mods"))
    kept = kept || item.path().filename() == new_name;
  EXPECT_TRUE(kept);
}

// Coming back from a detail page keeps the list where it was left. The page is read only after the
// window has drawn twice more and run a task after that, since the engine's own scroll to the
// fragment's element lands after the route change.
const std::string kSettled =
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0))));";

// Clicks `link` (an expression) and waits for the route change it makes and the window to settle.
std::string follow(const std::string& link) {
  // The listener is set before the click, so the route change cannot slip by unseen. There is no
  // time limit of its own here: the link must lead to another fragment, because a click that
  // leaves the address as it is fires no hashchange and the promise would stay open.
  return "await new Promise((r) => { addEventListener('hashchange', () => r(), {once: true}); (" + link + ").click(); });" +
         kSettled;
}

// Three returns are checked: from a project page to the catalog at the same offset, from a project
// page to a modpack that starts at its top, and from a mod's page to the modpack's list after the
// mod's file name has changed.
TEST_F(CatalogScreensWindow, ListReturnKeepsTheOffsetAndTheOpenedRow) {
  ASSERT_TRUE(session_->wait_for_page());
  // Enough files for the modpack's Mods list to scroll.
  for (int i = 0; i < 40; ++i) {
    // The 40 fillers and Sodalite make the 41 rows awaited further down. Their contents are plain
    // text that differs by name, so the list has to show files that are not real mods.
    char name[32];
    std::snprintf(name, sizeof name, "aaa-filler-%02d.jar", i);
    orvel::testing::write_file(fabric_dir() / "mods" / name, std::string("not a mod ") + name);
  }
  EXPECT_EQ(step(kHelpers + "location.hash = '#modpacks/local%3Apack-fabric';",
                 "!$('#pack-contents').hidden && !$('#pack-browse-content').hidden"), true);
  EXPECT_EQ(step(kHelpers + "$('#pack-browse-content').click();", "location.hash === '#mods' && rows().length === 24"), true);
  EXPECT_EQ(step(kHelpers + "rowOf('Sodalite').querySelector('.mod-quick-add').click();",
                 "rowOf('Sodalite').querySelector('.mod-quick-add').textContent === 'Installed'"), true);
  // All three pages are loaded so that the list is long enough to scroll to 1500. Coming back to
  // that offset also needs the added rows to be there again, not just the first 24.
  EXPECT_EQ(step(kHelpers + "$('#mods-more').click();", "rows().length === 48 && !$('#mods-more').disabled"), true);
  EXPECT_EQ(step(kHelpers + "$('#mods-more').click();", "rows().length === 60 && $('#mods-more').hidden"), true);

  // The catalog list: scrolled down, a row opened by its link and the back link followed.
  const Json catalog = page(kHelpers + "window.scrollTo({ top: 1500, behavior: 'instant' });" +
                            until("window.scrollY === 1500") +
                            "const link = rows().find((r) => r.getBoundingClientRect().top > 200).querySelector('a');"
                            "const opened = link.getAttribute('href');" +
                            follow("link") + until("$('#mod-detail-title').textContent !== 'Mod'") +
                            follow("$('#mod-detail-back')") +
                            "done([location.hash, window.scrollY, document.activeElement.getAttribute('href') === opened]);");
  // The parts are the route, the offset and the focus. Focus is compared by the link's address,
  // noted before the click, so the check holds even if the row was drawn anew.
  EXPECT_EQ(catalog, Json::parse(R"(["#mods", 1500, true])"));

  // Opened from the catalog, then a modpack: the modpack's page starts at its top.
  EXPECT_EQ(page(kHelpers + "window.scrollTo({ top: 1500, behavior: 'instant' });" + until("window.scrollY === 1500") +
                 follow("rows().find((r) => r.getBoundingClientRect().top > 200).querySelector('a')") +
                 until("$('#mod-detail-title').textContent !== 'Mod'") +
                 "location.hash = '#modpacks/local%3Apack-fabric';" +
                 until("!$('#pack-contents').hidden && document.querySelectorAll('#pack-content-list li').length === 41") +
                 kSettled + "done([window.scrollY, document.documentElement.scrollHeight > 2 * innerHeight]);"),
            Json::parse("[0, true]"));

  // The modpack's Mods list: scrolled to Sodalite's row, the mod switched to its other release on
  // its page, and the back link followed to the list.
  const std::string old_name = graph_.file_name("sod22222");
  // The quick add installed 2.0.0, so here the switch goes down to 1.0.0, the reverse of the first
  // test.
  const std::string new_name = graph_.file_name("sod11111");
  // NAME is a placeholder that link_of fills in. The slash before the encoded name keeps it from
  // matching the tail of a longer file name.
  const std::string row_link = "[...document.querySelectorAll('#pack-content-list a')].find((a) =>"
                               " a.getAttribute('href').endsWith('/' + encodeURIComponent(NAME)))";
  // Returns a JavaScript expression without a closing semicolon, so that it fits inside follow(),
  // until() and comparisons. The 4 is the length of NAME, and dump() adds the quotes and escapes.
  auto link_of = [&](const std::string& name) {
    std::string text = row_link;
    text.replace(text.find("NAME"), 4, Json(name).dump());
    return text;
  };
  // Puts the row 300 pixels below the window's top: a row at 2000 in the document gives an offset
  // of 1700. The browser may stop sooner at the end of the page, so the offset it really reached
  // is read back and kept for the comparison at the end.
  const Json offset = page(kHelpers + "const row = " + link_of(old_name) + ";"
                           "window.scrollTo({ top: Math.max(0, row.getBoundingClientRect().top + window.scrollY - 300), behavior: 'instant' });" +
                           kSettled + "done(window.scrollY);");
  // until() is not used for this value, so its type is checked before get<double>. An offset above
  // 300 makes sure that the list has scrolled; a return to the top could otherwise pass.
  ASSERT_TRUE(offset.is_number());
  EXPECT_GT(offset.get<double>(), 300);
  EXPECT_EQ(page(kHelpers + follow(link_of(old_name)) +
                 until("!$('#mod-manage').hidden && !$('#mod-manage-versions').hidden") + "done(true);"), true);
  EXPECT_EQ(step(kHelpers + "$('#mod-manage-versions').click();",
                 "document.querySelector('#mod-version-list button') && document.querySelector('#mod-version-list button').getAttribute('aria-label')"),
            "Install version Release 1.0.0");
  EXPECT_EQ(step(kHelpers + "document.querySelector('#mod-version-list button').click(); $('#mod-manage-confirm').click();",
                 "location.hash.endsWith('/content/mods/' + encodeURIComponent(" + Json(new_name).dump() + ")) &&"
                 " !$('#mod-manage-dialog').open && $('#mod-manage-meta').textContent === 'Fabric Pack · 1.0.0'"),
            true);
  // The file opened from the list no longer exists under its old name. The return must still reach
  // the same offset and put the focus on the row that took its place, which here is compared as
  // the element itself.
  EXPECT_EQ(page(kHelpers + follow("$('#mod-detail-back')") +
                 until(link_of(new_name) + " && true") + kSettled +
                 "done([location.hash, window.scrollY, document.activeElement === " + link_of(new_name) + "]);"),
            Json({"#modpacks/local%3Apack-fabric", offset, true}));
}

// What the back end refuses and what the project page chooses by itself, on the real files.
TEST_F(CatalogScreensWindow, RefusedSwitchAndTheOnlyModpack) {
  ASSERT_TRUE(session_->wait_for_page());
  EXPECT_EQ(step(kHelpers + "location.hash = '#modpacks/local%3Apack-fabric';",
                 "!$('#pack-contents').hidden && !$('#pack-browse-content').hidden"), true);
  EXPECT_EQ(step(kHelpers + "$('#pack-browse-content').click();", "location.hash === '#mods' && rows().length === 24"), true);
  // The quick add takes the newest release, so 2.0.0 is on disk and 1.0.0 is the one offered.
  EXPECT_EQ(step(kHelpers + "rowOf('Sodalite').querySelector('.mod-quick-add').click();",
                 "rowOf('Sodalite').querySelector('.mod-quick-add').textContent === 'Installed'"), true);

  // The installed file is replaced on disk while the new release downloads: the back end refuses,
  // the dialog stays open with its sentence and the way out enabled, and the replacement stays.
  const std::string installed = graph_.file_name("sod22222");
  EXPECT_EQ(step(kHelpers + "location.hash = '#modpacks/local%3Apack-fabric/content/mods/' + encodeURIComponent(" +
                     Json(installed).dump() + ");",
                 "!$('#mod-manage').hidden && !$('#mod-manage-versions').hidden && $('#mod-manage-meta').textContent"),
            "Fabric Pack · 2.0.0");
  // "&& true" turns the element found into a plain boolean, a value the script can hand back and
  // the test can compare.
  EXPECT_EQ(step(kHelpers + "$('#mod-manage-versions').click();",
                 "document.querySelector('#mod-version-list button') && true"), true);
  // The dialog is left waiting at its confirm button, because the hook below has to be in place
  // before the download starts.
  EXPECT_EQ(step(kHelpers + "document.querySelector('#mod-version-list button').click();",
                 "$('#mod-manage-dialog').open && !$('#mod-manage-confirm').disabled"), true);
  const fs::path replaced = fabric_dir() / "mods" / installed;
  // The hook runs when the fake is asked for the 1.0.0 file, after the confirmation and before the
  // switch can finish. That places the change on disk in the middle of the switch without any
  // timing. It holds a copy of the path.
  graph_.on_file_request("sod11111", [replaced] {
    orvel::testing::write_file(replaced, std::string("another build of the same mod"));
  });
  // Waiting for the start of the sentence passes over texts shown while the switch runs. The
  // joined parts say that the dialog is open, that Cancel is enabled, and that the route still
  // names the installed file.
  EXPECT_EQ(step(kHelpers + "$('#mod-manage-confirm').click();",
                 "$('#mod-manage-feedback').textContent.startsWith('The installed') && [$('#mod-manage-feedback').textContent,"
                 " $('#mod-manage-dialog').open, $('#mod-manage-cancel').disabled, location.hash.endsWith(encodeURIComponent(" +
                     Json(installed).dump() + "))].join('|')"),
            "The installed mod changed. Reopen it and try again.|true|false|true");
  // The replacement must be left as it was written, and the downloaded release must not have
  // reached the mods folder.
  EXPECT_EQ(read_file(fabric_dir() / "mods" / installed), "another build of the same mod");
  EXPECT_FALSE(fs::exists(fabric_dir() / "mods" / graph_.file_name("sod11111")));

  // With one modpack left and no browser target, the project page chooses it.
  fs::remove_all(root() / "instances" / "pack-plain");
  // The wait in the middle lets the Mods screen show before its target is cleared; that target was
  // set by coming from the modpack. Two options are the prompt and the one modpack left, which
  // must be chosen already, unlike with two modpacks, where the value stayed empty.
  EXPECT_EQ(step(kHelpers + "$('#mod-manage-cancel').click(); location.hash = '#mods';" + until("!$('#mods').hidden") +
                     "choose('mods-install-target', ''); location.hash = '#mods/project/GpxZbmCB';",
                 "!$('#mod-install').hidden && $('#mod-install-target').options.length === 2 &&"
                 " [$('#mod-install-target').value, $('#mod-install-button').disabled, $('#mod-install-button').textContent].join('|')"),
            "local:pack-fabric|false|Add to modpack");
}


// Pictures for a person to look at (scripts/screenshots.sh): the browser with results and a
// target, the project page on each tab, and the manage dialog in both modes, at two window sizes.
TEST_F(CatalogScreensWindow, Screenshots) {
  const char* dir = std::getenv("ORVEL_SCREENSHOT_DIR");
  if (!dir || !*dir) GTEST_SKIP() << "ORVEL_SCREENSHOT_DIR is not set";
  ASSERT_TRUE(session_->wait_for_page());
  // Waits 700 ms longer than kSettled so that opening motions are over before a picture is taken.
  const std::string settle =
      "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 700))));";
  // Sodalite is added at its newest release, so its installed page can offer the older one.
  EXPECT_EQ(step(kHelpers + "location.hash = '#modpacks/local%3Apack-fabric';",
                 "!document.getElementById('pack-contents').hidden && !document.getElementById('pack-browse-content').hidden"), true);
  EXPECT_EQ(step(kHelpers + "$('#pack-browse-content').click();", "rows().length === 24"), true);
  EXPECT_EQ(step(kHelpers + "rowOf('Sodalite').querySelector('.mod-quick-add').click();",
                 "rowOf('Sodalite').querySelector('.mod-quick-add').textContent === 'Installed'"), true);
  const std::string installed = "#modpacks/local%3Apack-fabric/content/mods/" + graph_.file_name("sod22222");
  // The order matters, as each script goes on from where the one before stopped: the tabs need the
  // project page open, and the last entry first cancels the dialog that the switch picture left
  // open. The scripts end without done(), which the loop adds.
  const std::vector<std::pair<const char*, std::string>> shots = {
      {"mod-browser", "await new Promise((r) => { addEventListener('hashchange', r, {once: true}); location.hash = '#modpacks/local%3Apack-fabric'; });" + until("!$('#pack-contents').hidden && !$('#pack-browse-content').hidden") +
                          "$('#pack-browse-content').click();" + until("location.hash === '#mods' && rows().length === 24") + settle},
      {"mod-project-info", "location.hash = '#mods/project/GpxZbmCB';" + until("!$('#mod-install').hidden") + settle},
      {"mod-project-versions", "$('#mod-versions-tab').click();" + until("document.querySelectorAll('#mod-version-list li').length > 0") + settle},
      {"mod-project-screenshots", "$('#mod-screenshots-tab').click();" + settle},
      {"mod-manage-switch", "location.hash = '" + installed + "';" + until("location.hash === '" + installed + "' && !$('#mod-manage').hidden && !$('#mod-manage-versions').hidden &&"
                                      " $('#mod-detail-meta').textContent.includes('downloads')") +
                                "$('#mod-manage-versions').click();" + until("document.querySelector('#mod-version-list button')") +
                                "document.querySelector('#mod-version-list button').click();" + settle},
      {"mod-manage-remove", "$('#mod-manage-cancel').click(); $('#mod-manage-remove').click();" + settle},
  };
  // The six scripts run once for each size, and the size goes into the file name, as in
  // mod-browser-1180x720.png, so the second round does not overwrite the first.
  for (const auto& size : {std::pair{1180, 720}, std::pair{740, 480}}) {
    const std::string rect = "/session/" + session_->session_id() + "/window/rect";
    session_->command("POST", rect, {{"width", size.first}, {"height", size.second}});
    // The round before ends with the remove dialog open, so open dialogs are closed here. Going to
    // #game also makes the first script's new route a real change; its hashchange wait would not
    // end otherwise.
    page(kHelpers + "document.querySelectorAll('dialog[open]').forEach((d) => d.close()); location.hash = '#game';" +
         settle + "done(true);");
    for (const auto& [name, script] : shots) {
      // A script that fails is recorded by page() and the picture is still taken, which shows the
      // state it stopped in. An empty picture ends the test.
      page(kHelpers + script + "done(true);");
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
