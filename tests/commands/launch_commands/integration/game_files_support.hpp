#pragma once
// Shared pieces of the game-file integration tests: a fake answering for every public host, a
// client set up as the launch sets up its own, and a recorder of progress reports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commands/launch_commands/downloads.hpp"
#include "commands/launch_commands/redirect_policies.hpp"
#include "commands/launch_commands/test_support.hpp"
#include "fakes/fake_network.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/test_pki.hpp"

namespace orvel::launch_commands::testing {

inline core::HttpClient launch_like_client() {
  core::HttpClientSettings settings;
  settings.user_agent = "OrvelLauncher/0.1.77 (test)";
  settings.connect_timeout = std::chrono::seconds(15);
  settings.total_timeout = std::chrono::seconds(30);
  settings.https_only = true;
  settings.redirect_policy = make_game_download_redirect_policy();
  auto client = core::HttpClient::create(std::move(settings));
  if (!client) std::abort();
  return *client;
}

struct ProgressRecorder {
  mutable std::mutex mutex;
  std::vector<std::pair<int, std::string>> reports;

  DownloadProgressReporter reporter(std::string expected_id) {
    return
        [this, expected_id](std::string_view id, std::uint8_t progress, std::string_view detail) {
          EXPECT_EQ(id, expected_id);
          std::lock_guard lock(mutex);
          reports.emplace_back(progress, std::string(detail));
        };
  }
  std::vector<std::pair<int, std::string>> snapshot() const {
    std::lock_guard lock(mutex);
    return reports;
  }
};

inline std::vector<std::string> routed_hosts() {
  std::vector<std::string> hosts;
  for (const std::string& h : fakes::default_fake_hosts()) {
    if (h.front() != '*') hosts.push_back(h);
  }
  return hosts;
}

// A fake for all the public hosts, with the process's client routed to it.
class GameFilesTest : public ::testing::Test {
 protected:
  fakes::FakeServer server;
  fakes::ScopedTestNetwork network{server.connect_entries(routed_hosts())};
  core::HttpClient client = launch_like_client();
  TempFolder temp;
};

}  // namespace orvel::launch_commands::testing
