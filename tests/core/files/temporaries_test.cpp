/*
 * Checks how leftover temporaries are recognised by name and swept from a folder. A pattern such
 * as "art-{}.tmp" matches when a lower-case version 4 UUID fills the slot; temporary_name_test
 * turns several patterns into the test that the sweeps apply to entries. The sweeps return the
 * number of files removed, and the cases compare that number as well as what survives on disk.
 */
#include "core/files/temporaries.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::core {
namespace {

namespace fs = std::filesystem;
using orvel::testing::read_file;
using orvel::testing::TempDir;

// Version 4 with a valid variant: the third group starts with 4 and the fourth with a.
constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(TemporaryNames, OnlyThePrefixAVersionFourUuidAndTheSuffix) {
  struct Case {
    const char* name;
    bool ours;
  };
  const std::string prefix = ".orvel-name-";
  const Case cases[] = {
      {".orvel-name-0f8fad5b-d9cb-469f-a165-70867728950e.tmp", true},
      {".orvel-name-0f8fad5b-d9cb-469f-b165-70867728950e.tmp", true},
      {".orvel-name-0F8FAD5B-D9CB-469F-A165-70867728950E.tmp", false},  // upper case
      {".orvel-name-0f8fad5b-d9cb-169f-a165-70867728950e.tmp", false},  // version 1
      {".orvel-name-0f8fad5b-d9cb-469f-c165-70867728950e.tmp", false},  // other variant
      {".orvel-name-0f8fad5bd9cb469fa16570867728950e.tmp", false},      // no hyphens
      {".orvel-name-0f8fad5b-d9cb-469f-a165-70867728950.tmp", false},   // one short
      {".orvel-name-0f8fad5b-d9cb-469f-a165-70867728950e.tmp.bak", false},
      {"x.orvel-name-0f8fad5b-d9cb-469f-a165-70867728950e.tmp", false},
      {".orvel-name-0f8fad5b_d9cb-469f-a165-70867728950e.tmp", false},
      {".orvel-name-.tmp", false},
      {"orvel-instance.json", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_temporary_name(c.name, ".orvel-name-{}.tmp"), c.ours) << c.name;
  }
  EXPECT_TRUE(is_temporary_name(std::string("art-") + kUuid + ".tmp", "art-{}.tmp"));
  // Without a slot the pattern matches nothing here, although the name begins with "art-" and ends
  // with ".tmp".
  EXPECT_FALSE(is_temporary_name(std::string("art-") + kUuid + ".tmp", "art-.tmp"));
}

TEST(StaleTemporaries, RemovesOnlyRegularFilesOfOurNamesAndFollowsNoLink) {
  TempDir temp;
  const fs::path folder = temp / "folder";
  // Reached from the swept folder only through links, so a change in here means that a link was
  // followed.
  const fs::path outside = temp / "outside";
  fs::create_directories(folder);
  fs::create_directories(outside / "inner");
  const std::string ours = std::string(".orvel-name-") + kUuid + ".tmp";
  const std::string also_ours = std::string("art-") + "1b4e28ba-2fa1-41d2-883f-0016d3cca427.tmp";
  // The link, folder and FIFO names below all carry valid version 4 UUIDs. Their names would pass
  // the test, so only their file type can save them.
  const std::string link_name =
      std::string(".orvel-name-") + "6ba7b810-9dad-41d1-80b4-00c04fd430c8.tmp";
  const std::string folder_name =
      std::string(".orvel-name-") + "6ba7b811-9dad-41d1-80b4-00c04fd430c8.tmp";
  const std::string fifo_name =
      std::string(".orvel-name-") + "6ba7b812-9dad-41d1-80b4-00c04fd430c8.tmp";
  // The reverse case: a regular file with the right prefix and suffix, but no UUID between them.
  const std::string other_name = std::string(".orvel-name-") + "not-a-uuid.tmp";
  { std::ofstream(folder / ours) << "sealed"; }
  { std::ofstream(folder / also_ours) << "picture"; }
  { std::ofstream(folder / other_name) << "someone's"; }
  { std::ofstream(outside / "target") << "keep"; }
  fs::create_symlink(outside / "target", folder / link_name);
  fs::create_directory(folder / folder_name);
  ASSERT_EQ(::mkfifo((folder / fifo_name).c_str(), 0600), 0);

  const std::string_view patterns[] = {".orvel-name-{}.tmp", "art-{}.tmp"};
  // The two removed are `ours`, by the first pattern, and `also_ours`, by the second.
  EXPECT_EQ(remove_stale_temporaries(folder, temporary_name_test(patterns)), 2u);
  EXPECT_FALSE(fs::exists(folder / ours));
  EXPECT_FALSE(fs::exists(folder / also_ours));
  // Both ends are checked: the link is still there, and the file it leads to keeps its content.
  EXPECT_TRUE(fs::is_symlink(folder / link_name));
  EXPECT_EQ(read_file(outside / "target"), "keep");
  EXPECT_TRUE(fs::is_directory(folder / folder_name));
  EXPECT_TRUE(fs::exists(fs::symlink_status(folder / fifo_name)));
  EXPECT_EQ(read_file(folder / other_name), "someone's");

  // A linked folder is never swept, neither given directly nor met as a subfolder.
  { std::ofstream(outside / ours) << "elsewhere"; }
  { std::ofstream(outside / "inner" / ours) << "elsewhere"; }
  // Both linked folders hold a file with a matching name, so following either link would raise the
  // counts below and delete that file.
  fs::create_directory_symlink(outside, temp / "linked");
  fs::create_directory_symlink(outside / "inner", folder / "linked-modpack");
  fs::create_directory(folder / "modpack");
  { std::ofstream(folder / "modpack" / ours) << "left by a kill"; }
  EXPECT_EQ(remove_stale_temporaries(temp / "linked", temporary_name_test(patterns)), 0u);
  // The one removal is in "modpack". The subfolder sweep reaches one level down and passes over
  // "linked-modpack".
  EXPECT_EQ(remove_stale_temporaries_in_subfolders(folder, temporary_name_test(patterns)), 1u);
  EXPECT_FALSE(fs::exists(folder / "modpack" / ours));
  EXPECT_EQ(read_file(outside / ours), "elsewhere");
  EXPECT_EQ(read_file(outside / "inner" / ours), "elsewhere");
  // A folder that does not exist counts as nothing to remove.
  EXPECT_EQ(remove_stale_temporaries(temp / "missing", temporary_name_test(patterns)), 0u);
}

}  // namespace
}  // namespace orvel::core
