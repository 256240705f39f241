// The modpack commands driven through the command handler, as the interface calls them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "fixture.hpp"
#include "main/command_application.hpp"
#include "main/guards.hpp"
#include "modpacks/commands.hpp"
#include "modpacks/launch_activity.hpp"

namespace orvel::modpacks {
namespace {

namespace fs = std::filesystem;
using app::CommandReply;
using app::testing::FakeWindow;
using testing::entries_of;
using testing::read_file;
using testing::write_file;

// Runs the commands against temporary roots with a stubbed version list, so a create request
// depends only on the lists set up here and on the folders a test makes.
class CommandsTest : public testing::CommandHandlerTest {
 protected:
  orvel::expected<void, std::string> register_commands(app::CommandTable& table) override {
    return register_modpack_commands(table);
  }
  // The fatal-failure check matters: if the base setup fails, this function returns before the
  // stub is installed, and the test body does not run on half-built roots.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CommandHandlerTest::SetUp());
    // The lambda captures this fixture, so it must not stay installed after the test ends;
    // TearDown takes it out again.
    set_version_list_source([this](std::string_view loader)
                                -> orvel::expected<minecraft_versions::VersionList, std::string> {
      // Counted before the loader is looked at, so a request that ends in an error counts as well.
      // The tests use the counter to tell whether, and how often, a command asked for the list.
      ++version_requests_;
      if (loader == "Broken")
        return orvel::make_unexpected(std::string("Choose a supported loader."));
      minecraft_versions::VersionList list;
      list.versions = {{"1.21", "release"}, {"1.20.1", "release"}};
      // Forge gets a list without 1.20.1, while Fabric gets one with it. The same version can then
      // be accepted for one loader and refused for the other.
      if (loader == "Forge") list.versions = {{"1.19.2", "release"}};
      return list;
    });
  }
  // The base goes first, so the stub is still in place while the handler is taken down. Only then
  // is the source cleared, which drops the captured pointer to this fixture.
  void TearDown() override {
    CommandHandlerTest::TearDown();
    set_version_list_source(nullptr);
  }

  // The body of a resolved JSON reply; fails the test otherwise.
  std::string ok(const std::string& command, const std::string& body = "{}") {
    // A wrong kind is reported with EXPECT, which does not stop the test. The body is still
    // returned, so the caller's own comparison runs too and shows what came back.
    const CommandReply reply = call(command, body);
    EXPECT_EQ(reply.kind, CommandReply::Kind::resolve) << command << " " << reply.body;
    return reply.body;
  }
  // The counterpart of ok() for rejected calls. The body is JSON text, so an expected message must
  // include its surrounding quotes.
  std::string refused(const std::string& command, const std::string& body = "{}") {
    const CommandReply reply = call(command, body);
    EXPECT_EQ(reply.kind, CommandReply::Kind::reject) << command << " " << reply.body;
    return reply.body;
  }

