#pragma once
// Real data roots in a scratch folder, modpacks laid out in them, and the settings commands
// driven through the command handler from the main window.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../main/support.hpp"
#include "core/runtime/runtime.hpp"
#include "main/command_application.hpp"
#include "main/data_roots.hpp"
#include "modpacks/launch_activity.hpp"
#include "runtime_preferences/commands.hpp"
#include "runtime_preferences/runtime_settings.hpp"
#include "runtime_preferences/shared_settings_session.hpp"
#include "runtime_preferences/sync_source_watch.hpp"
#include "runtime_preferences/test_hooks.hpp"
#include "support/data_roots_test.hpp"
#include "support/files.hpp"

namespace orvel::runtime_preferences::testing {

namespace fs = std::filesystem;
using orvel::testing::entries_of;
using orvel::testing::read_file;
using orvel::testing::write_file;

// Names in a folder that look like a temporary file of any writer.
inline std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& name : entries_of(folder)) {
    if (name.ends_with(".tmp")) found.push_back(name);
  }
  return found;
}

class FakeActivity final : public modpacks::LaunchActivity {
 public:
  orvel::expected<void, std::string> ensure_modpack_idle(std::string_view) override { return {}; }
  bool any_minecraft_run_active() override { return active; }
  bool active = false;
};

// Fresh process-wide state for every test: an empty watch, usable locks, 16 GiB of memory and
// no Java running.
class SettingsTest : public orvel::testing::DataRootsTest {
 protected:
  SettingsTest() {
    reset_sync_source_watch_for_tests();
    reset_shared_settings_lock_for_tests();
    set_physical_memory_for_tests(16ull << 30);
    set_java_running_for_tests(false);
    modpacks::set_launch_activity(activity_);
  }
  ~SettingsTest() override {
    reset_physical_memory_for_tests();
    reset_java_running_for_tests();
    test_hooks::set_before_options_replace({});
    modpacks::set_launch_activity(nullptr);
  }

  // A live modpack "folder" of a root with the given display name and game version.
  fs::path add_modpack(const fs::path& root, std::string_view folder, std::string_view name,
                       std::string_view version = "1.20.1") {
    const fs::path path = root / "instances" / folder;
    fs::create_directories(path);
    write_file(path / "orvel-instance.json", std::string("{\"name\":\"") + std::string(name) +
                                                 "\",\"version\":\"" + std::string(version) +
                                                 "\",\"gameVersion\":\"" + std::string(version) +
                                                 "\",\"loader\":\"Fabric\"}");
    return path;
  }

  // The shared values file in the sibling root, with the given "values" object.
  void write_shared(std::string_view values_json) {
    write_file(sibling() / "minecraft-preferences-v1.json",
               std::string(R"({"schema":1,"values":)") + std::string(values_json) + "}");
  }

  app::CommandApplication& application() {
    if (!app_) {
      app_ = app::CommandApplication::create(core::runtime());
      EXPECT_TRUE(register_runtime_preferences_commands(app_->commands()));
    }
    return *app_;
  }

  app::CommandReply call(std::string command, std::string body = "{}") {
    return app::testing::call_command(application(), std::move(command), std::move(body)).reply;
  }

  std::shared_ptr<FakeActivity> activity_ = std::make_shared<FakeActivity>();

 private:
  std::shared_ptr<app::CommandApplication> app_;
};

inline std::string json_string(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

}  // namespace orvel::runtime_preferences::testing
