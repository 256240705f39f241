// A process killed at any point of a save leaves each file whole: either what it held before or
// what the save wrote, never a mix or nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime_preferences/shared_settings_file.hpp"
#include "support.hpp"

namespace orvel::runtime_preferences {
namespace {

using namespace testing;

TEST_F(SettingsTest, KilledSavesLeaveOldOrNewFiles) {
  fs::create_directories(sibling());
  const RuntimeSettings small{4, true, std::nullopt};
  const RuntimeSettings large{8, false, std::string("local:pack")};
  Shared first;
  first.values = {{"fov", "0.5"}};
  Shared second;
  second.values = {{"fov", "-0.25"}, {"lang", "en_us"}, {"maxFps", "120"}};
  ASSERT_TRUE(write_runtime_settings(sibling(), small));
  ASSERT_TRUE(write_shared_settings(sibling(), first));

  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> pause_us(100, 4000);
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) {
        (void)write_runtime_settings(sibling(), large);
        (void)write_shared_settings(sibling(), second);
        (void)write_runtime_settings(sibling(), small);
        (void)write_shared_settings(sibling(), first);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    auto stored = read_runtime_settings(sibling());
    ASSERT_TRUE(stored && *stored) << "round " << round;
    EXPECT_TRUE(**stored == small || **stored == large) << "round " << round;
    auto shared = read_shared_settings(sibling());
    ASSERT_TRUE(shared) << "round " << round << ": " << shared.error();
    EXPECT_TRUE(shared->values == first.values || shared->values == second.values)
        << "round " << round;
  }
  // A kill between creating a temporary and moving it may leave the temporary behind; it is
  // never mistaken for the file itself, and the next save still works.
  ASSERT_TRUE(write_runtime_settings(sibling(), large));
  EXPECT_EQ(read_runtime_settings(sibling())->value(), large);
}

}  // namespace
}  // namespace orvel::runtime_preferences
