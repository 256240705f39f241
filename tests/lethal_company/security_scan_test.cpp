/*
 * Runs the security scan against small shell scripts that play the scanner, and against the real
 * clamscan with a test database. Each test passes a program to scan_with, which stores it in the
 * scan settings and scans the fixture's target folder. What is checked is the outcome: a pass, or
 * the exact sentence of the refusal. The settings outlive a single scan, so the fixture resets
 * them after each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lethal_company/security_scan.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "test_scanner.hpp"

namespace orvel::lethal_company {
namespace {

namespace fs = std::filesystem;
using orvel::testing::ScopedEnv;
using orvel::testing::TempDir;
using orvel::testing::write_file;
using testing::clamscan_with_test_database;
using testing::eicar;
using testing::write_script;
using namespace std::chrono_literals;

class SecurityScan : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir_.path() / "target/clean.dll", "clean"); }
  void TearDown() override { set_scan_settings({}); }
  orvel::expected<void, std::string> scan_with(const fs::path& program,
                                               std::chrono::milliseconds limit = 600'000ms) {
    // Both values are set on each call, so a short limit from an earlier scan does not carry over.
    set_scan_settings({.program = program, .time_limit = limit});
    return scan_with_defender(dir_.path() / "target");
  }
  TempDir dir_;
  // The variable takes precedence over the program in the settings where test hooks are built in,
  // so one set in the surrounding environment would replace the scripts used here.
  ScopedEnv no_stand_in_{"ORVEL_TEST_SCANNER", std::nullopt};
};

TEST_F(SecurityScan, TheScannersAnswerBecomesItsSentence) {
  struct Case {
    const char* what;
    std::string script;
    std::string refusal;  // empty: the scan passes
  };
  // The exit status decides, not the output: a zero passes even with FOUND printed. The reason is
  // the first line of stdout that is not blank, else one from stderr, else a fixed sentence. It is
  // trimmed at its ends but keeps inner spaces. Three million bytes per stream are more than a
  // pipe holds by default, so the scanner would stall if either stream were left unread. In that
  // case the spaces and tail-line form one line, which trims to "tail-line".
  const std::vector<Case> cases = {
      {"exit 0 passes whatever it printed", "echo 'FOUND everything'; echo err >&2; exit 0", ""},
      {"a blank line, then a padded line ending in CR LF",
       "printf '\\n   a  reason here   \\r\\n second\\n'; exit 1",
       "Security scan blocked this file: a  reason here"},
      {"no output at all", "exit 1",
       "Security scan blocked this file: Microsoft Defender reported a threat or scan error."},
      {"blank stdout, a line on stderr", "printf ' \\n\\t\\n'; echo '  on stderr ' >&2; exit 2",
       "Security scan blocked this file: on stderr"},
      {"killed by a signal", "kill -9 $$",
       "Security scan blocked this file: Microsoft Defender reported a threat or scan error."},
      {"megabytes on both streams",
       "head -c 3000000 /dev/zero | tr '\\0' ' '; echo tail-line; head -c 3000000 /dev/zero >&2; "
       "exit 1",
       "Security scan blocked this file: tail-line"},
      {"the arguments, unchanged", "echo \"$*\"; exit 1",
       "Security scan blocked this file: --no-summary --infected --recursive "
       "--max-dir-recursion=64 --max-filesize=2047M --max-scansize=2047M "
       "--alert-exceeds-max=yes -- " +
           (dir_.path() / "target").string()},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a script file of its own: scanner0, scanner1 and so on.
    const fs::path scanner =
        write_script(dir_.path() / ("scanner" + std::to_string(n++)), c.script);
    auto result = scan_with(scanner);
    if (c.refusal.empty()) {
      EXPECT_TRUE(result) << c.what << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), c.refusal) << c.what;
    }
  }
}

TEST_F(SecurityScan, NoScannerIsNeverAPassAndNothingIsStarted) {
  const fs::path marker = dir_.path() / "started";
  const fs::path folder = dir_.path() / "a-folder";
  fs::create_directories(folder);
  const fs::path link = dir_.path() / "dangling";
  fs::create_symlink(dir_.path() / "nowhere", link);
  // None of the three leads to a file that could be run. They share one message, which differs
  // from that of a scan that ran and refused.
  for (const fs::path& program : {dir_.path() / "missing", folder, link}) {
    auto result = scan_with(program);
    ASSERT_FALSE(result) << program;
    EXPECT_EQ(result.error(), kScannerUnavailable);
  }
  // A link to a real scanner is followed.
  const fs::path real = write_script(dir_.path() / "real", "exit 0");
  fs::create_symlink(real, dir_.path() / "to-real");
  EXPECT_TRUE(scan_with(dir_.path() / "to-real"));
}

TEST_F(SecurityScan, AScannerThatNeverEndsIsKilledAtTheBound) {
  // With exec, sleep takes over the shell's process, so killing that process ends it. As a child
  // of the shell it could live on and hold the output pipes open.
  const fs::path scanner = write_script(dir_.path() / "hang", "exec sleep 600");
  const auto started = std::chrono::steady_clock::now();
  auto result = scan_with(scanner, 300ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Microsoft Defender could not scan the file: the scan did not finish within 300 "
            "milliseconds.");
  // Leaves ample room for a slow machine, yet is far below the 600 seconds the script would sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  // Whole minutes are given as minutes, with the singular for one, and 5000 ms as seconds; the 300
  // ms above stay in milliseconds.
  EXPECT_EQ(describe_time_limit(600'000ms), "10 minutes");
  EXPECT_EQ(describe_time_limit(60'000ms), "1 minute");
  EXPECT_EQ(describe_time_limit(5'000ms), "5 seconds");
}

TEST_F(SecurityScan, RealClamscanFindsTheTestFileDeepAndFailsClosedWithoutADatabase) {
  const fs::path clamscan = clamscan_with_test_database(dir_.path());
  // The target holds just the harmless file here, which shows that the later refusal comes from
  // the file added below.
  EXPECT_TRUE(scan_with(clamscan));

  // Deeper than clamscan's own default recursion, where it would pass it unseen.
  fs::path deep = dir_.path() / "target";
  // Builds d0/d1/.../d23, 24 levels down and well within the 64 that the scan asks for.
  for (int i = 0; i < 24; ++i) deep /= "d" + std::to_string(i);
  write_file(deep / "test.txt", eicar());
  auto found = scan_with(clamscan);
  ASSERT_FALSE(found);
  // The line is clamscan's own: path, signature name, FOUND. ClamAV adds UNOFFICIAL to signatures
  // that come from outside its official databases.
  EXPECT_EQ(found.error(), "Security scan blocked this file: " + (deep / "test.txt").string() +
                               ": Orvel.Test.Signature.UNOFFICIAL FOUND");

  // A database folder without any database: clamscan refuses, and so do we.
  fs::create_directories(dir_.path() / "empty-db");
  // "$@" passes on the arguments of the scan unchanged after the script's own -d.
  const fs::path no_db =
      write_script(dir_.path() / "no-db", "exec /usr/bin/clamscan -d '" +
                                              (dir_.path() / "empty-db").string() + "' \"$@\"");
  auto refused = scan_with(no_db);
  ASSERT_FALSE(refused);
  // Only the start is compared, since the rest of the line is ClamAV's wording.
  EXPECT_TRUE(refused.error().starts_with("Security scan blocked this file: LibClamAV Error"))
      << refused.error();
}

#ifdef ORVEL_TEST_HOOKS
TEST_F(SecurityScan, TheTestStandInReplacesTheSetting) {
  // The setting names a missing program, which alone would give kScannerUnavailable. Getting the
  // script's output instead proves that the variable was used.
  const fs::path stand_in = write_script(dir_.path() / "stand-in", "echo stand-in; exit 1");
  ScopedEnv env("ORVEL_TEST_SCANNER", stand_in.string());
  auto result = scan_with(dir_.path() / "missing");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Security scan blocked this file: stand-in");
}
#endif

}  // namespace
}  // namespace orvel::lethal_company
