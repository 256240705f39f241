#pragma once
// Two real data roots under a scratch folder, and helpers that lay out modpacks in them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "../main/support.hpp"
#include "main/data_roots.hpp"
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

}  // namespace orvel::modpacks::testing
