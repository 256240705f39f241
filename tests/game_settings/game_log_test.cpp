/*
 * Checks how the latest log and the newest crash report are picked, cut to kLogWindow bytes and
 * decoded. The tests write files into a modpack folder, set their times and call read_game_log.
 * Three outcomes are kept apart: an excerpt, an empty optional when there is nothing to show, and
 * kLogUnreadable when something of the wrong kind is in the way. A latest log keeps its end, a
 * crash report its start.
 */
#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "game_settings/game_log.hpp"
#include "support.hpp"

namespace orvel::game_settings {
namespace {

using namespace testing;

class GameLogTest : public GameSettingsTest {
 protected:
  void SetUp() override { pack_ = add_modpack(own(), "pack"); }
  fs::path latest() const { return pack_ / "logs" / "latest.log"; }
  fs::path crash(std::string_view name) const { return pack_ / "crash-reports" / name; }
  // Changes the time of a symbolic link itself, not of its target, which the link case among the
  // crash reports needs.
  static void set_mtime(const fs::path& path, long seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  // For cases that expect an excerpt. On failure it records the error and returns an empty one, so
  // the test goes on without dereferencing nothing.
  GameLogExcerpt read(LogKind kind) {
    auto log = read_game_log(pack_, kind);
    EXPECT_TRUE(log && *log);
    return log && *log ? **log : GameLogExcerpt{};
  }
  fs::path pack_;
};

TEST_F(GameLogTest, LatestLogWindow) {
  // A missing logs folder and, below, an empty one both count as no log.
  EXPECT_EQ(read_game_log(pack_, LogKind::latest).value(), std::nullopt);
  fs::create_directories(pack_ / "logs");
  EXPECT_EQ(read_game_log(pack_, LogKind::latest).value(), std::nullopt);

  // Exactly kLogWindow bytes with the line feed, the largest file that is not truncated.
  const std::string whole = std::string(kLogWindow - 1, 'a') + "\n";
  write_file(latest(), whole);
  auto log = read(LogKind::latest);
  EXPECT_EQ(log.text, whole);
  EXPECT_FALSE(log.truncated);
  EXPECT_EQ(log.file_name, "latest.log");

  // One byte more: the window starts one byte in, and its partial first line goes.
  write_file(latest(), "x" + whole);
  log = read(LogKind::latest);
  EXPECT_TRUE(log.truncated);
  EXPECT_EQ(log.text, "");
  // Also when the window happens to begin at a line start.
  write_file(latest(),
             "old\n" + std::string("first\n") + std::string(kLogWindow - 12, 'b') + "\nlast\n");
  // The file is kLogWindow + 4 bytes: the window skips "old\n" and opens exactly at "first\n",
  // since 6 + (kLogWindow - 12) + 6 fills it. That complete line is dropped all the same.
  log = read(LogKind::latest);
  EXPECT_TRUE(log.text.starts_with("bbb")) << log.text.substr(0, 10);
  EXPECT_TRUE(log.text.ends_with("\nlast\n"));
  // A window without any line feed is kept whole.
  write_file(latest(), std::string(kLogWindow + 10, 'c'));
  log = read(LogKind::latest);
  EXPECT_EQ(log.text, std::string(kLogWindow, 'c'));
}

TEST_F(GameLogTest, TextIsDecodedAndCleaned) {
  set_mtime(pack_, 0);
  write_file(latest(), "\x1b[31mred\x1b[0m\tand\r\nbad \xff byte \xc2\x85 x\x7f\n");
  auto log = read(LogKind::latest);
  // The escape byte, U+0085 and the delete character vanish, leaving the printable "[31m" and two
  // spaces before x. The invalid byte 0xff becomes U+FFFD, while tab, CR and LF stay.
  EXPECT_EQ(log.text, "[31mred[0m\tand\r\nbad \xef\xbf\xbd byte  x\n");
  set_mtime(latest(), 1'700'000'000);
  EXPECT_EQ(read(LogKind::latest).modified_ms, 1'700'000'000'000ull);
  // A time before 1970 has no unsigned millisecond value, so it is left empty and is encoded as
  // null.
  set_mtime(latest(), -5);
  log = read(LogKind::latest);
  EXPECT_EQ(log.modified_ms, std::nullopt);
  EXPECT_EQ(encode_game_log_excerpt({"latest.log", "a\"b", true, std::nullopt}),
            R"({"fileName":"latest.log","text":"a\"b","truncated":true,"modifiedMs":null})");
}

TEST_F(GameLogTest, NewestCrashReportFromItsStart) {
  EXPECT_EQ(read_game_log(pack_, LogKind::crash).value(), std::nullopt);
  write_file(crash("notes.txt"), "not a report");
  EXPECT_EQ(read_game_log(pack_, LogKind::crash).value(), std::nullopt);

  // A long report with a multi-byte character cut at the window's end.
  write_file(crash("crash-2024-01-01.txt"),
             std::string(kLogWindow - 1, 'r') + "\xc3\xa9" + std::string(200'000, 's'));
  set_mtime(crash("crash-2024-01-01.txt"), 1000);
  auto log = read(LogKind::crash);
  EXPECT_EQ(log.file_name, "crash-2024-01-01.txt");
  EXPECT_TRUE(log.truncated);
  // The window ends after the first of the two bytes of the last character, and that half becomes
  // U+FFFD.
  EXPECT_EQ(log.text, std::string(kLogWindow - 1, 'r') + "\xef\xbf\xbd");

  // Names that only look like reports, and reports that are folders or links, are passed over.
  for (const char* name : {"Crash-z.txt", "crash-z.TXT", "crash-z.txt.bak"}) {
    write_file(crash(name), "no");
    // These decoys and the two below are newer than the real report at 1000, so accepting one of
    // them would change the result.
    set_mtime(crash(name), 5000);
  }
  fs::create_directory(crash("crash-zz-folder.txt"));
  set_mtime(crash("crash-zz-folder.txt"), 6000);
  write_file(pack_ / "outside.txt", "outside");
  fs::create_symlink(pack_ / "outside.txt", crash("crash-zz-link.txt"));
  set_mtime(crash("crash-zz-link.txt"), 7000);
  EXPECT_EQ(read(LogKind::crash).file_name, "crash-2024-01-01.txt");

  // Equal times: the name that sorts last.
  write_file(crash("crash-2024-01-02.txt"), "second");
  write_file(crash("crash-2024-01-03.txt"), "third");
  set_mtime(crash("crash-2024-01-02.txt"), 2000);
  set_mtime(crash("crash-2024-01-03.txt"), 2000);
  // Both new reports have time 2000, beating 1000, so the name decides between them.
  log = read(LogKind::crash);
  EXPECT_EQ(log.file_name, "crash-2024-01-03.txt");
  EXPECT_EQ(log.text, "third");
  EXPECT_FALSE(log.truncated);
}

// Puts one wrong thing after another at the log's path: a linked folder, a file as folder, a
// folder as file, a linked file and a pipe. Each must give the error, not the empty result of a
// missing log.
TEST_F(GameLogTest, LinksAndWrongKindsCannotBeRead) {
  fs::create_directory(scratch() / "elsewhere");
  write_file(scratch() / "elsewhere" / "latest.log", "secret");
  fs::create_directory_symlink(scratch() / "elsewhere", pack_ / "logs");
  EXPECT_EQ(read_game_log(pack_, LogKind::latest).error(), kLogUnreadable);
  // Removes the link only; its target stays and serves the linked file case further down.
  fs::remove(pack_ / "logs");
  write_file(pack_ / "logs", "a file where a folder belongs");
  EXPECT_EQ(read_game_log(pack_, LogKind::latest).error(), kLogUnreadable);
  fs::remove(pack_ / "logs");
  fs::create_directories(latest());
  EXPECT_EQ(read_game_log(pack_, LogKind::latest).error(), kLogUnreadable);
  fs::remove(latest());
  fs::create_symlink(scratch() / "elsewhere" / "latest.log", latest());
  EXPECT_EQ(read_game_log(pack_, LogKind::latest).error(), kLogUnreadable);
  fs::remove(latest());
  // Opening a pipe for reading normally blocks until a writer comes, so a reader that did so would
  // hang here.
  ASSERT_EQ(::mkfifo(latest().c_str(), 0600), 0);
  EXPECT_EQ(read_game_log(pack_, LogKind::latest).error(), kLogUnreadable);
  write_file(pack_ / "crash-reports", "a file");
  EXPECT_EQ(read_game_log(pack_, LogKind::crash).error(), kLogUnreadable);
}

}  // namespace
}  // namespace orvel::game_settings
