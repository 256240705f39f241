#include "platform/process_list.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace orvel::platform {
namespace {

using orvel::testing::TempDir;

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
