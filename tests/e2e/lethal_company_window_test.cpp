// A BepInEx game's modpack made and given a cover through the real window, then its cover read
// back by the page: the reply must arrive as binary data, not as a list of numbers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/window_test.hpp"

namespace orvel::e2e {
namespace {

using nlohmann::json;

class LethalCompanyWindow : public WindowTest {};

TEST_F(LethalCompanyWindow, ACoverReachesThePageAsBinaryData) {
  const json created = session_->invoke(
      "lc_edit", {{"edit", {{"action", "create"}, {"name", "Window pack"}}}, {"game", "repo"}});
  ASSERT_EQ(created[0], "resolve") << created.dump();
  const std::string id = created[1].get<std::string>();
  ASSERT_EQ(id.size(), 32u);

  // Bytes a JSON text would mangle: a NUL, bytes above 127, the markers at both ends.
  const json bytes = {0xFF, 0xD8, 0xFF, 0x00, 0x7F, 0x80, 0xC3, 0x28, 0xFF, 0xD9};
  const json covered = session_->invoke(
      "lc_edit",
      {{"edit", {{"action", "cover"}, {"profileId", id}, {"bytes", bytes}}}, {"game", "repo"}});
  ASSERT_EQ(covered, json({"resolve", nullptr}));

  const json seen =
      page("window.__ORVEL_SHELL__.invoke('lc_cover', {profileId: " + json(id).dump() +
           ", game: 'repo'}).then((v) => done({binary: v instanceof ArrayBuffer,"
           " bytes: v instanceof ArrayBuffer ? Array.from(new Uint8Array(v)) : v}),"
           " (e) => done({error: String(e)}));");
  EXPECT_EQ(seen, json({{"binary", true}, {"bytes", bytes}}));

  const json workspace = session_->invoke("lc_workspace", {{"game", "repo"}});
  ASSERT_EQ(workspace[0], "resolve") << workspace.dump();
  EXPECT_EQ(workspace[1]["packs"][id]["hasCover"], true);
  EXPECT_TRUE(std::filesystem::exists(session_->data_home() / "dev.orvel.design-preview" / "repo" /
                                      (id + ".jpg")));
}

}  // namespace
}  // namespace orvel::e2e
