// remove_installed_mod through the command handler, on a real data root.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../main/support.hpp"
#include "core/runtime/runtime.hpp"
#include "fixture.hpp"
#include "main/command_application.hpp"
#include "main/guards.hpp"
#include "mod_install/remove_mod.hpp"
#include "support/data_roots_test.hpp"

namespace orvel::mod_install {
namespace {

namespace fs = std::filesystem;
using app::CommandReply;
using app::testing::FakeWindow;
using testing::entries_of;
using testing::read_file;
using testing::tree_of;
using testing::write_file;

// Sends the removal command by name, with a JSON body, to a modpack folder on disk and compares
// both the reply and the folder afterwards. Each test writes mod files and usually a manifest,
// calls `remove`, and then reads back what is left. A removal that succeeds moves the mod into a
// backup folder inside the modpack and takes its items out of an existing manifest; a refusal
// answers with a sentence and leaves the files alone. Replies are JSON text, so the expected
// sentences carry their own quotes. The busy modpack id, the change lock and the update flag also
// decide the answer, so a test that sets one must put it back.
const std::string kChanged = "\"The installed mod changed. Reopen it and try again.\"";

class RemoveCommandTest : public testing::PackCommandsTest {
 protected:
  // Uses the module's own registration function, so the tests find the command by its name, as
  // `call` sends it.
  orvel::expected<void, std::string> register_commands(app::CommandTable& table) override {
    return register_mod_install_commands(table);
  }

  // The modpack id is fixed; only the file name and the window vary. The default window is created
  // anew at each call.
  CommandReply remove(const std::string& file_name,
                      std::shared_ptr<app::Window> window = std::make_shared<FakeWindow>()) {
    // Building the body with the JSON library escapes the file name, so odd names arrive
    // unchanged.
    const std::string body =
        nlohmann::json({{"packId", "local:p"}, {"fileName", file_name}}).dump();
    return call("remove_installed_mod", body, std::move(window));
  }
  // The one file under ".orvel-removed-mods", as "id-length/name=bytes".
  std::vector<std::string> backups() const {
    // Collects every file of every id folder, so comparing with a list of one also proves that
    // there is no second backup.
    std::vector<std::string> out;
    const fs::path root = pack() / ".orvel-removed-mods";
    for (const auto& id : entries_of(root)) {
      for (const auto& name : entries_of(root / id)) {
        // Only the length of the id is kept, since a test cannot know its value beforehand.
        out.push_back(std::to_string(id.size()) + "/" + name + "=" + read_file(root / id / name));
      }
    }
    return out;
  }
};

// Both files share the manifest item "twin.jar". Removing the disabled one must leave that item,
// because the enabled file still needs it.
TEST_F(RemoveCommandTest, ADisabledModWithAnEnabledTwinKeepsTheTwinsItems) {
  write_file(mods() / "twin.jar", "enabled");
  write_file(mods() / "twin.jar.disabled", "disabled");
  write_file(manifest(),
             R"({"items":[{"section":"mods","fileName":"twin.jar","name":"Twin"}],"version":1})");
  const CommandReply reply = remove("twin.jar.disabled");
  ASSERT_EQ(reply.kind, CommandReply::Kind::resolve) << reply.body;
  EXPECT_EQ(reply.body, "null");
  EXPECT_EQ(entries_of(mods()), std::vector<std::string>{"twin.jar"});
  // The backup keeps the full name, ".disabled" included, and the bytes.
  EXPECT_EQ(backups(), std::vector<std::string>{"36/twin.jar.disabled=disabled"});
  EXPECT_NE(read_file(manifest()).find("\"Twin\""), std::string::npos);
  const auto left = entries_of(pack());
  EXPECT_TRUE(std::none_of(left.begin(), left.end(),
                           [](const std::string& e) { return e.starts_with(".orvel-add-"); }));
}

// The item "SOLO.jar.disabled" belongs to "solo.jar": letter case and the ".disabled" ending do
// not count. The item of the same name under "resourcepacks" stays, because the section must match
// too.
TEST_F(RemoveCommandTest, AnEnabledModLosesOnlyItsModsItems) {
  write_file(mods() / "solo.jar", "solo");
  write_file(manifest(), R"({"items":[
    {"section":"mods","fileName":"SOLO.jar.disabled","name":"Solo"},
    {"section":"resourcepacks","fileName":"solo.jar","name":"Pack"}],"version":1})");
  const CommandReply reply = remove("solo.jar");
  ASSERT_EQ(reply.kind, CommandReply::Kind::resolve) << reply.body;
  EXPECT_TRUE(entries_of(mods()).empty());
  EXPECT_EQ(read_file(manifest()),
            "{\n  \"items\": [\n    {\n      \"fileName\": \"solo.jar\",\n"
            "      \"name\": \"Pack\",\n      \"section\": \"resourcepacks\"\n    }\n  ],\n"
            "  \"version\": 1\n}");

