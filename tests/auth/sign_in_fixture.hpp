/*
 * Gives each test its own folders and fake services, and lets it read the outcome from the
 * returned result, the recorded events and the files on disk. SetUp puts the key folder, the
 * network and the opener in place before make_state builds the state that the tests sign in with.
 * sign_in then runs begin and complete against a given state, while events_ collects what both
 * emit. The opener is named by an environment variable, which TearDown removes again.
 */
#pragma once
// A sign-in test bench: a temporary data root, the protected-data key in a temporary folder, the
// sign-in fakes reached under their real host names, and a browser stand-in as the opener.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "auth/mod.hpp"
#include "commands/auth_commands/auth_commands.hpp"
#include "fakes/fake_network.hpp"
#include "fakes/signin_fake.hpp"
#include "protected_store/protected_data.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::auth::testing {

namespace fs = std::filesystem;

using orvel::testing::read_file;
using orvel::testing::TempDir;

// Every byte of every file below `root`, for looking for secrets in the clear.
inline bool any_file_contains(const fs::path& root, const std::string& needle) {
  std::error_code ec;
  // A missing or unreadable root ends the loop at once and counts as no match, so a false answer
  // only tells something when a file is known to be there.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file() && read_file(it->path()).find(needle) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Keeps events in order of arrival. Each access takes mutex_ and the readers return copies, so a
// test can look at the log while a sign-in on another thread still adds to it.
class EventLog {
 public:
  auth_commands::EmitEvent emitter() {
    // The function holds a bare this, so the log must outlive whatever keeps the emitter.
    return [this](std::string_view event, const std::string& payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), payload);
    };
  }
  void add(std::string event, std::string payload) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::move(event), std::move(payload));
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_) out.push_back(name);
    return out;
  }
  std::vector<std::pair<std::string, std::string>> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

class SignInBench : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data root and the key folder are siblings under the temporary folder, so a search below
    // data_root_ covers the sealed files but not the key.
    data_root_ = temp_.path() / "data" / "dev.orvel.design-preview";
    protected_store::ProtectedDataSettings protection;
    protection.key_folder = temp_.path() / "config" / "dev.orvel.design-preview";
    protection.use_secret_service = false;
    protected_store::set_protected_data_settings(protection);
    network_ = std::make_unique<fakes::ScopedTestNetwork>(fake_.connect_entries());
    use_browser(fakes::BrowserBehaviour::follow);
    state_ = make_state();
  }
  void TearDown() override { ::unsetenv("ORVEL_TEST_OPENER"); }

  // May be called again within a test: the last argument of setenv lets the new script replace the
  // one SetUp chose.
  void use_browser(fakes::BrowserBehaviour behaviour) {
    const auto script = fakes::write_test_browser(temp_.path(), fake_, behaviour, browser_log());
    ::setenv("ORVEL_TEST_OPENER", script.c_str(), 1);
  }

  // Each call gives a new state over the same data root, so a second one sees the stored files the
  // way a restarted program would.
  std::shared_ptr<SignInState> make_state(
      std::chrono::seconds login_timeout = std::chrono::seconds(30), bool configured = true) {
    auto config = make_sign_in_config(data_root_);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_TRUE(config);
    if (configured) {
      config->client_id = "orvel-test-client";
    } else {
      config->client_id.reset();
    }
    config->login_timeout = login_timeout;
    return std::make_shared<SignInState>(std::move(*config));
  }

  fs::path browser_log() const { return temp_.path() / "browser.log"; }
  fs::path store_file() const { return data_root_ / kAccountStoreFileName; }

  // The account after a whole browser sign-in through the command bodies.
  auth_commands::SignInResult<PublicAccount> sign_in(SignInState& state) {
    // An error from begin is passed on unchanged and complete is not called. Both run on the
    // caller's thread, so this blocks until the sign-in has ended.
    auto request = auth_commands::begin_microsoft_login(state, events_.emitter());
    if (!request) return orvel::make_unexpected(request.error());
    return auth_commands::complete_microsoft_login(state, events_.emitter(), request->request_id);
  }

  TempDir temp_;
  fs::path data_root_;
  // Declared before network_, which is built from its entries, so that it is destroyed after it.
  fakes::SignInFake fake_;
  std::unique_ptr<fakes::ScopedTestNetwork> network_;
  std::shared_ptr<SignInState> state_;
  EventLog events_;
};

}  // namespace orvel::auth::testing
