// Deploying profiles into a fake game folder: the copy, the swap, every refusal before anything
// in "lml" changes, and the rollback of a failed swap.
#include "rdr2/deployment.hpp"

#include <csignal>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "game_fixture.hpp"
#include "platform/file_faults.hpp"
#include "platform/process.hpp"
#include "rdr2/deployment_seams.hpp"
#include "rdr2/game.hpp"
#include "rdr2/profiles.hpp"
#include "support/scoped_env.hpp"

namespace orvel::rdr2 {
namespace {

namespace fs = std::filesystem;
using testing::GameFixture;
using testing::id_number;
using testing::RunningGame;
using testing::texture_bytes;
using testing::TextureFile;
using testing::tree_of;

// Activations go through the real activate_rdr2_profile on a complete fake installation, so the
// tests judge it by folder trees and exact messages. A failed ASSERT in SetUp also keeps the test
// body from running, which is why the bodies use workspace_ and game_ unchecked.
class DeploymentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_rdr2_workspace();
    ASSERT_TRUE(opened) << opened.error().message();
    workspace_.emplace(std::move(*opened));
    auto found = find_rdr2_install();
    ASSERT_TRUE(found);
    game_ = *found;
  }
  void TearDown() override {
    // Injected faults and the hook are set through free functions and outlive this object; left in
    // place, they would strike activations of the next test in the same process.
    platform::testing::clear_file_faults();
    testing_seams::set_before_second_check(nullptr);
  }

  // Profile `n` with one import of textures "a.ytd" and "b.ytd" whose bytes depend on `n`.
  std::string plain_profile(int n) {
    const std::string id = id_number(n);
    auto folder = env_.add_profile(id, "P" + std::to_string(n));
    // The second name is stored as "B.ytd" while the tests look for stream/b.ytd, so this also
    // covers the lowering of names on deployment. Import ids start at 100 to stay apart from
    // profile ids: profile 1 has import 101.
    GameFixture::add_import(folder, id_number(100 + n),
                            {{"a.ytd", texture_bytes(64, n)}, {"B.ytd", texture_bytes(4096, n)}});
    return id;
  }
  Rdr2Result<void> activate(const std::string& id) {
    return activate_rdr2_profile(game_, id, *workspace_);
  }
  std::string error_of(const Rdr2Result<void>& result) {
    return result ? std::string("ok") : result.error().message();
  }
  // A folder that does not exist yet counts as no backups. Names are sorted because directory
  // iteration has no fixed order.
  std::vector<std::string> backup_names() {
    std::vector<std::string> names;
    if (!fs::exists(env_.backup(workspace_->owner))) return names;
    for (const auto& entry : fs::directory_iterator(env_.backup(workspace_->owner))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared first, so it is built before the other members and destroyed after them: the
  // workspace handle is released while the fake HOME is still there.
  GameFixture env_;
  std::optional<Rdr2WorkspaceHandle> workspace_;
  Rdr2Game game_;
};

TEST_F(DeploymentTest, ActivationCopiesEveryTextureAndKeepsTheFormerDeploymentWhole) {
  const std::string first = plain_profile(1);
  ASSERT_EQ(error_of(activate(first)), "ok");
  auto deployed = tree_of(env_.slot());
  EXPECT_EQ(deployed["stream/a.ytd"], texture_bytes(64, 1));
  EXPECT_EQ(deployed["stream/b.ytd"], texture_bytes(4096, 1));
  // The literal length pins kInstallXml itself; the comparison below would still hold if the
  // constant and the deployed file changed together.
  EXPECT_EQ(deployed["install.xml"].size(), 225u);
  EXPECT_EQ(deployed["install.xml"], kInstallXml);
  EXPECT_EQ(deployed["orvel-profile.json"],
            "{\"owner\":\"" + workspace_->owner + "\",\"profile_id\":\"" + first + "\"}");
  EXPECT_EQ(deployed.size(), 5u);  // stream, two textures, install.xml, the marker
  EXPECT_EQ(backup_names(), std::vector<std::string>{});

  const std::string second = plain_profile(2);
  ASSERT_EQ(error_of(activate(second)), "ok");
  EXPECT_EQ(tree_of(env_.slot())["stream/a.ytd"], texture_bytes(64, 2));
  auto kept = backup_names();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].rfind("inactive-", 0), 0u);
  // `deployed` was taken before the second activation, so equality shows that the old folder was
  // kept with its marker and textures unchanged.
  EXPECT_EQ(tree_of(env_.backup(workspace_->owner) / kept[0]), deployed);

