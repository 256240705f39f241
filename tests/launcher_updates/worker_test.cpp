// The launcher binary in its worker mode, started as apply starts it from a staged folder the
// test builds, with a process that stands for the exiting launcher. What it leaves is all that
// anyone learns of it: its exit code, "receipt.json", the install record and a restarted launcher.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "launcher_updates/receipts.hpp"
#include "road_support.hpp"

namespace orvel::launcher_updates::testing {
namespace {

// A FIFO that the started launcher writes a line into; read with a time limit, never waited on.
class StartMark {
 public:
  // Makes the FIFO and opens the test's end before any worker runs, so a launcher that opens the
  // path to write finds a reader there.
  explicit StartMark(fs::path path) : path_(std::move(path)) {
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    // On Linux, opening a FIFO for both reading and writing succeeds with no peer and keeps a
    // writer open. A started launcher that closes its end therefore causes no hang-up or end of
    // file here. O_CLOEXEC keeps the descriptor out of the programs the test starts.
    fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  ~StartMark() { ::close(fd_); }
  const fs::path& path() const { return path_; }
  // The first line written within `limit`, or nothing.
  std::optional<std::string> line(int limit_ms) {
    // Waits on this one descriptor for at most `limit_ms`. A limit of 0 looks at what is already
    // there and returns at once, which is how tests assert that nothing has started. A timeout and
    // a poll error both count as no line.
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, limit_ms) <= 0) return std::nullopt;
    char buffer[4096];
    // One read takes whatever is buffered, up to 4,096 bytes, and does not look for a line end.
    // The newline stays in the result, so an exact comparison has to include it. What is read is
    // gone from the FIFO, which lets a loop use one mark for several rounds.
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(got));
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

// Each test puts a release and a copy of the launcher binary into a folder, runs that copy to its
// end, and then looks at the receipt, the install record and the mark. Since run_worker returns
// only after the worker has exited, the receipt can be read without waiting.
class WorkerTest : public UpdateRoadTest {
 protected:
  // The base class is built first, so scratch() can already be used for the FIFO's path.
  WorkerTest() : mark_(scratch() / "started.fifo") {}

  StartMark& mark() { return mark_; }

  // The staged release's two files, also in `folder`.
  void stage_copy_of_release_into(const fs::path& folder) {
    fs::create_directories(folder);
    // Both files are copied, so a worker placed in `folder` has a complete release beside it and
    // can only object to where it stands.
    for (const auto name : {kInstallerFileName, kManifestFileName}) {
      fs::copy_file(staged() / name, folder / name, fs::copy_options::overwrite_existing);
    }
  }

  // Returns the path it was given, so that a call can be passed straight to run_worker.
  fs::path place_worker(const fs::path& at) {
    copy_program(built_program("orvel"), at);
    return at;
  }

  // Runs `worker` for `launcher_pid`; its exit code.
  int run_worker(const fs::path& worker, pid_t launcher_pid,
                 std::vector<std::pair<std::string, std::string>> env = {},
                 pid_t java_session = 0) {
    // The launcher to wait for is passed as an argument, while the Java session reaches the worker
    // through the environment. A test's own variables are appended last, after those that every
    // run gets.
    platform::SpawnOptions options;
    options.program = worker;
    options.args = {"--orvel-update-worker", std::to_string(launcher_pid)};
    // A `java_session` of 0 means that the test has no Java program. The id of an ended process
    // stands in, so the worker finds nothing running under it.
    options.extra_env = road_env(java_session ? java_session : ended_process_id());
    options.extra_env.emplace_back("ORVEL_FAKE_LAUNCHER_MARK", mark_.path().string());
    for (auto& entry : env) options.extra_env.push_back(std::move(entry));
    auto run = platform::run_captured(options);
    EXPECT_TRUE(run);
    // -1000 lies outside the range of exit codes, so a worker that could not be run is not
    // mistaken for one that exited with 0 or 1.
    return run ? run->status.code() : -1000;
  }

  // A missing file gives nothing, so comparing with std::nullopt asserts that the worker stopped
  // without reporting, which differs from a receipt that says false.
  std::optional<Receipt> receipt() const {
    if (!fs::exists(staged() / kReceiptFileName)) return std::nullopt;
    return parse_receipt(read_file(staged() / kReceiptFileName));
  }

