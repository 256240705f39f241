/*
 * Checks the file operations that work on whole paths: moves, exchange, entry kinds, new files,
 * hard links and flushing. The operations that change or flush something return an error code, so
 * EXPECT_FALSE on them means success. After a refusal the tests also read the disk, to show that
 * nothing was changed.
 */
#include "platform/file_system.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::platform {
namespace {

using orvel::testing::read_file;
using orvel::testing::TempDir;
using orvel::testing::write_file;
namespace fs = std::filesystem;

// An empty target folder is the hard case, because a plain POSIX rename replaces it without an
// error.
TEST(MoveNoReplace, RefusesAnExistingEmptyFolderAndKeepsTheSource) {
  TempDir dir;
  fs::create_directory(dir / "pack");
  write_file(dir / "pack/file", "x");
  fs::create_directory(dir / "trash");
  fs::create_directory(dir / "trash/pack");

  EXPECT_EQ(move_no_replace(dir / "pack", dir / "trash/pack"), std::errc::file_exists);
  EXPECT_EQ(read_file(dir / "pack/file"), "x");
  EXPECT_TRUE(fs::is_empty(dir / "trash/pack"));
}

TEST(MoveNoReplace, MovesOntoAMissingName) {
  TempDir dir;
  fs::create_directory(dir / "pack");
  write_file(dir / "pack/file", "x");
  EXPECT_FALSE(move_no_replace(dir / "pack", dir / "moved"));
  EXPECT_FALSE(fs::exists(dir / "pack"));
  EXPECT_EQ(read_file(dir / "moved/file"), "x");
}

// A plain rename would overwrite "b" here.
TEST(MoveNoReplace, RefusesAnExistingFile) {
  TempDir dir;
  write_file(dir / "a", "new");
  write_file(dir / "b", "old");
  EXPECT_EQ(move_no_replace(dir / "a", dir / "b"), std::errc::file_exists);
  EXPECT_EQ(read_file(dir / "b"), "old");
}

TEST(ExchangeMove, TwoFoldersTradeNamesAndAMissingOneIsRefused) {
  TempDir dir;
  write_file(dir / "new/file", "new");
  write_file(dir / "old/file", "old");
  // Both names exist before and after; only what they lead to changes places.
  EXPECT_FALSE(exchange_move(dir / "new", dir / "old"));
  EXPECT_EQ(read_file(dir / "old/file"), "new");
  EXPECT_EQ(read_file(dir / "new/file"), "old");
  // An exchange needs two entries. It must not turn into a simple move when one is missing.
  EXPECT_EQ(exchange_move(dir / "new", dir / "missing"), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_file(dir / "new/file"), "old");
}

TEST(ReplaceMove, ReplacesAnExistingFile) {
  TempDir dir;
  write_file(dir / "a", "new");
  write_file(dir / "b", "old");
  EXPECT_FALSE(replace_move(dir / "a", dir / "b"));
  EXPECT_EQ(read_file(dir / "b"), "new");
  EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST(EntryKind, TellsEachKindWithoutFollowingLinks) {
  TempDir dir;
  write_file(dir / "file", "x");
  fs::create_directory(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "folder-link");
  // The target does not exist, yet the entry is still a link and not "missing".
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // A FIFO stands for whatever is neither file, folder nor link.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  EXPECT_EQ(entry_kind(dir / "file"), EntryKind::regular);
  EXPECT_EQ(entry_kind(dir / "folder"), EntryKind::directory);
  EXPECT_EQ(entry_kind(dir / "folder-link"), EntryKind::symlink);
  EXPECT_EQ(entry_kind(dir / "dangling"), EntryKind::symlink);
  EXPECT_EQ(entry_kind(dir / "fifo"), EntryKind::other);
  EXPECT_EQ(entry_kind(dir / "missing"), EntryKind::missing);
  // A file used as a folder is not "missing": callers must not create over it.
  auto below_file = entry_kind(dir / "file/child");
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error(), std::errc::not_a_directory);

  // A link to a folder is not a real folder, although the system would follow it to one.
  EXPECT_TRUE(is_real_directory(dir / "folder"));
  EXPECT_FALSE(is_real_directory(dir / "folder-link"));
  EXPECT_TRUE(is_link(dir / "folder-link"));
  EXPECT_FALSE(is_link(dir / "folder"));
}

TEST(CreateNewFile, NeverOpensAnExistingNameOrALink) {
  TempDir dir;
  write_file(dir / "existing", "keep");
  fs::create_symlink(dir / "target", dir / "link");

  auto fresh = create_new_file(dir / "fresh");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(write_all(fresh->get(), "hello"));
  // The close is checked too, since a write error may show up only then.
  EXPECT_FALSE(fresh->close_checked());
  EXPECT_EQ(read_file(dir / "fresh"), "hello");

  EXPECT_EQ(create_new_file(dir / "existing").error(), std::errc::file_exists);
  EXPECT_EQ(read_file(dir / "existing"), "keep");
  // A dangling link must not let the file appear at its target.
  EXPECT_EQ(create_new_file(dir / "link").error(), std::errc::file_exists);
  EXPECT_FALSE(fs::exists(dir / "target"));
}

TEST(HardLink, SharesContentAndRefusesAnExistingName) {
  TempDir dir;
  write_file(dir / "a", "bytes");
  EXPECT_FALSE(hard_link(dir / "a", dir / "b"));
  // A count of two shows that both names lead to one file and that no copy was made.
  EXPECT_EQ(fs::hard_link_count(dir / "a"), 2u);
  EXPECT_EQ(read_file(dir / "b"), "bytes");
  EXPECT_EQ(hard_link(dir / "a", dir / "b"), std::errc::file_exists);
}

TEST(Flush, FilesAndFoldersCanBeFlushedAndAMissingFolderIsAnError) {
  TempDir dir;
  auto fd = create_new_file(dir / "f");
  ASSERT_TRUE(fd);
  EXPECT_FALSE(flush_file(fd->get()));
  // Flushing a folder is what makes new or renamed entries in it last through a crash; flushing
  // the file covers its content.
  EXPECT_FALSE(flush_directory(dir.path()));
  EXPECT_EQ(flush_directory(dir / "missing"), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace orvel::platform
