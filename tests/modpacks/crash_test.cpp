// A process killed at random points of repeated saves leaves every file either old or new.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.hpp"
#include "modpacks/lifecycle.hpp"
#include "modpacks/pictures.hpp"
#include "modpacks/store.hpp"

namespace orvel::modpacks {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// A JPEG-shaped upload whose body is one repeated byte, so a torn file shows.
std::string picture(char fill) {
  // The first three and last two bytes are fixed JPEG markers, and bytes 3 to 299,997 hold the
  // fill.
  std::string bytes(300'000, fill);
  bytes[0] = '\xFF';
  bytes[1] = '\xD8';
  bytes[2] = '\xFF';
  bytes[bytes.size() - 2] = '\xFF';
  bytes[bytes.size() - 1] = '\xD9';
  return bytes;
}

// Byte 3 is the first fill byte, so the search from there must first stop at 299,998, where the
// closing marker begins. A mix of 'a' and 'b' stops it earlier, and a short file already fails on
// size.
bool is_whole_picture(const std::string& bytes) {
  if (bytes.size() != 300'000) return false;
  const char fill = bytes[3];
  if (fill != 'a' && fill != 'b') return false;
  return bytes.find_first_not_of(fill, 3) == bytes.size() - 2 && bytes.ends_with("\xFF\xD9");
}

class CrashTest : public testing::RootsTest {};

TEST_F(CrashTest, KilledSavesLeaveTheOldOrTheNewFile) {
  add_modpack(
      own(), "p",
      R"({"name":"Name-0","version":"1.20.1","gameVersion":"1.20.1","loader":"Fabric","keep":[1,2,3]})");
  ASSERT_TRUE(save_modpack_picture(own(), sibling(), "local:p", picture('a')));
  const fs::path instance = own() / "instances" / "p" / "orvel-instance.json";
  const fs::path art = own() / "modpack-art" / "local_p.jpg";

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(200, 15'000);
  bool renamed_once = false;
  for (int kill = 0; kill < 20; ++kill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child loops until it is killed, so it never runs on into the checks below. Its counter
      // restarts at 1 for each fork; odd rounds save 'b' and even rounds 'a'.
      for (int n = 1;; ++n) {
        rename_modpack(own(), sibling(), "local:p", "Name-" + std::to_string(n));
        save_modpack_picture(own(), sibling(), "local:p", picture(n % 2 ? 'b' : 'a'));
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    // Waiting until the child is gone means no write of its can overlap the reads that follow.
    int status = 0;
    ::waitpid(child, &status, 0);

    auto parsed = parse_metadata_file(read_file(instance));
    ASSERT_TRUE(parsed) << "kill " << kill << ": " << read_file(instance);
    EXPECT_TRUE(parsed->name.starts_with("Name-"));
    renamed_once = renamed_once || parsed->name != "Name-0";
    // The member comes from the first instance file, so every rename has to carry it over.
    EXPECT_NE(read_file(instance).find("\"keep\""), std::string::npos);
    EXPECT_TRUE(is_whole_picture(read_file(art))) << "kill " << kill;
    auto loaded = load_modpack(own(), sibling(), "local:p");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->summary.has_image);
  }
  // The kills landed while saves were under way, not before the first one.
  EXPECT_TRUE(renamed_once);
}

}  // namespace
}  // namespace orvel::modpacks
