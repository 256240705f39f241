/*
 * Asks a real command application to open storage folders by name, and checks both the JSON reply
 * and the path that reached the desktop opener. A shell script stands in for that opener and
 * leaves its argument in a record file, so a success is read from the file and a refusal is
 * expected to leave none. The environment variables that lead the application to the scratch data
 * folder and the script are fixture members, so they are set before SetUp creates the application.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/runtime/runtime.hpp"
#include "main/command_application.hpp"
#include "support.hpp"

namespace orvel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::call_command;
using testing::FakeWindow;
using testing::ScopedEnv;
using testing::TempDir;

// A stand-in for the desktop's opener that records the target it was given.
class OpenLauncherStorage : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef ORVEL_TEST_HOOKS
    // The skip returns from SetUp here, so app_ stays null and the test body does not run.
    GTEST_SKIP() << "the opener stand-in exists only in builds with test hooks";
#endif
    std::ofstream script(opener_);
    // Written whole and then moved into place, so the test never reads a half-written record.
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << record_.string() << ".part' && mv '"
           << record_.string() << ".part' '" << record_.string() << "'\n";
    // Closing flushes the script. While it is still open for writing, the shell could read an
    // incomplete file or the system could refuse to run it.
    script.close();
    // A newly created stream file has no execute permission, so it is added here.
    fs::permissions(opener_, fs::perms::owner_all);
    app_ = CommandApplication::create(core::runtime());
    ASSERT_TRUE(install_features(*app_).empty());
  }

  // Returns the reply as JSON text: null on success, a quoted sentence on refusal. The folder name
  // is pasted in without escaping, so it must not contain quotes or backslashes.
  std::string open(const std::string& folder,
                   std::shared_ptr<Window> window = std::make_shared<FakeWindow>()) {
    auto outcome = call_command(*app_, "open_launcher_storage", "{\"folder\":\"" + folder + "\"}",
                                std::move(window));
    return outcome.reply.body;
  }

  // The opener runs detached; give it a moment to write.
  std::string opened() {
    // Waits at most 500 times 10 ms, about five seconds. If no record appears, the read yields an
    // empty string and the caller's comparison fails instead of hanging.
    for (int i = 0; i < 500 && !fs::exists(record_); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(record_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The order of these members matters: each path is built from ones above it, and the two
  // environment overrides need data_ and opener_ to be ready. Destruction runs backwards, so app_
  // is released before the environment is restored.
  TempDir dir_;
  fs::path data_ = dir_ / "data";
  fs::path local_ = data_ / "dev.orvel.design-preview";
  fs::path sibling_ = data_ / "dev.orvel.launcher";
  fs::path opener_ = dir_ / "opener.sh";
  fs::path record_ = dir_ / "opened.txt";
  ScopedEnv xdg_{"XDG_DATA_HOME", data_.string()};
  ScopedEnv opener_env_{"ORVEL_TEST_OPENER", opener_.string()};
  std::shared_ptr<CommandApplication> app_;
};

TEST_F(OpenLauncherStorage, MissingFoldersAnswerTheirOwnSentenceAndNothingIsCreated) {
  fs::create_directory(data_);
  EXPECT_EQ(open("packs"), "\"This folder appears after creating your first modpack.\"");
  EXPECT_EQ(open("legacy"), "\"No older Orvel modpacks were found on this PC.\"");
  EXPECT_EQ(open("runtime"), "\"Minecraft files will appear after the first launch.\"");
  // This name stands for the data root itself, so its absence has a sentence of its own, while the
  // other names blame a folder that has not appeared yet.
  EXPECT_EQ(open("launcher"), "\"Orvel\u2019s data folder is not available.\"");
  // The root exists, the folder in it does not.
  fs::create_directory(local_);
  EXPECT_EQ(open("packs"), "\"This folder appears after creating your first modpack.\"");
  EXPECT_EQ(open("runtime"), "\"Minecraft files will appear after the first launch.\"");
  EXPECT_FALSE(fs::exists(local_ / "instances"));
  EXPECT_FALSE(fs::exists(sibling_));
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(OpenLauncherStorage, PresentFoldersOpenWithTheDefaultHandler) {
  struct Case {
    const char* name;
    fs::path target;
  };
  const Case cases[] = {{"packs", local_ / "instances"},
                        {"legacy", sibling_ / "instances"},
                        {"runtime", local_ / "minecraft"},
                        {"launcher", local_}};
  for (const auto& c : cases) {
    fs::create_directories(c.target);
    // A record left by the previous case would make opened() return at once with the old path.
    fs::remove(record_);
    EXPECT_EQ(open(c.name), "null") << c.name;
    EXPECT_EQ(opened(), c.target.string() + "\n") << c.name;
  }
}

TEST_F(OpenLauncherStorage, LinksAndFilesAreNotPlainFolders) {
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directories(local_);
  fs::create_directory_symlink(dir_ / "elsewhere", local_ / "instances");
  EXPECT_EQ(open("packs"), "\"The Minecraft modpack folder is unavailable.\"");
  std::ofstream(local_ / "minecraft") << "x";
  EXPECT_EQ(open("runtime"), "\"The Minecraft modpack folder is unavailable.\"");
  // A linked data root fails for every name that lives in it.
  fs::create_directories(data_);
  // The folder behind the link holds a real instances directory, so the refusal must come from the
  // link at the root and not from a missing folder.
  fs::create_directory_symlink(dir_ / "elsewhere", sibling_);
  fs::create_directories(dir_ / "elsewhere" / "instances");
  EXPECT_EQ(open("legacy"), "\"The Minecraft modpack folder is unavailable.\"");
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(OpenLauncherStorage, OtherNamesAndOtherCallersAreRefused) {
  fs::create_directories(local_);
  // Names match exactly, so a capital letter is enough to be refused, and a path is treated as
  // just another unknown name.
  EXPECT_EQ(open("Launcher"), "\"That storage location is not available.\"");
  EXPECT_EQ(open("../etc"), "\"That storage location is not available.\"");
  // The window label is the accepted one and only the page address is foreign, so the address
  // alone causes this refusal.
  EXPECT_EQ(open("launcher", std::make_shared<FakeWindow>("preview", "https://example.com/")),
            "\"The Minecraft modpack folder is unavailable.\"");
  auto wrong_type = call_command(*app_, "open_launcher_storage", R"({"folder":1})");
  EXPECT_EQ(wrong_type.reply.body,
            "\"invalid args `folder` for command `open_launcher_storage`: invalid type: integer "
            "`1`, expected a string\"");
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(OpenLauncherStorage, AnOpenerThatCannotStartIsReported) {
  fs::create_directories(local_);
  // The application was created while the variable still named the working script, so this passes
  // only if the variable is read when the folder is opened.
  ScopedEnv missing("ORVEL_TEST_OPENER", (dir_ / "no-such-opener").string());
  EXPECT_EQ(open("launcher"), "\"This folder could not be opened.\"");
}

}  // namespace
}  // namespace orvel::app
