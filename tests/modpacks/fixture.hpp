#pragma once
// Two real data roots under a scratch folder, helpers that lay out modpacks in them, and the
// command handler over them with a launch side the test controls.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../main/support.hpp"
#include "base/expected.hpp"
#include "core/runtime/runtime.hpp"
#include "main/command_application.hpp"
#include "main/data_roots.hpp"
#include "modpacks/launch_activity.hpp"
#include "support/data_roots_test.hpp"
#include "support/files.hpp"

namespace orvel::modpacks::testing {

namespace fs = std::filesystem;
using orvel::testing::entries_of;
using orvel::testing::read_file;
using orvel::testing::write_file;

inline std::string instance_json(std::string_view name, std::string_view version = "1.20.1",
                                 std::string_view loader = "Fabric") {
  return std::string("{\"name\":\"") + std::string(name) + "\",\"version\":\"" +
         std::string(version) + "\",\"gameVersion\":\"" + std::string(version) +
         "\",\"loader\":\"" + std::string(loader) + "\"}";
}

class RootsTest : public orvel::testing::DataRootsTest {
 protected:
  // A modpack folder in an area of a root, with the given instance file text.
  fs::path add_modpack(const fs::path& root, std::string_view folder, std::string_view instance,
                       std::string_view area = "instances") {
    const fs::path path = root / area / folder;
    fs::create_directories(path);
    write_file(path / "orvel-instance.json", instance);
    return path;
  }
  fs::path add_named(const fs::path& root, std::string_view folder, std::string_view name,
                     std::string_view area = "instances") {
    return add_modpack(root, folder, instance_json(name), area);
  }
};

// A launch side whose answers the test sets: the modpack named by busy_id is being played, and
// every modpack asked about is remembered.
class FakeLaunchActivity final : public LaunchActivity {
 public:
  static constexpr std::string_view kPlaying =
      "Close this Minecraft modpack before changing its files.";

  orvel::expected<void, std::string> ensure_modpack_idle(std::string_view id) override {
    asked.push_back(std::string(id));
    if (!busy_id.empty() && busy_id == id) return orvel::make_unexpected(refusal);
    return {};
  }
  bool any_minecraft_run_active() override { return false; }

  std::string busy_id;
  std::string refusal{kPlaying};
  std::vector<std::string> asked;
};

// The command handler with one feature's commands, called the way the interface calls them, and
// the fake launch side standing in for the real one while a test runs.
class CommandHandlerTest : public RootsTest {
 protected:
  virtual orvel::expected<void, std::string> register_commands(app::CommandTable& table) = 0;

  void SetUp() override {
    app_ = app::CommandApplication::create(runtime_);
    ASSERT_TRUE(register_commands(app_->commands()));
    set_launch_activity(launch_);
  }
  void TearDown() override { set_launch_activity(nullptr); }

  app::CommandReply call(
      const std::string& command, const std::string& body = "{}",
      std::shared_ptr<app::Window> window = std::make_shared<app::testing::FakeWindow>()) {
    return app::testing::call_command(*app_, command, body, std::move(window)).reply;
  }

  core::Runtime runtime_;
  std::shared_ptr<app::CommandApplication> app_;
  std::shared_ptr<FakeLaunchActivity> launch_ = std::make_shared<FakeLaunchActivity>();
};

}  // namespace orvel::modpacks::testing
