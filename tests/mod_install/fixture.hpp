#pragma once
// A modpack folder on disk with a "mods" folder, and staged files made the way an install makes
// them, for driving the commit directly; or the same modpack in a data root, for driving the
// commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../modpacks/fixture.hpp"
#include "mod_install/change_transaction.hpp"
#include "mod_install/staging.hpp"
#include "platform/file_faults.hpp"
#include "platform/file_system.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::mod_install::testing {

namespace fs = std::filesystem;
using orvel::testing::entries_of;
using orvel::testing::read_file;
using orvel::testing::write_file;

inline PlannedFile planned_mod(const std::string& name, const std::string& section = "mods") {
  PlannedFile file;
  file.file_name = name;
  file.item = {{"section", section},
               {"fileName", name},
               {"name", "Title of " + name},
               {"source", "Modrinth"},
               {"version", "1.0"}};
  return file;
}

// Every entry under `folder`, recursively, as "relative/path=bytes" (folders as "path/").
inline std::vector<std::string> tree_of(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(folder, ignored);
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), folder).string();
    if (it->is_symlink()) {
      out.push_back(rel + "@");
    } else if (it->is_directory()) {
      out.push_back(rel + "/");
    } else {
      out.push_back(rel + "=" + read_file(it->path()));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The staging folders left in a modpack folder.
inline std::vector<std::string> staging_left(const fs::path& pack) {
  std::vector<std::string> left;
  for (const auto& name : entries_of(pack)) {
    if (name.starts_with(".orvel-add-")) left.push_back(name);
  }
  return left;
}

class ModpackFolderTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::testing::clear_file_faults(); }

  const fs::path& pack() const { return pack_; }
  fs::path mods() const { return pack_ / "mods"; }
  fs::path manifest() const { return pack_ / ".orvel-content.json"; }

  // The staging folder with one staged file per name, holding `content` + its name.
  std::vector<fs::path> stage(StagingFolder& staging, const std::vector<PlannedFile>& files) {
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < files.size(); ++i) {
      auto file = create_staged_file(staging, std::to_string(i));
      EXPECT_TRUE(file);
      EXPECT_FALSE(platform::write_all(file->fd.get(), "PK\x03\x04 " + files[i].file_name));
      paths.push_back(file->path);
    }
    return paths;
  }

  std::vector<std::string> staging_left() const { return testing::staging_left(pack_); }

  orvel::testing::TempDir dir_;
  fs::path pack_ = dir_ / "pack";
};

// The Fabric modpack "local:p" of the own data root, with an empty "mods" folder.
class PackCommandsTest : public modpacks::testing::CommandHandlerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CommandHandlerTest::SetUp());
    fs::create_directories(mods());
    write_file(pack() / "orvel-instance.json",
               modpacks::testing::instance_json("P", "1.21.1", "Fabric"));
  }

  fs::path pack() const { return own() / "instances" / "p"; }
  fs::path mods() const { return pack() / "mods"; }
  fs::path manifest() const { return pack() / ".orvel-content.json"; }
  std::vector<std::string> staging_left() const { return testing::staging_left(pack()); }
};

}  // namespace orvel::mod_install::testing
