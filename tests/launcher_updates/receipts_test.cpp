/*
 * Checks the small record an update leaves behind and the command that hands it to the launcher.
 * The command tests lay out folders under the update folder, call take_result, and compare both
 * its answer and what remains on disk, because taking a receipt also clears its folder. Where the
 * order of the folder's entries matters, a test lists them first instead of assuming an order. A
 * forked child that holds a file lock plays the worker that has not ended yet.
 */
#include "launcher_updates/receipts.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "core/crypto/random.hpp"
#include "support.hpp"

namespace orvel::launcher_updates {
namespace {

using namespace testing;

std::string receipt_json(std::string_view version, bool success) {
  return write_receipt({std::string(version), success});
}

std::string new_uuid() {
  return *core::uuid_v4();
}

// A stand-in for a running update worker: a child process that holds a shared lock on
// "worker.exe" until the test lets it go.
class LockingChild {
 public:
  // Returns only once the child has its lock. The child reports with one byte on the ready pipe,
  // and the read below waits for it; if the child fails, its exit closes the pipe and the read
  // gives 0 instead of hanging.
  explicit LockingChild(const fs::path& file) {
    int ready[2];
    int hold[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(hold), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      // If the child kept its own copy of the write end, its read below would never see the end of
      // the pipe and it would run on after the parent let go.
      close(hold[1]);
      const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || flock(fd, LOCK_SH) != 0) _exit(1);
      (void)!write(ready[1], "x", 1);
      char c;
      while (read(hold[0], &c, 1) > 0) {
      }
      // Leaves without the exit handlers and buffered output the child inherited from the test
      // program.
      _exit(0);
    }
    // The parent must drop its copy of this end, or a child that died early would leave the read
    // waiting for good.
    close(ready[1]);
    close(hold[0]);
    hold_ = hold[1];
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1) << "the child did not take its lock";
    close(ready[0]);
  }
  ~LockingChild() { end(); }

