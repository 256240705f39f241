// The commit driven with staged files the test made: what it places, what it takes out, and that
// a failure at any step leaves the modpack as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/crypto/hash.hpp"
#include "core/text/text.hpp"
#include "fixture.hpp"
#include "modpacks/content_manifest.hpp"

namespace orvel::mod_install {
namespace {

namespace fs = std::filesystem;
using platform::FileOp;
using platform::testing::FaultAction;
using platform::testing::inject_file_fault;
using testing::entries_of;
using testing::planned_mod;
using testing::read_file;
using testing::tree_of;
using testing::write_file;

// Expected when a create, write, flush, link or move fails but the undo works. These sentences are
// compared whole, so a change of wording in the commit has to be made here too.
const std::string kNotWritable =
    "Could not write to this modpack. Close Minecraft and check the folder.";
const std::string kConflict =
    "This modpack already has a conflicting or disabled release. No files were replaced.";
// Expected when a folder is refused because a link stands in its place. A problem with the mod
// file itself, or a folder that is missing, gives kChanged instead.
const std::string kUnavailable = "The Minecraft modpack folder is unavailable.";
const std::string kChanged = "The installed mod changed. Reopen it and try again.";

// Lists old.jar but not other.jar, which the tests lay out as well, so a replacement must leave a
// file alone that the manifest does not know.
const std::string kOldManifest =
    R"({"items": [{"section": "mods", "fileName": "old.jar", "name": "Old"}], "version": 1})";

class CommitTest : public testing::ModpackFolderTest {
 protected:
  // A replacement: "old.jar" out, "new-a.jar" and "new-b.jar" in.
  void lay_out_replacement() {
    write_file(mods() / "old.jar", "old bytes");
    write_file(mods() / "other.jar", "other");
    write_file(manifest(), kOldManifest);
  }
  // Runs the commit on what is on disk now, so lay_out_replacement() must come first: without
  // old.jar there is no identity to dereference. Identity and manifest are read right before the
  // commit, so neither is out of date.
  orvel::expected<void, std::string> replace(StagingFolder& staging) {
    // `files` and `staged` run in parallel: the staged file at index 0 becomes new-a.jar, the one
    // at index 1 new-b.jar.
    const std::vector<PlannedFile> files = {planned_mod("new-a.jar"), planned_mod("new-b.jar")};
    auto staged = stage(staging, files);
    auto installed = installed_file_identity(mods(), "old.jar");
    EXPECT_TRUE(installed);
    return commit_content_change(pack(), mods(), files, staged, staging, read_file(manifest()),
                                 *installed);
  }
};

TEST_F(CommitTest, AReplacementMovesTheOldModAsideAndLinksTheNewOnesIn) {
  lay_out_replacement();
  {
    // The inner scope destroys the staging folder before the checks below, among them that no
    // staging folder is left.
    auto staging = create_staging_folder(pack());
    ASSERT_TRUE(staging);
    ASSERT_TRUE(replace(*staging));
    // Staged files are named by their index, so "0" holds the bytes of new-a.jar. It must still
    // exist here to be compared, which is why this sits inside the scope.
    const fs::path staged = staging->path() / "0";
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(staged.c_str(), &a), 0);
    ASSERT_EQ(::stat((mods() / "new-a.jar").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);  // placed as a second name, not a copy
  }
  EXPECT_EQ(entries_of(mods()), (std::vector<std::string>{"new-a.jar", "new-b.jar", "other.jar"}));
  const auto backups = entries_of(pack() / ".orvel-removed-mods");
  ASSERT_EQ(backups.size(), 1u);
  // Only the length of the backup folder's name is checked; the name itself comes from the listing
  // and builds the path on the next line.
  EXPECT_EQ(backups[0].size(), 36u);
  EXPECT_EQ(read_file(pack() / ".orvel-removed-mods" / backups[0] / "old.jar"), "old bytes");
  auto metadata = modpacks::parse_content_metadata(read_file(manifest()));
  ASSERT_TRUE(metadata);
  // The item of old.jar is gone and the two new ones stand in the order they were planned.
  ASSERT_EQ(metadata->items.size(), 2u);
  EXPECT_EQ(metadata->items[0].file_name, "new-a.jar");
  EXPECT_EQ(metadata->items[1].file_name, "new-b.jar");
  EXPECT_TRUE(staging_left().empty());
}

TEST_F(CommitTest, AFirstInstallCreatesTheManifestAndTheContentFolder) {
  // Only the modpack folder exists: no manifest and no "resourcepacks", so the commit has to make
  // both.
  fs::create_directories(pack());
  auto staging = create_staging_folder(pack());
  ASSERT_TRUE(staging);
  const std::vector<PlannedFile> files = {planned_mod("pack.zip", "resourcepacks")};
  auto staged = stage(*staging, files);
  // The first nullopt says there was no manifest when the change was planned, the second that no
  // installed file is to be taken out.
  ASSERT_TRUE(commit_content_change(pack(), pack() / "resourcepacks", files, staged, *staging,
                                    std::nullopt, std::nullopt));
  // Must come before the listing of the modpack folder, where the staging folder would otherwise
  // show up.
  staging->release();
  EXPECT_EQ(entries_of(pack() / "resourcepacks"), std::vector<std::string>{"pack.zip"});
  auto metadata = modpacks::parse_content_metadata(read_file(manifest()));
  ASSERT_TRUE(metadata);
  ASSERT_EQ(metadata->items.size(), 1u);
  EXPECT_EQ(metadata->items[0].section, "resourcepacks");
  // No .orvel-removed-mods here: a change that takes nothing out leaves no backup folder behind.
  EXPECT_EQ(entries_of(pack()), (std::vector<std::string>{".orvel-content.json", "resourcepacks"}));
}

TEST_F(CommitTest, NamesAreComparedIgnoringCaseAsOnACaseInsensitiveSystem) {
  struct Case {
    std::string what;
    // A name ending in "/" is made as a folder, the others as files.
    std::vector<std::string> present;  // in "mods"
    std::optional<std::string> installed;
    std::string planned;
    std::optional<std::string> sentence;  // none: committed
  };
  // With mod.jar being replaced by Mod.jar, the only match is the file that leaves, so the commit
  // goes through. Add MOD.jar and one match remains after mod.jar is gone, so it is a conflict.
  // That case needs a test folder on a case-sensitive file system, or both spellings would be one
  // file.
  const std::vector<Case> cases = {
      {"other case", {"X.JAR"}, {}, "x.jar", kConflict},
      {"disabled form in other case", {"x.jar.DISABLED"}, {}, "x.jar", kConflict},
      {"the replaced file itself", {"mod.jar"}, "mod.jar", "Mod.jar", {}},
      {"a third spelling beside the replaced file",
       {"mod.jar", "MOD.jar"},
       "mod.jar",
       "Mod.jar",
       kConflict},
      {"a folder of that name", {"y.jar/"}, {}, "Y.jar", kConflict},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    fs::remove_all(pack(), ignored);
    for (const auto& name : c.present) {
      if (name.ends_with('/')) {
        fs::create_directories(mods() / name);
      } else {
        write_file(mods() / name, "present " + name);
      }
    }
    // Taken before the staging folder is made, so the tree after its removal can be compared
    // directly.
    const auto before = tree_of(pack());
    std::optional<InstalledModFile> installed;
    if (c.installed) installed = installed_file_identity(mods(), *c.installed).value();
    {
      auto staging = create_staging_folder(pack());
      ASSERT_TRUE(staging);
      const std::vector<PlannedFile> files = {planned_mod(c.planned)};
      auto staged = stage(*staging, files);
      auto committed =
          commit_content_change(pack(), mods(), files, staged, *staging, std::nullopt, installed);
      if (c.sentence) {
        ASSERT_FALSE(committed) << c.what;
        EXPECT_EQ(committed.error(), *c.sentence) << c.what;
      } else {
        EXPECT_TRUE(committed) << c.what << ": " << committed.error();
      }
    }
    if (c.sentence) {
      auto after = tree_of(pack());
      // A refused replacement may already have made its backup folder, so those entries do not
      // count as a difference.
      std::erase_if(after,
                    [](const std::string& e) { return e.starts_with(".orvel-removed-mods"); });
      EXPECT_EQ(after, before) << c.what;
    } else {
      // The present files hold "present ..." text, so this shows that the staged bytes arrived
      // under the new spelling.
      EXPECT_EQ(read_file(mods() / c.planned), "PK\x03\x04 " + c.planned) << c.what;
    }
  }
}

TEST_F(CommitTest, AFailureAtAnyStepLeavesTheModpackAsItWas) {
  // Every create, write, flush, link and move of the commit in turn; the run after the last one
  // commits.
  for (int kind = 0; kind < 2; ++kind) {
    const bool replacement = kind == 0;
    bool committed = false;
    // Each run makes a later operation fail. If a commit had 12 operations, runs 1 to 12 would
    // fail and run 13 would commit and end the loop. The limit of 100 only stops a commit that
    // keeps failing.
    for (std::uint64_t n = 1; !committed && n < 100; ++n) {
      std::error_code ignored;
      fs::remove_all(pack(), ignored);
      if (replacement) {
        lay_out_replacement();
      } else {
        fs::create_directories(pack());
      }
      auto before = tree_of(pack());
      auto staging = create_staging_folder(pack());
      ASSERT_TRUE(staging);
      const std::vector<PlannedFile> files = {planned_mod("new-a.jar"), planned_mod("new-b.jar")};
      auto staged = stage(*staging, files);
      std::optional<InstalledModFile> installed;
      if (replacement) installed = installed_file_identity(mods(), "old.jar").value();
      ManifestSnapshot snapshot;
      if (replacement) snapshot = read_file(manifest());
      // Set only after staging, identity and snapshot are done, so n counts the commit's own
      // operations. The nullopt counts operations of every kind together.
      inject_file_fault(std::nullopt, n);
      auto result =
          commit_content_change(pack(), mods(), files, staged, *staging, snapshot, installed);
      // Cleared before the release, so a fault that was not reached cannot hit the cleanup.
      platform::testing::clear_file_faults();
      staging->release();
      if (result) {
        committed = true;
        continue;
      }
      EXPECT_EQ(result.error(), kNotWritable) << "step " << n;
      auto after = tree_of(pack());
      // Empty backup folders may stay; nothing else differs.
      std::erase_if(after, [](const std::string& e) {
        // Only entries ending in "/", the folders, are dropped. A jar still lying in a backup
        // stays in the list and fails the comparison.
        return e.starts_with(".orvel-removed-mods") && e.ends_with("/");
      });
      EXPECT_EQ(after, before) << "replacement " << replacement << ", failed step " << n;
      EXPECT_TRUE(staging_left().empty()) << "step " << n;
    }
    EXPECT_TRUE(committed);
  }
}

TEST_F(CommitTest, AFailedLinkBackLeavesTheModInItsBackup) {
  lay_out_replacement();
  auto staging = create_staging_folder(pack());
  ASSERT_TRUE(staging);
  // The second new file cannot be linked, and neither can the old one be linked back.
  inject_file_fault(FileOp::link, 2, FaultAction::fail_onward);
  // The first link puts new-a.jar in, the second fails for new-b.jar, and so does the later one
  // that would bring old.jar back. Taking new-a.jar out again needs no link and still works.
  auto result = replace(*staging);
  platform::testing::clear_file_faults();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "The original mod is safe in .orvel-removed-mods, but could not be restored "
            "automatically.");
  EXPECT_EQ(entries_of(mods()), std::vector<std::string>{"other.jar"});
  const auto backups = entries_of(pack() / ".orvel-removed-mods");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_file(pack() / ".orvel-removed-mods" / backups[0] / "old.jar"), "old bytes");
  // The manifest goes on listing old.jar although the file is now only in its backup.
  EXPECT_EQ(read_file(manifest()), kOldManifest);
}

