/*
 * Drives the Lethal Company commands through a real command application, with a fake Steam tree
 * and a fake home folder in place of the user's own. A test sends a command name and a JSON body
 * through call, and ok or refused checks which way the reply went and hands back its text. Tests
 * then compare that text, and the files left under the data root, with exact expected values. File
 * faults and the running flags of the games are shared by the whole process, so a test that sets
 * them relies on TearDown to reset them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runtime/runtime.hpp"
#include "lethal_company/commands.hpp"
#include "main/command_application.hpp"
#include "main/hooks.hpp"
#include "main/support.hpp"
#include "platform/file_faults.hpp"
#include "support/files.hpp"
#include "support/steam_tree.hpp"

namespace orvel::lethal_company {
namespace {

namespace fs = std::filesystem;
using app::CommandReply;
using app::testing::FakeWindow;
using orvel::testing::read_file;
using orvel::testing::ScopedEnv;
using orvel::testing::TempDir;
using orvel::testing::write_file;

// Trailing newlines are cut because the replies and library.json, which are compared with this
// text byte for byte, end without one.
std::string golden(const std::string& name) {
  std::string text = read_file(fs::path(ORVEL_SOURCE_DIR) / "tests/lethal_company/data" / name);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The search goes on behind the inserted value, so a value that contains the hole itself is not
// filled again. The hole must not be empty: an empty one matches at every position and the loop
// would not end.
std::string filled(std::string text, const std::string& hole, const std::string& value) {
  for (auto at = text.find(hole); at != std::string::npos; at = text.find(hole, at + value.size()))
    text.replace(at, hole.size(), value);
  return text;
}

// Without a game the key is left out altogether, and the command then works on the Lethal Company
// workspace.
std::string edit(const nlohmann::json& edit_value, const char* game = nullptr) {
  nlohmann::json body = {{"edit", edit_value}};
  if (game) body["game"] = game;
  return body.dump();
}

std::string cover_body(const std::string& id, const std::string& bytes) {
  // Written by hand: a tree of a million numbers is slow to build in a debug build.
  std::string body = R"({"edit":{"action":"cover","profileId":")" + id + R"(","bytes":[)";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) body += ',';
    // The cast keeps bytes above 127 positive. Where char is signed, 0xFF would otherwise be
    // written as -1 instead of 255 and be refused as a byte.
    body += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return body + "]}}";
}

// Only the markers at both ends are real, the rest is filler. The size must be at least 4: there
// bytes[2] and bytes[size - 2] are the same byte and the result is FF D8 FF D9, while at 3 the end
// marker would overwrite the start marker.
std::string jpeg(std::size_t size) {
  std::string bytes(size, 'x');
  bytes[0] = '\xFF';
  bytes[1] = '\xD8';
  bytes[2] = '\xFF';
  bytes[size - 2] = '\xFF';
  bytes[size - 1] = '\xD9';
  return bytes;
}

// Gives each test its own home folder, Steam tree and application, so every test starts without a
// workspace.
class LcCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = app::CommandApplication::create(core::runtime());
    ASSERT_TRUE(install_lethal_company(*app_));
  }
  // Faults and running flags outlive the fixture. One left set would make a later test in the same
  // process fail a move or refuse an edit.
  void TearDown() override {
    platform::testing::clear_file_faults();
    for (std::size_t i = 0; i < kGameCount; ++i) game_running_flag(static_cast<Game>(i)) = false;
  }

  fs::path data_root() const { return steam_.home() / ".local/share/dev.orvel.design-preview"; }
  fs::path workspace(const char* game = "lethal-company") const { return data_root() / game; }

  // With bytes set, the body is sent as a raw payload instead of JSON text, which the argument
  // reader has to refuse.
  CommandReply call(const std::string& command, const std::string& body, bool bytes = false) {
    return app::testing::call_command(*app_, command, body, std::make_shared<FakeWindow>(), bytes)
        .reply;
  }
  // Returns the reply as raw JSON text, so a command without a result is compared with the four
  // characters null and a string result still has its quotes.
  std::string ok(const std::string& command, const std::string& body) {
    const CommandReply reply = call(command, body);
    EXPECT_EQ(reply.kind, CommandReply::Kind::resolve)
        << command << " " << body << ": " << reply.body;
    EXPECT_FALSE(reply.binary);
    return reply.body;
  }
  // A rejection carries its message as a JSON string, so it is parsed to get the plain text. If
  // the command resolved after all, the raw body is returned, because a result such as null would
  // make the conversion to a string throw.
  std::string refused(const std::string& command, const std::string& body, bool bytes = false) {
    const CommandReply reply = call(command, body, bytes);
    EXPECT_EQ(reply.kind, CommandReply::Kind::reject) << command << " " << body;
    if (reply.kind != CommandReply::Kind::reject) return reply.body;
    return nlohmann::json::parse(reply.body).get<std::string>();
  }
  // Returns the id of the new pack, which the other edits take as profileId.
  std::string create(const std::string& name, const char* game = nullptr) {
    const std::string reply = ok("lc_edit", edit({{"action", "create"}, {"name", name}}, game));
    return nlohmann::json::parse(reply).get<std::string>();
  }

  // A Steam client whose list names two libraries (after its own root, in path order); Lethal
  // Company's manifest in both, its executable only in the second.
  fs::path fake_steam() {
    const fs::path first = steam_.folder("a");
    const fs::path second = steam_.folder("b");
    steam_.write_library_list(
        orvel::testing::rewritten_library_list({first.string(), second.string()}, "1966720"));
    const std::string manifest =
        "\"AppState\"\n{\n\t\"appid\"\t\t\"1966720\"\n\t\"installdir\"\t\t\"Lethal Company\"\n"
        "\t\"buildid\"\t\t\"18562130\"\n}\n";
    write_file(first / "steamapps/appmanifest_1966720.acf", manifest);
    write_file(second / "steamapps/appmanifest_1966720.acf", manifest);
    // The manifest alone does not make an install. With the executable only here, detection has to
    // pass over the first library, and the returned path is the one the tests expect in replies.
    write_file(second / "steamapps/common/Lethal Company/Lethal Company.exe", "MZ");
    return second;
  }

  // Members are destroyed in reverse order, so the fixture lets go of the application before the
  // folders it worked in.
  orvel::testing::FakeSteam steam_;
  TempDir scratch_;
  std::shared_ptr<app::CommandApplication> app_;
};

// Follows one pack through its whole life and checks both the replies and the files after the
// steps that change them.
TEST_F(LcCommands, AWorkspaceFromNothingThroughEditsCoverAndDelete) {
  const fs::path library = fake_steam();
  EXPECT_EQ(ok("lc_workspace", "{}"),
            filled(golden("workspace_state.json"), "{library}", library.string()));
  EXPECT_TRUE(fs::is_directory(workspace()));
  // Reading a workspace creates its folder but no library. The file first appears with an edit.
  EXPECT_FALSE(fs::exists(workspace() / "library.json"));

  const std::string id = create("  Alpha  ");
  EXPECT_TRUE(is_valid_pack_id(id)) << id;
  // A new pack is only an entry in the library; its profile folder comes later, with a build or
  // when it is opened.
  EXPECT_FALSE(fs::exists(workspace() / "profiles"));
  EXPECT_EQ(ok("lc_edit", edit({{"action", "rename"}, {"profileId", id}, {"name", "Beta"}})),
            "null");
  EXPECT_EQ(ok("lc_edit", edit({{"action", "favorite"}, {"profileId", id}, {"favorite", true}})),
            "null");
  const std::string picture = jpeg(64);
  EXPECT_EQ(ok("lc_edit", cover_body(id, picture)), "null");

  const std::string stored = read_file(workspace() / "library.json");
  EXPECT_EQ(stored, filled(golden("library_after_edits.json"), "{id}", id));
  const std::string reply = ok("lc_workspace", R"({"game":null})");
  // The ordered parser keeps the members in the order they were sent. The plain one sorts them by
  // key, and the dump could then differ from the stored file although the data is equal.
  const auto state = nlohmann::ordered_json::parse(reply);
  EXPECT_EQ(state["packs"].dump(), stored);
  // The reply is what the record writers make of the library read back.
  auto records = read_library(workspace());
  ASSERT_TRUE(records);
  EXPECT_EQ(reply, encode_workspace_state(detect_steam_install(game_row(Game::lethal_company)),
                                          *records, false));

  // The picture comes back as a binary reply, byte for byte, and not as JSON.
  const CommandReply cover = call("lc_cover", R"({"profileId":")" + id + R"("})");
  ASSERT_EQ(cover.kind, CommandReply::Kind::resolve);
  EXPECT_TRUE(cover.binary);
  EXPECT_EQ(cover.body, picture);

  // Stands for a built profile, so that the delete has a folder to move aside.
  write_file(workspace() / "profiles" / id / "BepInEx" / "config.cfg", "kept");
  EXPECT_EQ(ok("lc_edit", edit({{"action", "delete"}, {"profileId", id}})), "null");
  EXPECT_FALSE(fs::exists(workspace() / "profiles" / id));
  // Deleting renames the profile folder and does not erase it, so the files of the user can still
  // be recovered.
  EXPECT_EQ(read_file(workspace() / "profiles" / (".removed-" + id) / "BepInEx" / "config.cfg"),
            "kept");
  EXPECT_EQ(read_file(workspace() / "library.json"), "{}");
  // The cover stays behind.
  EXPECT_EQ(read_file(workspace() / (id + ".jpg")), picture);
}

// Each refused name breaks more than one rule where it can, so the answer shows which check comes
// first.
TEST_F(LcCommands, CreateChecksTheNameThenTheLimitThenDuplicates) {
  // With 47 packs there is still room for one, so the next refusal can only come from the
  // duplicate check, which ignores letter case.
  for (int i = 0; i < 47; ++i) create("Pack " + std::to_string(i));
  EXPECT_EQ(refused("lc_edit", edit({{"action", "create"}, {"name", "pack 3"}})),
            "A modpack with that name already exists.");
  create("Ä");
  const std::string before = read_file(workspace() / "library.json");
  // The library now holds 48 packs and this name also matches an existing one in other letter
  // case. The limit is what gets reported, so it is checked before duplicates.
  EXPECT_EQ(refused("lc_edit", edit({{"action", "create"}, {"name", "ä"}})),
            "The 48-modpack limit was reached.");
  // A name of blanks is refused for its length even while the library is full, so the name check
  // comes before both others.
  EXPECT_EQ(refused("lc_edit", edit({{"action", "create"}, {"name", " \t "}})),
            "Enter a modpack name between 1 and 48 characters.");
  EXPECT_EQ(read_file(workspace() / "library.json"), before);
  EXPECT_EQ(nlohmann::json::parse(before).size(), 48u);
}

// The unknown id is well formed, so it passes the id check and fails only at the lookup. Together
// with a taken name it is answered with the duplicate message, and with a free name as a missing
// pack. The 49 letters are one more than a name may have.
TEST_F(LcCommands, RenameLooksForDuplicatesBeforeThePack) {
  const std::string a = create("ΟΔΟΣ");
  create("Other");
  const std::string unknown(32, 'a');
  const struct {
    std::string id;
    std::string name;
    std::string answer;
  } cases[] = {
      {unknown, "other", "A modpack with that name already exists."},
      {unknown, "Free", "This modpack no longer exists."},
      {"NOT-AN-ID", "Free", "Invalid modpack ID."},
      {a, "οδος", "null"},  // its own name in other letter case
      {a, std::string(49, 'n'), "Enter a modpack name between 1 and 48 characters."},
  };
  for (const auto& c : cases) {
    const std::string body = edit({{"action", "rename"}, {"profileId", c.id}, {"name", c.name}});
    if (c.answer == "null") {
      EXPECT_EQ(ok("lc_edit", body), "null") << c.name;
    } else {
      EXPECT_EQ(refused("lc_edit", body), c.answer) << c.name;
    }
  }
}

// Where a row holds several bad arguments, the expected answer names the one that is read first.
// For lc_edit that is edit before game, for lc_cover profileId before game, and for lc_open
// profileId, then folder, then game.
TEST_F(LcCommands, ArgumentsAreReadInOrderBeforeAnythingRuns) {
  const struct {
    const char* command;
    // Bodies are raw text because some rows repeat a key, which a JSON object built in memory
    // cannot hold.
    std::string body;
    std::string answer;
  } cases[] = {
      {"lc_workspace", R"({"game":"Lethal-Company"})",
       "invalid args `game` for command `lc_workspace`: unknown variant `Lethal-Company`, expected "
       "one of `lethal-company`, `repo`, `peak`, `content-warning`"},
      {"lc_workspace", R"({"game":"lethal_company"})",
       "invalid args `game` for command `lc_workspace`: unknown variant `lethal_company`, expected "
       "one of `lethal-company`, `repo`, `peak`, `content-warning`"},
      {"lc_workspace", R"({"game":7})",
       "invalid args `game` for command `lc_workspace`: invalid type: integer `7`, expected "
       "variant "
       "identifier"},
      {"lc_cover", R"({"game":"repo"})",
       "invalid args `profileId` for command `lc_cover`: command lc_cover missing required key "
       "profileId"},
      {"lc_cover", R"({"profileId":1,"game":"bad"})",
       "invalid args `profileId` for command `lc_cover`: invalid type: integer `1`, expected a "
       "string"},
      {"lc_edit", R"({"edit":{"action":"create"},"game":"bad"})",
       "invalid args `edit` for command `lc_edit`: missing field `name`"},
      {"lc_edit", R"({"edit":{"action":"create","name":"a","name":"b"}})",
       "invalid args `edit` for command `lc_edit`: duplicate field `name`"},
      {"lc_edit", R"({"edit":{"action":"create","action":"create","name":"a"}})",
       "invalid args `edit` for command `lc_edit`: duplicate field `action`"},
      {"lc_edit", R"({"edit":{"action":"explode"}})",
       "invalid args `edit` for command `lc_edit`: unknown variant `explode`, expected one of "
       "`create`, `rename`, `favorite`, `cover`, `delete`"},
      {"lc_edit", R"({"edit":{"name":"a"}})",
       "invalid args `edit` for command `lc_edit`: missing field `action`"},
      {"lc_edit", R"({"edit":{"action":"favorite","profileId":"x","favorite":"yes"}})",
       "invalid args `edit` for command `lc_edit`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"lc_edit", R"({"edit":{"action":"cover","profileId":"x","bytes":[255,256]}})",
       "invalid args `edit` for command `lc_edit`: invalid value: integer `256`, expected u8"},
      {"lc_edit", R"({"edit":{"action":"create","name":"a"},"game":"PEAK"})",
       "invalid args `game` for command `lc_edit`: unknown variant `PEAK`, expected one of "
       "`lethal-company`, `repo`, `peak`, `content-warning`"},
      {"lc_open", R"({"profileId":5,"folder":"x","game":"x"})",
       "invalid args `profileId` for command `lc_open`: invalid type: integer `5`, expected a "
       "string"},
      {"lc_open", R"({"folder":"Game","game":"x"})",
       "invalid args `folder` for command `lc_open`: unknown variant `Game`, expected `game` or "
       "`packs`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refused(c.command, c.body), c.answer) << c.command << " " << c.body;
  }
  // A raw payload has no keys, so the first argument a command asks for is the one reported, even
  // if it is optional as game is.
  EXPECT_EQ(
      refused("lc_cover", "\x01\x02", true),
      "invalid args `profileId` for command `lc_cover`: command lc_cover expected a value for "
      "key profileId but the IPC call used a bytes payload");
  EXPECT_EQ(refused("lc_workspace", "\x01\x02", true),
            "invalid args `game` for command `lc_workspace`: command lc_workspace expected a value "
            "for key game but the IPC call used a bytes payload");
  // None of them reached a command body: nothing was created.
  EXPECT_FALSE(fs::exists(data_root()));

  // Members a variant does not define are ignored.
  const std::string id =
      nlohmann::json::parse(
          ok("lc_edit",
             R"({"edit":{"extra":[1],"action":"create","profileId":7,"name":"Ok"},"game":"peak"})"))
          .get<std::string>();
  // The numeric profileId above would be a type error in a rename, but create does not read it.
  // The pack also lands in the workspace of the game that was named.
  EXPECT_TRUE(is_valid_pack_id(id));
  EXPECT_TRUE(fs::exists(workspace("peak") / "library.json"));
}

// Tries the size limits from both sides: 4 bytes and 1,048,576 bytes are accepted, 3 bytes and
// 1,048,577 bytes are not.
TEST_F(LcCommands, CoversAreCheckedByTheirMarkersAndSize) {
  const std::string id = create("Pictures");
  // A pack without a cover answers with an empty body and is not an error.
  EXPECT_EQ(call("lc_cover", R"({"profileId":")" + id + R"("})").body, "");
  const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
  const struct {
    const char* what;
    std::string bytes;
    bool accepted;
  } cases[] = {
      {"three bytes", std::string("\xFF\xD8\xFF", 3), false},
      {"the shortest", "\xFF\xD8\xFF\xD9", true},
      {"one MiB", jpeg(1'048'576), true},
      {"one MiB and one byte", jpeg(1'048'577), false},
      {"a PNG", png, false},
  };
  // Holds the last accepted picture. After a refusal the command must still return this one, so a
  // bad picture never replaces a good cover; before the first accepted row it is empty.
  std::string stored;
  for (const auto& c : cases) {
    const std::string body = cover_body(id, c.bytes);
    if (c.accepted) {
      EXPECT_EQ(ok("lc_edit", body), "null") << c.what;
      stored = c.bytes;
    } else {
      EXPECT_EQ(refused("lc_edit", body), "Choose a supported cover image.") << c.what;
    }
    const CommandReply cover = call("lc_cover", R"({"profileId":")" + id + R"("})");
    EXPECT_TRUE(cover.binary) << c.what;
    EXPECT_EQ(cover.body, stored) << c.what;
  }
  // The pack is looked up before the picture is looked at.
  EXPECT_EQ(refused("lc_edit", cover_body(std::string(32, 'b'), "no picture")),
            "This modpack no longer exists.");

  const std::string other = create("Folder cover");
  // A folder sits where the cover file belongs, so both reading and writing the cover must refuse
  // it.
  fs::create_directory(workspace() / (other + ".jpg"));
  EXPECT_EQ(refused("lc_cover", R"({"profileId":")" + other + R"("})"),
            "Invalid modpack workspace file.");
  const std::string before = read_file(workspace() / "library.json");
  // The picture itself is valid here, so the refusal comes from the target path, and the library
  // must not be marked as having a cover.
  EXPECT_EQ(refused("lc_edit", cover_body(other, jpeg(4))),
            "Workspace file is not a regular file.");
  EXPECT_EQ(read_file(workspace() / "library.json"), before);
}

// Covers edits that change a file or folder first and library.json second, and shows what remains
// when the second step fails.
TEST_F(LcCommands, AFailedLibraryWriteMovesTheProfileBack) {
  const std::string id = create("Kept");
  const fs::path profile = workspace() / "profiles" / id;
  const fs::path removed = workspace() / "profiles" / (".removed-" + id);
  write_file(profile / "file", "x");
  const std::string before = read_file(workspace() / "library.json");
  const std::string remove = edit({{"action", "delete"}, {"profileId", id}});

  // The profile's move is the first move, the library's replacing move the second.
  platform::testing::inject_file_fault(platform::FileOp::move, 2);
  // Only the second move fails. The third, which brings the profile back to its place, succeeds,
  // so the delete leaves no trace.
  EXPECT_EQ(refused("lc_edit", remove), "RDR2 workspace: Input/output error (os error 5)");
  EXPECT_EQ(read_file(profile / "file"), "x");
  EXPECT_FALSE(fs::exists(removed));
  EXPECT_EQ(read_file(workspace() / "library.json"), before);

  // Now the second move and all later ones fail, the move back included. The profile stays under
  // its removed name, and the message has to tell the user where it is.
  platform::testing::inject_file_fault(platform::FileOp::move, 2,
                                       platform::testing::FaultAction::fail_onward);
  EXPECT_EQ(refused("lc_edit", remove), "The files are preserved at " + removed.string() + ".");
  platform::testing::clear_file_faults();
  EXPECT_EQ(read_file(removed / "file"), "x");
  EXPECT_EQ(read_file(workspace() / "library.json"), before);

  // A ".removed-" folder already there is never replaced, not even an empty one.
  fs::rename(removed, profile);
  // A plain rename on Linux replaces an empty folder without an error, so this case fails unless
  // the delete checks for an existing target.
  fs::create_directory(removed);
  EXPECT_EQ(refused("lc_edit", remove), "File exists (os error 17)");
  EXPECT_EQ(read_file(profile / "file"), "x");
  EXPECT_EQ(read_file(workspace() / "library.json"), before);

  // A cover whose library write fails: the new picture stays, the library keeps its old mark.
  platform::testing::inject_file_fault(platform::FileOp::move, 2);
  // The picture is moved into place first and the library second, so the second move is again the
  // write of the library.
  EXPECT_EQ(refused("lc_edit", cover_body(id, jpeg(8))),
            "RDR2 workspace: Input/output error (os error 5)");
  platform::testing::clear_file_faults();
  EXPECT_EQ(read_file(workspace() / (id + ".jpg")), jpeg(8));
  EXPECT_EQ(read_file(workspace() / "library.json"), before);
  // Searching backwards from position 0 can only match at the start of the name, so this asserts
  // that no staging file is left in the workspace.
  for (const auto& entry : fs::directory_iterator(workspace()))
    EXPECT_NE(entry.path().filename().string().rfind(".stage-", 0), 0u) << entry.path();

  // A pack that was never built leaves no ".removed-" folder.
  const std::string unbuilt = create("Unbuilt");
  EXPECT_EQ(ok("lc_edit", edit({{"action", "delete"}, {"profileId", unbuilt}})), "null");
  EXPECT_FALSE(fs::exists(workspace() / "profiles" / (".removed-" + unbuilt)));
}

// A library that cannot be parsed or a workspace reached through a link is refused, and the files
// are left as they were.
TEST_F(LcCommands, BrokenWorkspacesAreReportedAndNeverReplaced) {
  fake_steam();
  fs::create_directories(workspace());
  write_file(workspace() / "library.json", "{\"a\":");
  // The text stops after five characters, where a value should follow, so the parser reports
  // column 6.
  EXPECT_EQ(refused("lc_workspace", "{}"), "EOF while parsing a value at line 1 column 6");
  EXPECT_EQ(refused("lc_edit", edit({{"action", "create"}, {"name", "New"}})),
            "EOF while parsing a value at line 1 column 6");
  // The refused create must not write a fresh library over the damaged one, which may still be
  // repaired by hand.
  EXPECT_EQ(read_file(workspace() / "library.json"), "{\"a\":");

  // A linked game folder, then a linked data root.
  fs::create_directories(scratch_ / "elsewhere" / "repo");
  // The link points to a real folder, so a check that only asked whether a folder exists would let
  // it through.
  fs::create_directory_symlink(scratch_ / "elsewhere" / "repo", workspace("repo"));
  EXPECT_EQ(refused("lc_workspace", R"({"game":"repo"})"),
            "The modpack workspace cannot be a linked folder.");
  fs::rename(data_root(), scratch_ / "moved");
  fs::create_directory_symlink(scratch_ / "moved", data_root());
  // One body serves all three commands, since each ignores the members it does not read. The
  // profile id is well formed, so the linked folder is the reason for the refusal.
  for (const char* command : {"lc_workspace", "lc_cover", "lc_open"}) {
    EXPECT_EQ(
        refused(command, R"({"profileId":")" + std::string(32, 'a') + R"(","folder":"packs"})"),
        "The modpack workspace cannot be a linked folder.")
        << command;
  }
}

TEST_F(LcCommands, OpenHandsTheRightFolderToTheOpener) {
  const fs::path library = fake_steam();
  const std::string id = create("Never built");
  const fs::path script = scratch_ / "opener.sh";
  // The script records its last argument. It writes to a side file and renames it, so the record
  // appears only when it is complete and the waiting loop cannot read half a path.
  write_file(script,
             "#!/bin/sh\nfor last; do :; done\nprintf '%s' \"$last\" > \"$LC_OPEN_RECORD.part\"\n"
             "mv \"$LC_OPEN_RECORD.part\" \"$LC_OPEN_RECORD\"\n");
  fs::permissions(script, fs::perms::owner_all);
  ScopedEnv opener("ORVEL_TEST_OPENER", script.string());
  const fs::path install = library / "steamapps" / "common" / "Lethal Company";
  // A profileId decides the folder even when folder says game. Without one, packs opens the folder
  // of all profiles, and game or null opens the install.
  const struct {
    std::string body;
    fs::path opened;
  } rows[] = {
      {R"({"profileId":")" + id + R"(","folder":"game"})", workspace() / "profiles" / id},
      {R"({"folder":"packs"})", workspace() / "profiles"},
      {R"({"folder":"game"})", install},
      {R"({"folder":null,"profileId":null})", install},
  };
  int n = 0;
  for (const auto& row : rows) {
    // Each row gets a new record path, so the result of an earlier opener cannot be taken for this
    // one.
    const fs::path record = scratch_ / ("opened-" + std::to_string(n++));
    ScopedEnv record_env("LC_OPEN_RECORD", record.string());
    EXPECT_EQ(ok("lc_open", row.body), "null") << row.body;
    // The opener runs on its own after lc_open answered.
    for (int i = 0; i < 1000 && !fs::exists(record); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop above gives the opener about 20 seconds, 1000 waits of 20 ms, before the row fails
    // here.
    EXPECT_EQ(read_file(record), row.opened.string()) << row.body;
    // The pack was never built and nothing else made the profiles folder, so opening has to create
    // a missing folder first.
    EXPECT_TRUE(fs::is_directory(row.opened)) << row.body;
  }
  EXPECT_EQ(refused("lc_open", R"({"game":"repo"})"), "R.E.P.O. was not found in Steam.");
  EXPECT_EQ(refused("lc_open", R"({"profileId":")" + std::string(32, 'c') + R"("})"),
            "This modpack no longer exists.");
}

// Holds the workspace lock of one game by hand, queues two commands behind it and lets them go in
// order.
TEST_F(LcCommands, OneGamesCallsWaitInArrivalOrderWhileOtherGamesGoOn) {
  core::FifoLock& lock = game_workspace_lock(Game::lethal_company);
  auto held = lock.lock();
  auto send = [this](std::string command, std::string body) {
    // The promise is shared with the callback because the reply arrives after send has returned.
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    app_->dispatch(app::CommandCall{std::move(command), std::move(body), false,
                                    std::make_shared<FakeWindow>()},
                   [promise](CommandReply reply) { promise->set_value(std::move(reply)); });
    return future;
  };
  // The second call is sent only once the first is counted as waiting. Without that pause the two
  // could join the queue in either order.
  auto first = send("lc_edit", edit({{"action", "create"}, {"name", "Queued first"}}));
  while (lock.waiting() != 1) std::this_thread::yield();
  auto second = send("lc_workspace", "{}");
  while (lock.waiting() != 2) std::this_thread::yield();

  // Another game's workspace is not held up.
  EXPECT_NE(ok("lc_workspace", R"({"game":"repo"})").find("\"packs\":{}"), std::string::npos);
  // A wait of zero seconds only asks for the state: the first call has still not been answered
  // while the lock is held.
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  held.release();
  EXPECT_EQ(first.get().kind, CommandReply::Kind::resolve);
  // Served second, it sees the first call's pack.
  const CommandReply workspace_reply = second.get();
  // The pack shows up in the second reply only if the create had finished before the workspace was
  // read.
  EXPECT_NE(workspace_reply.body.find("\"name\":\"Queued first\""), std::string::npos)
      << workspace_reply.body;
  EXPECT_FALSE(lock.held());
}

// Sets the flags of two games by hand and checks what that blocks: closing the main window and
// deleting packs of a running game.
TEST_F(LcCommands, RunningGamesHoldTheMainWindowAndTheirPacks) {
  const std::string peak_pack = create("Peak pack", "peak");
  const std::string lc_pack = create("LC pack");
  game_running_flag(Game::repo) = true;
  game_running_flag(Game::peak) = true;

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  for (const char* name : {"orvel-lc-close-blocked", "orvel-repo-close-blocked",
                           "orvel-peak-close-blocked", "orvel-cw-close-blocked"}) {
    // The name is copied into the listener, since the loop variable is gone by the time an event
    // arrives.
    app_->events().listen(name, [&, name = std::string(name)](const std::string& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(name, payload);
    });
  }
  // Only the main window, labelled preview, is held back; another window may close and raises no
  // event.
  EXPECT_FALSE(app::guard_window_close(*app_, FakeWindow("settings")));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(app::guard_window_close(*app_, FakeWindow("preview")));
  // Two games run, yet a single event is raised, for R.E.P.O., so the guard stops at the first
  // running game it finds.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "orvel-repo-close-blocked");
  EXPECT_EQ(events[0].second, "\"Close R.E.P.O. first so Orvel can clean up its BepInEx files.\"");

  EXPECT_EQ(refused("lc_edit", edit({{"action", "delete"}, {"profileId", peak_pack}}, "peak")),
            "Close PEAK before changing its modpacks.");
  // Renaming touches only the library and not the profile folder, so it stays allowed while the
  // game runs.
  EXPECT_EQ(ok("lc_edit",
               edit({{"action", "rename"}, {"profileId", peak_pack}, {"name", "Renamed"}}, "peak")),
            "null");
  // The block applies per game: Lethal Company is not running, so its pack can go although two
  // other games are.
  EXPECT_EQ(ok("lc_edit", edit({{"action", "delete"}, {"profileId", lc_pack}})), "null");
  EXPECT_NE(ok("lc_workspace", R"({"game":"peak"})").find("\"running\":true"), std::string::npos);
  EXPECT_TRUE(is_game_running("3527290"));
  // The same id without its last digit must not match, so ids are compared whole and not by
  // prefix.
  EXPECT_FALSE(is_game_running("352729"));
  EXPECT_FALSE(is_game_running("1234567"));

  game_running_flag(Game::repo) = false;
  game_running_flag(Game::peak) = false;
  // With both flags cleared the window may close, and the count below shows that no further event
  // was raised.
  EXPECT_FALSE(app::guard_window_close(*app_, FakeWindow("preview")));
  EXPECT_EQ(events.size(), 1u);
}

}  // namespace
}  // namespace orvel::lethal_company
