/*
 * Lets a test lay out modpack folders on disk and then send commands as text, getting back the
 * reply. The command application is built on the first call and kept for the rest of the test, so
 * later commands share its state.
 */
#pragma once
// Real data roots in a scratch folder with modpacks in them, and the options-editor and game-log
// commands driven through the command handler from the main window.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../main/support.hpp"
#include "core/runtime/runtime.hpp"
#include "game_settings/commands.hpp"
#include "main/command_application.hpp"
#include "main/data_roots.hpp"
#include "support/data_roots_test.hpp"
#include "support/files.hpp"

namespace orvel::game_settings::testing {

namespace fs = std::filesystem;
using orvel::testing::entries_of;
using orvel::testing::read_file;
using orvel::testing::write_file;

// Adds the quotes and escapes nothing, so the text must not contain quotes, backslashes or control
// characters.
inline std::string json_string(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

class GameSettingsTest : public orvel::testing::DataRootsTest {
 protected:
  // Writes the same version under both version keys of the instance file and returns the new
  // pack's folder.
  fs::path add_modpack(const fs::path& root, std::string_view folder,
                       std::string_view version = "1.20.1") {
    const fs::path path = root / "instances" / folder;
    fs::create_directories(path);
    write_file(path / "orvel-instance.json",
               std::string("{\"name\":\"Pack\",\"version\":\"") + std::string(version) +
                   "\",\"gameVersion\":\"" + std::string(version) + "\",\"loader\":\"Fabric\"}");
    return path;
  }

  // Created on first use, which lets a test prepare folders and environment before the commands
  // are registered.
  app::CommandApplication& application() {
    if (!app_) {
      app_ = app::CommandApplication::create(core::runtime());
      EXPECT_TRUE(register_game_settings_commands(app_->commands()));
    }
    return *app_;
  }
  app::CommandReply call(std::string command, std::string body) {
    return app::testing::call_command(application(), std::move(command), std::move(body)).reply;
  }

 private:
  std::shared_ptr<app::CommandApplication> app_;
};

}  // namespace orvel::game_settings::testing