TEST_F(CommitTest, LinkedFoldersAndOddFilesAreRefusedNotFollowed) {
  lay_out_replacement();
  // A link in place of the backup folder: the mod stays where it is, the link's target untouched.
  fs::create_directories(dir_ / "elsewhere");
  fs::create_symlink(dir_ / "elsewhere", pack() / ".orvel-removed-mods");
  {
    auto staging = create_staging_folder(pack());
    ASSERT_TRUE(staging);
    auto result = replace(*staging);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kUnavailable);
  }
  EXPECT_TRUE(entries_of(dir_ / "elsewhere").empty());
  EXPECT_EQ(read_file(mods() / "old.jar"), "old bytes");
  EXPECT_EQ(read_file(manifest()), kOldManifest);

  // A link in place of "mods", and a FIFO or a link named like a mod.
  fs::create_directories(dir_ / "other-pack" / "real-mods");
  // A proper mod file behind the link, so the refusal is due to the link and not to a missing
  // file.
  write_file(dir_ / "other-pack" / "real-mods" / "a.jar", "a");
  fs::create_symlink(dir_ / "other-pack" / "real-mods", dir_ / "other-pack" / "mods");
  EXPECT_EQ(installed_file_identity(dir_ / "other-pack" / "mods", "a.jar").error(), kUnavailable);
  // Opening a FIFO for reading normally waits for a writer, so a check that did so before looking
  // at the file type would hang here.
  ASSERT_EQ(::mkfifo((mods() / "pipe.jar").c_str(), 0600), 0);
  EXPECT_EQ(installed_file_identity(mods(), "pipe.jar").error(), kChanged);
  fs::create_symlink(mods() / "other.jar", mods() / "link.jar");
  EXPECT_EQ(installed_file_identity(mods(), "link.jar").error(), kChanged);
  // CON is a reserved device name on Windows, with or without an extension.
  EXPECT_EQ(installed_file_identity(mods(), "con.jar").error(), kChanged);
  EXPECT_EQ(installed_file_identity(pack() / "missing", "a.jar").error(), kChanged);
}