  // The same removal again finds nothing to remove.
  const CommandReply again = remove("solo.jar");
  EXPECT_EQ(again.kind, CommandReply::Kind::reject);
  EXPECT_EQ(again.body, kChanged);
  // Still one backup: the refused second call added none.
  EXPECT_EQ(backups(), std::vector<std::string>{"36/solo.jar=solo"});
}

TEST_F(RemoveCommandTest, WithoutAManifestNoneIsCreated) {
  write_file(mods() / "a.jar", "a");
  const CommandReply reply = remove("a.jar");
  ASSERT_EQ(reply.kind, CommandReply::Kind::resolve) << reply.body;
  EXPECT_FALSE(fs::exists(manifest()));
  // Compares the whole listing, so any leftover file would fail here as well.
  EXPECT_EQ(entries_of(pack()),
            (std::vector<std::string>{".orvel-removed-mods", "mods", "orvel-instance.json"}));
}

TEST_F(RemoveCommandTest, AModWithoutItemStillRewritesTheManifestSorted) {
  write_file(mods() / "plain.jar", "p");
  write_file(
      manifest(),
      "{\"version\":1,\"items\":[{\"name\":\"O\",\"fileName\":\"o.jar\",\t\"section\":\"mods\"}]}");
  ASSERT_EQ(remove("plain.jar").kind, CommandReply::Kind::resolve);
  // The unrelated item survives, but the text is written anew: keys sorted, two spaces of indent,
  // and the tab gone.
  EXPECT_EQ(read_file(manifest()),
            "{\n  \"items\": [\n    {\n      \"fileName\": \"o.jar\",\n      \"name\": \"O\",\n"
            "      \"section\": \"mods\"\n    }\n  ],\n  \"version\": 1\n}");
}