  // Playing the active profile again makes a fresh copy and keeps one more.
  ASSERT_EQ(error_of(activate(second)), "ok");
  EXPECT_EQ(backup_names().size(), 2u);

  auto marker = read_deployment_marker(game_, workspace_->owner);
  ASSERT_TRUE(marker && *marker);
  EXPECT_EQ((*marker)->profile_id, second);
  // Deactivation keeps the deployment too: the two replacements left two backups, and emptying the
  // slot adds the third.
  ASSERT_TRUE(deactivate_rdr2_profile(game_, workspace_->owner));
  EXPECT_FALSE(fs::exists(env_.slot()));
  EXPECT_EQ(backup_names().size(), 3u);
}

// A deployment of this workspace in the slot, with more inside than the check could take.
inline void own_deployment(GameFixture& env) {
  // profile_id comes before owner here, the reverse of what activation writes, so the reader has
  // to accept either order. env.owner() reads a file from the launcher's data, so a workspace must
  // have been opened first.
  testing::write_file(
      env.slot() / "orvel-profile.json",
      "{\"profile_id\":\"" + id_number(77) + "\",\"owner\":\"" + env.owner() + "\"}");
  for (int i = 0; i < 40; ++i)
    testing::write_file(env.slot() / "stream" / fmt::format("foo{}.ytd", i), "x");
  // A link elsewhere in lml stops an activation, and so does another foo.ytd. Both lie inside the
  // slot here, so an activation that succeeds over this deployment shows that the slot's content
  // is left out of the check.
  fs::create_directory_symlink("/tmp", env.slot() / "inside-link");
  testing::write_file(env.slot() / "stream/foo.ytd", "x");
}

struct Refusal {
  std::string what;
  std::function<std::string(DeploymentTest&, GameFixture&)> arrange;  // answers the profile id
  std::string sentence;
};

