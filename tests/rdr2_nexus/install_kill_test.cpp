// An install in a second process killed during the download and at every file operation of its
// commit: no partial import is ever listed, what it leaves behind is skipped, and installing
// again succeeds.
#include <signal.h>

#include <condition_variable>
#include <mutex>

#include "fakes/fake_network.hpp"
#include "install_fixture.hpp"
#include "platform/process.hpp"
#include "rdr2/records.hpp"
#include "rdr2_nexus/install.hpp"

namespace orvel::rdr2_nexus {
namespace {

using namespace testing;

class NexusInstallKillTest : public InstallFixture {
 protected:
  platform::Child start_child(const std::string& profile, std::optional<int> kill_after = {}) {
    const fs::path network = env_.scratch("network") / "network.json";
    fakes::write_test_network_file(network, nexus_.connect_entries());
    platform::SpawnOptions options;
    options.program = ORVEL_BINARY_DIR "/tests/nexus_child";
    options.args = {key_folder().string(), profile, std::to_string(kModId),
                    std::to_string(kFileId)};
    if (kill_after) options.args.push_back(std::to_string(*kill_after));
    options.extra_env = {{"ORVEL_TEST_NETWORK", network.string()}};
    options.stdout_mode = platform::OutputMode::null;
    options.stderr_mode = platform::OutputMode::inherit;
    auto child = platform::spawn(options);
    EXPECT_TRUE(child);
    return std::move(*child);
  }

  // Every import the listing shows is whole: its record read, every texture file present.
  std::size_t whole_imports(const std::string& profile) {
    EXPECT_NE(ok("rdr2_workspace").find(profile), std::string::npos);
    auto loaded = rdr2::load_rdr2_profile(root() / profile, profile);
    EXPECT_TRUE(loaded) << loaded.error().message();
    if (!loaded) return 0;
    for (const auto& import : loaded->imports) {
      EXPECT_EQ(import.textures.size(), 2u);
      for (const auto& texture : import.textures) {
        EXPECT_EQ(fs::file_size(root() / profile / import.id / texture.name), texture.bytes);
      }
    }
    return loaded->imports.size();
  }

  const std::string archive_ = texture_zip({{"a.ytd", 20000}, {"b.ytd", 30000}});
};

TEST_F(NexusInstallKillTest, KilledDuringTheDownload) {
  connect();
  const std::string alpha = create("Alpha");
  serve_mod(archive_.size());
  serve_link_road();
  std::mutex mutex;
  std::condition_variable arrived;
  bool asked = false;
  nexus_.serve_file(kFilePath, [&](const fakes::RecordedRequest&) {
    {
      std::lock_guard lock(mutex);
      asked = true;
    }
    arrived.notify_all();
    FakeReply reply = FakeReply::ok(archive_);
    reply.stall_after = archive_.size() / 2;
    reply.stall_duration = std::chrono::seconds(10);
    return reply;
  });
  auto child = start_child(alpha);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(60), [&] { return asked; }));
  }
  ASSERT_FALSE(child.kill(SIGKILL));
  auto status = child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, platform::ExitStatus::Kind::signaled);

  EXPECT_EQ(whole_imports(alpha), 0u);
  EXPECT_EQ(stage_folders().size(), 1u);  // left by the kill, skipped by the listing
  nexus_.serve_file(kFilePath, FakeReply::ok(archive_));
  EXPECT_EQ(install(alpha), "null");
  EXPECT_EQ(whole_imports(alpha), 1u);
}

TEST_F(NexusInstallKillTest, KilledAtEachFileOperation) {
  connect();
  const std::string alpha = create("Alpha");
  serve_install(archive_);
  bool finished = false;
  int kills = 0;
  for (int nth = 1; nth < 80 && !finished; ++nth) {
    SCOPED_TRACE("killed after file operation " + std::to_string(nth));
    auto child = start_child(alpha, nth);
    auto status = child.wait();
    ASSERT_TRUE(status);
    finished = status->success();
    if (!finished) {
      EXPECT_EQ(status->kind, platform::ExitStatus::Kind::signaled);
      ++kills;
    }
    const std::size_t imports = whole_imports(alpha);
    ASSERT_LE(imports, 1u);
    if (imports == 0) {
      EXPECT_EQ(install(alpha), "null");
      ASSERT_EQ(whole_imports(alpha), 1u);
    } else {
      EXPECT_EQ(install(alpha), refusal(kAlreadyInstalled));
    }
    // Back to an empty profile for the next round.
    auto loaded = rdr2::load_rdr2_profile(root() / alpha, alpha);
    ASSERT_TRUE(loaded);
    for (const auto& import : loaded->imports) fs::remove_all(root() / alpha / import.id);
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(kills, 5);
}

}  // namespace
}  // namespace orvel::rdr2_nexus
