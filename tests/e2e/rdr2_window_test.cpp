// The RDR2 workspace commands called from the real window's page: a cover sent as a byte array
// comes back as the same bytes in a binary reply, and the workspace view arrives as JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/driver.hpp"
#include "support/steam_tree.hpp"
#include "support/temp_dir.hpp"

namespace orvel::e2e {
namespace {

namespace fs = std::filesystem;

TEST(Rdr2Window, ACoverRoundTripsAsBytesAndTheViewArrivesAsJson) {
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
  ASSERT_TRUE(value.is_array() && value.size() == 4) << value.dump();
  const std::string id = value[0].get<std::string>();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_TRUE(value[1].is_null());
  EXPECT_EQ(value[2], true);
  EXPECT_EQ(orvel::testing::read_file(session.data_home() / "dev.orvel.design-preview/rdr2" / id /
                                      "cover.jpg")
                .size(),
            1048576u);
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

}  // namespace
}  // namespace orvel::e2e
