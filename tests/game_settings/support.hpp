#pragma once
// Real data roots in a scratch folder with modpacks in them, and the options-editor and game-log
// commands driven through the command handler from the main window.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../main/support.hpp"
#include "core/runtime/runtime.hpp"
#include "game_settings/commands.hpp"
#include "main/command_application.hpp"
#include "main/data_roots.hpp"

namespace orvel::game_settings::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string json_string(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

class GameSettingsTest : public ::testing::Test {
 protected:
  GameSettingsTest()
      : env_("XDG_DATA_HOME", scratch_.path().string()),
        roots_(app::data_roots_under(scratch_.path())) {}

  const fs::path& own() const { return roots_.local; }
  const fs::path& sibling() const { return roots_.existing; }
  const app::DataRoots& roots() const { return roots_; }
  const fs::path& scratch() const { return scratch_.path(); }

  fs::path add_modpack(const fs::path& root, std::string_view folder,
                       std::string_view version = "1.20.1") {
    const fs::path path = root / "instances" / folder;
    fs::create_directories(path);
    write_file(path / "orvel-instance.json",
               std::string("{\"name\":\"Pack\",\"version\":\"") + std::string(version) +
                   "\",\"gameVersion\":\"" + std::string(version) + "\",\"loader\":\"Fabric\"}");
    return path;
  }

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
  app::testing::TempDir scratch_;
  app::testing::ScopedEnv env_;
  app::DataRoots roots_;
  std::shared_ptr<app::CommandApplication> app_;
};

}  // namespace orvel::game_settings::testing
