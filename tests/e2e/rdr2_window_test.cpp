// The RDR2 workspace commands called from the real window's page: a cover sent as a byte array
// comes back as the same bytes in a binary reply, the workspace view arrives as JSON, and a Nexus
// file goes from the catalogue into a profile and on into the game's mod loader.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/driver.hpp"
#include "fakes/fake_network.hpp"
#include "fakes/nexus_fake.hpp"
#include "support/crafted_zip.hpp"
#include "support/steam_tree.hpp"
#include "support/temp_dir.hpp"

namespace orvel::e2e {
namespace {

namespace fs = std::filesystem;

// The page builds the cover, saves it, reads it back and compares the bytes itself, so only a true
// or false for the image crosses the driver. The test then checks the saved file's size on disk
// and the whole workspace view. It is skipped where the virtual display or the WebKit driver is
// not on the path.
TEST(Rdr2Window, ACoverRoundTripsAsBytesAndTheViewArrivesAsJson) {
  if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
    GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
  // Declared before the session, so it is destroyed after it: the launcher's home outlives the
  // launcher.
  orvel::testing::TempDir work;
  const fs::path home = work.path() / "home";
  const fs::path library = home / "library";
  orvel::testing::write_file(library / "steamapps/appmanifest_1174180.acf",
                             orvel::testing::rewritten_app_manifest("1174180", "RDR2", "77"));
  const fs::path game = library / "steamapps/common/RDR2";
  orvel::testing::write_file(game / "RDR2.exe", "MZ");
  orvel::testing::write_file(game / "PlayRDR2.exe", "MZ");
  orvel::testing::write_file(game / "vfs.asi", "MZ");
  fs::create_directories(game / "lml");
  // The library list in the home names the scratch library, which holds the manifest and the game
  // folder. The whole tree is written before the session starts on that home.
  orvel::testing::write_file(home / ".local/share/Steam/steamapps/libraryfolders.vdf",
                             orvel::testing::rewritten_library_list({library.string()}));

  LauncherSession session(launcher_binary(), home);
  ASSERT_TRUE(session.ready()) << session.failure();
  // A 1 MiB JPEG-shaped file made in the page, sent as a plain array of numbers, read back.
  const auto result = session.run_async(
      "const shell = window.__ORVEL_SHELL__;"
      "const id = await shell.invoke('rdr2_create_profile', {name: 'Window cover'});"
      "const cover = new Uint8Array(1048576);"
      "for (let i = 0; i < cover.length; i++) cover[i] = (i * 7) & 255;"
      "cover.set([0xFF, 0xD8, 0xFF], 0); cover.set([0xFF, 0xD9], cover.length - 2);"
      "const saved = await shell.invoke('rdr2_save_profile_image',"
      "  {profileId: id, bytes: Array.from(cover)});"
      "const back = await shell.invoke('rdr2_read_profile_image', {profileId: id});"
      "const got = new Uint8Array(back);"
      "const same = back instanceof ArrayBuffer && got.length === cover.length &&"
      "  got.every((b, i) => b === cover[i]);"
      "const view = await shell.invoke('rdr2_workspace');"
      "done([id, saved, same, view]);");
  ASSERT_TRUE(result.ok) << result.value.dump();
  const auto& value = result.value;
  // The four entries follow the order of the script's done call: profile id, save result,
  // comparison, view. The size is asserted first because the lines below index into the array.
  ASSERT_TRUE(value.is_array() && value.size() == 4) << value.dump();
  const std::string id = value[0].get<std::string>();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_TRUE(value[1].is_null());
  // True only if the reply is an ArrayBuffer of equal length with every byte matching. Since 7 is
  // odd, the (i * 7) & 255 pattern runs through all 256 byte values; index 37, for example, holds
  // 259 & 255 = 3. The first three and last two bytes are then overwritten with the JPEG start and
  // end marks.
  EXPECT_EQ(value[2], true);
  EXPECT_EQ(orvel::testing::read_file(session.data_home() / "dev.orvel.design-preview/rdr2" / id /
                                      "cover.jpg")
                .size(),
            1048576u);
  // Compared as a whole, so a missing, extra or renamed member in the view fails the test. The
  // root is canonical, so a symbolic link in the temporary path would appear resolved, and the
  // build is the manifest's "77" as a string. No profile has been played here, hence the null
  // activeId.
  const nlohmann::json expected = {
      {"game", {{"root", fs::canonical(game).string()}, {"build", "77"}, {"loaderFound", true}}},
      {"profiles",
       {{{"id", id},
         {"name", "Window cover"},
         {"imports", nlohmann::json::array()},
         {"hasImage", true}}}},
      {"activeId", nullptr},
      {"deploymentWarning", nullptr},
      {"nexusConnected", false}};
  EXPECT_EQ(value[3], expected);
}

TEST(Rdr2Window, ANexusFileIsInstalledFromThePageAndPlays) {
  if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
    GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
  orvel::testing::TempDir work;
  const fs::path home = work.path() / "home";
  const fs::path library = home / "library";
  orvel::testing::write_file(library / "steamapps/appmanifest_1174180.acf",
                             orvel::testing::rewritten_app_manifest("1174180", "RDR2", "77"));
  const fs::path game = library / "steamapps/common/RDR2";
  orvel::testing::write_file(game / "RDR2.exe", "MZ");
  orvel::testing::write_file(game / "PlayRDR2.exe", "MZ");
  orvel::testing::write_file(game / "vfs.asi", "MZ");
  fs::create_directories(game / "lml");
  orvel::testing::write_file(home / ".local/share/Steam/steamapps/libraryfolders.vdf",
                             orvel::testing::rewritten_library_list({library.string()}));

  // Four bytes of prefix and 3000 of filler make 3004, the size the workspace view must report for
  // this texture.
  std::string saddle = "RSC8" + std::string(3000, 's');
  const std::string archive = orvel::testing::crafted_zip(
      {orvel::testing::honest_member("Textures/Saddle.ytd", saddle, true),
       orvel::testing::honest_member("readme.txt", "hello", false)});
  // Like the folder above, the fake is declared before the session and so is still there while the
  // launcher shuts down.
  fakes::NexusFake nexus;
  nexus.serve_validate(fakes::FakeReply::json("{}"));
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  data["mod"] = fakes::nexus_mod_node(3, "Horse Textures");
  // The catalogue gives the file the real length of the archive served below, so the listed size
  // and the downloaded size agree.
  data["modFiles"] =
      nlohmann::ordered_json::array({fakes::nexus_file_node(7, "MAIN", archive.size())});
  // One answer for both catalogue queries: each reads only its own members.
  data["mods"] = {
      {"nodes", nlohmann::ordered_json::array({fakes::nexus_mod_node(3, "Horse Textures")})},
      {"totalCount", 1}};
  nexus.serve_data(data);
  // The first link's host merely ends in the same letters as the second's domain, with no dot
  // before them. Only the second leads to something served here: /r/1 redirects to /r/2, which
  // redirects to /horse.zip, each on a different host.
  nexus.serve_download_link(
      7, fakes::FakeReply::json(fakes::nexus_link_answer(
             {"https://evilnexus-cdn.com/x.zip", "https://cf-1.nexus-cdn.com/r/1"})));
  nexus.serve_file("/r/1", fakes::FakeReply::redirect("https://files.nexusmods.com/r/2"));
  nexus.serve_file("/r/2", fakes::FakeReply::redirect("https://cf-files.nexusmods.com/horse.zip"));
  nexus.serve_file("/horse.zip", fakes::FakeReply::ok(archive));

  const fs::path network = work.path() / "network.json";
  fakes::write_test_network_file(network, nexus.connect_entries());
  const fs::path opened = work.path() / "opened.log";
  const fs::path opener = work.path() / "opener.sh";
  // Stands in for the program that opens addresses: it appends its first argument to the log as
  // one line, so the test can read what would have been opened.
  orvel::testing::write_file(opener,
                             "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  // The script was written as a plain file and needs the execute bit before it can be started.
  fs::permissions(opener, fs::perms::owner_all);
  // owner_all is mode 0700, which the XDG rules require of a runtime directory.
  for (const fs::path& folder : {work.path() / "run", work.path() / "tmp"}) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
  }
  LauncherSession session(launcher_binary(), home,
                          {{"ORVEL_TEST_NETWORK", network.string()},
                           {"ORVEL_TEST_OPENER", opener.string()},
                           {"DBUS_SESSION_BUS_ADDRESS", ""},
                           {"XDG_RUNTIME_DIR", (work.path() / "run").string()},
                           {"TMPDIR", (work.path() / "tmp").string()},
                           {"NO_AT_BRIDGE", "1"}});
  ASSERT_TRUE(session.ready()) << session.failure();

  // A refused call ends the script with its text rather than as a rejection the driver cannot read.
  const auto result = session.run_async(
      "try {"
      "const shell = window.__ORVEL_SHELL__;"
      "const connected = await shell.invoke('rdr2_nexus_connect', {key: '  abcdefghij0123456789KEY "
      "'});"
      "const page = await shell.invoke('rdr2_nexus_search',"
      "  {query: 'horse', offset: 0, sort: 'relevance'});"
      "const details = await shell.invoke('rdr2_nexus_details', {modId: page.projects[0].id});"
      "const id = await shell.invoke('rdr2_create_profile', {name: 'Alpha'});"
      "const installed = await shell.invoke('rdr2_nexus_install', {profileId: id, modId: 3, "
      "fileId: 7});"
      "let again = null;"
      "try { await shell.invoke('rdr2_nexus_install', {profileId: id, modId: 3, fileId: 7}); }"
      "catch (e) { again = e; }"
      "const played = await shell.invoke('rdr2_play', {profileId: id});"
      "const view = await shell.invoke('rdr2_workspace');"
      "done([connected, details.releases[0].id, id, installed, again, played, view,"
      "  page.projects.map((p) => p.title)]);"
      "} catch (e) { done({refused: String(e)}); }");
  ASSERT_TRUE(result.ok) << result.value.dump();
  const auto& value = result.value;
  // A refused call still ends in done, with an object instead of an array, so the check on ok
  // passes and this one stops the test and prints the refusal text.
  ASSERT_TRUE(value.is_array() && value.size() == 8) << value.dump();
  EXPECT_EQ(value[7], nlohmann::json::parse(R"(["Horse Textures"])"));
  EXPECT_TRUE(value[0].is_null());
  EXPECT_EQ(value[1], 7);
  const std::string id = value[2].get<std::string>();
  EXPECT_TRUE(value[3].is_null());
  // The inner catch in the script keeps this expected refusal away from the outer one. Had the
  // second install been accepted, the value would have stayed null.
  EXPECT_EQ(value[4], "This file is already installed in the selected modpack.");
  EXPECT_TRUE(value[5].is_null());
  const auto& view = value[6];
  ASSERT_EQ(view["profiles"].size(), 1u) << view.dump();
  const auto& imports = view["profiles"][0]["imports"];
  // Exactly one import also shows that the refused second install added nothing to the profile.
  ASSERT_EQ(imports.size(), 1u) << view.dump();
  EXPECT_EQ(imports[0]["name"], "Horse Textures");
  // The archive member Textures/Saddle.ytd is listed without its folder and in lower case, and
  // readme.txt is not listed as a texture.
  EXPECT_EQ(imports[0]["textures"],
            nlohmann::json::parse(R"([{"name":"saddle.ytd","bytes":3004}])"));
  EXPECT_EQ(imports[0]["nexus"],
            nlohmann::json::parse(R"({"modId":3,"fileId":7,"version":"1.0"})"));
  // Playing the profile is what makes it the active one.
  EXPECT_EQ(view["activeId"], id);
  // The deployed file must match the original texture byte for byte, after download, extraction
  // and deployment.
  EXPECT_EQ(orvel::testing::read_file(game / "lml/Orvel-Story-Profile/stream/saddle.ytd"), saddle);
  EXPECT_NE(orvel::testing::read_file(opened).find("steam://run/1174180"), std::string::npos);
  // The key may accompany only the validation and download link requests, so catalogue queries,
  // redirects and the archive download must go without it.
  for (const auto& request : nexus.server().requests()) {
    if (request.header("apikey")) {
      EXPECT_TRUE(request.path == fakes::kNexusValidatePath ||
                  request.path == fakes::nexus_download_link_path(7))
          << request.path;
    }
  }
  // Counted over both install calls made by the script.
  EXPECT_EQ(nexus.server().hits("/horse.zip"), 2);
}

}  // namespace
}  // namespace orvel::e2e