TEST_F(DeploymentTest, EveryRefusalLeavesLmlAsItWasAndNoStagingFolder) {
  // Builds a case whose fault lies in the profile. The inner lambda owns copies of n and imports
  // because it runs after this call has returned. Import ids are 500 + n * 10 + i, so profile 3
  // gets 530 and 531; an eleventh import would run into the next profile's range.
  auto profile_with = [](int n, std::vector<std::vector<TextureFile>> imports) {
    return [n, imports](DeploymentTest&, GameFixture& env) {
      const std::string id = id_number(n);
      auto folder = env.add_profile(id, "R" + std::to_string(n));
      for (std::size_t i = 0; i < imports.size(); ++i) {
        GameFixture::add_import(folder, id_number(500 + n * 10 + static_cast<int>(i)), imports[i]);
      }
      return id;
    };
  };
  // Builds a case whose profile is fine by itself, one foo.ytd with the resource header, so the
  // refusal must come from what `extra` puts into the game folder.
  auto with_foo = [](int n, std::function<void(GameFixture&)> extra) {
    return [n, extra](DeploymentTest&, GameFixture& env) {
      const std::string id = id_number(n);
      auto folder = env.add_profile(id, "R" + std::to_string(n));
      GameFixture::add_import(folder, id_number(700 + n), {{"foo.ytd", texture_bytes(32, n)}});
      extra(env);
      return id;
    };
  };
  // Two calls can make sets that do not collide: many(0, 300) ends at t299 and many(300, 213) at
  // t512. Together they are 513 textures, one over what a profile may hold, though neither import
  // alone is over.
  auto many = [](int from, int count) {
    std::vector<TextureFile> textures;
    for (int i = from; i < from + count; ++i) {
      textures.push_back({fmt::format("t{}.ytd", i), texture_bytes(16, i)});
    }
    return textures;
  };
  auto deep = [](GameFixture& env, int levels) {
    fs::path at = env.lml();
    for (int i = 0; i < levels; ++i) at /= "d";
    fs::create_directories(at);
  };
  const std::string conflict =
      "Conflict: an existing LML mod already has foo.ytd. Orvel has not changed it.";
  const std::vector<Refusal> cases = {
      {"a link as the backup folder",
       with_foo(16,
                [](GameFixture& env) {
                  fs::create_directory_symlink(env.scratch("elsewhere"), env.backup(env.owner()));
                }),
       std::string(kLinkedEntry)},  // first, while no backup folder exists
      {"the same name in two imports",
       profile_with(1, {{{"Foo.ytd", texture_bytes(16, 1)}}, {{"foo.ytd", texture_bytes(16, 2)}}}),
       "Conflict: more than one ZIP supplies foo.ytd."},
      {"an import without textures", profile_with(2, {{}}), std::string(kNoImportedTextures)},
      {"513 textures", profile_with(3, {many(0, 300), many(300, 213)}),
       std::string(kProfileTooLarge)},
      {"no resource header", profile_with(4, {{{"x.ytd", "XSC8" + std::string(60, 'x')}}}),
       std::string(kNotATexture)},
      {"shorter than recorded", profile_with(5, {{{"x.ytd", texture_bytes(40, 5), 41}}}),
       std::string(kTextureLengthMismatch)},
      {"longer than recorded", profile_with(6, {{{"x.ytd", texture_bytes(40, 5), 39}}}),
       std::string(kCappedFileRefused)},
      {"another mod's file twenty levels down",
       with_foo(7,
                [](GameFixture& env) {
                  // OtherMod and the twenty folders below it stay within the depth limit, so this
                  // row tests the search and not the limit. The upper-case name must still match
                  // foo.ytd.
                  fs::path at = env.lml() / "OtherMod";
                  for (int i = 0; i < 20; ++i) at /= "sub";
                  testing::write_file(at / "FOO.YTD", "x");
                }),
       conflict},
      {"another spelling of the own folder is another mod's",
       with_foo(8,
                [](GameFixture& env) {
                  // The slot is spelt Orvel-Story-Profile. On a case-sensitive file system this is
                  // a second folder, and only the exact spelling is exempt from the search.
                  testing::write_file(env.lml() / "orvel-story-profile/stream/foo.ytd", "x");
                }),
       conflict},
      {"a link in lml",
       with_foo(9,
                [](GameFixture& env) {
                  fs::create_directories(env.lml() / "Mod");
                  fs::create_directory_symlink("/tmp", env.lml() / "Mod" / "tmp");
                }),
       std::string(kLinkedEntry)},
      {"a folder 25 levels down", with_foo(10, [deep](GameFixture& env) { deep(env, 25); }),
       std::string(kLmlTooDeep)},
      {"30,001 entries",
       with_foo(11,
                [](GameFixture& env) {
                  own_deployment(env);  // counted, its content not
                  // 30,000 files and the slot itself make 30,001 entries; with one file fewer the
                  // activation is accepted in the limits test.
                  for (int i = 0; i < 30000; ++i)
                    testing::write_file(env.lml() / fmt::format("f{}", i), "");
                }),
       std::string(kLmlTooLarge)},
      {"a deployment folder without a marker",
       with_foo(12,
                [](GameFixture& env) { testing::write_file(env.slot() / "stream/z.ytd", "mod"); }),
       std::string(kSlotNotOurs)},
      {"a malformed marker",
       with_foo(13,
                [](GameFixture& env) {
                  testing::write_file(env.slot() / "orvel-profile.json", "{\"owner\":");
                }),
       std::string(kSlotNotOurs)},
      {"another workspace's marker",
       with_foo(14,
                [](GameFixture& env) {
                  // Well formed and complete, so it is told apart from a broken marker: the answer
                  // is kSlotForeign, not kSlotNotOurs.
                  testing::write_file(env.slot() / "orvel-profile.json",
                                      "{\"owner\":\"" + id_number(1) + "\",\"profile_id\":\"" +
                                          id_number(2) + "\"}");
                }),
       std::string(kSlotForeign)},
      {"a file in the slot",
       with_foo(15, [](GameFixture& env) { testing::write_file(env.slot(), "x"); }),
       std::string(kFolderOccupied)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GameFixture& env = env_;
    const std::string id = c.arrange(*this, env);
    // Taken after arrange, so the snapshot includes the case's own files and the comparison shows
    // only what the activation did.
    const auto before = tree_of(env_.lml());
    EXPECT_EQ(error_of(activate(id)), c.sentence);
    EXPECT_EQ(tree_of(env_.lml()), before);
    for (const auto& name : backup_names()) EXPECT_NE(name.rfind(".stage-", 0), 0u) << name;
    // The next case needs an empty lml. remove_all deletes symbolic links without following them,
    // so the links to /tmp go and /tmp itself stays as it is.
    fs::remove_all(env_.lml());
    fs::create_directories(env_.lml());
    // A link left here would make the later cases fail with kLinkedEntry instead of their own
    // message.
    if (fs::is_symlink(env_.backup(workspace_->owner))) {
      // Nothing was written through the link.
      EXPECT_TRUE(fs::is_empty(env_.scratch("elsewhere")));
      fs::remove(env_.backup(workspace_->owner));
    }
  }
}

TEST_F(DeploymentTest, TheConflictCheckPassesAtItsLimits) {
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"30,000 entries with the own folder among them",
       [this] {
         // The slot counts as one entry and its content not at all: with 29,999 files beside it
         // the total is exactly 30,000.
         own_deployment(env_);
         for (int i = 0; i < 29999; ++i)
           testing::write_file(env_.lml() / fmt::format("f{}", i), "");
       }},
      {"a folder 24 levels down",
       [this] {
         fs::path at = env_.lml();
         for (int i = 0; i < 24; ++i) at /= "d";
         // The file sits inside the 24th folder, so the check has to enter the deepest level it
         // allows.
         testing::write_file(at / "other.ytd", "x");
       }},
      {"a folder named like the texture",
       [this] { fs::create_directories(env_.lml() / "Mod/FOO.ytd"); }},
  };
  int n = 30;
  for (const auto& [what, arrange] : cases) {
    SCOPED_TRACE(what);
    const std::string id = id_number(++n);
    auto folder = env_.add_profile(id, what);
    GameFixture::add_import(folder, id_number(900 + n), {{"foo.ytd", texture_bytes(32, n)}});
    arrange();
    EXPECT_EQ(error_of(activate(id)), "ok");
    // In the first case own_deployment left "x" in this very file, so the bytes also show that the
    // old content was replaced.
    EXPECT_EQ(testing::read_file(env_.slot() / "stream/foo.ytd"), texture_bytes(32, n));
    fs::remove_all(env_.lml());
    fs::create_directories(env_.lml());
  }
}

