#pragma once
// A Steam client under a temporary HOME: its root at ~/.local/share/Steam, the launcher's data
// folders under the same HOME, the Windows folder variables unset, and the real library list and
// app manifest samples rewritten for Linux folders (their shape kept).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#ifndef ORVEL_SOURCE_DIR
#error "ORVEL_SOURCE_DIR must name the source tree"
#endif

namespace orvel::testing {

inline std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The sample's five Windows library paths, in file order.
inline const std::vector<std::string>& sample_library_values() {
  static const std::vector<std::string> values{"C:\\\\Steam", "H:\\\\SteamLibrary",
                                               "Z:\\\\SteamLibrary", "D:\\\\SteamLibrary",
                                               "K:\\\\SteamLibrary"};
  return values;
}

// The real library list with its five "path" values replaced by `libraries` (written as they
// stand, so a backslash must already be doubled) and the sample's app listed as the given one.
inline std::string rewritten_library_list(const std::vector<std::string>& libraries,
                                          std::string_view app_id = "1174180") {
  std::string text = read_file(ORVEL_SOURCE_DIR "/tests/platform/data/steam-libraryfolders.vdf");
  const auto& originals = sample_library_values();
  for (std::size_t i = 0; i < originals.size(); ++i) {
    std::string value = i < libraries.size() ? libraries[i] : std::string("relative/unused");
    text = replace_all(text, "\"" + originals[i] + "\"", "\"" + value + "\"");
  }
  return replace_all(text, "\"242640\"", "\"" + std::string(app_id) + "\"");
}

// The real app manifest rewritten as the given app installed in `install_dir`.
inline std::string rewritten_app_manifest(std::string_view app_id, std::string_view install_dir,
                                          std::string_view build_id = "445470") {
  std::string text =
      read_file(ORVEL_SOURCE_DIR "/tests/platform/data/steam-appmanifest_242640.acf");
  text =
      replace_all(text, "\"appid\"\t\t\"242640\"", "\"appid\"\t\t\"" + std::string(app_id) + "\"");
  text = replace_all(text, "\"installdir\"\t\t\"Styx\"",
                     "\"installdir\"\t\t\"" + std::string(install_dir) + "\"");
  text = replace_all(text, "\"buildid\"\t\t\"445470\"",
                     "\"buildid\"\t\t\"" + std::string(build_id) + "\"");
  text =
      replace_all(text, "C:\\\\Program Files (x86)\\\\Steam\\\\steam.exe", "/usr/lib/steam/steam");
  return replace_all(text, "Styx: Master of Shadows", "Red Dead Redemption 2");
}

class FakeSteam {
 public:
  FakeSteam()
      : home_env_("HOME", home_.path().string()),
        data_env_("XDG_DATA_HOME", std::nullopt),
        config_env_("XDG_CONFIG_HOME", std::nullopt),
        program_files_x86_("ProgramFiles(x86)", std::nullopt),
        program_files_("ProgramFiles", std::nullopt) {}

  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path root() const { return home_ / ".local/share/Steam"; }
  // A fresh folder under HOME for libraries and other trees.
  std::filesystem::path folder(const std::string& name) const {
    std::filesystem::create_directories(home_ / "libraries" / name);
    return home_ / "libraries" / name;
  }
  // Writes the root's library list.
  void write_library_list(std::string_view text) const {
    write_file(root() / "steamapps/libraryfolders.vdf", text);
  }

 private:
  TempDir home_;
  ScopedEnv home_env_;
  ScopedEnv data_env_;
  ScopedEnv config_env_;
  ScopedEnv program_files_x86_;
  ScopedEnv program_files_;
};

}  // namespace orvel::testing
