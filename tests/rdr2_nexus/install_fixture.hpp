#pragma once
// The install's surroundings: a temporary HOME with a Steam library that holds the game, the
// loopback Nexus answering one mod with one file, and archives of real textures.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../rdr2/game_fixture.hpp"
#include "../rdr2/rdr2_fixture.hpp"
#include "core/json/json_writer.hpp"
#include "core/runtime/runtime.hpp"
#include "fakes/nexus_fake.hpp"
#include "main/command_application.hpp"
#include "main/support.hpp"
#include "protected_store/protected_data.hpp"
#include "rdr2/commands.hpp"
#include "rdr2_nexus/commands.hpp"
#include "support/crafted_zip.hpp"

namespace orvel::rdr2_nexus::testing {

namespace fs = std::filesystem;
using app::CommandReply;
using fakes::FakeReply;
using Json = nlohmann::ordered_json;

inline constexpr std::uint32_t kModId = 3;
inline constexpr std::uint32_t kFileId = 7;
inline constexpr const char* kModName = "Horse Textures";
inline constexpr const char* kKey = "abcdefghij0123456789KEY";
inline constexpr const char* kFilePath = "/files/horse.zip";

inline std::string q(std::string_view text) {
  std::string out;
  core::append_json_string(out, text);
  return out;
}

// A ZIP of textures (name, size) with a readme beside them.
inline std::string texture_zip(const std::vector<std::pair<std::string, std::size_t>>& textures) {
  std::vector<orvel::testing::CraftedMember> members{
      orvel::testing::honest_member("README.md", "read me", false)};
  int seed = 0;
  for (const auto& [name, size] : textures) {
    ++seed;
    members.push_back(orvel::testing::honest_member(
        name, rdr2::testing::texture_bytes(size, seed), seed % 2 == 0));
  }
  return orvel::testing::crafted_zip(members);
}

class InstallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    protected_store::ProtectedDataSettings settings;
    settings.key_folder = key_folder();
    settings.use_secret_service = false;
    protected_store::set_protected_data_settings(settings);
    opened_path_ = env_.scratch("opener") / "opened";
    ASSERT_EQ(::mkfifo(opened_path_.c_str(), 0600), 0);
    opened_ = ::open(opened_path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(opened_, 0);
    const fs::path script = env_.scratch("opener") / "opener.sh";
    orvel::testing::write_file(
        script, "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + opened_path_.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    opener_.emplace("ORVEL_TEST_OPENER", script.string());
    app_ = app::CommandApplication::create(runtime_);
    ASSERT_TRUE(rdr2::register_rdr2_commands(app_->commands()));
    ASSERT_TRUE(register_rdr2_nexus_commands(app_->commands()));
    nexus_.serve_validate(FakeReply::json("{}"));
  }
  void TearDown() override {
    ::close(opened_);
    protected_store::set_protected_data_settings({});
  }

  fs::path key_folder() const { return env_.scratch("user-key"); }
  fs::path root() const { return env_.data_root(); }

  CommandReply call(const std::string& command, const std::string& body = "{}") {
    return app::testing::call_command(*app_, command, body).reply;
  }
  std::string ok(const std::string& command, const std::string& body = "{}") {
    const CommandReply reply = call(command, body);
    EXPECT_EQ(reply.kind, CommandReply::Kind::resolve) << command << " " << reply.body;
    return reply.body;
  }
  std::string create(const std::string& name) {
    std::string body = ok("rdr2_create_profile", "{\"name\":" + q(name) + "}");
    return body.size() == 34 ? body.substr(1, 32) : body;
  }
  void connect() { ASSERT_EQ(ok("rdr2_nexus_connect", "{\"key\":" + q(kKey) + "}"), "null"); }
  // "null", or "refused " and the sentence.
  std::string install(const std::string& profile, std::uint32_t mod = kModId,
                      std::uint32_t file = kFileId) {
    const CommandReply reply = call(
        "rdr2_nexus_install", "{\"profileId\":" + q(profile) + ",\"modId\":" + std::to_string(mod) +
                                  ",\"fileId\":" + std::to_string(file) + "}");
    return reply.kind == CommandReply::Kind::resolve ? reply.body : "refused " + reply.body;
  }
  static std::string refusal(std::string_view sentence) { return "refused " + q(sentence); }

  // The catalogue answers the mod with one installable file of `bytes` bytes.
  void serve_mod(std::uint64_t bytes, std::vector<Json> more_files = {}) {
    Json data = Json::object();
    data["mod"] = fakes::nexus_mod_node(kModId, kModName);
    Json files = Json::array({fakes::nexus_file_node(kFileId, "MAIN", bytes)});
    for (auto& file : more_files) files.push_back(std::move(file));
    data["modFiles"] = files;
    nexus_.serve_data(data);
  }
  // The usual road to the bytes: a link answer whose first link is off the list, then the CDN,
  // which sends the client through two approved redirects to the file host.
  void serve_link_road() {
    nexus_.serve_download_link(
        kFileId,
        FakeReply::json(fakes::nexus_link_answer(
            {"https://evilnexus-cdn.com/files/horse.zip", "https://cf-1.nexus-cdn.com/r/1"})));
    nexus_.serve_file("/r/1", FakeReply::redirect("https://files.nexusmods.com/r/2"));
    nexus_.serve_file(
        "/r/2", FakeReply::redirect(std::string("https://cf-files.nexusmods.com") + kFilePath));
  }
  // Mod, link road and archive, all consistent.
  void serve_install(const std::string& archive) {
    serve_mod(archive.size());
    serve_link_road();
    nexus_.serve_file(kFilePath, FakeReply::ok(archive));
  }

  std::vector<std::string> stage_folders() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(root())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".stage-")) out.push_back(name);
    }
    return out;
  }

  rdr2::testing::GameFixture env_;
  fs::path opened_path_;
  int opened_ = -1;
  std::optional<orvel::testing::ScopedEnv> opener_;
  fakes::NexusFake nexus_;
  core::Runtime runtime_;
  std::shared_ptr<app::CommandApplication> app_;
};

}  // namespace orvel::rdr2_nexus::testing