TEST_F(DeploymentTest, AProfileOf512TexturesIsDeployedWhole) {
  const std::string id = id_number(60);
  auto folder = env_.add_profile(id, "Full");
  for (int half = 0; half < 2; ++half) {
    std::vector<TextureFile> textures;
    // The imports hold T000 to T255 and T256 to T511. Sizes run from 16 to 527 bytes without
    // repeating, so the comparison of the last texture below cannot pass with the bytes of
    // another.
    for (int t = half * 256; t < (half + 1) * 256; ++t) {
      textures.push_back({fmt::format("T{:03}.YTD", t), texture_bytes(16 + t, t)});
    }
    GameFixture::add_import(folder, id_number(600 + half), textures);
  }
  ASSERT_EQ(error_of(activate(id)), "ok");
  auto deployed = tree_of(env_.slot() / "stream");
  ASSERT_EQ(deployed.size(), 512u);
  EXPECT_EQ(deployed["t511.ytd"], texture_bytes(16 + 511, 511));
}

TEST_F(DeploymentTest, ARunningGameOrAMissingLoaderStopsActivationBeforeTheSwap) {
  const std::string old = plain_profile(1);
  ASSERT_EQ(error_of(activate(old)), "ok");
  const std::string id = plain_profile(2);
  const auto before = tree_of(env_.lml());
  {
    RunningGame game("PlayRDR2.exe");
    ASSERT_TRUE(game.ok());
    EXPECT_EQ(error_of(activate(id)), kGameRunning);
    EXPECT_EQ(error_of(deactivate_rdr2_profile(game_, workspace_->owner)), kGameRunning);
  }
  std::unique_ptr<RunningGame> late;
  // The hook starts the game after the first check has passed, which leaves the second check to
  // stop the activation. `late` is declared outside the hook so that the game is still running
  // when that check looks.
  testing_seams::set_before_second_check([&] { late = std::make_unique<RunningGame>(); });
  EXPECT_EQ(error_of(activate(id)), kGameRunning);
  ASSERT_TRUE(late && late->ok());
  late.reset();
  // The hook captures `late` by reference and could start another game in a later activation of
  // this test.
  testing_seams::set_before_second_check(nullptr);
  EXPECT_EQ(tree_of(env_.lml()), before);
  EXPECT_EQ(backup_names(), std::vector<std::string>{});

  Rdr2Game without_loader = game_;
  // Only the record is changed; the loader's file is still on disk, so this refusal comes from the
  // flag the caller passes in.
  without_loader.loaderFound = false;
  EXPECT_EQ(error_of(activate_rdr2_profile(without_loader, id, *workspace_)), kLoaderMissing);
  fs::remove_all(env_.lml());
  // game_ still says that the loader was found, so this refusal comes from looking at the disk
  // during the activation.
  EXPECT_EQ(error_of(activate(id)), kLmlMissing);
  // Nothing deployed and no "lml" at all: deactivation has nothing to do.
  EXPECT_EQ(error_of(deactivate_rdr2_profile(game_, workspace_->owner)), "ok");
}

