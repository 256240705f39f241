#include "platform/process_list.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::platform {
namespace {

using orvel::testing::TempDir;
namespace fs = std::filesystem;

const std::vector<std::string> kGameNames{"RDR2.exe", "PlayRDR2.exe"};

// One process folder of a process table: an "exe" link (none when empty) and a "cmdline".
void add_process(const fs::path& table, const std::string& pid, const std::string& exe,
                 const std::string& cmdline) {
  fs::create_directories(table / pid);
  if (!exe.empty()) fs::create_symlink(exe, table / pid / "exe");
  orvel::testing::write_file(table / pid / "cmdline", cmdline);
}

TEST(ProcessList, AProcessMatchesByItsExecutableLinkOrItsArgv0) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string exe;      // link target; empty: unreadable
    std::string cmdline;  // NUL-separated arguments
    bool running;
  };
  const Case cases[] = {
      {"exe link", "/games/rdr2/RDR2.exe", "RDR2.exe\0"s, true},
      {"exe link in another case", "/games/rdr2/rdr2.EXE", ""s, true},
      {"replaced executable", "/games/rdr2/PlayRDR2.exe (deleted)", ""s, true},
      {"loader with a Windows argv0", "/usr/bin/wine64-preloader",
       "C:\\Games\\Red Dead Redemption 2\\RDR2.exe\0-fullscreen\0"s, true},
      {"loader with a slashed argv0", "/usr/bin/wine", "Z:/games/PlayRDR2.exe\0"s, true},
      {"argv0 only", "", "/opt/RDR2.exe\0"s, true},
      {"longer name", "/games/xRDR2.exe", "xRDR2.exe\0"s, false},
      {"extended name", "/games/RDR2.exe2", "RDR2.exe2\0"s, false},
      {"name only in a later argument", "/usr/bin/wine", "wine\0RDR2.exe\0"s, false},
      {"kernel thread", "", ""s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir table;
    add_process(table.path(), "1", "/usr/lib/systemd/systemd", "/sbin/init\0"s);
    add_process(table.path(), "4242", c.exe, c.cmdline);
    // Entries that are no process folder are passed over.
    fs::create_directory_symlink("4242", table / "self");
    fs::create_directories(table / "RDR2.exe");
    EXPECT_EQ(any_process_running_in(table.path(), kGameNames), c.running);
  }
}

TEST(ProcessList, ATableThatCannotBeListedIsAnError) {
  TempDir dir;
  EXPECT_FALSE(any_process_running_in(dir / "missing", kGameNames));
  orvel::testing::write_file(dir / "file", "");
  EXPECT_FALSE(any_process_running_in(dir / "file", kGameNames));
}

// Runs under the game-process lock (tests/CMakeLists.txt), so no test beside it starts a game.
TEST(ProcessList, RunningGameCopiesAndALoaderStartedGameAreFound) {
  TempDir dir;
  auto start_copy = [&](const std::string& name) {
    fs::copy_file("/bin/sleep", dir / name);
    fs::permissions(dir / name, fs::perms::owner_all);
    SpawnOptions options;
    options.program = dir / name;
    options.args = {"30"};
    auto child = spawn(options);
    EXPECT_TRUE(child) << child.error().message();
    return std::move(*child);
  };
  auto stop = [](Child& child) {
    child.kill();
    ASSERT_TRUE(child.wait());
  };

  Child longer = start_copy("xRDR2.exe");
  Child extended = start_copy("RDR2.exe2");
  EXPECT_EQ(any_process_running(kGameNames), false);
  stop(longer);
  stop(extended);

  for (const char* name : {"RDR2.exe", "rdr2.EXE"}) {
    SCOPED_TRACE(name);
    Child game = start_copy(name);
    EXPECT_EQ(any_process_running(kGameNames), true);
    stop(game);
    fs::remove(dir / name);
  }

  // As under Proton: the executable is a loader (here bash), argv[0] the game's Windows path.
  SpawnOptions loader;
  loader.program = "/bin/bash";
  loader.args = {"-c",
                 "exec -a 'C:\\Games\\Red Dead Redemption 2\\RDR2.exe' /bin/bash -c "
                 "'echo started; sleep 30; true'"};
  auto started = spawn(loader);
  ASSERT_TRUE(started) << started.error().message();
  char line[8] = {};
  ASSERT_EQ(::read(started->stdout_pipe().get(), line, sizeof line), 8);  // "started\n"
  EXPECT_EQ(any_process_running(kGameNames), true);
  stop(*started);
  EXPECT_EQ(any_process_running(kGameNames), false);
}

TEST(ProcessList, FindsARunningChildByExecutableNameIgnoringCase) {
  // A copy of sleep under a name of our own, so no other process can answer for it.
  TempDir dir;
  std::string name = "Orvel-Probe-" + std::to_string(::getpid());
  std::filesystem::copy_file("/bin/sleep", dir / name);
  std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);

  SpawnOptions options;
  options.program = dir / name;
  options.args = {"30"};
  auto child = spawn(options);
  ASSERT_TRUE(child) << child.error().message();

  // Two names, as callers ask for "java" and "javaw"; neither may be one that other processes on
  // the machine (a real Java, say) could answer for.
  std::vector<std::string> wanted{"orvel-absent-" + std::to_string(::getpid()),
                                  "ORVEL-PROBE-" + std::to_string(::getpid())};
  EXPECT_EQ(any_process_running(wanted), true);
  auto listed = list_processes();
  ASSERT_TRUE(listed);
  bool found = false;
  for (const auto& entry : *listed)
    found = found || (entry.pid == child->pid() && entry.name == name);
  EXPECT_TRUE(found);

  child->kill();
  ASSERT_TRUE(child->wait());
  EXPECT_EQ(any_process_running(wanted), false);
}

TEST(ProcessList, BaseNamesOfLinkTargetsAndArgv0) {
  EXPECT_EQ(executable_base_name("/usr/lib/jvm/java-17/bin/java"), "java");
  EXPECT_EQ(executable_base_name("/opt/game/Lethal Company.exe (deleted)"), "Lethal Company.exe");
  EXPECT_EQ(executable_base_name("C:\\Games\\Lethal Company.exe"), "Lethal Company.exe");
  EXPECT_EQ(executable_base_name("java"), "java");
  EXPECT_EQ(executable_base_name("/bin/"), "");
}

}  // namespace
}  // namespace orvel::platform