TEST_F(RemoveCommandTest, RefusalsLeaveTheModpackAsItWas) {
  write_file(mods() / "hidden.jar", "h");
  write_file(mods() / "Case.jar", "c");
  // The file does exist, so the refusal comes from its name and not from its absence.
  write_file(mods() / "con.jar", "device name");
  write_file(manifest(),
             R"({"items":[{"section":"mods","fileName":"hidden.jar","name":"H","hidden":true}]})");
  // Taken after the setup and compared after the refusals, so a change made by any of them shows
  // up.
  const auto before = tree_of(pack());
  struct Case {
    std::string what;
    std::string file_name;
    std::shared_ptr<app::Window> window;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"hidden item", "hidden.jar", std::make_shared<FakeWindow>(), kChanged},
      {"other letter case", "case.jar", std::make_shared<FakeWindow>(), kChanged},
      {"device name", "con.jar", std::make_shared<FakeWindow>(), kChanged},
      {"not a mod at all", "../orvel-instance.json", std::make_shared<FakeWindow>(), kChanged},
      {"another window", "Case.jar", std::make_shared<FakeWindow>("other"),
       "\"The mod browser is only available in Orvel.\""},
      {"another origin", "Case.jar",
       std::make_shared<FakeWindow>("preview", "https://example.com/"),
       "\"The mod browser is only available in Orvel.\""},
  };
  for (const auto& c : cases) {
    const CommandReply reply = remove(c.file_name, c.window);
    EXPECT_EQ(reply.kind, CommandReply::Kind::reject) << c.what;
    EXPECT_EQ(reply.body, c.sentence) << c.what;
  }
  // The game is running.
  launch_->busy_id = "local:p";
  EXPECT_EQ(remove("Case.jar").body, "\"Close this Minecraft modpack before changing its files.\"");
  // Must be cleared, or the running game could answer for the cases that follow.
  launch_->busy_id.clear();
  // Another change holds the lock, or an update is being installed.
  {
    // The permit lives until the closing brace, which frees the lock again for the later calls.
    auto permit = app::try_modpack_change();
    ASSERT_TRUE(permit);
    EXPECT_EQ(remove("Case.jar").body,
              "\"Another modpack change is in progress. Try again in a moment.\"");
  }
  app::update_installing() = true;
  EXPECT_EQ(remove("Case.jar").body, "\"Orvel is restarting to install an update.\"");
  // The flag lives outside the fixture; left on, it would reach the tests that run after this one.
  app::update_installing() = false;
  EXPECT_EQ(tree_of(pack()), before);

  // Missing or mistyped arguments never reach the body.
  auto missing =
      app::testing::call_command(*app_, "remove_installed_mod", R"({"packId":"local:p"})");
  EXPECT_EQ(missing.reply.kind, CommandReply::Kind::reject);
  EXPECT_EQ(tree_of(pack()), before);
}

TEST_F(RemoveCommandTest, AListingCutShortRefusesEveryRemoval) {
  write_file(mods() / "a.jar", "a");
  fs::create_directories(pack() / "screenshots");
  // The bound is inclusive: 2,049 files, "shot-0" to "shot-2048". They lie outside "mods", yet
  // they use up the listing and even a plain mod is refused.
  for (int i = 0; i <= 2'048; ++i) {
    write_file(pack() / "screenshots" / ("shot-" + std::to_string(i) + ".png"), "");
  }
  EXPECT_EQ(remove("a.jar").body, kChanged);
  EXPECT_EQ(entries_of(mods()), std::vector<std::string>{"a.jar"});
}

TEST_F(RemoveCommandTest, LinksInPlaceOfOurFilesAreRefusedNotFollowed) {
  write_file(mods() / "a.jar", "a");
  write_file(scratch() / "outside.json", R"({"items":[]})");
  // The target is readable JSON with an empty item list, so the link itself is what refuses.
  fs::create_symlink(scratch() / "outside.json", manifest());
  EXPECT_EQ(remove("a.jar").body, "\"Existing modpack metadata could not be read safely.\"");
  // Deletes the link, not its target. Each link has to go before the next one is tried, or the
  // earlier refusal would hide the later one.
  fs::remove(manifest());

  fs::create_directories(scratch() / "outside-backups");
  fs::create_symlink(scratch() / "outside-backups", pack() / ".orvel-removed-mods");
  EXPECT_EQ(remove("a.jar").body, "\"The Minecraft modpack folder is unavailable.\"");
  // Nothing was moved through the link to the folder outside.
  EXPECT_TRUE(entries_of(scratch() / "outside-backups").empty());
  fs::remove(pack() / ".orvel-removed-mods");

  // A linked "mods" folder is not listed, so nothing in it can be removed.
  fs::rename(mods(), scratch() / "outside-mods");
  fs::create_symlink(scratch() / "outside-mods", mods());
  EXPECT_EQ(remove("a.jar").body, kChanged);
  EXPECT_EQ(entries_of(scratch() / "outside-mods"), std::vector<std::string>{"a.jar"});
}

}  // namespace
}  // namespace orvel::mod_install
