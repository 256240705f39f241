// The main road from the start command to the game's exit, with the real preparation: the
// signed-in account's session, the game files from the fake publisher, the machine's Java, and
// a fake client compiled here under the version's main class name. The client prints what a
// careless game might (its access token, an authorization header) and exits with a chosen code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/mod.hpp"
#include "auth/token_store.hpp"
#include "commands/auth_commands/registration.hpp"
#include "core/runtime/runtime.hpp"
#include "fakes/fake_network.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/game_files_publisher.hpp"
#include "fakes/loader_services_fake.hpp"
#include "fakes/main_road_fixture.hpp"
#include "fakes/signin_fake.hpp"
#include "main/command_application.hpp"
#include "main/support.hpp"
#include "minecraft_launch/launch_feature.hpp"
#include "modpacks/lifecycle.hpp"
#include "modpacks/store.hpp"
#include "protected_store/protected_data.hpp"
#include "runtime_preferences/runtime_settings.hpp"

namespace orvel::minecraft_launch {
namespace {

namespace fs = std::filesystem;
using app::testing::call_command;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Reads the file's raw bytes. A file that cannot be opened gives an empty string and no error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Signs in, installs the launch feature and creates one vanilla modpack before each test, so a
// test body starts at the start command. Everything runs against the fake hosts and below one
// temporary folder.
class MainRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP leaves SetUp and gtest then skips the test body as well, so nothing below may
    // count on running without a JDK.
    if (!fs::exists("/usr/bin/javac") || !fs::exists("/usr/bin/jar") ||
        !fs::exists("/usr/bin/java")) {
      GTEST_SKIP() << "no JDK on this machine";
    }
    roots_ = app::data_roots_under(temp_.path());
    // Has to be set before the sign-in further down, so that the keys for what it stores lie under
    // the temporary folder and the desktop's secret service stays out of it.
    protected_store::ProtectedDataSettings protection;
    protection.key_folder = temp_.path() / "keys";
    protection.use_secret_service = false;
    protected_store::set_protected_data_settings(protection);
    // The publisher's client jar holds the fake client under the version's main class name.
    auto published = fakes::publish_fake_client(publisher_, "/usr/bin", temp_.path());
    ASSERT_TRUE(published) << published.error();

    auto config = auth::make_sign_in_config(roots_.local);
    ASSERT_TRUE(config);
    // The client id must be in place before the config is moved into SignInState on the next line;
    // after that move `config` is spent.
    config->client_id = "orvel-test-client";
    app_->manage(std::make_shared<auth::SignInState>(std::move(*config)));
    ASSERT_TRUE(auth_commands::register_auth_commands(app_->commands()));
    // Works through command names, so the auth commands must be registered first. An ASSERT that
    // fails inside the helper only leaves the helper: SetUp carries on, and gtest skips the test
    // body because a fatal failure was recorded.
    sign_in_through_the_command_handler();
    ASSERT_TRUE(install_minecraft_launch(*app_));

    ASSERT_TRUE(modpacks::create_modpack(roots_.local, "Plain", "1.20.1", "Vanilla"));
    auto listed =
        modpacks::list_modpacks_in(roots_.local, roots_.local, true, modpacks::Area::instances);
    ASSERT_TRUE(listed);
    // With exactly one pack in the list, front() must be the one just created. Tests that add a
    // second pack have to search the list instead.
    ASSERT_EQ(listed->size(), 1u);
    pack_id_ = listed->front().id;
    // An ofstream does not create missing folders, so the folder comes first. The temporary stream
    // closes at the end of its statement, which leaves the settings file complete before any
    // launch. Its 2 comes back in the console as "2 GB RAM".
    fs::create_directories(roots_.existing);
    std::ofstream(roots_.existing / "minecraft-runtime-settings-v1.json")
        << runtime_preferences::encode_runtime_settings({2, false, std::nullopt});
  }

  // The browser stand-in follows the authorize page back to the launcher's loopback listener.
  void sign_in_through_the_command_handler() {
    const fs::path browser = fakes::write_test_browser(
        temp_.path(), sign_in_, fakes::BrowserBehaviour::follow, temp_.path() / "browser.log");
    app::testing::ScopedEnv opener("ORVEL_TEST_OPENER", browser.string());
    const auto begun = call_command(*app_, "begin_microsoft_login", "{}").reply;
    ASSERT_EQ(begun.kind, app::CommandReply::Kind::resolve) << begun.body;
    const auto request = nlohmann::json::parse(begun.body);
    // The second command is tied to the first by the requestId from the first reply.
    const auto completed = call_command(*app_, "complete_microsoft_login",
                                        nlohmann::json{{"requestId", request["requestId"]}}.dump())
                               .reply;
    ASSERT_EQ(completed.kind, app::CommandReply::Kind::resolve) << completed.body;
    EXPECT_EQ(nlohmann::json::parse(completed.body)["ownsJava"], true);
  }

