#pragma once
// A small Thunderstore listing of real-shaped packages served by the fake: the game's BepInEx
// pack, two libraries, a mod needing both, and whatever a test adds; archives made with the
// crafted-zip writer. Also the tree of a folder, for checking a profile whole.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fakes/thunderstore_fake.hpp"
#include "support/crafted_zip.hpp"
#include "support/files.hpp"

namespace orvel::lethal_company::testing {

using Files = std::map<std::string, std::string>;

inline std::string zip_of(const Files& files) {
  std::vector<orvel::testing::CraftedMember> members;
  for (const auto& [name, content] : files) {
    members.push_back(orvel::testing::honest_member(name, content, true));
  }
  return orvel::testing::crafted_zip(members);
}

// Every file below `root` with its content, paths written with "/".
inline Files tree_of(const std::filesystem::path& root) {
  Files out;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ignored)) {
    if (entry.is_regular_file()) {
      out[std::filesystem::relative(entry.path(), root).generic_string()] =
          orvel::testing::read_file(entry.path());
    }
  }
  return out;
}

inline const Files& bepinex_pack_files() {
  static const Files files = {{"BepInExPack/winhttp.dll", "winhttp"},
                              {"BepInExPack/doorstop_config.ini", "[General]"},
                              {"BepInExPack/BepInEx/core/BepInEx.Preloader.dll", "preloader"},
                              {"BepInExPack/BepInEx/core/BepInEx.dll", "bepinex"},
                              {"manifest.json", "{}"},
                              {"icon.png", "png"}};
  return files;
}

class ProfileListing {
 public:
  explicit ProfileListing(fakes::ThunderstoreFake& fake) : fake_(fake) {
    add("BepInEx", "BepInExPack", "5.4.2100", {}, bepinex_pack_files());
    add("Team", "LibA", "1.0.0", {}, {{"plugins/LibA.dll", "liba"}, {"manifest.json", "{}"}});
    add("Team", "LibB", "2.0.0", {}, {{"LibB.dll", "libb"}, {"config/LibB.cfg", "default"}});
    add("Team", "Mod", "1.0.0", {"Team-LibA-1.0.0", "Team-LibB-2.0.0"},
        {{"BepInEx/plugins/Mod.dll", "mod"}, {"README.md", "readme"}});
  }

  void add(const std::string& owner, const std::string& name, const std::string& version,
           std::vector<std::string> deps, const Files& files) {
    fakes::ThunderstorePackageShape p;
    p.owner = owner;
    p.name = name;
    p.versions = {
        fakes::ThunderstoreVersionShape{.version = version, .dependencies = std::move(deps)}};
    packages_.push_back(p);
    fake_.serve_package(owner, name, version, fakes::FakeReply::ok(zip_of(files)));
  }

  // Serves the listing of everything added so far as one page.
  void serve() {
    fake_.serve_page("p0.json", fakes::FakeReply::json(fakes::thunderstore_page_json(packages_)));
    fake_.serve_index({fakes::ThunderstoreFake::page_url("p0.json")});
  }

 private:
  fakes::ThunderstoreFake& fake_;
  std::vector<fakes::ThunderstorePackageShape> packages_;
};

}  // namespace orvel::lethal_company::testing