TEST_F(DeploymentTest, AFailedSwapPutsThePreviousDeploymentBackOrSaysWhereItIs) {
  const std::string old = plain_profile(1);
  const std::string id = plain_profile(2);
  // Without a previous deployment the one move is the swap itself.
  platform::testing::inject_file_fault(platform::FileOp::move, 1);
  EXPECT_EQ(error_of(activate(id)).rfind("RDR2 workspace: ", 0), 0u);
  EXPECT_FALSE(fs::exists(env_.slot()));
  platform::testing::clear_file_faults();

  ASSERT_EQ(error_of(activate(old)), "ok");
  // From here the slot is full and an activation makes two moves: the old folder out to an
  // inactive- name, then the new one in. A rollback is the third.
  const auto deployed = tree_of(env_.slot());
  const auto kept_before = backup_names();

  // The second move (the new folder into the slot) fails; moving the old one back works.
  platform::testing::inject_file_fault(platform::FileOp::move, 2);
  EXPECT_EQ(error_of(activate(id)),
            "RDR2 workspace: " + std::error_code(EIO, std::system_category()).message());
  EXPECT_EQ(tree_of(env_.slot()), deployed);
  // The slot alone is not enough: the inactive- folder made by the first move has to be gone again
  // after the rollback.
  EXPECT_EQ(backup_names(), kept_before);

  // Both fail: the previous deployment waits in its inactive- folder.
  platform::testing::inject_file_fault(platform::FileOp::move, 2,
                                       platform::testing::FaultAction::fail_onward);
  EXPECT_EQ(error_of(activate(id)), kActivationLost);
  platform::testing::clear_file_faults();
  EXPECT_FALSE(fs::exists(env_.slot()));
  auto names = backup_names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(tree_of(env_.backup(workspace_->owner) / names[0]), deployed);
}

TEST(DeploymentMarker, ReadsEitherFormAndRefusesOtherOwnersAndBadIds) {
  const std::string owner = id_number(5);
  // An object is read by key, so order and extra keys do not matter; an array is read as owner,
  // then profile id. A repeated or missing key gives kSlotNotOurs, while a profile id of 32
  // upper-case letters gives kSlotForeign. The last row is one byte over kRecordCap.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"profile_id\":\"" + id_number(6) + "\",\"extra\":1,\"owner\":\"" + owner + "\"}", "ok"},
      {"[\"" + owner + "\",\"" + id_number(6) + "\"]", "ok"},
      {"{\"owner\":\"" + owner + "\",\"owner\":\"" + owner + "\",\"profile_id\":\"" + id_number(6) +
           "\"}",
       std::string(kSlotNotOurs)},
      {"{\"owner\":\"" + owner + "\"}", std::string(kSlotNotOurs)},
      {"{\"owner\":\"" + owner + "\",\"profile_id\":\"" + std::string(32, 'A') + "\"}",
       std::string(kSlotForeign)},
      {"{\"owner\":\"" + id_number(7) + "\",\"profile_id\":\"" + id_number(6) + "\"}",
       std::string(kSlotForeign)},
      {std::string(kRecordCap + 1, ' '), std::string(kSlotNotOurs)},
  };
  GameFixture env;
  auto game = find_rdr2_install();
  ASSERT_TRUE(game);
  for (const auto& [marker, expected] : cases) {
    SCOPED_TRACE(marker.substr(0, 80));
    testing::write_file(env.slot() / "orvel-profile.json", marker);
    auto read = read_deployment_marker(*game, owner);
    EXPECT_EQ(read ? std::string("ok") : read.error().message(), expected);
    if (read) {
      EXPECT_EQ(**read, (Bundle{owner, id_number(6)}));
    }
  }
  // The slot must be gone before a link can take its place. The link leads to a folder, and
  // kLinkedEntry shows that it is not followed.
  fs::remove_all(env.slot());
  fs::create_directory_symlink(env.scratch("elsewhere"), env.slot());
  auto linked = read_deployment_marker(*game, owner);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(), kLinkedEntry);
}

}  // namespace
}  // namespace orvel::rdr2

