/*
 * Starts real children, mostly /bin/sh scripts, and checks what they are given and what comes
 * back: streams, status, descriptors, environment, signals, time limits and start errors. Tests
 * that need only the outcome use run_captured, directly or through run_ok, and compare the
 * collected output. Tests that act on a live child call spawn and then use its pipes, kill and
 * wait, where the order matters: input must be closed before output is read to its end. Several
 * children read their own /proc/self entries, so the assertions rest on the child's view of
 * itself.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string_view>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::platform {
namespace {

using namespace std::chrono_literals;
using orvel::testing::TempDir;

SpawnOptions shell(std::string script) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", std::move(script)};
  return options;
}

// Only a failure to run at all is an error here; a non-zero exit, a signal or a timeout still
// comes back as a result for the caller to check. On an error the default result lets the caller's
// later lines run without touching an empty value.
CapturedRun run_ok(SpawnOptions options) {
  auto run = run_captured(std::move(options), 60s);
  EXPECT_TRUE(run) << run.error().message();
  return run ? *run : CapturedRun{};
}

TEST(Process, CapturesBothStreamsAndTheExitCode) {
  auto run = run_ok(shell("printf out; printf err >&2; exit 3"));
  EXPECT_EQ(run.out, "out");
  EXPECT_EQ(run.err, "err");
  EXPECT_EQ(run.status, (ExitStatus{ExitStatus::Kind::exited, 3}));
  EXPECT_EQ(run.status.code(), 3);
  EXPECT_FALSE(run.timed_out);
}

TEST(Process, DeathBySignalIsNotAnExitCode) {
  // $$ is the shell's own process id, so the shell itself dies. A signal shows as a negative code,
  // -15 for SIGTERM, which no exit code from 0 to 255 can equal.
  auto run = run_ok(shell("kill -TERM $$"));
  EXPECT_EQ(run.status.kind, ExitStatus::Kind::signaled);
  EXPECT_EQ(run.status.code(), -SIGTERM);
  EXPECT_FALSE(run.status.success());
}

TEST(Process, LargeOutputOnBothPipesDoesNotDeadlock) {
  // Far more than a pipe buffer on each stream, written alternately.
  auto run =
      run_ok(shell("i=0; while [ $i -lt 2000 ]; do echo 0123456789012345678901234567890123456789;"
                   " echo abcdefghijabcdefghijabcdefghij >&2; i=$((i+1)); done"));
  // Each stdout line is 40 digits and a newline, so 2000 rounds give 82,000 bytes; stderr has 30
  // letters and a newline, 62,000 bytes. Exact sizes show that nothing was lost or doubled.
  EXPECT_EQ(run.out.size(), 2000u * 41);
  EXPECT_EQ(run.err.size(), 2000u * 31);
}

TEST(Process, StdinIsTheNullDeviceAndOurDescriptorsDoNotLeak) {
  int leaked = ::open("/proc/self/status", O_RDONLY);  // deliberately without O_CLOEXEC
  // Numbers 0 to 2 exist in every shell started here, so a lower number would make the script
  // answer "leaked" for its own streams.
  ASSERT_GE(leaked, 3);
  auto run = run_ok(shell("readlink /proc/self/fd/0; test -e /proc/self/fd/" +
                          std::to_string(leaked) + " && echo leaked || echo clean"));
  ::close(leaked);
  EXPECT_EQ(run.out, "/dev/null\nclean\n");
}

// One passed descriptor arrives as descriptor 3, wherever it sits here (among the standard three
// too), and still nothing else leaks.
std::string read_all(UniqueFd& fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // A signal can interrupt the read without ending the stream, so it is tried again. End of file
    // and real errors both return what has arrived so far.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A pipe may take only part of the bytes, so the loop drops what was written and sends the
    // rest.
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

TEST(Process, APipedStdinCarriesOurLinesAndAGoneChildGivesEpipe) {
  // The child echoes what it reads and tells whether its input is the pipe alone: a second child
  // started meanwhile must not hold a copy of the write end (it would never see end of input).
  SpawnOptions options = shell("while read -r line; do echo \"got $line\"; done; echo end");
  options.stdin_mode = InputMode::pipe;
  auto child = spawn(options);
  ASSERT_TRUE(child) << child.error().message();
  ASSERT_TRUE(child->stdin_pipe());
  auto bystander = spawn(shell("sleep 30"));
  ASSERT_TRUE(bystander);

  ASSERT_TRUE(write_all(child->stdin_pipe().get(), "stop\nsecond\n"));
  // Closing our end gives the child its end of input. Without this the script's read loop would go
  // on waiting, and read_all below, which needs the child to exit, would never return.
  child->stdin_pipe().reset();
  EXPECT_EQ(read_all(child->stdout_pipe()), "got stop\ngot second\nend\n");
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  // kill returns an error code, so false means it worked. The bystander lives until here so that
  // it is running during the whole exchange above.
  EXPECT_FALSE(bystander->kill());

  // A child that has gone: the write fails with EPIPE and this process lives on.
  options = shell("exit 0");
  options.stdin_mode = InputMode::pipe;
  auto gone = spawn(options);
  ASSERT_TRUE(gone);
  // Waiting first makes sure the read end is closed; a write to a child still alive could succeed
  // into the pipe's buffer.
  ASSERT_TRUE(gone->wait());
  errno = 0;
  // Writing to a pipe without a reader raises SIGPIPE, whose default action ends the process, so
  // getting -1 back also shows the signal is not at its default here.
  EXPECT_EQ(::write(gone->stdin_pipe().get(), "stop\n", 5), -1);
  EXPECT_EQ(errno, EPIPE);
}

TEST(Process, APassedDescriptorArrivesAsThreeAndNothingElseLeaks) {
  // Deliberately without O_CLOEXEC, and above 3, which the child's own descriptor takes.
  const int opened = ::open("/proc/self/status", O_RDONLY);
  ASSERT_GE(opened, 0);
  // F_DUPFD picks the lowest free number from 20 up and leaves close-on-exec off in the copy.
  const int leaked = ::fcntl(opened, F_DUPFD, 20);
  ::close(opened);
  ASSERT_GE(leaked, 20);
  const std::string script =
      "cat <&3; test -e /proc/self/fd/" + std::to_string(leaked) + " && echo leaked || echo clean";
  for (const bool as_stdin : {false, true}) {
    SCOPED_TRACE(as_stdin ? "passed from descriptor 0" : "passed from a high descriptor");
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // The 12 bytes fit in the pipe's buffer, so this cannot block although nobody reads yet. With
    // the write end closed next, cat reaches end of file.
    ASSERT_EQ(::write(ends[1], "handed over\n", 12), 12);
    ::close(ends[1]);
    int saved_stdin = -1;
    int passed = ends[0];
    // Descriptor 0 is also where the child's own stdin goes, so this round fails if 0 is replaced
    // before the passed descriptor has been copied to 3.
    if (as_stdin) {
      saved_stdin = ::dup(0);
      ASSERT_EQ(::dup2(ends[0], 0), 0);
      passed = 0;
    }
    auto options = shell(script);
    options.inherited_fd = passed;
    auto run = run_captured(options);
    // Stdin is put back before the next ASSERT, which leaves the test on failure and would
    // otherwise leave later tests with a pipe as descriptor 0.
    if (as_stdin) {
      ::dup2(saved_stdin, 0);
      ::close(saved_stdin);
    }
    ::close(ends[0]);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->out, "handed over\nclean\n");
  }
  ::close(leaked);
}

TEST(Process, WorkingFolderAndExtraEnvironmentReachTheChild) {
  TempDir dir;
  // The last expansion prints its word only if HOME is set and not empty, which shows that extra
  // variables are added to the inherited environment and do not replace it.
  auto options = shell("pwd; echo \"$ORVEL_PROBE\"; echo \"${HOME:+home-kept}\"");
  options.working_dir = dir.path();
  options.extra_env = {{"ORVEL_PROBE", "value with spaces"}};
  auto run = run_ok(options);
  EXPECT_EQ(run.out, std::filesystem::canonical(dir.path()).string() + "\nvalue with spaces\n" +
                         (std::getenv("HOME") ? "home-kept\n" : "\n"));
}

TEST(Process, ChildGetsDefaultSignalsThoughWeIgnoreSigpipe) {
  // An ignored signal stays ignored across exec, unlike a handled one, so the child has the
  // default only if it is restored on the way.
  ignore_sigpipe();
  SpawnOptions options;
  options.program = "cat";  // found through PATH
  options.args = {"/proc/self/status"};
  auto run = run_ok(options);
  std::istringstream lines(run.out);
  std::string line;
  std::string ignored;
  while (std::getline(lines, line)) {
    if (line.rfind("SigIgn:", 0) == 0) ignored = line.substr(7);
  }
  ASSERT_FALSE(ignored.empty());
  // The mask is hexadecimal with signal n at bit n-1: SIGPIPE is 13, so bit 12 (0x1000) must be
  // clear.
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(Process, TimeLimitKillsASleepingChild) {
  // exec turns the shell into sleep, so the kill hits the sleeper and no grandchild keeps the
  // pipes open.
  auto run = run_captured(shell("exec sleep 30"), 200ms);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->status.code(), -SIGKILL);
}

TEST(Process, TimeLimitHoldsWhenTheChildClosedItsPipes) {
  // Both pipes reach end of file almost at once here, so the limit has to cover the wait for the
  // exit as well as the reading.
  auto run = run_captured(shell("exec >/dev/null 2>&1; exec sleep 30"), 200ms);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->timed_out);
}

TEST(Process, GrandchildHoldingThePipeDoesNotHoldUsUp) {
  // The background sleep inherits stdout and keeps it open for 3 s after the shell has exited.
  // There is no time limit, so only the 100 ms argument can cut the reading short.
  auto run = run_captured(shell("sleep 3 & echo started"), std::nullopt, 100ms);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "started\n");
  EXPECT_TRUE(run->status.success());
}

TEST(Process, WaitForTimesOutThenKillEndsTheChild) {
  auto options = shell("exec sleep 30");
  options.stdout_mode = OutputMode::null;
  options.stderr_mode = OutputMode::inherit;
  auto child = spawn(options);
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->stdout_pipe());
  auto early = child->wait_for(50ms);
  ASSERT_TRUE(early);
  // Two layers: the outer result says whether waiting worked, the inner one is empty while the
  // child still runs.
  EXPECT_FALSE(*early);
  EXPECT_FALSE(*child->try_wait());
  EXPECT_FALSE(child->kill());
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code(), -SIGKILL);
  // Reaped: a further kill is a harmless no-op, the status stays.
  EXPECT_FALSE(child->kill());
  EXPECT_EQ(child->try_wait().value(), status.value());
}

TEST(Process, StartFailuresAreErrors) {
  SpawnOptions missing;
  missing.program = "orvel-no-such-program";
  EXPECT_EQ(spawn(missing).error(), std::errc::no_such_file_or_directory);

  TempDir dir;
  orvel::testing::write_file(dir / "not-executable", "#!/bin/sh\n");
  SpawnOptions not_executable;
  not_executable.program = dir / "not-executable";
  EXPECT_EQ(spawn(not_executable).error(), std::errc::permission_denied);

  auto bad_dir = shell("true");
  bad_dir.working_dir = dir / "missing";
  // /bin/sh exists, so this error can only come from the missing working folder.
  EXPECT_EQ(spawn(bad_dir).error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace orvel::platform
