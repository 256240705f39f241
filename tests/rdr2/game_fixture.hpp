#pragma once
// A Steam installation of the game under a temporary HOME (the launcher's data lives under the
// same HOME), profile folders with imports of real texture files, a stand-in for the running
// game, and a snapshot of a folder tree to compare "before" and "after".
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "rdr2/workspace.hpp"
#include "support/files.hpp"
#include "support/running_game.hpp"
#include "support/steam_tree.hpp"

namespace orvel::rdr2::testing {

namespace fs = std::filesystem;
using orvel::testing::read_file;
using orvel::testing::write_file;

inline std::string id_number(int n) {
  return fmt::format("{:032x}", n);
}

// A texture file's bytes: the resource header, then a pattern that differs per seed.
inline std::string texture_bytes(std::size_t size, int seed) {
  std::string bytes = "RSC8";
  bytes.resize(size);
  for (std::size_t i = 4; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed * 7) & 0xff);
  return bytes;
}

struct TextureFile {
  std::string name;
  std::string bytes;
  std::uint64_t recorded = 0;  // 0: the real size
};

// The game check reads the whole machine's process table, so a stand-in game started by one test
// would stop the activations of every other test running at the same time. Every test with a game
// holds this lock (waiting for it, never timing out), one test at a time across processes.
class MachineGameLock {
 public:
  MachineGameLock() {
    const auto path = std::filesystem::temp_directory_path() / "orvel-rdr2-game-tests.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~MachineGameLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  MachineGameLock(const MachineGameLock&) = delete;
  MachineGameLock& operator=(const MachineGameLock&) = delete;

 private:
  int fd_ = -1;
};

class GameFixture {
 public:
  GameFixture() {
    library_ = steam_.folder("library");
    orvel::testing::write_file(library_ / "steamapps/appmanifest_1174180.acf",
                               orvel::testing::rewritten_app_manifest("1174180", "RDR2"));
    game_ = library_ / "steamapps/common/RDR2";
    write_file(game_ / "RDR2.exe", "MZ");
    write_file(game_ / "PlayRDR2.exe", "MZ");
    fs::create_directories(game_ / "lml");
    write_file(game_ / "vfs.asi", "MZ");
    steam_.write_library_list(orvel::testing::rewritten_library_list({library_.string()}));
    game_ = fs::canonical(game_);
  }

  const fs::path& game() const { return game_; }
  fs::path lml() const { return game_ / "lml"; }
  fs::path slot() const { return lml() / "Orvel-Story-Profile"; }
  fs::path data_root() const {
    return steam_.home() / ".local/share/dev.orvel.design-preview/rdr2";
  }
  const fs::path& home() const { return steam_.home(); }
  fs::path scratch(const std::string& name) const { return steam_.folder(name); }
  fs::path backup(const std::string& owner) const { return game_ / (".orvel-rdr2-" + owner); }
  std::string owner() const { return read_file(data_root() / "owner"); }

  // A profile folder written directly, as the workspace keeps one.
  fs::path add_profile(const std::string& id, const std::string& name) const {
    fs::path folder = data_root() / id;
    fs::create_directories(folder);
    write_file(folder / "profile.json", "{\"name\":\"" + name + "\"}");
    return folder;
  }

  // One import with its record and texture files.
  static void add_import(const fs::path& profile, const std::string& import_id,
                         const std::vector<TextureFile>& textures) {
    std::string record = "{\"id\":\"" + import_id + "\",\"name\":\"Pack " + import_id.substr(28) +
                         "\",\"textures\":[";
    for (std::size_t i = 0; i < textures.size(); ++i) {
      const auto& t = textures[i];
      write_file(profile / import_id / t.name, t.bytes);
      if (i > 0) record += ",";
      record += fmt::format("{{\"name\":\"{}\",\"bytes\":{}}}", t.name,
                            t.recorded != 0 ? t.recorded : t.bytes.size());
    }
    write_file(profile / import_id / "import.json", record + "]}");
  }

 private:
  MachineGameLock lock_;
  orvel::testing::FakeSteam steam_;
  fs::path library_;
  fs::path game_;
};

// Every entry below `folder` by relative path: "d" for a folder, "l:" and the target for a link,
// else the file's bytes.
inline std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> out;
  if (!fs::exists(fs::symlink_status(folder))) return out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    const auto rel = fs::relative(it->path(), folder).string();
    if (it->is_symlink()) {
      out[rel] = "l:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "d";
    } else {
      out[rel] = read_file(it->path());
    }
  }
  return out;
}

using orvel::testing::RunningGame;

}  // namespace orvel::rdr2::testing
