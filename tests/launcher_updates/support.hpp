#pragma once
// The self-update commands driven through the command handler from the main window, on real data
// roots in a scratch folder, against the fake release channel signed with this run's own key.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../main/support.hpp"
#include "core/runtime/runtime.hpp"
#include "fakes/fake_network.hpp"
#include "fakes/release_channel_fake.hpp"
#include "launcher_updates/commands.hpp"
#include "launcher_updates/staging.hpp"
#include "main/command_application.hpp"
#include "support/data_roots_test.hpp"
#include "support/files.hpp"

namespace orvel::launcher_updates::testing {

namespace fs = std::filesystem;
using fakes::FakeRelease;
using fakes::FakeReleaseChannel;
using fakes::FakeReply;
using orvel::testing::entries_of;
using orvel::testing::read_file;
using orvel::testing::write_file;

inline std::string json_string(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// Bytes that stand for an installer: not all alike, so a digest notices any byte out of place.
inline std::string installer_bytes(std::size_t size, char seed = 'a') {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 % 251);
  return bytes;
}

inline UpdateSettings settings_for(const FakeReleaseChannel& channel) {
  UpdateSettings settings;
  settings.release_download_base = std::string(FakeReleaseChannel::kDownloadBase);
  settings.release_asset_hosts = {std::string(FakeReleaseChannel::kAssetHost1),
                                  std::string(FakeReleaseChannel::kAssetHost2)};
  settings.update_public_key = channel.public_key();
  return settings;
}

class UpdateCommandsTest : public orvel::testing::DataRootsTest {
 protected:
  UpdateCommandsTest() : network_(channel_.connect_entries()) { fs::create_directories(own()); }

  FakeReleaseChannel& channel() { return channel_; }
  fs::path update_folder() const { return own() / kUpdateFolderName; }

  // The settings the application is built with; a test may change them before its first call.
  UpdateSettings& settings() { return settings_; }

  app::CommandApplication& application() {
    if (!app_) {
      app_ = app::CommandApplication::create(core::runtime());
      updates_ = std::make_shared<LauncherUpdates>(settings_);
      EXPECT_TRUE(register_launcher_update_commands(app_->commands(), updates_));
    }
    return *app_;
  }
  LauncherUpdates& updates() {
    application();
    return *updates_;
  }

  app::CommandReply call(std::string command, std::string body = "{}") {
    return app::testing::call_command(application(), std::move(command), std::move(body)).reply;
  }
  app::CommandReply check() { return call("check_orvel_update"); }
  app::CommandReply download(std::string_view version) {
    return call("download_orvel_update", "{\"version\":" + json_string(version) + "}");
  }
  app::CommandReply take_result() { return call("take_orvel_update_result"); }

  // Publishes `version` with an installer of `size` bytes and gives the release.
  FakeRelease publish(std::string_view version, std::size_t size = 4096, char seed = 'a') {
    std::string bytes = installer_bytes(size, seed);
    FakeRelease release = channel_.release(version, bytes);
    channel_.publish(release, std::move(bytes));
    return release;
  }

  // The staged folders in "launcher-updates".
  std::vector<std::string> staged_folders() const {
    if (!fs::exists(update_folder())) return {};
    return entries_of(update_folder());
  }

 private:
  FakeReleaseChannel channel_;
  fakes::ScopedTestNetwork network_;
  UpdateSettings settings_ = settings_for(channel_);
  std::shared_ptr<app::CommandApplication> app_;
  std::shared_ptr<LauncherUpdates> updates_;
};

inline void expect_resolved(const app::CommandReply& reply, std::string_view body) {
  EXPECT_EQ(reply.kind, app::CommandReply::Kind::resolve) << reply.body;
  EXPECT_EQ(reply.body, body);
}
inline void expect_rejected(const app::CommandReply& reply, std::string_view sentence) {
  EXPECT_EQ(reply.kind, app::CommandReply::Kind::reject) << reply.body;
  EXPECT_EQ(reply.body, json_string(sentence));
}

}  // namespace orvel::launcher_updates::testing
