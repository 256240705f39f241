/*
 * Runs prepare_minecraft_launch against a fake sign-in network and a real account store in a
 * temporary folder, and checks the launch it returns, the account left in the store and the
 * sentence given on failure. A test saves an account with store(), calls prepare(), then reads the
 * account back with active(). The game-file and Java steps are lambdas that log each call in
 * asked_ and look at the fixture's optional fields when called, so a test can choose a failure
 * after construction. Hit counts on the fake's token and profile paths show which sign-in requests
 * were really made.
 */
#include "minecraft_launch/launch_preparation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "auth/token_store.hpp"
#include "core/runtime/runtime.hpp"
#include "fakes/fake_network.hpp"
#include "fakes/signin_fake.hpp"
#include "main/support.hpp"
#include "protected_store/protected_data.hpp"

namespace orvel::minecraft_launch {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::Pair;

// The tests count requests to these paths: no hit on the token path proves that the stored
// Minecraft token was used without a refresh.
constexpr std::string_view kTokenPath = "/consumers/oauth2/v2.0/token";
constexpr std::string_view kProfilePath = "/minecraft/profile";

// The sign-in fakes under their real names, an account store in a temporary data root, and
// stand-ins for the game-file steps that record what they were asked.
class PreparationTest : public ::testing::Test {
 protected:
  // Key protection is pointed at the temporary folder, with the secret service switched off,
  // before anything is saved, so the tests do not depend on the desktop's keyring. EXPECT is used
  // here because gtest's ASSERT macros return from the function, which a constructor does not
  // allow.
  PreparationTest() {
    data_root_ = temp_.path() / "dev.orvel.design-preview";
    protected_store::ProtectedDataSettings protection;
    protection.key_folder = temp_.path() / "keys";
    protection.use_secret_service = false;
    protected_store::set_protected_data_settings(protection);
    // data_root_ must be set by now, since the paths in the configuration, such as the account
    // store file and the skins folder, are made from it.
    auto config = auth::make_sign_in_config(data_root_);
    EXPECT_TRUE(config);
    config_ = std::move(*config);
    config_.client_id = "orvel-test-client";
    fs::create_directories(pack_);

    services_.make_game_files_client = [] { return make_launch_http_client(); };
    services_.prepare_game_version = [this](const launch_commands::GameFileContext&,
                                            const core::HttpClient&, std::string_view,
                                            std::string_view game_version, std::string_view loader,
                                            const std::optional<std::string>& pinned)
        -> orvel::expected<launch_commands::PreparedVersion, std::string> {
      // A missing pinned value is logged as "-", so "prepare 1.21.1 Vanilla -" means that none was
      // passed.
      asked_.push_back(fmt::format("prepare {} {} {}", game_version, loader, pinned.value_or("-")));
      if (game_files_failure_) return orvel::make_unexpected(*game_files_failure_);
      launch_commands::PreparedVersion version;
      version.metadata.id = "1.21.1";
      version.metadata.mainClass = "net.minecraft.client.main.Main";
      // These placeholders bring the player name and the token into game_args, where the tests
      // look for "FakeSteve", "OldName" and the access token.
      version.metadata.minecraftArguments =
          "--username ${auth_player_name} --uuid ${auth_uuid} --accessToken ${auth_access_token}";
      version.version_id = "1.21.1";
      version.java_major_version = 21;
      return version;
    };
    // Returning nullopt here makes the preparation turn to provide_java_runtime; with a path, the
    // "provide" entry must not appear in asked_.
    services_.find_installed_java = [this](std::uint32_t major) -> std::optional<fs::path> {
      asked_.push_back(fmt::format("find {}", major));
      return installed_java_;
    };
    services_.provide_java_runtime =
        [this](const launch_commands::GameFileContext&, std::string_view, const core::HttpClient&,
               std::uint32_t major) -> orvel::expected<fs::path, std::string> {
      asked_.push_back(fmt::format("provide {}", major));
      if (java_failure_) return orvel::make_unexpected(*java_failure_);
      return fs::path("/runtime/java-runtime-delta/bin/java");
    };
  }