  int version_requests_ = 0;
};

// The escaped quotes belong to the values: replies are compared as raw JSON strings and are not
// parsed first.
const std::string kUnavailable = "\"The Minecraft modpack folder is unavailable.\"";
const std::string kGone = "\"That modpack is no longer available.\"";
const std::string kBusy = "\"Another modpack change is in progress. Try again in a moment.\"";

// Nine commands from three callers give 27 refusals. The arguments are well formed and the modpack
// exists, so the caller is the only reason left to refuse.
TEST_F(CommandsTest, EveryCommandChecksItsCaller) {
  add_named(own(), "p", "Pack");
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"list_minecraft_modpacks", "{}"},
      {"list_trashed_minecraft_modpacks", "{}"},
      {"create_minecraft_modpack", R"({"name":"A","version":"1.21","loader":"Fabric"})"},
      {"rename_minecraft_modpack", R"({"id":"local:p","name":"B"})"},
      {"set_minecraft_modpack_trashed", R"({"id":"local:p","trashed":true})"},
      {"minecraft_modpack_details", R"({"id":"local:p"})"},
      {"open_minecraft_modpack_folder", R"({"id":"local:p"})"},
      {"read_minecraft_modpack_image", R"({"id":"local:p"})"},
      {"save_minecraft_modpack_image", R"({"id":"local:p","bytes":[255,216,255,217]})"},
  };
  // One window has another name, one shows a foreign address and one has no address. All get the
  // same reply, so it does not reveal which check turned them away.
  const std::vector<std::shared_ptr<app::Window>> strangers = {
      std::make_shared<FakeWindow>("other"),
      std::make_shared<FakeWindow>("preview", "https://evil.example/"),
      std::make_shared<FakeWindow>("preview", std::nullopt),
  };
  for (const auto& [command, body] : calls) {
    for (const auto& window : strangers) {
      const CommandReply reply = call(command, body, window);
      EXPECT_EQ(reply.kind, CommandReply::Kind::reject) << command;
      EXPECT_EQ(reply.body, kUnavailable) << command;
    }
  }
  // A rejection alone would not prove that nothing ran. The folder list, the absent picture folder
  // and the untouched counter show that the caller is checked before any work, even before create
  // asks for versions.
  EXPECT_EQ(entries_of(own() / "instances"), std::vector<std::string>{"p"});
  EXPECT_FALSE(fs::exists(own() / "modpack-art"));
  EXPECT_EQ(version_requests_, 0);
}

// No modpack is added here, so "local:p" does not exist. Getting an argument error instead of the
// "no longer available" message shows that arguments are decoded before the modpack is looked up.
TEST_F(CommandsTest, ArgumentsAreCheckedBeforeTheCommandRuns) {
  EXPECT_EQ(refused("rename_minecraft_modpack", R"({"id":"local:p"})"),
            "\"command rename_minecraft_modpack missing required key name\"");
  // Only the start of the message is pinned for a wrong type, so the detail after it can change
  // without breaking this test.
  EXPECT_EQ(
      refused("set_minecraft_modpack_trashed", R"({"id":"local:p","trashed":"yes"})")
          .starts_with("\"invalid args `trashed` for command `set_minecraft_modpack_trashed`"),
      true);
  EXPECT_EQ(refused("read_minecraft_modpack_image", R"({"id":"local:p","shot":5})")
                .starts_with("\"invalid args `shot`"),
            true);
  // 256 is the first number that does not fit in a byte; a silent conversion would store 0 instead
  // of refusing.
  EXPECT_EQ(refused("save_minecraft_modpack_image", R"({"id":"local:p","bytes":[256]})")
                .starts_with("\"invalid args `bytes`"),
            true);
}

TEST_F(CommandsTest, ListsBothRootsInOrder) {
  EXPECT_EQ(ok("list_minecraft_modpacks"), "[]");
  add_named(own(), "z", "zeta");
  add_named(own(), "b", "Beta");
  add_named(own(), "a", "alpha");
  add_named(sibling(), "x", "Alpha");
  add_named(sibling(), "t", "Aardvark", "modpack-trash");
  add_named(own(), "t", "beta", "modpack-trash");
  // Own modpacks come first, then the sibling's, so "Alpha" of the sibling follows "zeta". Within
  // a root, case is ignored: alpha, Beta, zeta, where a bytewise sort would put "Beta" first.
  EXPECT_EQ(
      ok("list_minecraft_modpacks"),
      R"([{"id":"local:a","name":"alpha","gameVersion":"1.20.1","loader":"Fabric","local":true,"hasImage":false},)"
      R"({"id":"local:b","name":"Beta","gameVersion":"1.20.1","loader":"Fabric","local":true,"hasImage":false},)"
      R"({"id":"local:z","name":"zeta","gameVersion":"1.20.1","loader":"Fabric","local":true,"hasImage":false},)"
      R"({"id":"existing:x","name":"Alpha","gameVersion":"1.20.1","loader":"Fabric","local":false,"hasImage":false}])");
  // The trash is ordered by name across both roots, unlike the list above: the sibling's
  // "Aardvark" comes before the own "beta".
  EXPECT_EQ(
      ok("list_trashed_minecraft_modpacks"),
      R"([{"id":"existing:t","name":"Aardvark","gameVersion":"1.20.1","loader":"Fabric","local":false,"hasImage":false},)"
      R"({"id":"local:t","name":"beta","gameVersion":"1.20.1","loader":"Fabric","local":true,"hasImage":false}])");

  // A broken sibling area hides only its own modpacks; a broken own area fails the list.
  fs::remove_all(sibling() / "instances");
  write_file(sibling() / "instances", "file");
  EXPECT_EQ(ok("list_minecraft_modpacks").find("existing:"), std::string::npos);
  // The link leads to the same modpacks that were listed a moment ago, so the refusal comes from
  // the link itself and not from missing data.
  fs::rename(own() / "instances", scratch() / "moved");
  fs::create_directory_symlink(scratch() / "moved", own() / "instances");
  EXPECT_EQ(refused("list_minecraft_modpacks"), kUnavailable);
}

