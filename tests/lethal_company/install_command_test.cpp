/*
 * Runs lc_install against a fake Thunderstore server and a scanner with a test signature, and
 * checks the profile folder, library.json and the requests made. An install downloads a mod with
 * its dependencies, builds and scans the tree in a staging folder, exchanges that folder with the
 * profile and then updates the library. The tests need a pack first, because create_pack sets the
 * id that the paths and request bodies use. Catalog caches and scan settings belong to the
 * process, so SetUp and TearDown both set them anew.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runtime/runtime.hpp"
#include "fakes/thunderstore_fake.hpp"
#include "lethal_company/catalog_loader.hpp"
#include "lethal_company/commands.hpp"
#include "lethal_company/install_command.hpp"
#include "lethal_company/profile_build.hpp"
#include "lethal_company/security_scan.hpp"
#include "main/command_application.hpp"
#include "main/support.hpp"
#include "platform/file_faults.hpp"
#include "profile_listing.hpp"
#include "support/files.hpp"
#include "support/steam_tree.hpp"
#include "support/temp_dir.hpp"
#include "test_scanner.hpp"

namespace orvel::lethal_company {
namespace {

namespace fs = std::filesystem;
using app::CommandReply;
using fakes::FakeReply;
using fakes::ThunderstoreFake;
using orvel::testing::read_file;
using orvel::testing::TempDir;
using orvel::testing::write_file;
using testing::Files;
using testing::tree_of;

class LcInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // A catalog cached by an earlier test would describe another server, so it is dropped before
    // the first request.
    forget_catalog_caches_for_tests();
    set_scan_settings({.program = testing::clamscan_with_test_database(tools_.path())});
    app_ = app::CommandApplication::create(core::runtime());
    ASSERT_TRUE(install_lethal_company(*app_));

    testing::ProfileListing listing(fake_);
    // Three packages that fail at different stages: Evil is caught by the scan, Bad by its archive
    // path, and Gone by the download, as it is listed but its archive answers 404.
    listing.add("Evil", "Mod", "1.0.0", {}, {{"plugins/deep/er/Evil.dll", testing::eicar()}});
    listing.add("Bad", "Path", "1.0.0", {}, {{"../outside.dll", "x"}});
    listing.add("Gone", "Mod", "1.0.0", {}, {});
    fake_.server().route(ThunderstoreFake::archive_path("Gone", "Mod", "1.0.0"),
                         FakeReply::with_status(404, "gone"));
    listing.serve();
  }
  void TearDown() override {
    platform::testing::clear_file_faults();
    set_scan_settings({});
    forget_catalog_caches_for_tests();
  }

  fs::path workspace() const {
    return steam_.home() / ".local/share/dev.orvel.design-preview/lethal-company";
  }
  // Valid only after create_pack; until then id_ is empty and this does not name a profile.
  fs::path profile() const { return workspace() / "profiles" / id_; }

  CommandReply call(const std::string& command, const nlohmann::json& body) {
    return app::testing::call_command(*app_, command, body.dump()).reply;
  }
  void installed(const nlohmann::json& body) {
    const CommandReply reply = call("lc_install", body);
    ASSERT_EQ(reply.kind, CommandReply::Kind::resolve) << body << ": " << reply.body;
    EXPECT_EQ(reply.body, "null");
  }
  std::string refused(const nlohmann::json& body) {
    const CommandReply reply = call("lc_install", body);
    EXPECT_EQ(reply.kind, CommandReply::Kind::reject) << body << ": " << reply.body;
    if (reply.kind != CommandReply::Kind::reject) return reply.body;
    return nlohmann::json::parse(reply.body).get<std::string>();
  }
  // A null version asks for the mod to be removed, any other installs that version.
  nlohmann::json mod(const std::string& full_name, const char* version) {
    nlohmann::json body = {{"profileId", id_}, {"fullName", full_name}};
    body["version"] = version ? nlohmann::json(version) : nlohmann::json(nullptr);
    return body;
  }
  void create_pack() {
    const CommandReply reply =
        call("lc_edit", {{"edit", {{"action", "create"}, {"name", "Pack"}}}});
    ASSERT_EQ(reply.kind, CommandReply::Kind::resolve) << reply.body;
    id_ = nlohmann::json::parse(reply.body).get<std::string>();
  }
  // Whatever lies beside the profile of the pack, such as a staging folder that a build did not
  // clear away.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const std::string& name : orvel::testing::entries_of(workspace() / "profiles")) {
      if (name != id_) out.push_back(name);
    }
    return out;
  }
  // Counts archive downloads only, apart from the catalog requests that the server also records.
  int archive_hits() {
    int hits = 0;
    for (const auto& r : fake_.server().requests()) hits += r.path.ends_with(".zip") ? 1 : 0;
    return hits;
  }

  orvel::testing::FakeSteam steam_;
  TempDir tools_;
  ThunderstoreFake fake_;
  std::shared_ptr<app::CommandApplication> app_;
  std::string id_;
};

TEST_F(LcInstall, AModWithTwoDependenciesBuildsTheProfileThenTheLibraryAndIsReusedAfter) {
  create_pack();
  installed(mod("Team-Mod", "1.0.0"));
  // The selection names one mod; LibA, LibB and the BepInEx pack come in as its dependencies. So
  // the manifest lists one direct package and four installed ones, and its count of 8 covers the
  // files above it but not the manifest itself.
  const Files expected = {
      {"BepInEx/plugins/Team-LibA/LibA.dll", "liba"},
      {"BepInEx/plugins/Team-LibB/LibB.dll", "libb"},
      {"BepInEx/config/LibB.cfg", "default"},
      {"BepInEx/plugins/Team-Mod/Mod.dll", "mod"},
      {"winhttp.dll", "winhttp"},
      {"doorstop_config.ini", "[General]"},
      {"BepInEx/core/BepInEx.Preloader.dll", "preloader"},
      {"BepInEx/core/BepInEx.dll", "bepinex"},
      {"orvel-profile.json", "{\n  \"formatVersion\": 1,\n  \"profileId\": \"" + id_ +
                                 "\",\n  \"directPackageIds\": [\n    \"Team-Mod-1.0.0\"\n  ],\n"
                                 "  \"installedPackageIds\": [\n    \"Team-LibA-1.0.0\",\n"
                                 "    \"Team-LibB-2.0.0\",\n    \"Team-Mod-1.0.0\",\n"
                                 "    \"BepInEx-BepInExPack-5.4.2100\"\n  ],\n"
                                 "  \"installedFiles\": 8\n}"},
  };
  EXPECT_EQ(tree_of(profile()), expected);
  EXPECT_TRUE(leftovers().empty());
  const auto library = nlohmann::json::parse(read_file(workspace() / "library.json"));
  ASSERT_EQ(library[id_]["selections"].size(), 1u);
  EXPECT_EQ(library[id_]["selections"][0]["package"]["fullName"], "Team-Mod");
  EXPECT_EQ(library[id_]["selections"][0]["version"], "1.0.0");

  // The same call again: nothing is requested and nothing on disk changes but library.json.
  const int archives = archive_hits();
  const int total = fake_.server().total_hits();
  installed(mod("Team-Mod", "1.0.0"));
  // The total includes catalog requests, so an equal number means that neither the listing nor an
  // archive was fetched again.
  EXPECT_EQ(fake_.server().total_hits(), total);
  EXPECT_EQ(archive_hits(), archives);
  EXPECT_EQ(tree_of(profile()), expected);

  // A user-edited configuration survives a rebuild for another selection, and is counted.
  write_file(profile() / "BepInEx/config/LibB.cfg", "user");
  write_file(profile() / "BepInEx/config/sub/Own.cfg", "own");
  // LibA was already there as a dependency and now becomes a selection of its own, which changes
  // the direct packages and forces a rebuild.
  installed(mod("Team-LibA", "1.0.0"));
  const Files rebuilt = tree_of(profile());
  EXPECT_EQ(rebuilt.at("BepInEx/config/LibB.cfg"), "user");
  EXPECT_EQ(rebuilt.at("BepInEx/config/sub/Own.cfg"), "own");
  const auto manifest = nlohmann::json::parse(rebuilt.at("orvel-profile.json"));
  // The ids are sorted, so LibA stands before Mod although it was selected later.
  EXPECT_EQ(manifest["directPackageIds"],
            nlohmann::json::array({"Team-LibA-1.0.0", "Team-Mod-1.0.0"}));
  // The same four packages bring 8 files, and the 2 kept configuration files are added to that.
  // LibB.cfg counts in both groups, which gives 10.
  EXPECT_EQ(manifest["installedFiles"], 10);
  EXPECT_TRUE(leftovers().empty());

  // Removing both mods leaves only the manifest and the user's configuration.
  installed(mod("Team-LibA", nullptr));
  installed(mod("Team-Mod", nullptr));
  // With no mod selected the BepInEx pack goes too, since it was only a dependency. The count of 2
  // is the two configuration files.
  EXPECT_EQ(tree_of(profile()),
            (Files{{"BepInEx/config/LibB.cfg", "user"},
                   {"BepInEx/config/sub/Own.cfg", "own"},
                   {"orvel-profile.json", "{\n  \"formatVersion\": 1,\n  \"profileId\": \"" + id_ +
                                              "\",\n  \"directPackageIds\": [],\n"
                                              "  \"installedPackageIds\": [],\n"
                                              "  \"installedFiles\": 2\n}"}}));
}

// Makes a build fail at each stage in turn. After each failure the old profile and library must be
// unchanged and no staging folder may remain.
TEST_F(LcInstall, AFailedBuildLeavesTheProfileAndTheLibraryByteForByte) {
  create_pack();
  installed(mod("Team-Mod", "1.0.0"));
  const Files before = tree_of(profile());
  const std::string library = read_file(workspace() / "library.json");
  const auto unchanged = [&](const std::string& what) {
    EXPECT_EQ(tree_of(profile()), before) << what;
    EXPECT_EQ(read_file(workspace() / "library.json"), library) << what;
    EXPECT_TRUE(leftovers().empty()) << what;
  };

  const std::string blocked = refused(mod("Evil-Mod", "1.0.0"));
  // The name of the staging folder ends in a part that differs per build, so only the text before
  // and after it is compared.
  EXPECT_TRUE(blocked.starts_with(
      "Security scan blocked this file: " + (workspace() / "profiles").string() + "/.staging-"))
      << blocked;
  // The path lies inside the staging folder, which shows that the scan reads the unpacked files
  // before they become the active profile.
  EXPECT_TRUE(blocked.ends_with(
      "/profile/BepInEx/plugins/Evil-Mod/deep/er/Evil.dll: Orvel.Test.Signature.UNOFFICIAL FOUND"))
      << blocked;
  unchanged("infected");

  EXPECT_EQ(refused(mod("Bad-Path", "1.0.0")), "A mod package contains an unsafe path.");
  unchanged("hostile archive");
  // From the profiles folder's point of view, this is where an entry climbing out of a build
  // folder could land.
  EXPECT_FALSE(fs::exists(workspace() / "profiles/outside.dll"));

  EXPECT_EQ(refused(mod("Gone-Mod", "1.0.0")), "Gone-Mod-1.0.0 returned HTTP 404 Not Found.");
  unchanged("download");

  // A scanner that cannot be started must stop the build; the files are not let through unscanned.
  set_scan_settings({.program = tools_.path() / "no-scanner"});
  EXPECT_EQ(refused(mod("Team-LibB", "2.0.0")), kScannerUnavailable);
  unchanged("no scanner");
  // The working scanner is put back so that the next build gets as far as the exchange of the
  // folders.
  set_scan_settings({.program = testing::clamscan_with_test_database(tools_.path())});

  // The exchange of the two folders fails: the old profile stays in place.
  platform::testing::inject_file_fault(platform::FileOp::move, 1);
  EXPECT_EQ(refused(mod("Team-LibB", "2.0.0")),
            "Could not activate the Lethal Company profile: Input/output error (os error 5)");
  platform::testing::clear_file_faults();
  unchanged("activation");

  EXPECT_EQ(refused(mod("Team-LibB", "9.9.9")), "This mod version is unavailable.");
  // LibB is on disk, but only as a dependency of Team-Mod. Removal looks at the selections, so it
  // counts as not installed.
  EXPECT_EQ(refused(mod("Team-LibB", nullptr)),
            "This mod is not installed in the selected modpack.");
  unchanged("refused edits");
}

TEST_F(LcInstall, ArgumentsAreReadInOrderAndTheRunningGameRefusesFirst) {
  create_pack();
  // The fullName is missing as well, but profileId is read first and is the one reported.
  const CommandReply no_name = call("lc_install", {{"profileId", 1}});
  ASSERT_EQ(no_name.kind, CommandReply::Kind::reject);
  EXPECT_NE(no_name.body.find("invalid args `profileId` for command `lc_install`"),
            std::string::npos)
      << no_name.body;
  const CommandReply bad_version =
      call("lc_install", {{"profileId", id_}, {"fullName", "Team-Mod"}, {"version", 3}});
  EXPECT_NE(bad_version.body.find("invalid args `version`"), std::string::npos) << bad_version.body;
  const CommandReply bad_game = call(
      "lc_install", {{"profileId", id_}, {"fullName", "Team-Mod"}, {"game", "Lethal-Company"}});
  EXPECT_NE(bad_game.body.find("invalid args `game`"), std::string::npos) << bad_game.body;

  game_running_flag(Game::lethal_company) = true;
  // The arguments are valid here, so the running game is what refuses the call.
  EXPECT_EQ(refused(mod("Team-Mod", "1.0.0")),
            "Close Lethal Company before changing its modpacks.");
  // Reset by hand, because TearDown of this fixture does not clear the running flags.
  game_running_flag(Game::lethal_company) = false;
  // None of the calls reached the server, so both kinds of refusal come before the catalog is
  // asked for.
  EXPECT_EQ(fake_.server().total_hits(), 0);
}

TEST(PackageVersionIds, JoinsEachFullNameAndVersionInSelectionOrder) {
  std::vector<Selection> selections(2);
  selections[0].package.full_name = "BepInEx-BepInExPack";
  selections[0].version = "5.4.2100";
  selections[1].package.full_name = "Team-Mod";
  selections[1].version = "1.0.0";
  EXPECT_EQ(package_version_ids(selections),
            (std::vector<std::string>{"BepInEx-BepInExPack-5.4.2100", "Team-Mod-1.0.0"}));
  EXPECT_TRUE(package_version_ids({}).empty());
  // Normalizing sorts the ids and drops repeats, so the same set of packages gives the same list
  // whatever order it was chosen in.
  EXPECT_EQ(normalize_package_ids({"B-1", "A-1", "B-1"}), (std::vector<std::string>{"A-1", "B-1"}));
}

}  // namespace
}  // namespace orvel::lethal_company