  std::string stand_in_setup() const { return read_file(test_program("setup_standin")); }

 private:
  StartMark mark_;
};

// The one run in this file that ends with 0. It follows the update through to each of its traces:
// the receipt, the install record, the replaced program and the restart.
TEST_F(WorkerTest, AnUpdateInstallsTheNewLauncherAtTheSamePathRecordsItAndStartsIt) {
  // The setup carries started_launcher as the new launcher, so the program found at the installed
  // path afterwards is one that writes the mark.
  const std::string setup = packed_setup(test_program("started_launcher"), "0.1.78",
                                         scratch() / "Orvel_0.1.78_x64-setup.exe");
  stage("0.1.78", setup);
  const fs::path worker = place_worker(staged() / kWorkerFileName);
  // The old launcher is plain text with the executable bit set. Restarting it instead of the new
  // program would leave no mark, so the line read below also proves which of the two was started.
  fs::remove(installed_executable());
  write_file(installed_executable(), "the old launcher");  // replaced, so it must change
  fs::permissions(installed_executable(), fs::perms(0755));

  EXPECT_EQ(run_worker(worker, ended_process_id()), 0);

  EXPECT_EQ(receipt(), (Receipt{"0.1.78", true}));
  // Checked as raw bytes as well as parsed, which pins the key order and the absence of spaces in
  // the file.
  EXPECT_EQ(read_file(staged() / kReceiptFileName), R"({"version":"0.1.78","success":true})");
  EXPECT_EQ(read_uninstall_value("DisplayVersion"), "0.1.78");
  EXPECT_EQ(read_uninstall_value("InstallLocation"), install_folder().string());
  EXPECT_EQ(read_file(installed_executable()), read_file(test_program("started_launcher")));
  // The restarted launcher is a process of its own and may write after the worker has exited,
  // hence the 20 second limit. The path in the line shows that it was started from the
  // installation folder.
  EXPECT_EQ(mark().line(20'000), "started 0 " + installed_executable().string() + "\n");
  // Nothing else was left in the installation folder.
  EXPECT_EQ(orvel::testing::entries_of(install_folder()),
            std::vector<std::string>{std::string(kMainBinaryName)});
}

// Where the worker stands is checked before anything else: it must have the expected file name and
// lie in a UUID folder inside the update folder. A copy that fails this exits with 1 and leaves no
// receipt.
TEST_F(WorkerTest, ACopyOutsideAStagedReleaseOrOfAnotherNameStopsBeforeItReadsAnything) {
  stage("0.1.78", stand_in_setup());
  // Each case breaks one condition. The first is in the update folder under a name that is no
  // UUID, the second has a UUID name but lies in scratch, and the third is in the real staged
  // folder under another file name.
  const std::vector<std::pair<std::string, fs::path>> cases = {
      {"not a UUID folder", own() / kUpdateFolderName / "staged" / kWorkerFileName},
      {"UUID folder elsewhere",
       scratch() / "5b1d3a0e-8c44-4d1e-9b77-2f0c6a1e9d35" / kWorkerFileName},
      {"another name", staged() / "Worker.exe"},
  };
  for (const auto& [what, at] : cases) {
    SCOPED_TRACE(what);
    // The third case already stands beside the staged files. The other two folders get their own
    // copies, so a missing release cannot be the reason for the refusal.
    if (at.parent_path() != staged()) stage_copy_of_release_into(at.parent_path());
    EXPECT_EQ(run_worker(place_worker(at), ended_process_id(), {{"ORVEL_FAKE_SETUP", "stale"}}), 1);
    EXPECT_FALSE(fs::exists(at.parent_path() / kReceiptFileName));
    EXPECT_FALSE(fs::exists(staged() / kReceiptFileName));
    EXPECT_EQ(mark().line(0), std::nullopt);
  }
}

// A manifest that is too long, not newer or signed with another key gives the worker no release to
// report on. It exits with 1 without a receipt, unlike the later failures, which write one that
// says false.
TEST_F(WorkerTest, ARecordOverItsCapOrNotNewerThanTheRunningVersionLeavesNoReceipt) {
  const fs::path worker = place_worker(staged() / kWorkerFileName);
  const std::string setup = stand_in_setup();
  const auto release = channel().release("0.1.78", setup);
  std::string oversized = release.json();
  // The spaces go in after the opening brace, where JSON allows them, so the length is the only
  // fault. A record of 600 bytes would get 7,593 spaces. The record has to be shorter than 8,193
  // bytes, because the subtraction is unsigned.
  oversized.insert(1, 8'193 - oversized.size(), ' ');
  ASSERT_EQ(oversized.size(), 8'193u);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"8,193 bytes", oversized},
      {"the running version", channel().release("0.1.77", setup).json()},
      {"another key", channel().signed_by_stranger(release).json()},
  };
  // The files are written directly instead of through stage(), as each case needs a manifest of
  // its own beside the same installer.
  write_file(staged() / kInstallerFileName, setup);
  for (const auto& [what, manifest] : cases) {
    SCOPED_TRACE(what);
    write_file(staged() / kManifestFileName, manifest);
    EXPECT_EQ(run_worker(worker, ended_process_id(), {{"ORVEL_FAKE_SETUP", "stale"}}), 1);
    EXPECT_EQ(receipt(), std::nullopt);
    EXPECT_EQ(mark().line(0), std::nullopt);
  }
}

// The release itself is good here, so the failure has a version to name and a receipt is written.
// The launcher is still open, so there is nothing to restart.
TEST_F(WorkerTest, ALauncherThatDoesNotEndGetsAFailedReceiptAndNothingStarts) {
  stage("0.1.78", stand_in_setup());
  const fs::path worker = place_worker(staged() / kWorkerFileName);
  // A live process plays the launcher that will not exit. The wait is cut to 200 ms below so that
  // the test need not sit through the full one.
  RenamedSleep launcher(scratch(), "still-open-launcher");
  const fs::path note = scratch() / "setup-note.txt";
  EXPECT_EQ(run_worker(worker, launcher.pid(),
                       {{"ORVEL_TEST_LAUNCHER_WAIT_MS", "200"},
                        {"ORVEL_FAKE_SETUP", "note"},
                        {"ORVEL_FAKE_SETUP_NOTE", note.string()}}),
            1);
  EXPECT_EQ(receipt(), (Receipt{"0.1.78", false}));
  EXPECT_FALSE(fs::exists(note));
  EXPECT_EQ(mark().line(0), std::nullopt);
}

// Once the launcher is gone, every failure is reported and the installed launcher comes back.
TEST_F(WorkerTest, FailuresAfterTheLauncherEndedLeaveAFailedReceiptAndRestartTheLauncher) {
  const fs::path quoted_folder = scratch() / "Orvel \"Install\" copy";
  // `arrange` runs after the loop has reset the record and the receipt, so it may replace either.
  // `env` is added to the worker's environment, and `java` asks for a live process with that name.
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::vector<std::pair<std::string, std::string>> env;
    bool java = false;
  };
  // Each case would succeed but for its one fault: the real setup file, or a stand-in that
  // notes whether it ran at all.
  const std::string setup = packed_setup(test_program("started_launcher"), "0.1.78",
                                         scratch() / "Orvel_0.1.78_x64-setup.exe");
  const std::string noting = stand_in_setup();
  const fs::path note = scratch() / "setup-note.txt";
  const std::pair<std::string, std::string> noted[] = {{"ORVEL_FAKE_SETUP", "note"},
                                                       {"ORVEL_FAKE_SETUP_NOTE", note.string()}};
  const std::vector<Case> cases = {
      {"a Java program started meanwhile", [&] { stage("0.1.78", setup); }, {}, true},
      {"an installation folder holding a double quote",
       [&] {
         // The record is pointed at the quoted folder, overriding the one the loop has just
         // written. A launcher that can leave the mark is put there too, since the restart is
         // expected in this case as well.
         stage("0.1.78", setup);
         copy_program(test_program("started_launcher"), quoted_folder / kMainBinaryName);
         write_record(kMainBinaryName, "0.1.77", quoted_folder.string());
       },
       {}},
      {"the right size and other bytes",
       [&] {
         stage("0.1.78", noting);
         std::string other = noting;
         // XOR with a value other than zero is sure to change the byte and keeps the length. The
         // manifest still describes `noting`, so the digest is the only thing that can differ.
         other[other.size() / 2] ^= 0x5A;
         write_file(staged() / kInstallerFileName, other);
       },
       {noted[0], noted[1]}},
      {"another size",
       [&] {
         stage("0.1.78", noting);
         // One byte more than the manifest states, with the first bytes all as expected.
         write_file(staged() / kInstallerFileName, noting + "x");
       },
       {noted[0], noted[1]}},
      {"an installer that grew after its size was read",
       [&] { stage("0.1.78", noting); },
       {noted[0], noted[1], {"ORVEL_TEST_GROW_INSTALLER", "1"}}},
      {"an installer that exits 3",
       [&] { stage("0.1.78", noting); },
       {{"ORVEL_FAKE_SETUP", "fail"}}},
      {"an installer that exits 0 and leaves the old version",
       [&] { stage("0.1.78", noting); },
       {{"ORVEL_FAKE_SETUP", "stale"}}},
  };
  const fs::path worker = place_worker(staged() / kWorkerFileName);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every round starts from the old version in the usual folder and without a receipt. Otherwise
    // the quoted folder, or a receipt of the round before, would carry over and hide what this
    // round did.
    write_record(kMainBinaryName, "0.1.77", install_folder().string());
    std::error_code ignored;
    fs::remove(staged() / kReceiptFileName, ignored);
    c.arrange();
    // Held outside the `if` so that the process lives until the round ends and is running while
    // the worker looks for it.
    std::optional<RenamedSleep> java;
    if (c.java) java.emplace(scratch(), "java");
    EXPECT_EQ(run_worker(worker, ended_process_id(), c.env, java ? java->pid() : 0), 1);
    EXPECT_EQ(receipt(), (Receipt{"0.1.78", false}));
    EXPECT_EQ(read_uninstall_value("DisplayVersion"), "0.1.77");
    EXPECT_FALSE(fs::exists(note));
    // Reading the line also empties the FIFO, so the next round cannot pass on this round's start.
    const auto started = mark().line(20'000);
    ASSERT_TRUE(started);
    // Just the beginning is compared, because the path after it depends on the case: the quoted
    // folder in one, the usual installation folder in the others.
    EXPECT_EQ(started->rfind("started 0 ", 0), 0u) << *started;
  }
}

// The file is replaced between the check and the start. The worker must run the bytes it checked
// and not open the path a second time.
TEST_F(WorkerTest, TheInstallerThatRunsIsTheVerifiedOneEvenWhenTheFileIsSwappedAfterTheCheck) {
  const std::string setup = stand_in_setup();
  stage("0.1.78", setup);
  const fs::path worker = place_worker(staged() / kWorkerFileName);
  const fs::path replacement = scratch() / "replacement.exe";
  copy_program(test_program("started_launcher"), replacement);
  const fs::path note = scratch() / "setup-note.txt";

  EXPECT_EQ(run_worker(worker, ended_process_id(),
                       {{"ORVEL_FAKE_SETUP", "note"},
                        {"ORVEL_FAKE_SETUP_NOTE", note.string()},
                        {"ORVEL_TEST_SWAP_INSTALLER_FROM", replacement.string()}}),
            1);
  // The swap happened, yet the program that ran was made of the verified bytes, and it was given
  // the installation folder, spaces and all, as one argument.
  EXPECT_EQ(read_file(staged() / kInstallerFileName), read_file(test_program("started_launcher")));
  // The note holds the digest of the program that ran, followed by its arguments, one to a line.
  // The digest of `setup` shows that the replacement was not what ran, and the folder on a single
  // line shows that its spaces did not split it.
  EXPECT_EQ(read_file(note),
            core::sha256_hex(setup) + "\n/S\n/UPDATE\n/D=" + install_folder().string() + "\n");
  EXPECT_EQ(receipt(), (Receipt{"0.1.78", false}));
}

}  // namespace
}  // namespace orvel::launcher_updates::testing