TEST_F(CommandsTest, CreateChecksTheVersionListThenTheLock) {
  // The spaces around the version are dropped before it is compared with the list, and the stored
  // modpack shows the trimmed "1.20.1".
  EXPECT_EQ(
      ok("create_minecraft_modpack", R"({"name":"New","version":" 1.20.1 ","loader":"Fabric"})"),
      "null");
  auto listed = ok("list_minecraft_modpacks");
  EXPECT_NE(listed.find(R"("name":"New","gameVersion":"1.20.1")"), std::string::npos) << listed;

  // 1.20.1 was accepted for Fabric just above, but the Forge list holds only 1.19.2, so the
  // version is checked against the chosen loader's list.
  EXPECT_EQ(
      refused("create_minecraft_modpack", R"({"name":"N","version":"1.20.1","loader":"Forge"})"),
      "\"That Minecraft version is not available for the selected loader.\"");
  EXPECT_EQ(
      refused("create_minecraft_modpack", R"({"name":"N","version":"1.20.1","loader":"Broken"})"),
      "\"Choose a supported loader.\"");
  // The store checks what the list cannot: the name.
  EXPECT_EQ(
      refused("create_minecraft_modpack", R"({"name":" ","version":"1.21","loader":"Fabric"})"),
      "\"Enter a name between 1 and 64 characters.\"");
  // Still just the modpack "New": none of the three refusals left a folder behind.
  EXPECT_EQ(entries_of(own() / "instances").size(), 1u);

  auto permit = app::try_modpack_change();
  ASSERT_TRUE(permit);
  const int before = version_requests_;
  // This request is valid in itself, so only the held lock can refuse it.
  EXPECT_EQ(
      refused("create_minecraft_modpack", R"({"name":"N","version":"1.21","loader":"Fabric"})"),
      kBusy);
  EXPECT_EQ(version_requests_, before + 1);  // the list was asked before the lock was tried
  // With the lock still held, an unknown version gets the version message and not the busy one.
  // This fixes the order: list, version check, lock, then the store with its name check.
  EXPECT_EQ(
      refused("create_minecraft_modpack", R"({"name":"N","version":"9.9","loader":"Fabric"})"),
      "\"That Minecraft version is not available for the selected loader.\"");
  permit->release();
  EXPECT_EQ(entries_of(own() / "instances").size(), 1u);
}

