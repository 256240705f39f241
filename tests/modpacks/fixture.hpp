#pragma once
// Two real data roots under a scratch folder, and helpers that lay out modpacks in them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "../main/support.hpp"
#include "main/data_roots.hpp"

namespace orvel::modpacks::testing {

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

inline std::string instance_json(std::string_view name, std::string_view version = "1.20.1",
                                 std::string_view loader = "Fabric") {
  return std::string("{\"name\":\"") + std::string(name) + "\",\"version\":\"" +
         std::string(version) + "\",\"gameVersion\":\"" + std::string(version) +
         "\",\"loader\":\"" + std::string(loader) + "\"}";
}

// Names of the entries of a folder (sorted), for checks that nothing was left behind.
inline std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class RootsTest : public ::testing::Test {
 protected:
  RootsTest()
      : env_("XDG_DATA_HOME", scratch_.path().string()),
        roots_(app::data_roots_under(scratch_.path())) {}

  const fs::path& own() const { return roots_.local; }
  const fs::path& sibling() const { return roots_.existing; }
  const app::DataRoots& roots() const { return roots_; }
  const fs::path& scratch() const { return scratch_.path(); }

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

 private:
  app::testing::TempDir scratch_;
  app::testing::ScopedEnv env_;
  app::DataRoots roots_;
};

}  // namespace orvel::modpacks::testing
