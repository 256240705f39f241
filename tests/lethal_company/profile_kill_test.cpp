// A process rebuilding a profile for two selections in turn is killed at random moments and right
// after the folder exchange; the profile folder is always one build's, whole.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "fakes/fake_network.hpp"
#include "lethal_company/catalog_loader.hpp"
#include "lethal_company/profile_build.hpp"
#include "lethal_company/security_scan.hpp"
#include "platform/process.hpp"
#include "profile_listing.hpp"
#include "support/scoped_env.hpp"
#include "support/steam_tree.hpp"
#include "support/temp_dir.hpp"
#include "test_scanner.hpp"

namespace orvel::lethal_company {
namespace {

namespace fs = std::filesystem;
using orvel::testing::ScopedEnv;
using orvel::testing::TempDir;
using testing::Files;
using testing::tree_of;
using namespace std::chrono_literals;

constexpr const char* kId = "killed";
const std::string kSelectionA = "Team-Mod-1.0.0";
const std::string kSelectionB = "Team-Big-1.0.0";

class ProfileKill : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_catalog_caches_for_tests();
    testing::ProfileListing listing(fake_);
    // Enough files that a build takes a while, so random kills land inside builds.
    Files big;
    for (int i = 0; i < 400; ++i) {
      big["plugins/f" + std::to_string(i) + ".dll"] =
          std::string(2000, static_cast<char>('a' + i % 26));
    }
    listing.add("Team", "Big", "1.0.0", {}, big);
    listing.serve();
    fakes::write_test_network_file(tools_.path() / "network.json", fake_.connect_entries());
    set_scan_settings({.program = scanner_});
    // The two builds as an uninterrupted process makes them, once the configuration carried
    // from one to the other is the same each time.
    for (int round = 0; round < 4; ++round) {
      auto built =
          prepare_profile({round % 2 ? kSelectionB : kSelectionA}, Game::lethal_company, kId);
      ASSERT_TRUE(built) << built.error();
      (round % 2 ? tree_b_ : tree_a_) = tree_of(profile());
    }
    ASSERT_NE(tree_a_, tree_b_);
  }
  void TearDown() override {
    set_scan_settings({});
    forget_catalog_caches_for_tests();
  }

  fs::path profile() const {
    return steam_.home() / ".local/share/dev.orvel.design-preview/lethal-company/profiles" / kId;
  }

  orvel::expected<platform::Child, std::error_code> start(std::vector<std::string> extra = {}) {
    platform::SpawnOptions options;
    options.program = fs::path(ORVEL_BINARY_DIR) / "tests" / "lc_profile_child";
    options.args = {kId, kSelectionA, kSelectionB};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.stdout_mode = platform::OutputMode::null;
    options.stderr_mode = platform::OutputMode::inherit;
    return platform::spawn(options);
  }

  // "a", "b", or what is wrong.
  std::string state() const {
    const Files now = tree_of(profile());
    if (now == tree_a_) return "a";
    if (now == tree_b_) return "b";
    return "neither build's: " + std::to_string(now.size()) + " files";
  }

  orvel::testing::FakeSteam steam_;
  TempDir tools_;
  fs::path scanner_ = testing::write_script(tools_.path() / "scanner", "exit 0");
  fakes::ThunderstoreFake fake_;
  ScopedEnv network_{"ORVEL_TEST_NETWORK", (tools_.path() / "network.json").string()};
  ScopedEnv scanner_env_{"ORVEL_TEST_SCANNER", scanner_.string()};
  Files tree_a_;
  Files tree_b_;
};

TEST_F(ProfileKill, RandomKillsLeaveOneWholeProfile) {
  std::mt19937 random(20261227);
  // A build takes longer on a loaded machine: the kills go on until both builds were seen.
  std::uniform_int_distribution<int> delay_ms(5, 1500);
  int seen_a = 0, seen_b = 0;
  for (int kill = 0; kill < 60 && (kill < 20 || seen_a == 0 || seen_b == 0); ++kill) {
    auto child = start();
    ASSERT_TRUE(child) << child.error().message();
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    child->kill(SIGKILL);
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), -SIGKILL) << "the child ended by itself";
    const std::string now = state();
    ASSERT_TRUE(now == "a" || now == "b") << "kill " << kill << ": " << now;
    (now == "a" ? seen_a : seen_b)++;
  }
  // The kills landed in different builds, not all before the first exchange.
  EXPECT_GT(seen_a, 0);
  EXPECT_GT(seen_b, 0);
}

#ifdef ORVEL_TEST_HOOKS
TEST_F(ProfileKill, AKillRightAfterTheExchangeLeavesTheNewProfile) {
  // The profile holds B; the child's first build is A, and its first move is the exchange.
  auto child = start({"kill-after-move", "1"});
  ASSERT_TRUE(child) << child.error().message();
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code(), -SIGKILL);
  EXPECT_EQ(state(), "a");
  // The old profile went into the staging folder that the killed build left behind.
  int staging = 0;
  for (const auto& entry : fs::directory_iterator(profile().parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".staging-")) {
      ++staging;
      EXPECT_TRUE(tree_of(entry.path() / "profile") == tree_b_);
    }
  }
  EXPECT_EQ(staging, 1);
}
#endif

}  // namespace
}  // namespace orvel::lethal_company