namespace orvel::rdr2 {
namespace {

// A launcher killed anywhere in a run of activations leaves the slot empty or holding one whole
// deployment, and the next view and play work.
TEST(DeploymentKill, AKilledActivationNeverLeavesAPartialDeployment) {
  GameFixture env;
  {
    // The handle is released at the end of this block, before a child process starts. Opening the
    // workspace here also matters for env.owner() below, which reads a file that the fixture does
    // not write.
    auto opened = open_rdr2_workspace();
    ASSERT_TRUE(opened);
  }
  std::map<std::string, std::map<std::string, std::string>> whole;
  std::vector<std::string> ids;
  for (int n = 1; n <= 2; ++n) {
    const std::string id = id_number(n);
    auto folder = env.add_profile(id, "K" + std::to_string(n));
    std::vector<TextureFile> textures;
    std::map<std::string, std::string> expected{{"stream", "d"},
                                                {"install.xml", std::string(kInstallXml)}};
    for (int t = 0; t < 6; ++t) {
      // The seeds are 10 to 15 for the first profile and 20 to 25 for the second, so a slot with
      // textures from both would equal neither expected tree.
      textures.push_back({fmt::format("t{}.ytd", t), texture_bytes(20000 + t, n * 10 + t)});
      expected[fmt::format("stream/t{}.ytd", t)] = textures.back().bytes;
    }
    GameFixture::add_import(folder, id_number(100 + n), textures);
    expected["orvel-profile.json"] = bundle_json({env.owner(), id});
    whole[id] = expected;
    ids.push_back(id);
  }
  orvel::testing::ScopedEnv opener("ORVEL_TEST_OPENER", "/bin/true");
  // Seeded anew in each run, so runs try different points; the trace below names the point, which
  // is needed to repeat a failure.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> point(1, 150);
  bool killed_once = false;
  for (int kill = 0; kill < 12; ++kill) {
    const int nth = point(random);
    SCOPED_TRACE("killed after file operation " + std::to_string(nth));
    platform::SpawnOptions options;
    options.program = ORVEL_BINARY_DIR "/tests/rdr2_child";
    options.args = {"activate", std::to_string(nth), ids[0], ids[1]};
    options.stdout_mode = platform::OutputMode::null;
    options.stderr_mode = platform::OutputMode::inherit;
    auto child = platform::spawn(options);
    ASSERT_TRUE(child);
    auto status = child->wait();
    ASSERT_TRUE(status);
    // A child may finish before it reaches the chosen operation, so success is as valid as death
    // by a signal. An ordinary exit with an error is neither and fails.
    EXPECT_TRUE(status->success() || status->kind == platform::ExitStatus::Kind::signaled)
        << status->code();
    killed_once = killed_once || status->kind == platform::ExitStatus::Kind::signaled;

    const auto slot = tree_of(env.slot());
    // tree_of gives an empty map for a missing slot. A slot that lacks a file or holds a truncated
    // one equals none of the three.
    const bool acceptable = slot.empty() || slot == whole[ids[0]] || slot == whole[ids[1]];
    EXPECT_TRUE(acceptable) << slot.size() << " entries";

    // Opening must work straight after the kill, with no repair step in between. The handle lives
    // until the end of the round and so is gone before the next child starts.
    auto workspace = open_rdr2_workspace();
    ASSERT_TRUE(workspace) << workspace.error().message();
    auto view = rdr2_workspace_state(*workspace);
    ASSERT_TRUE(view) << view.error().message();
    EXPECT_NE(view->find("\"deploymentWarning\":null"), std::string::npos) << *view;
    auto played = play_rdr2(*workspace, ids[kill % 2]);
    ASSERT_TRUE(played) << played.error().message();
    EXPECT_EQ(tree_of(env.slot()), whole[ids[kill % 2]]);
  }
  // If all twelve points lay past the child's last operation, the loop would have tested ordinary
  // activations only; this keeps such a run from passing.
  EXPECT_TRUE(killed_once);
}

}  // namespace
}  // namespace orvel::rdr2