TEST_F(CommitTest, AnInstalledModThatChangedIsNotTakenOut) {
  lay_out_replacement();
  auto installed = installed_file_identity(mods(), "old.jar").value();
  // 21 bytes instead of 9, so the change shows in the size even if both writes get the same time
  // stamp.
  write_file(mods() / "old.jar", "old bytes, longer now");
  auto staging = create_staging_folder(pack());
  ASSERT_TRUE(staging);
  // No files come in, so this is a plain removal.
  auto result =
      commit_content_change(pack(), mods(), {}, {}, *staging, read_file(manifest()), installed);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kChanged);
  // The identity is checked before a backup folder is made, so the refusal leaves no trace.
  EXPECT_FALSE(fs::exists(pack() / ".orvel-removed-mods"));
}

TEST(Downloads, TheRunningCheckCountsHeadAndDigest) {
  const std::string body = std::string("PK\x03\x04", 4) + "rest of the archive";
  const std::string digest = core::sha512_hex(body);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Makes sure the digest contains a letter; with digits alone the upper-case example would prove
  // nothing.
  ASSERT_NE(upper, digest);
  // `chunk_sentence` is what counting a chunk reports, `verify_sentence` what the final check
  // reports. The second is only looked at when all chunks were accepted.
  struct Case {
    std::string what;
    std::vector<std::string> chunks;
    std::uint64_t declared;
    std::string expected_digest;
    std::optional<std::string> chunk_sentence;
    std::optional<std::string> verify_sentence;
  };
  const std::string kOver = "No supported, verifiable file was found for this release.";
  const std::string kMismatch =
      "A download did not match the expected size, format or checksum. Nothing was added.";
  // The body has 23 bytes. A 24th is refused while counting, but 22 pass the count and fail only
  // at the end. The wrong-head and too-short examples carry their own correct size and digest, so
  // only the head can fail them.
  const std::vector<Case> cases = {
      {"whole", {body}, body.size(), digest, {}, {}},
      {"head split over chunks",
       {"P", "K\x03", std::string("\x04", 1) + body.substr(4)},
       body.size(),
       digest,
       {},
       {}},
      {"upper-case digest lowered first", {body}, body.size(), lowercase_sha512_hex(upper), {}, {}},
      {"one byte more", {body + "x"}, body.size(), digest, kOver, {}},
      {"one byte less", {body.substr(0, body.size() - 1)}, body.size(), digest, {}, kMismatch},
      {"wrong head",
       {"PK\x03\x05" + body.substr(4)},
       body.size(),
       core::sha512_hex("PK\x03\x05" + body.substr(4)),
       {},
       kMismatch},
      {"wrong digest", {body}, body.size(), std::string(128, '0'), {}, kMismatch},
      {"too short for a head", {"PK"}, 2, core::sha512_hex("PK"), {}, kMismatch},
  };
  for (const auto& c : cases) {
    DownloadVerifier verifier;
    std::optional<std::string> chunk_failure;
    for (const auto& chunk : c.chunks) {
      auto counted = hash_download_chunk(verifier, chunk, c.declared);
      if (!counted) {
        chunk_failure = counted.error();
        break;
      }
    }
    EXPECT_EQ(chunk_failure, c.chunk_sentence) << c.what;
    if (chunk_failure) continue;
    auto verified = verify_download(verifier, c.declared, c.expected_digest);
    // Success becomes nullopt, so one comparison covers both the outcome and the sentence.
    EXPECT_EQ(verified ? std::nullopt : std::optional<std::string>(verified.error()),
              c.verify_sentence)
        << c.what;
  }
  // The count saturates instead of wrapping round to a small number.
  DownloadVerifier verifier;
  // Adding 3 to this count would wrap round to 1, which is below the declared size and would be
  // accepted. Held at UINT64_MAX it is one above the declared size and refused.
  verifier.received = UINT64_MAX - 1;
  EXPECT_FALSE(hash_download_chunk(verifier, "abc", UINT64_MAX - 1));
  EXPECT_EQ(verifier.received, UINT64_MAX);
}

}  // namespace
}  // namespace orvel::mod_install
