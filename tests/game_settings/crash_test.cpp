// A process killed at any point of an options save leaves "options.txt" whole (the old or the new
// text) and the first backup as it was first written.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/crypto/hash.hpp"
#include "game_settings/options_file.hpp"
#include "support.hpp"

namespace orvel::game_settings {
namespace {

using namespace testing;

// Each round forks a child that saves without pause, kills it after a random delay and inspects
// the files it left. Files carry over between rounds, so later children start from whatever an
// earlier kill left.
TEST_F(GameSettingsTest, KilledOptionsSavesLeaveOldOrNewFiles) {
  const fs::path pack = add_modpack(own(), "pack");
  const std::string original = "version:3465\r\nfov:0.0\r\nlang:en_us\r\n";
  const std::string wide = "version:3465\r\nfov:0.500\r\nlang:en_us\r\n";
  const std::string narrow = "version:3465\r\nfov:-0.500\r\nlang:en_us\r\n";
  write_file(pack / "options.txt", original);

  // The fixed seed repeats the same delays on each run, though scheduling still moves the point
  // where the kill lands.
  std::mt19937 random(7331);
  std::uniform_int_distribution<int> pause_us(100, 4000);
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The loop has no exit, so the child cannot fall through into the parent's checks; only the
      // kill ends it.
      for (bool toggle = false;; toggle = !toggle) {
        const auto current = read_options_file(pack / "options.txt");
        if (!current || !*current) continue;
        GameOptions patch;
        // 90 and 50 are written as 0.500 and -0.500, the wide and narrow texts above.
        patch.fov = toggle ? 90 : 50;
        (void)save_game_settings(pack, core::sha256_hex(**current), patch);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting here makes sure the child is gone before its files are read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    const std::string now = read_file(pack / "options.txt");
    EXPECT_TRUE(now == original || now == wide || now == narrow)
        << "round " << round << ": " << now;
    // An early kill can come before the backup exists, so its absence is accepted.
    if (fs::exists(pack / ".orvel-options-original.txt")) {
      EXPECT_EQ(read_file(pack / ".orvel-options-original.txt"), original) << "round " << round;
    }
  }
  // The next save after all those kills still works.
  const std::string current = read_file(pack / "options.txt");
  GameOptions patch;
  patch.fov = 70;
  ASSERT_TRUE(save_game_settings(pack, core::sha256_hex(current), patch));
  // 70 is stored as 0.000, and the CRLF line ends and other keys survive.
  EXPECT_EQ(read_file(pack / "options.txt"), "version:3465\r\nfov:0.000\r\nlang:en_us\r\n");
}

}  // namespace
}  // namespace orvel::game_settings