  // The active account as a sign-in would have left it.
  auth::StoredAccount account(std::int64_t expires_at, bool owns_java = true) {
    auth::StoredAccount stored;
    // "OldName" differs from the "FakeSteve" of the fake profile, so the name found in the store
    // afterwards tells whether the profile update was saved.
    stored.account = {fake_.profile_id(), "OldName", owns_java, "active", std::nullopt};
    stored.microsoft_refresh_token = fake_.microsoft_refresh_token();
    stored.minecraft_access_token = fake_.minecraft_access_token();
    stored.minecraft_expires_at = expires_at;
    return stored;
  }
  void store(const auth::StoredAccount& stored) {
    // A failed ASSERT leaves only this helper, not the calling test, which then carries on with
    // whatever the store holds.
    ASSERT_TRUE(auth::save_account(config_, stored));
  }
  // Reads the store from disk each time, so it sees what the launch saved. The account is copied
  // out because the pointer leads into the loaded store, which ends with this call; with no store
  // or no active account the result is a default account.
  auth::StoredAccount active() {
    auto loaded = auth::load_account_store(config_);
    EXPECT_TRUE(loaded);
    const auth::StoredAccount* found = loaded ? auth::active_account(*loaded) : nullptr;
    return found ? *found : auth::StoredAccount{};
  }

  // Builds a fresh request from the fixture's current state, so changes to config_ or services_
  // made just before the call take effect. The request only points at config_ and runtime_, which
  // outlive the call as members.
  orvel::expected<PreparedLaunch, std::string> prepare() {
    LaunchPreparationRequest request;
    request.sign_in = &config_;
    request.modpack_folder = pack_;
    request.progress_id = "launch-run-1";
    request.game_version = "1.21.1";
    request.loader = "Vanilla";
    request.memory_gb = 6;
    request.files.runtime = &runtime_;
    request.files.progress = [this](std::string_view id, std::uint8_t progress,
                                    std::string_view detail) {
      // The lock lets progress be reported from a thread other than the test's own.
      std::lock_guard lock(mutex_);
      reports_.emplace_back(fmt::format("{} {}", id, progress), std::string(detail));
    };
    return prepare_minecraft_launch(request, services_);
  }