// Fixes the order for both commands: lock, launch guard, store. Each stage is made to fail while a
// later one would fail too or would leave a trace, so swapping two stages changes a message or the
// record of guard questions.
TEST_F(CommandsTest, RenameAndTrashTryTheLockThenTheLaunchGuard) {
  add_named(own(), "p", "Pack");
  launch_->busy_id = "local:p";
  // The launch guard answers before the store looks at the name.
  EXPECT_EQ(refused("rename_minecraft_modpack", R"({"id":"local:p","name":""})"),
            "\"Close this Minecraft modpack before changing its files.\"");
  EXPECT_EQ(refused("set_minecraft_modpack_trashed", R"({"id":"local:p","trashed":true})"),
            "\"Close this Minecraft modpack before changing its files.\"");
  // The lock is free again right after a refusal of the guard.
  EXPECT_TRUE(app::try_modpack_change());
  launch_->busy_id.clear();

  {
    auto permit = app::try_modpack_change();
    ASSERT_TRUE(permit);
    // The two refusals above already asked the guard. Clearing the record first lets the check for
    // an empty one prove that a busy lock stops the command before the guard is reached.
    launch_->asked.clear();
    EXPECT_EQ(refused("rename_minecraft_modpack", R"({"id":"local:p","name":"New"})"), kBusy);
    EXPECT_EQ(refused("set_minecraft_modpack_trashed", R"({"id":"local:p","trashed":true})"),
              kBusy);
    EXPECT_TRUE(launch_->asked.empty());
  }

  EXPECT_EQ(ok("rename_minecraft_modpack", R"({"id":"local:p","name":"Renamed"})"), "null");
  EXPECT_EQ(refused("rename_minecraft_modpack", R"({"id":"local:p","name":""})"),
            "\"Enter a name between 1 and 64 characters.\"");
  EXPECT_EQ(ok("set_minecraft_modpack_trashed", R"({"id":"local:p","trashed":true})"), "null");
  // The modpack now sits in the trash, so trashing it again finds nothing among the live ones and
  // reports it gone instead of succeeding quietly.
  EXPECT_EQ(refused("set_minecraft_modpack_trashed", R"({"id":"local:p","trashed":true})"), kGone);
  EXPECT_NE(ok("list_trashed_minecraft_modpacks").find("\"Renamed\""), std::string::npos);

  // Restoring onto an existing folder, even an empty one, replaces nothing.
  fs::create_directories(own() / "instances" / "p");
  // A plain POSIX rename may replace an empty target directory without an error, so the empty
  // folder is the case that needs an explicit check by the store.
  EXPECT_EQ(refused("set_minecraft_modpack_trashed", R"({"id":"local:p","trashed":false})"),
            "\"A modpack with the same folder already exists there. Nothing was replaced.\"");
  EXPECT_TRUE(fs::is_empty(own() / "instances" / "p"));
  fs::remove(own() / "instances" / "p");
  EXPECT_EQ(ok("set_minecraft_modpack_trashed", R"({"id":"local:p","trashed":false})"), "null");
  // The same clash in the other direction: "p" is live again, and a different modpack holds that
  // folder name in the trash.
  add_named(own(), "p", "Other", "modpack-trash");
  EXPECT_EQ(refused("set_minecraft_modpack_trashed", R"({"id":"local:p","trashed":true})"),
            "\"A modpack with the same folder already exists there. Nothing was replaced.\"");
  EXPECT_EQ(launch_->asked.back(), "local:p");
}

TEST_F(CommandsTest, DetailsListTheContent) {
  add_named(own(), "p", "Pack");
  write_file(own() / "instances" / "p" / "mods" / "a.jar", "abc");
  const std::string details = ok("minecraft_modpack_details", R"({"id":"local:p"})");
  EXPECT_TRUE(details.starts_with(R"({"pack":{"id":"local:p","name":"Pack")")) << details;
  EXPECT_NE(details.find(R"("fileName":"a.jar")"), std::string::npos);
  EXPECT_TRUE(details.ends_with(R"("limited":false})"));
  EXPECT_EQ(refused("minecraft_modpack_details", R"({"id":"local:gone"})"), kGone);
  // "local:gone" names a root but no modpack, so it counts as gone. "gone" has no root prefix and
  // gets the general message.
  EXPECT_EQ(refused("minecraft_modpack_details", R"({"id":"gone"})"), kUnavailable);
}

