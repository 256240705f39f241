/*
 * Exercises the workspace calls on real folders: opening under a lock, running bodies, capped
 * reads, profile lookup, name and id checks, and staged writes. Tests that touch the disk build a
 * DataHome first, since open_rdr2_workspace takes no path and works on the root set up there. The
 * lock lives as long as the returned handle, so handle lifetimes steer many tests: while one is
 * alive another open reports kWorkspaceBusy. Failures are compared by their sentence, and the disk
 * is then checked for leftovers or damage. Two tests start the rdr2_child program, to compete for
 * the lock or to be killed in the middle of its writes.
 */
#include "rdr2/workspace.hpp"

#include <future>
#include <random>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_faults.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"
#include "rdr2/command_body.hpp"
#include "rdr2/records.hpp"
#include "rdr2_fixture.hpp"

namespace orvel::rdr2 {
namespace {

namespace fs = std::filesystem;

using orvel::testing::entries_of;
using orvel::testing::read_file;
using orvel::testing::write_file;
using testing::DataHome;
using testing::id_of;
using testing::profile_at;

// Matches on the name prefix alone, so any kind of entry with that prefix counts as a leftover.
bool has_stage_folder(const fs::path& folder) {
  for (const auto& name : entries_of(folder)) {
    if (name.starts_with(".stage-")) return true;
  }
  return false;
}

// Folds success and failure into one string, so a single comparison covers both. Called on a
// temporary, the handle dies at the end of the statement, which means a successful open here does
// not keep the lock from the next one.
std::string failure_of(const Rdr2Result<Rdr2WorkspaceHandle>& opened) {
  return opened ? std::string("ok") : opened.error().message();
}

TEST(Rdr2Workspace, FirstOpenMakesTheFoldersLockAndOwnerAndLaterOpensKeepTheOwner) {
  DataHome home;
  std::string owner;
  {
    // The inner scope ends this handle's life before the second open, which would otherwise be
    // refused as busy.
    auto first = open_rdr2_workspace();
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->root, home.root());
    EXPECT_TRUE(is_rdr2_id(first->owner));
    EXPECT_EQ(read_file(home.root() / "owner"), first->owner);
    EXPECT_EQ(fs::file_size(home.root() / "workspace.lock"), 0u);
    // The exact list also proves that making the owner file left no staging folder behind.
    EXPECT_EQ(entries_of(home.root()), (std::vector<std::string>{"owner", "workspace.lock"}));
    owner = first->owner;
  }
  // The first handle is gone, and with it the lock.
  auto second = open_rdr2_workspace();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->owner, owner);
  EXPECT_EQ(fs::file_size(home.root() / "workspace.lock"), 0u);
}

