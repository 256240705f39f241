#pragma once
// The update road on real files and processes: an installed launcher with its install record, a
// staged release signed by this run's fake channel, and the programs that take part (the
// launcher's own binary as worker, the setup program and its stand-ins) started as children.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto/hash.hpp"
#include "core/json/json_writer.hpp"
#include "fakes/release_channel_fake.hpp"
#include "launcher_updates/install_record.hpp"
#include "launcher_updates/staging.hpp"
#include "platform/process.hpp"
#include "support/data_roots_test.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"

namespace orvel::launcher_updates::testing {

namespace fs = std::filesystem;
using orvel::testing::read_file;
using orvel::testing::ScopedEnv;
using orvel::testing::write_file;

inline fs::path test_program(std::string_view name) {
  return fs::path(ORVEL_BINARY_DIR) / "tests" / name;
}
inline fs::path built_program(std::string_view name) {
  return fs::path(ORVEL_BINARY_DIR) / name;
}

inline std::string install_record_json(std::string_view binary, std::string_view version,
                                       std::string_view location) {
  std::string out = "{\"MainBinaryName\":";
  core::append_json_string(out, binary);
  out += ",\"DisplayVersion\":";
  core::append_json_string(out, version);
  out += ",\"InstallLocation\":";
  core::append_json_string(out, location);
  return out + "}";
}

// A setup file as the release build makes it: the setup program carrying `launcher`.
inline std::string packed_setup(const fs::path& launcher, std::string_view version,
                                const fs::path& out) {
  platform::SpawnOptions pack;
  pack.program = built_program("orvel_setup_pack");
  pack.args = {built_program("orvel_installer").string(), launcher.string(), std::string(version),
               out.string()};
  auto run = platform::run_captured(pack);
  EXPECT_TRUE(run && run->status.success()) << (run ? run->err : "no start");
  return read_file(out);
}

inline void copy_program(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms(0755));
}

// The scratch data roots and configuration folder, an installation of `started_launcher` at
// version 0.1.77 and one staged release folder.
class UpdateRoadTest : public orvel::testing::DataRootsTest {
 protected:
  UpdateRoadTest()
      : config_env_("XDG_CONFIG_HOME", (scratch() / "config").string()),
        install_folder_(scratch() / "Orvel Install"),
        staged_(own() / kUpdateFolderName / "5b1d3a0e-8c44-4d1e-9b77-2f0c6a1e9d35") {
    fs::create_directories(staged_);
    copy_program(test_program("started_launcher"), installed_executable());
    write_record(kMainBinaryName, "0.1.77", install_folder_.string());
  }

  fakes::FakeReleaseChannel& channel() { return channel_; }
  const fs::path& install_folder() const { return install_folder_; }
  fs::path installed_executable() const { return install_folder_ / kMainBinaryName; }
  const fs::path& staged() const { return staged_; }
  fs::path record_file() const { return *install_record_path(); }

  void write_record(std::string_view binary, std::string_view version, std::string_view location) {
    write_file(record_file(), install_record_json(binary, version, location));
  }

  // installer.exe and a manifest.json of `version` that describes exactly these bytes.
  fakes::FakeRelease stage(std::string_view version, const std::string& installer) {
    write_file(staged_ / kInstallerFileName, installer);
    auto release = channel_.release(version, installer);
    write_file(staged_ / kManifestFileName, release.json());
    return release;
  }

  // The environment every program of the road gets: this run's key, a launcher wait that a test
  // can make short, and the look-out for Java confined to `java_session`.
  std::vector<std::pair<std::string, std::string>> road_env(pid_t java_session) const {
    return {{"ORVEL_TEST_UPDATE_KEY", channel_.public_key()},
            {"ORVEL_TEST_PROCESS_SESSION", std::to_string(java_session)}};
  }

 private:
  ScopedEnv config_env_;
  fakes::FakeReleaseChannel channel_;
  fs::path install_folder_;
  fs::path staged_;
};

// A process id that no process has any more: a child that ended and was reaped.
inline pid_t ended_process_id() {
  platform::SpawnOptions options;
  options.program = "true";
  auto child = platform::spawn(options);
  EXPECT_TRUE(child);
  const pid_t pid = child->pid();
  EXPECT_TRUE(child->wait());
  return pid;
}

// A copy of `sleep` under another name, started in a session of its own; killed at the end.
class RenamedSleep {
 public:
  RenamedSleep(const fs::path& folder, std::string_view name) {
    const fs::path program = folder / name;
    copy_program("/bin/sleep", program);
    platform::SpawnOptions options;
    options.program = program;
    options.args = {"600"};
    options.new_session = true;
    options.stdout_mode = platform::OutputMode::null;
    options.stderr_mode = platform::OutputMode::null;
    auto child = platform::spawn(options);
    EXPECT_TRUE(child) << program;
    if (child) child_.emplace(std::move(*child));
  }
  ~RenamedSleep() {
    if (child_) {
      child_->kill();
      (void)child_->wait();
    }
  }
  pid_t pid() const { return child_ ? child_->pid() : 0; }

 private:
  std::optional<platform::Child> child_;
};

}  // namespace orvel::launcher_updates::testing
