// File work relative to open folders: links are refused at every step, never followed, and the
// move that must not replace cannot be made to.
#include "platform/dir_fd.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::platform {
namespace {

namespace fs = std::filesystem;
using orvel::testing::read_file;
using orvel::testing::write_file;

TEST(DirFd, LinksAreRefusedAndNeverFollowed) {
  orvel::testing::TempDir dir;
  const fs::path outside = dir.path() / "outside";
  write_file(outside / "keep.txt", "keep");
  fs::create_directories(dir.path() / "inside/sub");
  fs::create_directory_symlink(outside, dir.path() / "inside/link");
  auto inside = open_directory(dir.path() / "inside");
  ASSERT_TRUE(inside);
  EXPECT_FALSE(open_directory(dir.path() / "inside/link"));
  auto through = open_directory_at(inside->get(), "link");
  ASSERT_FALSE(through);
  // With O_DIRECTORY the kernel answers a link as "not a folder".
  EXPECT_EQ(through.error(), std::errc::not_a_directory);
  EXPECT_EQ(entry_status_at(inside->get(), "link")->kind, EntryKind::symlink);
  EXPECT_EQ(entry_status_at(inside->get(), "missing")->kind, EntryKind::missing);
  EXPECT_FALSE(create_file_at(inside->get(), "link"));

  auto listed = list_directory(inside->get());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);

  // Deleting the tree removes the link itself and leaves what it points at.
  auto parent = open_directory(dir.path());
  ASSERT_TRUE(parent);
  EXPECT_FALSE(remove_tree_at(parent->get(), "inside"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "inside")));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
}

TEST(DirFd, TheMoveNeverReplacesAndCreationNeverReusesAName) {
  orvel::testing::TempDir dir;
  auto root = open_directory(dir.path());
  ASSERT_TRUE(root);
  ASSERT_FALSE(create_directory_at(root->get(), "a"));
  ASSERT_FALSE(create_directory_at(root->get(), "b"));
  EXPECT_EQ(create_directory_at(root->get(), "a"), std::errc::file_exists);
  EXPECT_EQ(move_no_replace_at(root->get(), "a", root->get(), "b"), std::errc::file_exists);
  auto file = create_file_at(root->get(), "f");
  ASSERT_TRUE(file);
  EXPECT_FALSE(create_file_at(root->get(), "f"));
  EXPECT_FALSE(move_no_replace_at(root->get(), "a", root->get(), "c"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "c"));
  EXPECT_FALSE(open_regular_file_at(root->get(), "c"));
  EXPECT_TRUE(open_regular_file_at(root->get(), "f"));
}

}  // namespace
}  // namespace orvel::platform