TEST(Rdr2Workspace, ALinkAnywhereTheWorkspaceLooksIsRefusedAndNotFollowed) {
  struct Case {
    const char* place;
    bool directory;
  };
  const Case cases[] = {
      {"app", true}, {"rdr2", true}, {"lock", false}, {"owner", false}, {"profile", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    DataHome home;
    fs::path target = home.scratch() / "target";
    if (c.directory) {
      fs::create_directories(target);
    } else {
      // Thirty-two lower-case hex digits are a valid owner, so the owner case can fail only
      // because the entry is a link, not because of what it reads.
      write_file(target, std::string(32, 'a'));
    }
    std::string place = c.place;
    fs::path link = place == "app"     ? home.app_folder()
                    : place == "rdr2"  ? home.root()
                    : place == "lock"  ? home.root() / "workspace.lock"
                    : place == "owner" ? home.root() / "owner"
                                       : home.root() / id_of(7);
    // These places lie inside the root, so a first open creates it. The temporary handle is gone
    // after this line; if it were kept, the later open would report busy instead of the link.
    if (place == "lock" || place == "owner" || place == "profile") {
      ASSERT_TRUE(open_rdr2_workspace());
    }
    // The link needs an existing parent folder, and nothing has opened the workspace yet in this
    // case.
    if (place == "rdr2") fs::create_directories(home.app_folder());
    std::error_code ignored;
    // Frees the place for the link, for example by deleting the lock file just made. The
    // error_code form does not throw when the place cannot be cleared.
    fs::remove(link, ignored);
    if (c.directory) {
      fs::create_directory_symlink(target, link);
    } else {
      fs::create_symlink(target, link);
    }
    if (place == "profile") {
      // A linked profile does not stop the workspace from opening, because the open does not look
      // at profiles; the refusal comes when that id is resolved.
      auto workspace = open_rdr2_workspace();
      ASSERT_TRUE(workspace);
      EXPECT_EQ(resolve_rdr2_profile(*workspace, id_of(7)).error().message(), kLinkedEntry);
    } else {
      EXPECT_EQ(failure_of(open_rdr2_workspace()), kLinkedEntry);
    }
    // An untouched target shows that nothing was created or written through the link before the
    // refusal.
    EXPECT_TRUE(c.directory ? entries_of(target).empty()
                            : read_file(target) == std::string(32, 'a'));
  }
}

TEST(Rdr2Workspace, WrongKindsOfEntriesAndOwnerFilesAreRefused) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas capture nothing. They return void, which
    // ASSERT_EQ needs in order to be used inside one.
    void (*arrange)(const DataHome&);
    std::string_view sentence;
  };
  // The sentence tells which check refused the entry. An owner of 31 digits is read and then found
  // invalid, while 32 digits plus a line end make 33 bytes and are already refused by the capped
  // read.
  const Case cases[] = {
      {"file as app folder", [](const DataHome& h) { write_file(h.app_folder(), ""); },
       kFolderOccupied},
      {"file as rdr2", [](const DataHome& h) { write_file(h.root(), ""); }, kFolderOccupied},
      {"folder as lock",
       [](const DataHome& h) { fs::create_directories(h.root() / "workspace.lock"); },
       kLockInvalid},
      {"empty owner", [](const DataHome& h) { write_file(h.root() / "owner", ""); }, kOwnerInvalid},
      {"upper-case digit",
       [](const DataHome& h) { write_file(h.root() / "owner", std::string(31, 'a') + "B"); },
       kOwnerInvalid},
      {"31 digits", [](const DataHome& h) { write_file(h.root() / "owner", std::string(31, 'a')); },
       kOwnerInvalid},
      {"line end",
       [](const DataHome& h) { write_file(h.root() / "owner", std::string(32, 'a') + "\n"); },
       kCappedFileRefused},
      {"folder as owner", [](const DataHome& h) { fs::create_directories(h.root() / "owner"); },
       kCappedFileRefused},
      {"FIFO as owner",
       [](const DataHome& h) {
         // mkfifo does not create parent folders. A FIFO matters here because a plain blocking
         // open for reading would wait for a writer and hang the test.
         fs::create_directories(h.root());
         ASSERT_EQ(::mkfifo((h.root() / "owner").c_str(), 0600), 0);
       },
       kCappedFileRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataHome home;
    c.arrange(home);
    EXPECT_EQ(failure_of(open_rdr2_workspace()), c.sentence);
    // In the first two cases a file stands where a folder should be, so there is no root folder to
    // list.
    if (fs::is_directory(home.root())) {
      EXPECT_FALSE(has_stage_folder(home.root()));
    }
  }
  // The counterpart to the refusals: a ready-made owner of 32 lower-case digits is accepted, so
  // the cases above fail for their own defect and not because the file existed beforehand.
  DataHome fine;
  write_file(fine.root() / "owner", std::string(32, 'f'));
  EXPECT_EQ(failure_of(open_rdr2_workspace()), "ok");
}

TEST(Rdr2Workspace, WithoutAKnownDataFolderTheAppDataSentenceIsGiven) {
  orvel::testing::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  orvel::testing::ScopedEnv home("HOME", "relative");
  // With no absolute HOME the password database still names a home; only without one is the
  // known folder unavailable, which this machine may not allow to arrange.
  if (!platform::local_app_data_dir()) {
    EXPECT_EQ(rdr2_workspace_root().error().message(), kAppDataUnavailable);
  }
}

