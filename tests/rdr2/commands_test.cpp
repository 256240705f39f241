// The RDR2 commands driven through the command handler on a temporary HOME with a Steam library
// that holds the game, as the interface calls them.
#include "rdr2/commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/json/json_writer.hpp"
#include "core/runtime/runtime.hpp"
#include "game_fixture.hpp"
#include "main/command_application.hpp"
#include "main/support.hpp"
#include "protected_store/protected_data.hpp"
#include "rdr2/nexus_key.hpp"
#include "rdr2/profiles.hpp"

namespace orvel::rdr2 {
namespace {

namespace fs = std::filesystem;
using app::CommandReply;
using testing::GameFixture;
using testing::id_number;
using testing::RunningGame;
using testing::texture_bytes;
using testing::tree_of;

// Turns raw bytes into the JSON number array the save-image command takes. The cast to unsigned
// char matters: where char is signed, 0xFF would come out as -1. So "\xFF\xD8" gives "[255,216]",
// and empty input gives "[]".
std::string bytes_array(std::string_view bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ",";
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return out + "]";
}

// Held without JSON quotes. The tests pass it through q(), once to find it as a field of the
// workspace view and twice to compare it with a whole refusal body.
const std::string_view kForeign =
    "Orvel's LML folder belongs to a different workspace. It was left untouched.";

// The text as a JSON string.
std::string q(std::string_view text) {
  // append_json_string adds the surrounding quotes as well as the escapes, so a result can be
  // pasted directly after a colon in a request, or compared with a complete reply body that is a
  // JSON string.
  std::string out;
  core::append_json_string(out, text);
  return out;
}

// Fixture that runs the registered RDR2 commands against a temporary home. Each test sends JSON
// through call(), then checks the reply, the files on disk and, where something should be opened,
// the line that reaches the pipe. The workspace state carries over from step to step within a
// test, so the order of calls matters.
class Rdr2CommandsTest : public ::testing::Test {
 protected:
  // Key storage is redirected first, so the commands use a scratch key folder and leave the
  // desktop's secret service alone. The pipe must exist before the opener script that writes to it
  // can run, and the environment variable is set before the application is created.
  void SetUp() override {
    protected_store::ProtectedDataSettings settings;
    settings.key_folder = env_.scratch("user-key");
    settings.use_secret_service = false;
    protected_store::set_protected_data_settings(settings);
    // The stand-in opener writes each target as a line into a pipe this test reads, so a test
    // waits for the handover itself rather than for a while.
    opened_path_ = env_.scratch("opener") / "opened";
    // A fatal failure here skips the test body but still runs TearDown, where opened_ may still be
    // -1; close then just returns an error.
    ASSERT_EQ(::mkfifo(opened_path_.c_str(), 0600), 0);
    // Opening read-write keeps a write end in this process. The open therefore does not wait for a
    // writer, and reads do not hit end of file when one opener run exits before the next begins.
    // O_CLOEXEC keeps the descriptor out of programs started by the commands.
    opened_ = ::open(opened_path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(opened_, 0);
    const fs::path script = env_.scratch("opener") / "opener.sh";
    testing::write_file(script,
                        "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + opened_path_.string() + "'\n");
    // The script is started as a program, so it needs its execute bit.
    fs::permissions(script, fs::perms::owner_all);
    opener_.emplace("ORVEL_TEST_OPENER", script.string());
    app_ = app::CommandApplication::create(runtime_);
    ASSERT_TRUE(register_rdr2_commands(app_->commands()));
  }
  void TearDown() override {
    ::close(opened_);
    // The settings belong to the process, not to the fixture, so without this reset a later test
    // would still point at this test's scratch key folder.
    protected_store::set_protected_data_settings({});
  }

  // Sends one command with a new fake window. With bytes set, the body goes as a raw payload
  // instead of JSON arguments, which is how the "raw" case for rdr2_play provokes its refusal.
  CommandReply call(const std::string& command, const std::string& body = "{}",
                    bool bytes = false) {
    return app::testing::call_command(*app_, command, body,
                                      std::make_shared<app::testing::FakeWindow>(), bytes)
        .reply;
  }
  // Uses EXPECT, not ASSERT, so a wrong outcome is recorded with the command and reply while the
  // body still goes back to the caller for its own comparison.
  std::string ok(const std::string& command, const std::string& body = "{}") {
    const CommandReply reply = call(command, body);
    EXPECT_EQ(reply.kind, CommandReply::Kind::resolve) << command << " " << reply.body;
    return reply.body;
  }
  std::string refused(const std::string& command, const std::string& body = "{}") {
    const CommandReply reply = call(command, body);
    EXPECT_EQ(reply.kind, CommandReply::Kind::reject) << command << " " << reply.body;
    return reply.body;
  }
  // A successful reply is the new id as a JSON string: 32 characters plus two quotes make 34, and
  // substr(1, 32) strips the quotes. With another length the whole body is returned, so the error
  // text turns up in the caller's failure output.
  std::string create(const std::string& name) {
    std::string body = ok("rdr2_create_profile", "{\"name\":" + q(name) + "}");
    return body.size() == 34 ? body.substr(1, 32) : body;
  }
  // The next target the opener was handed.
  std::string next_opened() {
    // Reads byte by byte up to the newline so that a following target stays in the pipe for the
    // next call. It blocks until a line arrives; if a command hands nothing over, the test hangs
    // here instead of failing.
    std::string line;
    char c;
    while (::read(opened_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

  // Members are destroyed in reverse order: the application goes before the runtime it was created
  // with, and the temporary environment goes last, after everything that uses its paths.
  GameFixture env_;
  fs::path opened_path_;
  int opened_ = -1;
  std::optional<orvel::testing::ScopedEnv> opener_;
  core::Runtime runtime_;
  std::shared_ptr<app::CommandApplication> app_;
};

// Walks one deployment through its whole life: two profiles are created, the first is played, the
// second replaces it, and disabling must bring back the folders as they were at the start.
TEST_F(Rdr2CommandsTest, ProfilesAreDeployedPlayedSwappedAndDisabled) {
  testing::write_file(env_.lml() / "OtherMod/stream/other.ytd", "another mod");
  testing::write_file(env_.lml() / "OtherMod/install.xml", "<x/>");
  // Both snapshots must be taken after the other mod is in place and before the first play,
  // because they are the state that disabling is compared with.
  const auto lml_before = tree_of(env_.lml());
  const auto game_before = tree_of(env_.game());

  const std::string alpha = create("Alpha");
  const std::string beta = create("beta");
  ASSERT_TRUE(is_rdr2_id(alpha) && is_rdr2_id(beta)) << alpha << " " << beta;

  // Starts with FF D8 FF and ends with FF D9, as a cover must. The bytes above 127 also show that
  // the image survives the way in as a number array and the way out as a binary reply.
  std::string cover = "\xFF\xD8\xFF\xE0" + std::string(5000, 'j') + "\xFF\xD9";
  EXPECT_EQ(ok("rdr2_save_profile_image",
               "{\"profileId\":" + q(alpha) + ",\"bytes\":" + bytes_array(cover) + "}"),
            "null");
  CommandReply read = call("rdr2_read_profile_image", "{\"profileId\":" + q(alpha) + "}");
  EXPECT_TRUE(read.kind == CommandReply::Kind::resolve && read.binary);
  EXPECT_EQ(read.body, cover);
  read = call("rdr2_read_profile_image", "{\"profileId\":" + q(beta) + "}");
  EXPECT_TRUE(read.kind == CommandReply::Kind::resolve && read.binary);
  // A profile without a cover answers with an empty binary reply, not a refusal.
  EXPECT_EQ(read.body, "");

  GameFixture::add_import(env_.data_root() / alpha, id_number(11),
                          {{"One.ytd", texture_bytes(5000, 1)}, {"two.ytd", texture_bytes(70, 2)}});
  GameFixture::add_import(env_.data_root() / beta, id_number(12),
                          {{"three.ytd", texture_bytes(90, 3)}});

  EXPECT_EQ(ok("rdr2_play", "{\"profileId\":" + q(alpha) + "}"), "null");
  EXPECT_EQ(next_opened(), "steam://run/1174180");
  // The handover has been read by now, so the deployment is complete. This copy is needed again
  // below, to recognise the same tree in the backup folder.
  auto deployed = tree_of(env_.slot());
  // The import holds "One.ytd", but the deployed name is lower case.
  EXPECT_EQ(deployed["stream/one.ytd"], texture_bytes(5000, 1));
  EXPECT_EQ(deployed["stream/two.ytd"], texture_bytes(70, 2));
  EXPECT_EQ(deployed["install.xml"].size(), 225u);
  EXPECT_EQ(deployed["orvel-profile.json"],
            "{\"owner\":\"" + env_.owner() + "\",\"profile_id\":\"" + alpha + "\"}");

  const std::string view = ok("rdr2_workspace");
  const std::string game_json =
      "{\"root\":" + q(env_.game().string()) + ",\"build\":\"445470\",\"loaderFound\":true}";
  const std::string alpha_json =
      "{\"id\":\"" + alpha + "\",\"name\":\"Alpha\",\"imports\":[{\"id\":\"" + id_number(11) +
      "\",\"name\":\"Pack 000b\",\"textures\":[{\"name\":\"One.ytd\",\"bytes\":5000},{\"name\":"
      "\"two.ytd\",\"bytes\":70}]}],\"hasImage\":true}";
  // Ends with a comma because beta's entry follows alpha's. Only the start and the end of the view
  // are matched, so beta's own JSON is not pinned.
  const std::string view_start = "{\"game\":" + game_json + ",\"profiles\":[" + alpha_json + ",";
  EXPECT_EQ(view.substr(0, view_start.size()), view_start);
  EXPECT_NE(view.find("\"activeId\":\"" + alpha +
                      "\",\"deploymentWarning\":null,"
                      "\"nexusConnected\":false}"),
            std::string::npos)
      << view;

  EXPECT_EQ(ok("rdr2_play", "{\"profileId\":" + q(beta) + "}"), "null");
  EXPECT_EQ(next_opened(), "steam://run/1174180");
  EXPECT_EQ(tree_of(env_.slot())["stream/three.ytd"], texture_bytes(90, 3));
  // Switching profiles must not delete the earlier deployment: some "inactive-" folder in this
  // owner's backup has to hold exactly the tree captured after the first play.
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(env_.backup(env_.owner()))) {
    kept = kept || (entry.path().filename().string().rfind("inactive-", 0) == 0 &&
                    tree_of(entry.path()) == deployed);
  }
  EXPECT_TRUE(kept);

  EXPECT_EQ(ok("rdr2_disable_profile"), "null");
  EXPECT_EQ(tree_of(env_.lml()), lml_before);
  auto game_after = tree_of(env_.game());
  // Entries starting with ".orvel-rdr2-" may remain in the game folder after disabling, so they
  // are dropped before the comparison. Everything else must match the first snapshot.
  std::erase_if(game_after,
                [](const auto& entry) { return entry.first.rfind(".orvel-rdr2-", 0) == 0; });
  EXPECT_EQ(game_after, game_before);
  EXPECT_EQ(ok("rdr2_disable_profile"), "null");  // nothing deployed any more

  EXPECT_EQ(ok("rdr2_open_target", R"({"target":"game"})"), "null");
  EXPECT_EQ(next_opened(), env_.game().string());
  EXPECT_EQ(ok("rdr2_open_target", R"({"target":"profiles"})"), "null");
  EXPECT_EQ(next_opened(), env_.data_root().string());
}

TEST_F(Rdr2CommandsTest, BadArgumentsAreRefusedBeforeTheWorkspaceIsTouched) {
  // Each case holds the command, its body, whether the body is sent as raw bytes, and the exact
  // refusal. An empty refusal means that only the opening of the message is checked. The three
  // image reads at the end break the id rule by upper-case letters, by 31 characters and by 33.
  const std::vector<std::tuple<std::string, std::string, bool, std::string>> cases = {
      {"rdr2_open_target", R"({"target":"Game"})", false,
       "\"invalid args `target` for command `rdr2_open_target`: unknown variant `Game`, expected "
       "`game` or `profiles`\""},
      {"rdr2_open_target", R"({"target":"saves"})", false,
       "\"invalid args `target` for command `rdr2_open_target`: unknown variant `saves`, expected "
       "`game` or `profiles`\""},
      {"rdr2_open_target", "{}", false, "\"command rdr2_open_target missing required key target\""},
      {"rdr2_play", R"({"profileId":7})", false, ""},
      {"rdr2_play", "raw", true,
       "\"command rdr2_play expected a value for key profileId but the IPC call used a bytes "
       "payload\""},
      {"rdr2_save_profile_image", R"({"profileId":"x","bytes":[255,256]})", false, ""},
      {"rdr2_save_profile_image", R"({"bytes":[255,216,255,217]})", false,
       "\"command rdr2_save_profile_image missing required key profileId\""},
      {"rdr2_rename_profile", R"({"profileId":"x"})", false,
       "\"command rdr2_rename_profile missing required key name\""},
      {"rdr2_remove_import", R"({"profileId":"x","importId":null})", false, ""},
      {"rdr2_read_profile_image", R"({"profileId":"0123456789ABCDEF0123456789abcdef"})", false,
       "\"Invalid modpack ID.\""},
      {"rdr2_read_profile_image", "{\"profileId\":" + q(std::string(31, 'a')) + "}", false,
       "\"Invalid modpack ID.\""},
      {"rdr2_read_profile_image", "{\"profileId\":" + q(std::string(33, 'a')) + "}", false,
       "\"Invalid modpack ID.\""},
  };
  for (const auto& [command, body, bytes, expected] : cases) {
    SCOPED_TRACE(command + " " + body);
    CommandReply reply = call(command, body, bytes);
    EXPECT_EQ(reply.kind, CommandReply::Kind::reject);
    if (expected.empty()) {
      EXPECT_EQ(reply.body.rfind("\"invalid args `", 0), 0u) << reply.body;
    } else {
      EXPECT_EQ(reply.body, expected);
    }
    // The parent of the data root must still be absent after every case, which shows that the
    // refusal came before any workspace folder was made. The cases share one fixture, so a folder
    // created by one would fail the later ones too.
    EXPECT_FALSE(fs::exists(env_.data_root().parent_path()));
  }
}

TEST_F(Rdr2CommandsTest, NamesAreTrimmedCountedInCharactersAndUniqueWithoutRegardToCase) {
  const std::string refusal = q(kNameRefused);
  const std::string taken = q(kNameTaken);
  const std::string alpha = create("\t Alpha \n");
  // The cases run in order on one workspace, and each accepted name leaves a profile behind. The
  // two "ok" cases therefore count towards the limit tested further down.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", refusal},
      {" \t\u3000", refusal},
      {"a\tb", refusal},
      {"a\nb", refusal},
      {"a\u0085", "ok"},  // trimmed: U+0085 is white space
      {"x\u0090y", refusal},
      {std::string(49, 'n'), refusal},
      {[] {
         // 49 characters, one too many.
         std::string s;
         for (int i = 0; i < 49; ++i) s += "\u00e9";
         return s;
       }(),
       refusal},
      {[] {
         std::string s;
         // 48 characters but 96 bytes in UTF-8, since each one takes two. A limit that counted
         // bytes would refuse this name.
         for (int i = 0; i < 48; ++i) s += "\u00e9";
         return s;
       }(),
       "ok"},
      {"ALPHA", taken},
      {"alpha", taken},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    CommandReply reply = call("rdr2_create_profile", "{\"name\":" + q(name) + "}");
    EXPECT_EQ(reply.kind == CommandReply::Kind::resolve ? "ok" : reply.body, expected);
  }
  EXPECT_EQ(testing::read_file(env_.data_root() / alpha / "profile.json"), "{\"name\":\"Alpha\"}");
  // A profile may take its own name in another case, so the duplicate check has to leave out the
  // profile being renamed. The next rename shows that a different profile is still refused the
  // same name.
  EXPECT_EQ(ok("rdr2_rename_profile", "{\"profileId\":" + q(alpha) + ",\"name\":\" ALPHA \"}"),
            "null");
  EXPECT_EQ(testing::read_file(env_.data_root() / alpha / "profile.json"), "{\"name\":\"ALPHA\"}");
  const std::string other = create("Other");
  EXPECT_EQ(refused("rdr2_rename_profile", "{\"profileId\":" + q(other) + ",\"name\":\"alpha\"}"),
            taken);
  // The id is well formed but belongs to no profile, so the refusal is about the missing profile
  // and not about the id's form.
  EXPECT_EQ(refused("rdr2_rename_profile",
                    "{\"profileId\":" + q(std::string(32, 'f')) + ",\"name\":\"Z\"}"),
            q(kProfileGone));

  // 24 profiles: the limit comes before the duplicate.
  for (int i = 0; i < 20; ++i) create("Filler " + std::to_string(i));
  // Alpha, "a", the 48-character name and Other make four profiles; with the 20 fillers that is
  // exactly 24.
  EXPECT_EQ(refused("rdr2_create_profile", R"({"name":"alpha"})"),
            q("The 24-modpack test build limit was reached."));
  const std::string view = ok("rdr2_workspace");
  // npos is the largest value of its type, so "less than" means the text was found. The match also
  // shows that the view writes this letter as plain UTF-8, not as an escape.
  EXPECT_LT(view.find("\"name\":\"\u00e9"), std::string::npos);
  // Sorted by lower-case name: "a\u0085" trimmed to "a" sorts before "ALPHA".
  EXPECT_LT(view.find("\"name\":\"a\""), view.find("\"name\":\"ALPHA\""));
  EXPECT_LT(view.find("\"name\":\"Filler 9\""), view.find("\"name\":\"Other\""));
}

TEST_F(Rdr2CommandsTest, CoversMustLookLikeJpegFilesAndImportsAreRemovedByRenaming) {
  const std::string id = create("Covered");
  // The length is given because the literal contains zero bytes; without it the string would end
  // after the first 8 bytes.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  // The shortest accepted cover has four bytes, where the third byte belongs to both the FF D8 FF
  // start and the FF D9 end. The long ones test the size limit: 3 + (1048576 - 5) + 2 = 1048576
  // bytes pass, and one byte more is refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {std::string("\xFF\xD8\xFF\xD9"), true},
      {std::string("\xFF\xD8\xFF"), false},
      {png, false},
      {"\xFF\xD8\xFF" + std::string(1048576 - 5, 'x') + "\xFF\xD9", true},
      {"\xFF\xD8\xFF" + std::string(1048577 - 5, 'x') + "\xFF\xD9", false},
  };
  for (const auto& [bytes, accepted] : cases) {
    SCOPED_TRACE(bytes.size());
    CommandReply reply = call("rdr2_save_profile_image",
                              "{\"profileId\":" + q(id) + ",\"bytes\":" + bytes_array(bytes) + "}");
    EXPECT_EQ(reply.body, accepted ? "null" : q(kCoverRefused));
    if (accepted) {
      EXPECT_EQ(testing::read_file(env_.data_root() / id / "cover.jpg"), bytes);
    }
  }
  EXPECT_EQ(refused("rdr2_read_profile_image", "{\"profileId\":" + q(std::string(32, 'e')) + "}"),
            q(kProfileGone));

  GameFixture::add_import(env_.data_root() / id, id_number(40), {{"a.ytd", texture_bytes(20, 1)}});
  // The same body is sent twice. The first call removes the import and the second must report it
  // as gone, while the malformed id "X" gets a refusal of its own.
  const std::string remove = "{\"profileId\":" + q(id) + ",\"importId\":" + q(id_number(40)) + "}";
  EXPECT_EQ(ok("rdr2_remove_import", remove), "null");
  EXPECT_EQ(refused("rdr2_remove_import", remove), q(kImportGone));
  EXPECT_EQ(refused("rdr2_remove_import", "{\"profileId\":" + q(id) + ",\"importId\":\"X\"}"),
            q(kInvalidImportId));
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(env_.data_root() / id)) {
    const auto name = entry.path().filename().string();
    // ".removed-" is 9 characters long, so substr(9) is the rest of the name, which must be a
    // valid id. Reading the texture back shows that removal keeps the user's files.
    kept = kept || (name.rfind(".removed-", 0) == 0 && is_rdr2_id(name.substr(9)) &&
                    testing::read_file(entry.path() / "a.ytd") == texture_bytes(20, 1));
  }
  EXPECT_TRUE(kept);
  // The renamed folder no longer counts as an import. The image is the last accepted cover from
  // the cases above.
  EXPECT_NE(ok("rdr2_workspace").find("\"imports\":[],\"hasImage\":true"), std::string::npos);
}

TEST_F(Rdr2CommandsTest, TheViewShowsForeignDeploymentsAndWhetherTheKeyOpens) {
  // Plants a deployment marker whose owner is not this workspace. The view must then report no
  // active profile and a warning, and both play and disable must refuse to touch the slot.
  testing::write_file(
      env_.slot() / "orvel-profile.json",
      "{\"owner\":\"" + id_number(1) + "\",\"profile_id\":\"" + id_number(2) + "\"}");
  std::string view = ok("rdr2_workspace");
  EXPECT_NE(view.find(",\"activeId\":null,\"deploymentWarning\":" + q(kForeign) +
                      ",\"nexusConnected\":false}"),
            std::string::npos)
      << view;
  const std::string id = create("P");
  GameFixture::add_import(env_.data_root() / id, id_number(3), {{"a.ytd", texture_bytes(20, 1)}});
  EXPECT_EQ(refused("rdr2_play", "{\"profileId\":" + q(id) + "}"), q(kForeign));
  EXPECT_EQ(refused("rdr2_disable_profile"), q(kForeign));

  // A key protected for this user opens; one protected under another user's key does not.
  auto sealed = protected_store::dpapi_transform("my-key", kNexusKeyEntropy, true);
  ASSERT_TRUE(sealed);
  // Written straight to the file the workspace reads, sealed under the key folder chosen in SetUp.
  testing::write_file(env_.data_root() / "nexus-key.dpapi", *sealed);
  EXPECT_NE(ok("rdr2_workspace").find("\"nexusConnected\":true}"), std::string::npos);
  // These settings are passed to the call directly, so the process-wide ones stay on this test's
  // own key folder and the result cannot be opened with them.
  protected_store::ProtectedDataSettings other;
  other.key_folder = env_.scratch("other-user");
  other.use_secret_service = false;
  auto foreign = protected_store::dpapi_transform(other, "my-key", kNexusKeyEntropy, true);
  ASSERT_TRUE(foreign);
  testing::write_file(env_.data_root() / "nexus-key.dpapi", *foreign);
  auto root = rdr2_workspace_root();
  ASSERT_TRUE(root);
  // Read directly because the view reduces every key problem to false, while this call gives the
  // exact sentence.
  auto key = read_nexus_key(*root);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message(), kNexusKeyUnreadable);
  // An unreadable key must not make the whole view fail; it just counts as not connected.
  EXPECT_NE(ok("rdr2_workspace").find("\"nexusConnected\":false}"), std::string::npos);
  // An oversized file gets the refusal for capped files, not the one for a key that cannot be
  // opened.
  testing::write_file(env_.data_root() / "nexus-key.dpapi", std::string(4097, 'k'));
  key = read_nexus_key(*root);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message(), kCappedFileRefused);
}

TEST_F(Rdr2CommandsTest, PlayStartsTheGameOnlyAfterItsDeploymentStepSucceeded) {
  const std::string empty = create("Empty");
  const std::string full = create("Full");
  GameFixture::add_import(env_.data_root() / full, id_number(5), {{"a.ytd", texture_bytes(20, 1)}});
  // A null profile id is a valid request: the game starts without a profile being chosen.
  EXPECT_EQ(ok("rdr2_play", R"({"profileId":null})"), "null");
  EXPECT_EQ(next_opened(), "steam://run/1174180");
  EXPECT_EQ(ok("rdr2_play", "{\"profileId\":" + q(full) + "}"), "null");
  EXPECT_EQ(next_opened(), "steam://run/1174180");
  // A profile without imports takes the deployment away.
  EXPECT_EQ(ok("rdr2_play", "{\"profileId\":" + q(empty) + "}"), "null");
  EXPECT_EQ(next_opened(), "steam://run/1174180");
  EXPECT_FALSE(fs::exists(env_.slot()));
  {
    // The block limits how long the game seems to be running. It must end before the later calls,
    // or they could be refused for this reason instead of their own.
    RunningGame game;
    ASSERT_TRUE(game.ok());
    EXPECT_EQ(refused("rdr2_play", "{\"profileId\":" + q(full) + "}"),
              q("Close Red Dead Redemption 2 before changing the active modpack."));
  }
  // 32 upper-case letters fail the id check, while the 32 lower-case ones in the next call pass it
  // and fail because no such profile exists.
  EXPECT_EQ(refused("rdr2_play", "{\"profileId\":" + q(std::string(32, 'A')) + "}"),
            q(kInvalidProfileId));
  EXPECT_EQ(refused("rdr2_play", "{\"profileId\":" + q(std::string(32, 'c')) + "}"),
            q(kProfileGone));
  // The next handover is the folder, so none of the refused plays started the game.
  EXPECT_EQ(ok("rdr2_open_target", R"({"target":"profiles"})"), "null");
  EXPECT_EQ(next_opened(), env_.data_root().string());

  // Without this file the game's install can no longer be found. Profiles must still be listed and
  // their folder opened, but whatever needs the game is refused.
  fs::remove(env_.home() / ".local/share/Steam/steamapps/libraryfolders.vdf");
  const std::string view = ok("rdr2_workspace");
  EXPECT_EQ(view.substr(0, 27), "{\"game\":null,\"profiles\":[{\"");
  EXPECT_NE(view.find("\"activeId\":null,\"deploymentWarning\":null"), std::string::npos);
  for (const auto& call_body :
       {std::pair<std::string, std::string>{"rdr2_play", "{\"profileId\":\"A\"}"},
        {"rdr2_disable_profile", "{}"},
        {"rdr2_open_target", R"({"target":"game"})"}}) {
    // "A" is not a valid profile id either, so this answer to rdr2_play shows that the game is
    // looked up before the id is checked.
    EXPECT_EQ(refused(call_body.first, call_body.second), q(kGameNotFound));
  }
  EXPECT_EQ(ok("rdr2_open_target", R"({"target":"profiles"})"), "null");
  EXPECT_EQ(next_opened(), env_.data_root().string());

  // emplace destroys the earlier override before it sets the new one, so the variable now names a
  // program that does not exist and the handover itself fails.
  opener_.emplace("ORVEL_TEST_OPENER", (env_.scratch("none") / "missing-opener").string());
  const std::string failed = refused("rdr2_open_target", R"({"target":"profiles"})");
  EXPECT_EQ(failed.rfind("\"RDR2 workspace: ", 0), 0u) << failed;
}

TEST_F(Rdr2CommandsTest, TheCoverReadNeedsNoLockAndTheListingStopsAtAnOccupiedName) {
  const std::string id = create("Pictured");
  const std::string read_body = "{\"profileId\":" + q(id) + "}";
  EXPECT_EQ(ok("rdr2_save_profile_image",
               "{\"profileId\":" + q(id) + ",\"bytes\":[255,216,255,1,255,217]}"),
            "null");
  {
    // Another operation holds the workspace: every command but the cover read is turned away.
    auto held = open_rdr2_workspace();
    // The handle keeps the workspace locked until the end of this block, and the lock also turns
    // away commands from the same process.
    ASSERT_TRUE(held);
    EXPECT_EQ(refused("rdr2_workspace"), q(kWorkspaceBusy));
    EXPECT_EQ(refused("rdr2_play", R"({"profileId":null})"), q(kWorkspaceBusy));
    CommandReply read = call("rdr2_read_profile_image", read_body);
    EXPECT_EQ(read.body, std::string("\xFF\xD8\xFF\x01\xFF\xD9"));
  }
  const fs::path cover = env_.data_root() / id / "cover.jpg";
  fs::remove(cover);
  // A link in place of the cover is refused as a link and not followed. Removing it afterwards
  // deletes the link and leaves its target alone.
  fs::create_directory_symlink(env_.scratch("elsewhere"), cover);
  EXPECT_EQ(refused("rdr2_read_profile_image", read_body), q(kLinkedEntry));
  fs::remove(cover);
  fs::create_directories(cover);
  // A folder under the cover's name gets the refusal used for capped files, not the empty reply of
  // a missing cover.
  EXPECT_EQ(refused("rdr2_read_profile_image", read_body), q(kCappedFileRefused));
  fs::remove(cover);

  fs::create_directories(env_.data_root() / (".stage-" + id_number(9)));
  // A leftover staging folder is not a profile.
  EXPECT_NE(ok("rdr2_workspace")
                .find("\"profiles\":[{\"id\":" + q(id) +
                      ",\"name\":\"Pictured\",\"imports\":[],\"hasImage\":false}]"),
            std::string::npos);
  // Unlike the staging folder, this name is a valid profile id, so the entry cannot be skipped. A
  // plain file there stops the listing, and with it the creation of a profile under an unrelated
  // name.
  testing::write_file(env_.data_root() / id_number(8), "not a folder");
  EXPECT_EQ(refused("rdr2_workspace"), q(kFolderOccupied));
  EXPECT_EQ(refused("rdr2_create_profile", R"({"name":"Another"})"), q(kFolderOccupied));
}

}  // namespace
}  // namespace orvel::rdr2
