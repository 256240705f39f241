// The start-up pass over both roots' modpacks.
#include <gtest/gtest.h>

#include <thread>

#include "fixture.hpp"
#include "main/guards.hpp"
#include "mod_install/content_recovery.hpp"
#include "support/data_roots_test.hpp"

namespace orvel::mod_install {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class SweepTest : public orvel::testing::DataRootsTest {};

TEST_F(SweepTest, EveryModpackOfBothRootsIsRecoveredUnderTheLock) {
  const std::string id = ".orvel-add-0a1b2c3d-0000-4000-8000-000000000000";
  const fs::path live = own() / "instances" / "a";
  const fs::path trashed = sibling() / "modpack-trash" / "b";
  const fs::path odd = own() / "instances" / "not a modpack name";
  for (const fs::path& pack : {live, trashed, odd}) {
    write_file(pack / "orvel-instance.json", "{}");
    write_file(pack / id / "0", "left over");
  }
  // A command holds the lock when the pass starts; the pass takes each modpack after it.
  auto permit = app::try_modpack_change();
  ASSERT_TRUE(permit);
  std::size_t recovered = 0;
  std::thread sweep([&] { recovered = recover_all_content_changes(roots()); });
  permit->release();
  sweep.join();
  EXPECT_EQ(recovered, 2u);
  EXPECT_FALSE(fs::exists(live / id));
  EXPECT_FALSE(fs::exists(trashed / id));
  EXPECT_EQ(read_file(odd / id / "0"), "left over");
  EXPECT_FALSE(app::modpack_change_lock().held());
}

}  // namespace
}  // namespace orvel::mod_install