  // Declaration order matters here: pack_ is built from temp_, and network_ from the entries of
  // fake_, so each must come after the member it uses.
  app::testing::TempDir temp_;
  fs::path data_root_;
  fs::path pack_ = temp_.path() / "instances" / "pack-one";
  fakes::SignInFake fake_;
  fakes::ScopedTestNetwork network_{fake_.connect_entries()};
  auth::SignInConfig config_;
  core::Runtime runtime_;
  LaunchPreparationServices services_;
  std::vector<std::string> asked_;
  // Present by default, so a test reaches the runtime download only after resetting it.
  std::optional<fs::path> installed_java_ = fs::path("/usr/lib/jvm/java-21/bin/java");
  std::optional<std::string> game_files_failure_;
  std::optional<std::string> java_failure_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> reports_;
};

TEST_F(PreparationTest, AValidTokenIsReusedAfterAProfileUpdate) {
  // Just past the two-minute margin, with room for a slow machine between the save and the check.
  store(account(auth::unix_now_secs() + 130));
  auto prepared = prepare();
  ASSERT_TRUE(prepared) << prepared.error();

  // No token request, yet a new name and a skin in the store: the profile was fetched with the
  // stored token.
  EXPECT_EQ(fake_.hits(kTokenPath), 0);
  EXPECT_EQ(active().account.username, "FakeSteve");
  EXPECT_TRUE(active().account.skin_path);
  EXPECT_EQ(prepared->secrets.access_token, fake_.minecraft_access_token());
  EXPECT_EQ(prepared->secrets.refresh_token, fake_.microsoft_refresh_token());
  EXPECT_EQ(prepared->command.program, "/usr/lib/jvm/java-21/bin/java");
  EXPECT_EQ(prepared->command.main_class, "net.minecraft.client.main.Main");
  EXPECT_EQ(prepared->command.working_dir, pack_);
  EXPECT_THAT(prepared->command.game_args, Contains(fake_.minecraft_access_token()));
  EXPECT_THAT(prepared->command.game_args, Contains("FakeSteve"));
  // The 6 GB of the request become 6 * 1024 = 6144 MB.
  EXPECT_THAT(prepared->command.jvm_args, Contains("-Xmx6144M"));
  // No counters file under /tmp repeats the command line, token and all.
  ASSERT_FALSE(prepared->command.jvm_args.empty());
  EXPECT_EQ(prepared->command.jvm_args.front(), "-XX:+PerfDisableSharedMem");
  EXPECT_EQ(prepared->version_id, "1.21.1");
  EXPECT_EQ(prepared->java_major_version, 21u);
  // The exact list also proves that no runtime was asked for once an installed Java 21 had been
  // found.
  EXPECT_THAT(asked_, ElementsAre("prepare 1.21.1 Vanilla -", "find 21"));
  EXPECT_THAT(reports_, ElementsAre(Pair("launch-run-1 1",
                                         "Checking Minecraft account and Java Edition "
                                         "ownership"),
                                    Pair("launch-run-1 88", "Checking Java 21")));
}

TEST_F(PreparationTest, ATokenExpiringWithinTwoMinutesIsRefreshedAndSaved) {
  // With 120 seconds left at most, the token is already inside the margin when the check runs,
  // while the 130 seconds of the test before are still outside it.
  auth::StoredAccount stored = account(auth::unix_now_secs() + 120);
  // A token unlike the one the fake hands out, so that reusing it by mistake would show in the
  // store and in the game arguments.
  stored.minecraft_access_token = "an-old-minecraft-token-0123456789";
  store(stored);
  auto prepared = prepare();
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(fake_.hits(kTokenPath), 1);
  const auto saved = active();
  EXPECT_EQ(saved.minecraft_access_token, fake_.minecraft_access_token());
  // The new expiry must lie beyond the margin, or the very next launch would refresh again.
  EXPECT_GT(saved.minecraft_expires_at, auth::unix_now_secs() + 120);
  EXPECT_EQ(prepared->secrets.access_token, fake_.minecraft_access_token());
  EXPECT_THAT(prepared->command.game_args, Not(Contains(stored.minecraft_access_token)));
}

// A sign-out while the launch talks to the services wins: neither the refreshed session nor the
// profile update writes the account back, and the launch ends signed out.
TEST_F(PreparationTest, ASignOutDuringTheSessionCheckIsNeverUndone) {
  // 60 seconds left take the refresh road, 86'400 (one day) the road that only updates the
  // profile; both must notice the sign-out.
  for (const bool expiring : {true, false}) {
    SCOPED_TRACE(expiring ? "refresh" : "profile update");
    store(account(auth::unix_now_secs() + (expiring ? 60 : 86'400)));
    // The skin is fetched last, just before the account would be saved.
    fake_.server().route("/texture/0fakeskin", [this](const fakes::RecordedRequest&) {
      // Deleting the store from inside the reply puts the sign-out between the session check and
      // the save. The skin itself is still delivered, so the missing account is what ends the
      // launch, not a failed download.
      EXPECT_TRUE(auth::delete_account_store(config_));
      return fakes::FakeReply::ok(fake_.skin_bytes(), "image/png");
    });
    auto prepared = prepare();
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), "Your Microsoft session has expired. Please sign in again.");
    // Looking for the file rather than for an active account also catches a store that was written
    // back empty.
    EXPECT_FALSE(fs::exists(config_.account_store_file));
  }
}

TEST_F(PreparationTest, FailuresEndThePreparationWithTheirSentence) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string sentence;
    // Whether the token or profile path was hit: false means the preparation stopped before its
    // first sign-in request.
    bool network_used;
  };
  const auto now = auth::unix_now_secs();
  const Case cases[] = {
      {"no account", [] {}, "Your Microsoft session has expired. Please sign in again.", false},
      {"expiring without a client id",
       [&] {
         // Ten seconds left force a refresh, and the missing client id has to be noticed before
         // any request goes out.
         store(account(now + 10));
         config_.client_id.reset();
       },
       "Microsoft sign-in is not configured yet.", false},
      {"refresh refused",
       [&] {
         store(account(now + 10));
         fake_.set_faults({.refresh_invalid_grant = true});
       },
       "Your Microsoft session has expired. Please sign in again.", true},
      {"profile update fails and the account does not own the game",
       [&] {
         // A failed profile update alone does not stop a valid session; it does here because the
         // stored account is not marked as owning the game either.
         store(account(now + 3600, false));
         fake_.set_faults({.no_profile = true});
       },
       "This Microsoft account does not own Minecraft Java Edition.", true},
      {"game files",
       [&] {
         // The session is good for an hour, so the profile request is made first and counts as
         // network use, although the failure comes later.
         store(account(now + 3600));
         game_files_failure_ = "Minecraft version 1.21.1 was not found.";
       },
       "Minecraft version 1.21.1 was not found.", true},
      {"own Java runtime",
       [&] {
         store(account(now + 3600));
         // Both are needed: without an installed Java the runtime step is reached, and that step
         // then fails.
         installed_java_.reset();
         java_failure_ = "Mojang does not provide Java 21 for this PC.";
       },
       "Mojang does not provide Java 21 for this PC.", true},
      {"download client",
       [&] {
         store(account(now + 3600));
         services_.make_game_files_client = [] { return std::optional<core::HttpClient>(); };
       },
       "The Minecraft download client could not be created.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Drops the account of the previous case; the lines below undo every other change an arrange
    // step can make, before the next one runs.
    fs::remove_all(data_root_, ignored);
    config_.client_id = "orvel-test-client";
    fake_.set_faults({});
    game_files_failure_.reset();
    java_failure_.reset();
    installed_java_ = fs::path("/usr/lib/jvm/java-21/bin/java");
    services_.make_game_files_client = [] { return make_launch_http_client(); };
    // The fake's counters run on through all cases, so each case compares with the count taken
    // just before it.
    const int hits_before = fake_.hits(kTokenPath) + fake_.hits(kProfilePath);
    c.arrange();
    auto prepared = prepare();
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), c.sentence);
    EXPECT_EQ(fake_.hits(kTokenPath) + fake_.hits(kProfilePath) > hits_before, c.network_used);
  }
}