TEST(Rdr2Workspace, TwoBodiesInOneProcessExcludeEachOtherWithoutWaiting) {
  DataHome home;
  std::promise<void> first_holds;
  std::promise<void> second_done;
  // Taken before the thread starts, because the first body waits on this future by reference.
  auto second_done_future = second_done.get_future();
  // The async policy is needed: a deferred task would not start until first.get(), and the wait
  // for first_holds below would never end.
  auto first = std::async(std::launch::async, [&] {
    return run_rdr2_body([&](Rdr2WorkspaceHandle&) -> Rdr2Result<int> {
      first_holds.set_value();
      second_done_future.wait();
      return 1;
    });
  });
  // From here on the first body is known to be running and holding the workspace, so the second
  // call meets a held lock without any sleeping.
  first_holds.get_future().wait();
  auto second = run_rdr2_body([](Rdr2WorkspaceHandle&) -> Rdr2Result<int> { return 2; });
  // Must come before the assertion. If ASSERT_FALSE returned early with the first body still
  // waiting, the destructor of the async future would block forever.
  second_done.set_value();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), kWorkspaceBusy);
  EXPECT_EQ(first.get(), 1);
  EXPECT_EQ(run_rdr2_body([](Rdr2WorkspaceHandle&) -> Rdr2Result<int> { return 3; }), 3);
}