  // Closing the pipe ends the child's read. Waiting for the child then makes certain that its lock
  // is gone before this returns. The process id is reset so that the destructor does nothing after
  // an explicit call.
  void end() {
    if (pid_ <= 0) return;
    close(hold_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
};

TEST(ReceiptRecord, ReadsBothFormsAndSkipsOtherKeys) {
  struct Case {
    std::string text;
    std::optional<Receipt> receipt;
  };
  const Receipt good{"0.1.78", true};
  // The object form may hold extra keys, but a known key given twice is refused. The array form
  // has no names to skip by, so it must hold exactly two values.
  const Case cases[] = {
      {R"({"version":"0.1.78","success":true})", good},
      {R"({"success":true,"version":"0.1.78"})", good},
      {R"( {"version":"0.1.78","success":true,"extra":[1,{"a":2}]} )", good},
      {R"(["0.1.78",true])", good},
      {R"({"version":"0.1.78","success":false})", Receipt{"0.1.78", false}},
      {R"(["0.1.78",true,1])", std::nullopt},
      {R"(["0.1.78"])", std::nullopt},
      {R"({"version":"0.1.78"})", std::nullopt},
      {R"({"version":"0.1.78","success":true,"success":true})", std::nullopt},
      {R"({"version":"0.1.78","success":"true"})", std::nullopt},
      {R"({"version":78,"success":true})", std::nullopt},
      {R"({"version":"0.1.78","success":true} x)", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_receipt(c.text), c.receipt) << c.text;
  EXPECT_EQ(write_receipt(good), R"({"version":"0.1.78","success":true})");
}

class ResultCommandTest : public UpdateCommandsTest {
 protected:
  // Takes any name and any bytes, so tests can also lay out folders and receipts that the command
  // must pass over.
  fs::path add_receipt(std::string_view name, std::string_view bytes) {
    const fs::path folder = update_folder() / name;
    fs::create_directories(folder);
    write_file(folder / "receipt.json", bytes);
    return folder;
  }
  // The entries of the update folder in the order the file system lists them.
  std::vector<std::string> listing() const {
    // The order of a directory listing is unspecified, so tests that depend on it read it here and
    // do not sort it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(update_folder())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(ResultCommandTest, NoUpdateFolderIsNullAndMakesNone) {
  expect_resolved(take_result(), "null");
  EXPECT_FALSE(fs::exists(update_folder()));
  // The link leads to a real folder and is still rejected: the update folder may be absent, which
  // gives null, but must not be a link or a file.
  fs::create_directory_symlink(scratch(), update_folder());
  expect_rejected(take_result(), app::kDataFolderUnavailable);
  fs::remove(update_folder());
  write_file(update_folder(), "");
  expect_rejected(take_result(), app::kDataFolderUnavailable);
}

TEST_F(ResultCommandTest, TheNewestReceiptWinsAndEveryReadFolderGoes) {
  const fs::path older = add_receipt(new_uuid(), receipt_json("0.1.78", true));
  // The higher version wins even though it reports a failure and the lower one a success.
  const fs::path newer = add_receipt(new_uuid(), receipt_json("0.2.0", false));
  write_file(older / "worker.exe", "w");
  write_file(older / "installer.exe", "i");
  write_file(newer / "manifest.json", "{}");
  expect_resolved(take_result(), R"({"version":"0.2.0","success":false})");
  EXPECT_FALSE(fs::exists(older));
  EXPECT_FALSE(fs::exists(newer));
  // The first call removed both folders, the one that lost included, so there is nothing left to
  // report.
  expect_resolved(take_result(), "null");
}

TEST_F(ResultCommandTest, OfEqualVersionsTheFirstListedStays) {
  add_receipt(new_uuid(), receipt_json("0.1.80", true));
  add_receipt(new_uuid(), receipt_json("0.1.80", false));
  // Must be read before the command runs, as the command removes both folders.
  const auto names = listing();
  const bool first_success =
      read_file(update_folder() / names[0] / "receipt.json").find("true") != std::string::npos;
  expect_resolved(take_result(), receipt_json("0.1.80", first_success));
  EXPECT_EQ(staged_folders(), std::vector<std::string>{});
}

TEST_F(ResultCommandTest, OnlyGoodReceiptsInUuidFoldersAreTaken) {
  const std::string good = receipt_json("0.1.78", true);
  const std::string padded = R"({"version":"0.1.78","success":true})";
  struct Skipped {
    std::string what;
    std::string name;
    std::string receipt;
  };
  // The 257-byte receipt is good JSON followed by spaces, so only its length can rule it out. The
  // last two hold a good receipt under a folder name that is not a UUID.
  const std::vector<Skipped> skipped = {
      {"257 bytes", new_uuid(), padded + std::string(257 - padded.size(), ' ')},
      {"not JSON", new_uuid(), "{version:0.1.78}"},
      {"a pre-release version", new_uuid(), receipt_json("0.1.78-beta", true)},
      {"a 25-byte version", new_uuid(), receipt_json("11111111.22222222.3333333", true)},
      {"success as text", new_uuid(), R"({"version":"0.1.78","success":"true"})"},
      {"a folder not named by a UUID", "not-a-uuid", good},
      {"a UUID with a suffix", new_uuid() + "x", good},
  };
  for (const Skipped& s : skipped) add_receipt(s.name, s.receipt);
  // A file named like a UUID, a link named like one, and a receipt that is a link.
  write_file(update_folder() / new_uuid(), good);
  // Its name is not a UUID, so it is skipped itself and serves only as a target for the two links.
  const fs::path elsewhere = add_receipt("elsewhere", good);
  fs::create_directory_symlink(elsewhere, update_folder() / new_uuid());
  const fs::path linked = update_folder() / new_uuid();
  fs::create_directories(linked);
  fs::create_symlink(elsewhere / "receipt.json", linked / "receipt.json");
  const auto before = staged_folders();

  expect_resolved(take_result(), "null");
  // What is skipped must also stay on disk untouched.
  EXPECT_EQ(staged_folders(), before);

  // The largest receipt read, 256 bytes, and one with a key of its own are taken.
  add_receipt(new_uuid(), padded + std::string(256 - padded.size(), ' '));
  // Version 0.1.79 beats the 256-byte receipt for 0.1.78, so the answer alone does not show that
  // the latter was read. The final comparison does, since its folder is gone too.
  add_receipt(new_uuid(), R"({"note":"hi","version":"0.1.79","success":true})");
  expect_resolved(take_result(), receipt_json("0.1.79", true));
  EXPECT_EQ(staged_folders(), before);
}

TEST_F(ResultCommandTest, AllFourUuidFormsNameAFolder) {
  const core::UuidBytes bytes = *core::random_uuid_v4();
  const std::string hyphenated = core::format_uuid(bytes);
  std::string upper = core::format_uuid_simple(bytes);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // One UUID in four spellings: 32 upper-case digits without hyphens, in braces, with the URN
  // prefix, and hyphenated. They are tried one at a time so that each must be recognised by
  // itself.
  const std::string names[] = {upper, "{" + hyphenated + "}", "urn:uuid:" + hyphenated, hyphenated};
  for (const std::string& name : names) {
    add_receipt(name, receipt_json("0.1.80", true));
    expect_resolved(take_result(), receipt_json("0.1.80", true));
    EXPECT_EQ(staged_folders(), std::vector<std::string>{}) << name;
  }
}

TEST_F(ResultCommandTest, OnlyTheFirst48EntriesAreLookedAt) {
  for (int i = 0; i < 49; ++i) fs::create_directories(update_folder() / new_uuid());
  const auto names = listing();
  ASSERT_EQ(names.size(), 49u);
  // Index 48 is the 49th entry, one past those looked at; the empty folders before it count
  // towards the 48. Writing inside a folder adds no entry to the update folder.
  write_file(update_folder() / names[48] / "receipt.json", receipt_json("0.1.78", true));
  expect_resolved(take_result(), "null");
  EXPECT_TRUE(fs::exists(update_folder() / names[48] / "receipt.json"));

  // Index 47 is the 48th entry, the last one that is still read.
  write_file(update_folder() / names[47] / "receipt.json", receipt_json("0.1.79", true));
  expect_resolved(take_result(), receipt_json("0.1.79", true));
  EXPECT_FALSE(fs::exists(update_folder() / names[47]));
}

TEST_F(ResultCommandTest, AReceiptWhoseWorkerStillRunsStaysForTheNextCall) {
  const fs::path folder = add_receipt(new_uuid(), receipt_json("0.1.78", true));
  write_file(folder / "worker.exe", "worker");
  write_file(folder / "installer.exe", "installer");
  {
    LockingChild worker(folder / "worker.exe");
    // Called twice to show that a receipt held back by a running worker is reported again, and
    // that none of the three files goes while the lock is held.
    for (int call = 0; call < 2; ++call) {
      expect_resolved(take_result(), receipt_json("0.1.78", true));
      EXPECT_EQ(entries_of(folder),
                (std::vector<std::string>{"installer.exe", "receipt.json", "worker.exe"}));
    }
    // The child must have ended before the next call, which then gives the same answer once more
    // and removes the folder.
    worker.end();
    expect_resolved(take_result(), receipt_json("0.1.78", true));
    EXPECT_FALSE(fs::exists(folder));
  }
  // A folder holding a file of its own loses its known files but stays.
  const fs::path kept = add_receipt(new_uuid(), receipt_json("0.1.78", false));
  write_file(kept / "worker.exe", "worker");
  write_file(kept / "notes.txt", "mine");
  expect_resolved(take_result(), receipt_json("0.1.78", false));
  // The receipt and worker.exe are gone, but the unknown file is left alone and keeps its folder
  // in place.
  EXPECT_EQ(entries_of(kept), std::vector<std::string>{"notes.txt"});
}

}  // namespace
}  // namespace orvel::launcher_updates
