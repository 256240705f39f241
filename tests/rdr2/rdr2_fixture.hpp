/*
 * Tests build throwaway profile folders on disk with these helpers. DataHome must outlive every
 * path taken from it, and ProfileBuilder writes files as soon as its methods are called, so calls
 * chain and a later write to the same path replaces the earlier one.
 */
#pragma once
// The launcher's data under a temporary XDG_DATA_HOME, and a builder of profile folders.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace orvel::rdr2::testing {

namespace fs = std::filesystem;
using orvel::testing::write_file;

class DataHome {
 public:
  // This initializer reads dir_, so dir_ has to stay declared before env_; the reverse order of
  // destruction also ends the override before the folder object goes.
  DataHome() : env_("XDG_DATA_HOME", (dir_ / "data").string()) {
    fs::create_directories(dir_ / "data");
  }
  fs::path data() const { return dir_ / "data"; }
  fs::path app_folder() const { return data() / "dev.orvel.design-preview"; }
  fs::path root() const { return app_folder() / "rdr2"; }
  fs::path scratch() const { return dir_.path(); }

 private:
  orvel::testing::TempDir dir_;
  orvel::testing::ScopedEnv env_;
};

// Pads to 32 lower-case hex digits: id_of(100) is thirty zeros and then "64".
inline std::string id_of(int n) {
  return fmt::format("{:032x}", n);
}

// import.json text with `textures` textures of a valid name and size.
inline std::string import_record(const std::string& id, const std::string& name,
                                 std::size_t textures = 1, const std::string& nexus = "") {
  // Nothing is escaped here, so id and name must already be valid inside a JSON string, and nexus
  // must be raw JSON.
  std::string out = "{\"id\":\"" + id + "\",\"name\":\"" + name + "\",\"textures\":[";
  for (std::size_t i = 0; i < textures; ++i) {
    if (i > 0) out += ",";
    out += fmt::format("{{\"name\":\"tex_{}.ytd\",\"bytes\":4096}}", i);
  }
  out += "]";
  if (!nexus.empty()) out += ",\"nexus\":" + nexus;
  return out + "}";
}

// A profile folder with "profile.json" and one folder per import, in the given order.
struct ProfileBuilder {
  fs::path folder;
  ProfileBuilder& meta(const std::string& json) {
    write_file(folder / "profile.json", json);
    return *this;
  }
  // The folder name and the id inside the JSON are separate arguments, so a test can make them
  // disagree.
  ProfileBuilder& import(const std::string& id, const std::string& json) {
    write_file(folder / id / "import.json", json);
    return *this;
  }
  ProfileBuilder& import_named(int n, const std::string& name) {
    return import(id_of(n), import_record(id_of(n), name));
  }
};

inline ProfileBuilder profile_at(const fs::path& folder, const std::string& name = "Profile") {
  fs::create_directories(folder);
  ProfileBuilder builder{folder};
  builder.meta("{\"name\":\"" + name + "\"}");
  return builder;
}

}  // namespace orvel::rdr2::testing