TEST_F(CommandsTest, OpenFolderUsesTheDefaultHandler) {
  add_named(own(), "p", "Pack");
  const fs::path script = scratch() / "opener.sh";
  const fs::path record = scratch() / "opened.txt";
  write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + record.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  {
    app::testing::ScopedEnv opener("ORVEL_TEST_OPENER", script.string());
    EXPECT_EQ(ok("open_minecraft_modpack_folder", R"({"id":"local:p"})"), "null");
    // The reply does not promise that the opener has finished, so the test polls for up to 1000
    // times 10 ms, about ten seconds. An empty record counts as not yet written, because the shell
    // creates the file before printf fills it.
    for (int i = 0; i < 1000 && read_file(record).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(read_file(record), (own() / "instances" / "p").string());
    EXPECT_EQ(refused("open_minecraft_modpack_folder", R"({"id":"local:gone"})"), kGone);
  }
  app::testing::ScopedEnv missing("ORVEL_TEST_OPENER", (scratch() / "no-such-opener").string());
  EXPECT_EQ(refused("open_minecraft_modpack_folder", R"({"id":"local:p"})"),
            "\"The modpack folder could not be opened.\"");
}

TEST_F(CommandsTest, PicturesAreSavedUnderTheLockAndReadAsBinary) {
  add_named(own(), "p", "Pack");
  // A modpack without a picture is no error: the call resolves with an empty binary body.
  CommandReply empty = call("read_minecraft_modpack_image", R"({"id":"local:p","shot":null})");
  EXPECT_EQ(empty.kind, CommandReply::Kind::resolve);
  EXPECT_TRUE(empty.binary);
  EXPECT_EQ(empty.body, "");

  // A picture may be saved while the game runs: no launch guard.
  launch_->busy_id = "local:p";
  EXPECT_EQ(
      ok("save_minecraft_modpack_image", R"({"id":"local:p","bytes":[255,216,255,0,255,217]})"),
      "null");
  CommandReply picture = call("read_minecraft_modpack_image", R"({"id":"local:p"})");
  EXPECT_TRUE(picture.binary);
  // The length 6 is needed because the fourth byte is zero; without it the string would end after
  // three bytes. The match also shows that a zero byte survives both saving and reading.
  EXPECT_EQ(picture.body, std::string("\xFF\xD8\xFF\x00\xFF\xD9", 6));
  EXPECT_NE(ok("list_minecraft_modpacks").find(R"("hasImage":true)"), std::string::npos);

  // Four bytes are far below the size limit, so this refusal comes from the content.
  EXPECT_EQ(refused("save_minecraft_modpack_image", R"({"id":"local:p","bytes":[137,80,78,71]})"),
            "\"Choose a supported image up to 5 MB.\"");
  EXPECT_EQ(
      refused("save_minecraft_modpack_image", R"({"id":"local:gone","bytes":[255,216,255,217]})"),
      kGone);
  {
    auto permit = app::try_modpack_change();
    ASSERT_TRUE(permit);
    // The picture and the modpack are both acceptable here, which leaves the lock as the cause.
    EXPECT_EQ(
        refused("save_minecraft_modpack_image", R"({"id":"local:p","bytes":[255,216,255,217]})"),
        kBusy);
  }
  EXPECT_EQ(refused("read_minecraft_modpack_image", R"({"id":"local:p","shot":""})"),
            "\"Invalid screenshot.\"");
  // The modpack has no screenshots folder yet, and that is an error. Once the folder exists, a
  // missing file such as "b.png" below resolves with an empty body instead.
  EXPECT_EQ(refused("read_minecraft_modpack_image", R"({"id":"local:p","shot":"a.png"})"),
            "\"Screenshot not available.\"");
  write_file(own() / "instances" / "p" / "screenshots" / "a.png",
             std::string("\x89PNG\r\n\x1a\n", 8));
  CommandReply shot = call("read_minecraft_modpack_image", R"({"id":"local:p","shot":"a.png"})");
  // The screenshot comes back and not the picture saved earlier, so a given shot name takes the
  // place of the modpack's own image.
  EXPECT_EQ(shot.body, std::string("\x89PNG\r\n\x1a\n", 8));
  CommandReply none = call("read_minecraft_modpack_image", R"({"id":"local:p","shot":"b.png"})");
  EXPECT_EQ(none.kind, CommandReply::Kind::resolve);
  EXPECT_EQ(none.body, "");
}

}  // namespace
}  // namespace orvel::modpacks