  std::string start() { return start(pack_id_); }
  // Returns the run id that the other helpers need, or an empty string when the reply has no
  // runId. The pack id is spliced into the JSON unescaped, so it must hold no quote or backslash.
  std::string start(const std::string& pack_id) {
    const auto reply =
        call_command(*app_, "start_minecraft_modpack", R"({"id":")" + pack_id + R"("})").reply;
    EXPECT_EQ(reply.kind, app::CommandReply::Kind::resolve) << reply.body;
    // Compares the raw text and not parsed JSON, which also fixes the order of the fields and the
    // closing brace straight after exitCode.
    EXPECT_THAT(reply.body, HasSubstr(R"("status":"preparing","detail":"Preparing Minecraft",)"
                                      R"("progress":0,"exitCode":null})"));
    return nlohmann::json::parse(reply.body).value("runId", "");
  }

  // Polls the list as the interface does until the run has ended; the progress seen while
  // preparing must never fall and never reach 100.
  nlohmann::json follow(const std::string& run_id) {
    int last_progress = 0;
    // 12,000 rounds with a 10 ms sleep give a launch at least 120 seconds before the test gives
    // up.
    for (int i = 0; i < 12'000; ++i) {
      const auto reply = call_command(*app_, "list_minecraft_launches", "{}").reply;
      const auto runs = nlohmann::json::parse(reply.body);
      // Looks at the first entry only, so the run being followed has to head the list; until it
      // does, the round just sleeps.
      if (!runs.empty() && runs[0]["runId"] == run_id) {
        const auto& run = runs[0];
        const int progress = run["progress"].get<int>();
        if (run["status"] == "preparing") {
          EXPECT_LE(progress, 99);
          EXPECT_GE(progress, last_progress);
          // The mark moves only while preparing, so a run that goes on to "running" is no longer
          // held to the limits of 99 and no step back.
          last_progress = progress;
        } else if (run["status"] != "running") {
          // Any status other than "preparing" and "running" counts as the end, so a failed run is
          // returned just like an exited one and the caller judges it.
          return run;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the launch did not end";
    return {};
  }

  std::vector<std::string> console_texts(const std::string& run_id) {
    return console_texts(pack_id_, run_id);
  }
  // Asks with "after" 0, which includes the run's very first line; the vanilla test relies on that
  // when it looks for "Preparing Minecraft" at the front.
  std::vector<std::string> console_texts(const std::string& pack_id, const std::string& run_id) {
    const auto reply =
        call_command(*app_, "minecraft_launch_console",
                     R"({"id":")" + pack_id + R"(","runId":")" + run_id + R"(","after":0})")
            .reply;
    EXPECT_EQ(reply.kind, app::CommandReply::Kind::resolve) << reply.body;
    const auto console = nlohmann::json::parse(reply.body);
    std::vector<std::string> texts;
    for (const auto& line : console["lines"]) {
      texts.push_back(line["text"]);
    }
    return texts;
  }

  // The order of these members matters. data_home_ reads temp_'s path, the publisher, the loaders
  // and the network use the fake servers declared above them, and app_ is created from runtime_.
  // Destruction runs the other way, so the users go before what they use.
  app::testing::TempDir temp_;
  app::testing::ScopedEnv data_home_{"XDG_DATA_HOME", temp_.path().string()};
  app::DataRoots roots_;
  fakes::SignInFake sign_in_;
  fakes::FakeServer game_files_;
  fakes::FakeGamePublisher publisher_{game_files_,
                                      fakes::FakeVersionShape{.main_class = "FakeClient"}};
  fakes::FakeLoaderServices loaders_{game_files_};
  fakes::ScopedTestNetwork network_{fakes::sign_in_and_game_hosts(sign_in_, game_files_)};
  core::Runtime runtime_;
  std::shared_ptr<app::CommandApplication> app_ = app::CommandApplication::create(runtime_);
  std::string pack_id_;
};

TEST_F(MainRoadTest, AVanillaModpackPlaysAndItsConsoleHidesTheToken) {
  const std::string run_id = start();
  const auto run = follow(run_id);
  EXPECT_EQ(run["status"], "exited") << run.dump();
  EXPECT_EQ(run["detail"], "Minecraft closed normally");
  EXPECT_EQ(run["exitCode"], 0);
  EXPECT_EQ(run["progress"], 100);

  const auto texts = console_texts(run_id);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "Preparing Minecraft");
  EXPECT_THAT(texts, Contains("Minecraft 1.20.1 \u00b7 Vanilla \u00b7 2 GB RAM"));
  EXPECT_THAT(texts, Contains("Checking Minecraft account and Java Edition ownership"));
  EXPECT_THAT(texts, Contains("Checking Java 17"));
  EXPECT_THAT(texts, Contains("Starting 1.20.1"));
  // Two outcomes are told apart here: a token inside an otherwise harmless line is replaced on the
  // spot, while a line with a telling marker is hidden whole.
  EXPECT_THAT(texts, Contains("[main/INFO]: Setting user: token [redacted]"));
  EXPECT_THAT(texts, Contains("[Sensitive output hidden]"));
  EXPECT_THAT(texts, Contains("[Render thread/WARN]: no sound device"));
  EXPECT_EQ(texts.back(), "Minecraft closed normally");
  for (const std::string& token :
       {sign_in_.minecraft_access_token(), sign_in_.microsoft_refresh_token()}) {
    // Comparing only the first 16 characters also catches a token that was cut short on its way.
    for (const auto& text : texts) EXPECT_THAT(text, Not(HasSubstr(token.substr(0, 16))));
    // Nor does any file of ours hold it in the clear.
    for (const auto& entry : fs::recursive_directory_iterator(temp_.path())) {
      // The walk covers all that lies under the temporary folder, including the data roots, the
      // key folder and the browser log. Folders are passed over because only regular files have
      // content to read.
      if (entry.is_regular_file()) {
        EXPECT_THAT(read_file(entry.path()), Not(HasSubstr(token.substr(0, 16)))) << entry.path();
      }
    }
  }
}

TEST_F(MainRoadTest, AClientExitingWithCodeThreeEndsTheRunFailed) {
  // The JVM list comes from the version; the exit code rides on a property the client reads.
  auto& jvm = publisher_.metadata["arguments"]["jvm"];
  // `jvm` is a reference into the publisher's metadata, and SetUp has already published once. The
  // change reaches the launcher only through the second publish().
  jvm.push_back("-Dfake.exit=3");
  publisher_.publish();
  const std::string run_id = start();
  const auto run = follow(run_id);
  EXPECT_EQ(run["status"], "failed") << run.dump();
  EXPECT_EQ(run["detail"], "Minecraft exited with code 3");
  EXPECT_EQ(run["exitCode"], 3);
}

TEST_F(MainRoadTest, AFabricModpackStartsThroughItsLoader) {
  loaders_.loader_list(false, "1.20.1",
                       fakes::FakeLoaderServices::loader_list_body({{"0.16.5", true}}));
  loaders_.loader_profile(false, "1.20.1", "0.16.5");
  ASSERT_TRUE(modpacks::create_modpack(roots_.local, "Fabric", "1.20.1", "Fabric"));
  auto listed =
      modpacks::list_modpacks_in(roots_.local, roots_.local, true, modpacks::Area::instances);
  ASSERT_TRUE(listed);
  std::string fabric_id;
  for (const auto& pack : *listed) {
    // SetUp's vanilla pack is in the list too, so the new pack is picked by its loader.
    if (pack.loader == "Fabric") fabric_id = pack.id;
  }
  ASSERT_FALSE(fabric_id.empty());

  const std::string run_id = start(fabric_id);
  int last_progress = 0;
  nlohmann::json run;
  // Polls like follow(), but takes the first run without comparing ids. If the rounds run out,
  // `run` still says "preparing" or "running" and the status check below fails.
  for (int i = 0; i < 12'000; ++i) {
    auto runs =
        nlohmann::json::parse(call_command(*app_, "list_minecraft_launches", "{}").reply.body);
    run = runs.at(0);
    if (run["status"] == "preparing") {
      EXPECT_LE(run["progress"].get<int>(), 99);
      EXPECT_GE(run["progress"].get<int>(), last_progress);
      last_progress = run["progress"].get<int>();
    } else if (run["status"] != "running") {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(run["status"], "exited") << run.dump();
  const auto texts = console_texts(fabric_id, run_id);
  EXPECT_THAT(texts, Contains("Minecraft 1.20.1 \u00b7 Fabric \u00b7 2 GB RAM"));
  // With a loader the started version is named after both parts, loader 0.16.5 and game 1.20.1,
  // where the vanilla run shows a bare 1.20.1.
  EXPECT_THAT(texts, Contains("Starting fabric-loader-0.16.5-1.20.1"));
  EXPECT_THAT(texts, Contains("[main/INFO]: Loading Fabric"));
  EXPECT_THAT(texts, Contains("[main/INFO]: Setting user: token [redacted]"));
}

// The instance file may pin the loader version. The pin, not the list's newest stable version, is
// what the launch prepares and starts; a pin that the instance file or the loader's service spoil
// ends the launch failed, with the sentence of what spoiled it.
TEST_F(MainRoadTest, AnInstanceFileThatPinsTheLoaderVersionLaunchesThatVersion) {
  // The {} is filled in by fmt later: 0.16.5 gives a path ending in /1.20.1/0.16.5/profile/json.
  // The string is built at run time, hence fmt::runtime at each use.
  const std::string profile_path =
      std::string(fakes::FakeLoaderServices::kFabricBase) + "/1.20.1/{}/profile/json";
  loaders_.loader_list(
      false, "1.20.1",
      fakes::FakeLoaderServices::loader_list_body({{"0.16.5", true}, {"0.15.11", true}}));
  loaders_.loader_profile(false, "1.20.1", "0.16.5");
  loaders_.loader_profile(false, "1.20.1", "0.15.11");
  ASSERT_TRUE(modpacks::create_modpack(roots_.local, "Pinned", "1.20.1", "Fabric"));
  auto listed =
      modpacks::list_modpacks_in(roots_.local, roots_.local, true, modpacks::Area::instances);
  ASSERT_TRUE(listed);
  std::string pack_id;
  for (const auto& pack : *listed) {
    if (pack.name == "Pinned") pack_id = pack.id;
  }
  auto pack = modpacks::load_modpack(roots_.local, roots_.local, pack_id);
  ASSERT_TRUE(pack) << pack.error();
  const fs::path instance_file = pack->folder / "orvel-instance.json";
  const auto instance = nlohmann::json::parse(read_file(instance_file));
  // Every pin starts from the untouched `instance`, so one case never builds on another's edit.
  // The file is truncated and closed within the statement, before the next start reads it.
  const auto pin = [&](const nlohmann::json& version) {
    auto pinned = instance;
    pinned["loaderVersion"] = version;
    std::ofstream(instance_file, std::ios::binary | std::ios::trunc) << pinned.dump();
  };

  pin("0.15.11");
  const std::string run_id = start(pack_id);
  const auto run = follow(run_id);
  EXPECT_EQ(run["status"], "exited") << run.dump();
  const auto texts = console_texts(pack_id, run_id);
  EXPECT_THAT(texts, Contains("Starting fabric-loader-0.15.11-1.20.1"));
  EXPECT_THAT(texts, Contains("[main/INFO]: Loading Fabric"));
  // Zero hits show that the newer version's profile was not even fetched, let alone started.
  EXPECT_EQ(game_files_.hits(fmt::format(fmt::runtime(profile_path), "0.16.5")), 0);

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string sentence;
  };
  // The arrange functions run one by one inside the loop, because they change the same instance
  // file and the same fake server.
  const Case cases[] = {
      {"a pin that is no version", [&] { pin("0.15.11 beta!"); },
       "The profile has an invalid loader version."},
      {"a pin the loader's list does not hold", [&] { pin("0.14.0"); },
       "This modpack\u2019s pinned loader is not available for its Minecraft version."},
      {"a damaged profile of the pinned version",
       [&] {
         // The case before left 0.14.0 in the file, so the good pin has to be restored first. The
         // new body breaks off after a comma. A good profile was served in the run above, so this
         // case holds only if the launch fetches it again.
         pin("0.15.11");
         game_files_.route(fmt::format(fmt::runtime(profile_path), "0.15.11"),
                           fakes::FakeReply::json(R"({"id": "fabric-loader-0.15.11-1.20.1",)"));
       },
       "Minecraft returned invalid metadata."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::string failed_id = start(pack_id);
    const auto failed = follow(failed_id);
    EXPECT_EQ(failed["status"], "failed") << failed.dump();
    EXPECT_EQ(failed["detail"], c.sentence);
    EXPECT_EQ(console_texts(pack_id, failed_id).back(), c.sentence);
  }
  // Still zero after three failures: a spoiled pin does not make the launch fall back to the
  // newest version.
  EXPECT_EQ(game_files_.hits(fmt::format(fmt::runtime(profile_path), "0.16.5")), 0);

  // An instance file that is no JSON at all is no modpack: the start is refused before any run.
  std::ofstream(instance_file, std::ios::binary | std::ios::trunc) << instance.dump() << ",";
  // Calls the command directly because start() expects a resolved reply.
  const auto refused =
      call_command(*app_, "start_minecraft_modpack", nlohmann::json{{"id", pack_id}}.dump()).reply;
  EXPECT_EQ(refused.kind, app::CommandReply::Kind::reject);
  // The body of a rejection is itself a JSON string, so its quotes are part of the comparison.
  EXPECT_EQ(refused.body, "\"That modpack is no longer available.\"");
}

}  // namespace
}  // namespace orvel::minecraft_launch