// The profile update of a still-valid session is best effort: what it cannot do leaves the store
// as it was (or the old skin in place), and the launch goes on either way.
TEST_F(PreparationTest, TheProfileUpdateOfAValidSessionIsBestEffort) {
  const auto now = auth::unix_now_secs();
  const fs::path old_skin = config_.skins_folder / "old-skin.png";

  // Another profile id: nothing is written, the stored account plays.
  auth::StoredAccount stranger = account(now + 3600);
  // The profile answer now belongs to another id than the stored account, so it must not be merged
  // into it.
  stranger.account.id = std::string(32, 'a');
  // A marker value: reading 7 back shows that the launch did not save the account again.
  stranger.updated_at = 7;
  store(stranger);
  auto prepared = prepare();
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(active().account.username, "OldName");
  EXPECT_EQ(active().updated_at, 7);
  EXPECT_THAT(prepared->command.game_args, Contains("OldName"));

  // A skin that cannot be fetched keeps the stored one, file and path.
  fs::create_directories(config_.skins_folder);
  std::ofstream(old_skin) << "old";
  auth::StoredAccount skinned = account(now + 3600);
  skinned.account.skin_path = old_skin.string();
  store(skinned);
  // Only the picture fails here, so the new name is still saved next to the old skin path.
  fake_.set_faults({.skin = true});
  ASSERT_TRUE(prepare());
  EXPECT_EQ(active().account.username, "FakeSteve");
  EXPECT_EQ(active().account.skin_path, old_skin.string());
  EXPECT_TRUE(fs::exists(old_skin));

  // A saved update marks the account as owning the game, and the launch goes on.
  fake_.set_faults({});
  store(account(now + 3600, false));
  ASSERT_TRUE(prepare());
  EXPECT_TRUE(active().account.owns_java);
  // Covers all three launches above: none of them needed a new token.
  EXPECT_EQ(fake_.hits(kTokenPath), 0);
}

TEST_F(PreparationTest, AnOldSkinOutsideTheSkinsFolderIsNeverDeleted) {
  const fs::path outside = temp_.path() / "precious.png";
  std::ofstream(outside) << "not a skin";
  auth::StoredAccount stored = account(auth::unix_now_secs() + 3600);
  stored.account.skin_path = outside.string();
  store(stored);
  ASSERT_TRUE(prepare());
  // The stored path moves on to the new skin; only the deletion of the old file is held back,
  // because it lies outside skins_folder.
  EXPECT_NE(active().account.skin_path, outside.string());
  EXPECT_TRUE(fs::exists(outside));

  // A skin the launcher cached itself is replaced and removed.
  const fs::path cached = config_.skins_folder / "old-skin.png";
  std::ofstream(cached) << "old";
  // Starts from the account the launch has just saved and changes nothing but the skin path, so
  // the location of the old file is what differs from the first half.
  stored = active();
  stored.account.skin_path = cached.string();
  store(stored);
  ASSERT_TRUE(prepare());
  EXPECT_FALSE(fs::exists(cached));
}

}  // namespace
}  // namespace orvel::minecraft_launch