TEST(Rdr2Workspace, ASecondProcessFailsWhileTheLockIsHeldAndSucceedsAfterwards) {
  DataHome home;
  const fs::path child_program = ORVEL_BINARY_DIR "/tests/rdr2_child";
  // The child gets the same data folder through its environment, so both processes compete for one
  // lock file. The mode argument picks what the child does, and a descriptor can be handed down to
  // it.
  auto run_child = [&](const char* mode, int inherited = -1) {
    platform::SpawnOptions options;
    options.program = child_program;
    options.args = {mode};
    options.extra_env = {{"XDG_DATA_HOME", home.data().string()}};
    options.stderr_mode = platform::OutputMode::inherit;
    options.inherited_fd = inherited;
    auto child = platform::spawn(options);
    EXPECT_TRUE(child) << child.error().message();
    return std::move(*child);
  };
  // Blocks until the child has written a line or closed its output, which makes it the
  // synchronisation point between the processes. Reading single bytes leaves whatever follows the
  // line end in the pipe.
  auto first_line = [](platform::Child& child) {
    std::string line;
    char c;
    while (::read(child.stdout_pipe().get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  };

  // This process holds the workspace: the child fails at once.
  {
    auto held = open_rdr2_workspace();
    ASSERT_TRUE(held);
    platform::Child child = run_child("open");
    EXPECT_EQ(first_line(child), kWorkspaceBusy);
    ASSERT_TRUE(child.wait());
  }
  // The child holds it until its pipe closes.
  int pipe_fds[2];
  // Close-on-exec keeps the write end out of the child. If the child held a copy, closing ours
  // would not bring end-of-file and it would hold the workspace forever.
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  platform::UniqueFd read_end(pipe_fds[0]);
  platform::UniqueFd write_end(pipe_fds[1]);
  platform::Child holder = run_child("hold", read_end.get());
  // The child has its own copy of the read end by now, so this process can drop its one.
  read_end.reset();
  // The child's "ok" has to be read before the next open; otherwise this process could take the
  // lock first.
  EXPECT_EQ(first_line(holder), "ok");
  EXPECT_EQ(failure_of(open_rdr2_workspace()), kWorkspaceBusy);
  write_end.reset();
  // Waiting for the exit removes the race between the child letting go of the lock and the open
  // that follows.
  ASSERT_TRUE(holder.wait());
  EXPECT_EQ(failure_of(open_rdr2_workspace()), "ok");
}

TEST(Rdr2Workspace, BodyFailuresPassUnchangedAndALostJobIsWrappedOnce) {
  DataHome home;
  // A fixed sentence comes back exactly as the body gave it, without the "RDR2 workspace: " prefix
  // that the wrapped errors below carry.
  auto fixed =
      run_rdr2_body([](Rdr2WorkspaceHandle&) -> Rdr2Result<void> { return fail(kProfileGone); });
  EXPECT_EQ(fixed.error().message(), kProfileGone);
  // The error is already wrapped when it leaves the body, so a second wrapping by run_rdr2_body
  // would show up as a doubled prefix.
  auto wrapped = run_rdr2_body([](Rdr2WorkspaceHandle&) -> Rdr2Result<void> {
    return orvel::make_unexpected(Rdr2Error::wrapped("disk on fire"));
  });
  EXPECT_EQ(wrapped.error().message(), "RDR2 workspace: disk on fire");
  // An exception does not escape run_rdr2_body; its text becomes a wrapped error.
  auto thrown = run_rdr2_body(
      [](Rdr2WorkspaceHandle&) -> Rdr2Result<int> { throw std::runtime_error("body broke"); });
  EXPECT_EQ(thrown.error().message(), "RDR2 workspace: body broke");
  // The lock went with the lost body.
  EXPECT_EQ(failure_of(open_rdr2_workspace()), "ok");
}

TEST(Rdr2Workspace, CappedReadsTakeExactlyTheCapAndRefuseEverythingElse) {
  DataHome home;
  fs::path dir = home.scratch();
  write_file(dir / "exact", std::string(64, 'x'));
  write_file(dir / "over", std::string(65, 'x'));
  // A lone 0xE9 byte is "é" in Latin-1 but an incomplete sequence in UTF-8, which separates the
  // byte reader from the text reader further down.
  write_file(dir / "latin1", "caf\xe9");
  write_file(dir / "target", "x");
  fs::create_symlink(dir / "target", dir / "link");
  fs::create_directories(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string expected;  // the bytes, or the failure sentence
    bool ok;
  };
  // The cap is inclusive: 64 bytes pass and 65 do not. The link points at a one-byte file that
  // would fit, so its refusal is about being a link, and it has a sentence of its own.
  const Case cases[] = {
      {"exact", std::string(64, 'x'), true},
      {"over", std::string(kCappedFileRefused), false},
      {"missing", std::string(kCappedFileRefused), false},
      {"folder", std::string(kCappedFileRefused), false},
      {"fifo", std::string(kCappedFileRefused), false},
      {"link", std::string(kLinkedEntry), false},
      {"missing/below", std::string(kCappedFileRefused), false},
      {"exact/below", std::string(kCappedFileRefused), false},  // ENOTDIR is "not found"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_capped_file(dir / c.name, 64);
    EXPECT_EQ(read ? *read : read.error().message(), c.expected);
    EXPECT_EQ(read.has_value(), c.ok);
  }
  // A pseudo file says it is empty and then brings more than the cap.
  EXPECT_EQ(read_capped_file("/proc/self/status", 64).error().message(), kFileGrewPastCap);
  // With room for the whole content the same file is read, so a reported size of zero is no reason
  // for refusal.
  EXPECT_TRUE(read_capped_file("/proc/self/status", 1 << 20));
  EXPECT_EQ(read_capped_file(dir / "latin1", 64), "caf\xe9");
  auto text = read_capped_text(dir / "latin1", 64);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().message().starts_with("RDR2 workspace: "));
  EXPECT_TRUE(open_capped_file(dir / "exact", 64));
  // The size is already checked when the file is opened, before a caller reads anything.
  EXPECT_EQ(open_capped_file(dir / "over", 64).error().message(), kCappedFileRefused);
}

TEST(Rdr2Workspace, ProfileIdsAreCheckedBeforeAnythingIsLookedUp) {
  DataHome home;
  auto workspace = open_rdr2_workspace();
  ASSERT_TRUE(workspace);
  fs::create_directories(home.root() / id_of(1));
  write_file(home.root() / id_of(2), "");
  // An upper-case id would name a real folder here: it must never be looked at.
  fs::create_directories(home.root() / std::string(32, 'A'));
  struct Case {
    std::string id;
    std::string expected;  // "" for found
  };
  // "../" plus 29 letters is exactly 32 characters, so a length check alone would let it through
  // and the path would leave the root. The upper-case id has a real folder and still gets the
  // invalid-id sentence.
  const Case cases[] = {
      {id_of(1), ""},
      {id_of(2), std::string(kFolderOccupied)},
      {id_of(3), std::string(kProfileGone)},
      {std::string(32, 'A'), std::string(kInvalidProfileId)},
      {std::string(31, 'a'), std::string(kInvalidProfileId)},
      {std::string(33, 'a'), std::string(kInvalidProfileId)},
      {"../" + std::string(29, 'a'), std::string(kInvalidProfileId)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto folder = resolve_rdr2_profile(*workspace, c.id);
    EXPECT_EQ(folder ? std::string() : folder.error().message(), c.expected);
    if (folder) {
      EXPECT_EQ(*folder, home.root() / c.id);
    }
  }
}

TEST(Rdr2Workspace, SafeFileNames) {
  struct Case {
    std::string name;
    bool safe;
  };
  // Windows device names are refused in any letter case, with or without an extension, but just as
  // the part before the dot: "con.txt" fails and "a.con" passes. One digit after COM or LPT makes
  // a device name, so "COM10" is fine. Names must not start or end with a space or end in a dot,
  // and 140 characters is the limit.
  const Case cases[] = {
      {"A-b_c (1)+[2].ytd", true},
      {"a.con", true},
      {std::string(140, 'a'), true},
      {std::string(141, 'a'), false},
      {"", false},
      {"con.txt", false},
      {"Com7", false},
      {"LPT0.ytd", false},
      {"nul", false},
      {"COM10", true},
      {".ytd", false},
      {"name ", false},
      {"name.", false},
      {" name", false},
      {"caf\xc3\xa9.ytd", false},
      {"a\\b", false},
      {"a/b", false},
      {"a:b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_safe_file_name(c.name), c.safe);
  }
}

TEST(Rdr2Workspace, NewIdsAreVersionFourInTheWorkspaceForm) {
  auto a = new_rdr2_id();
  auto b = new_rdr2_id();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(is_rdr2_id(*a));
  // Without hyphens the version digit of a UUID sits at index 12 (8 + 4) and the variant digit at
  // index 16 (8 + 4 + 4), where the standard variant allows 8, 9, a or b.
  EXPECT_EQ((*a)[12], '4');
  EXPECT_NE(std::string("89ab").find((*a)[16]), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(Rdr2Workspace, WorkspaceFileReplacesAFileRefusesAFolderOrLinkAndLeavesNoStage) {
  DataHome home;
  fs::path dir = home.scratch() / "folder";
  fs::create_directories(dir / "sub");
  write_file(dir / "file.json", "old");
  write_file(home.scratch() / "elsewhere", "keep");
  fs::create_symlink(home.scratch() / "elsewhere", dir / "link.json");
  ASSERT_TRUE(write_workspace_file(dir, "file.json", "new"));
  EXPECT_EQ(read_file(dir / "file.json"), "new");
  ASSERT_TRUE(write_workspace_file(dir, "fresh.json", "made"));
  EXPECT_EQ(read_file(dir / "fresh.json"), "made");
  EXPECT_EQ(write_workspace_file(dir, "sub", "x").error().message(), kWorkspaceFileNotRegular);
  EXPECT_EQ(write_workspace_file(dir, "link.json", "x").error().message(), kLinkedEntry);
  EXPECT_EQ(read_file(home.scratch() / "elsewhere"), "keep");

  // A failing write is reported wrapped, keeps the old content and removes its staging folder.
  platform::testing::inject_file_fault(platform::FileOp::write, 1);
  auto failed = write_workspace_file(dir, "file.json", "newer");
  // Cleared before any assertion, because an early return would leave the fault armed for later
  // tests.
  platform::testing::clear_file_faults();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is_wrapped());
  EXPECT_EQ(read_file(dir / "file.json"), "new");
  EXPECT_FALSE(has_stage_folder(dir));
}

TEST(Rdr2Workspace, AFailedOwnerCreationLeavesNoStageFolderAndWritesNeverReplace) {
  DataHome home;
  // The loop shares one home on purpose: each round needs the owner to be still missing, or the
  // open would have nothing to create and the fault would not be met.
  for (auto op : {platform::FileOp::write, platform::FileOp::flush, platform::FileOp::move}) {
    SCOPED_TRACE(static_cast<int>(op));
    platform::testing::inject_file_fault(op, 1);
    auto opened = open_rdr2_workspace();
    platform::testing::clear_file_faults();
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().is_wrapped()) << opened.error().message();
    EXPECT_FALSE(has_stage_folder(home.root()));
    EXPECT_FALSE(fs::exists(home.root() / "owner"));
  }
  write_file(home.scratch() / "exists", "old");
  EXPECT_TRUE(write_new_file(home.scratch() / "exists", "new").error().is_wrapped());
  write_file(home.scratch() / "to", "kept");
  write_file(home.scratch() / "from", "moved");
  // A plain POSIX rename would silently replace the file at the destination, so this refusal has
  // to be made by move_path itself.
  EXPECT_TRUE(move_path(home.scratch() / "from", home.scratch() / "to").error().is_wrapped());
  EXPECT_EQ(read_file(home.scratch() / "to"), "kept");
  EXPECT_EQ(read_file(home.scratch() / "exists"), "old");
}

TEST(Rdr2Workspace, AStageGuardRemovesItsFolderButNeverALinkInItsPlace) {
  DataHome home;
  auto stage = create_stage_dir(home.scratch());
  ASSERT_TRUE(stage);
  EXPECT_TRUE(stage->filename().string().starts_with(".stage-"));
  // The prefix ".stage-" is seven characters long, and the rest must be a well-formed id.
  EXPECT_TRUE(is_rdr2_id(stage->filename().string().substr(7)));
  write_file(home.scratch() / "kept/file", "x");
  {
    StageDirGuard guard(*stage);
    write_file(*stage / "inner/file", "x");
    // Removing the stage must delete this link itself and not descend into the folder it points
    // to.
    fs::create_directory_symlink(home.scratch() / "kept", *stage / "inner/link");
  }
  EXPECT_FALSE(fs::exists(*stage));
  EXPECT_EQ(read_file(home.scratch() / "kept/file"), "x");
  // The path now names a link instead of the guard's folder. The guard must leave it alone, and
  // the file behind it as well.
  fs::create_directory_symlink(home.scratch() / "kept", *stage);
  { StageDirGuard guard(*stage); }
  EXPECT_TRUE(fs::is_symlink(*stage));
  EXPECT_EQ(read_file(home.scratch() / "kept/file"), "x");
}

// A launcher killed at random points of its file work: every file is whole, old or new, and the
// workspace and its listings still work, a left staging folder passed over.
TEST(Rdr2Workspace, KillsAtRandomPointsLeaveWholeFilesAndWorkingListings) {
  DataHome home;
  ASSERT_TRUE(open_rdr2_workspace());
  fs::path profile = home.root() / id_of(9);
  profile_at(profile, "start").import_named(1, "Only");
  // Long names make a torn write visible: a cut or mixed name equals none of the three accepted
  // ones.
  const std::string a_name(3000, 'a');
  const std::string b_name(3000, 'b');
  // Each run draws new kill points; the trace prints the number, so a failing point can be
  // repeated.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> point(1, 160);
  bool killed_once = false;
  for (int kill = 0; kill < 12; ++kill) {
    int nth = point(random);
    SCOPED_TRACE("killed after file operation " + std::to_string(nth));
    platform::SpawnOptions options;
    options.program = ORVEL_BINARY_DIR "/tests/rdr2_child";
    options.args = {"churn", std::to_string(nth), profile.string()};
    options.extra_env = {{"XDG_DATA_HOME", home.data().string()}};
    options.stdout_mode = platform::OutputMode::null;
    options.stderr_mode = platform::OutputMode::inherit;
    auto child = platform::spawn(options);
    ASSERT_TRUE(child);
    auto status = child->wait();
    ASSERT_TRUE(status);
    killed_once = killed_once ||
                  *status == platform::ExitStatus{platform::ExitStatus::Kind::signaled, SIGKILL};
    // A child that finishes before its kill point is reached may exit normally, but an ordinary
    // error exit is a failure.
    EXPECT_TRUE(status->success() || status->kind == platform::ExitStatus::Kind::signaled);

    // The killed child's lock must have gone with it. This handle ends with the loop round, which
    // frees the workspace for the next child.
    auto workspace = open_rdr2_workspace();
    ASSERT_TRUE(workspace) << workspace.error().message();
    EXPECT_TRUE(is_rdr2_id(workspace->owner));
    auto loaded = load_rdr2_profile(profile, id_of(9));
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_TRUE(loaded->name == "start" || loaded->name == a_name || loaded->name == b_name);
    ASSERT_EQ(loaded->imports.size(), 1u);
  }
  // Had all twelve children finished normally, the checks above would have proved nothing about
  // interrupted writes.
  EXPECT_TRUE(killed_once);
}

}  // namespace
}  // namespace orvel::rdr2
