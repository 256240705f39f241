// The Nexus commands through the command handler, against the loopback Nexus and a workspace in a
// temporary data folder.
#include "rdr2_nexus/commands.hpp"

#include <gtest/gtest.h>

#include "../rdr2/rdr2_fixture.hpp"
#include "core/json/json_writer.hpp"
#include "core/runtime/runtime.hpp"
#include "fakes/nexus_fake.hpp"
#include "main/command_application.hpp"
#include "main/support.hpp"
#include "protected_store/protected_data.hpp"
#include "rdr2/commands.hpp"
#include "rdr2/nexus_key.hpp"
#include "rdr2/workspace.hpp"
#include "rdr2_nexus/catalog.hpp"
#include "support/files.hpp"

namespace orvel::rdr2_nexus {
namespace {

namespace fs = std::filesystem;
using app::CommandReply;
using fakes::FakeReply;
using Json = nlohmann::ordered_json;

// Quotes and escapes a text as a JSON string. It serves both ways: to put values into command
// bodies, and to compare refusals, whose reply body is itself a JSON string.
std::string q(std::string_view text) {
  std::string out;
  core::append_json_string(out, text);
  return out;
}

// Every file under `root` holding `needle` anywhere in its bytes.
std::vector<fs::path> files_holding(const fs::path& root, const std::string& needle) {
  // Looks at raw bytes, so it finds a key written in plain form inside any kind of file. Entries
  // that are not regular files are skipped.
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    if (orvel::testing::read_file(entry.path()).find(needle) != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  return found;
}

class NexusCommandsTest : public ::testing::Test {
 protected:
  // The protection settings are process-wide and have to be in place before a command stores or
  // reads a key. The secret service is switched off so that the tests depend only on the temporary
  // key folder, not on the desktop session.
  void SetUp() override {
    protected_store::ProtectedDataSettings settings;
    settings.key_folder = home_.scratch() / "user-key";
    settings.use_secret_service = false;
    protected_store::set_protected_data_settings(settings);
    app_ = app::CommandApplication::create(runtime_);
    // The workspace commands are registered too, because the tests read the connection state
    // through rdr2_workspace.
    ASSERT_TRUE(rdr2::register_rdr2_commands(app_->commands()));
    ASSERT_TRUE(register_rdr2_nexus_commands(app_->commands()));
  }
  // Puts the defaults back, so that later tests in the same process do not point at this test's
  // key folder.
  void TearDown() override { protected_store::set_protected_data_settings({}); }

  CommandReply call(const std::string& command, const std::string& body = "{}") {
    return app::testing::call_command(*app_, command, body).reply;
  }
  // ok and refused check the kind of reply but return the body in either case, so a wrong outcome
  // shows up both here and in the caller's comparison.
  std::string ok(const std::string& command, const std::string& body = "{}") {
    const CommandReply reply = call(command, body);
    EXPECT_EQ(reply.kind, CommandReply::Kind::resolve) << command << " " << reply.body;
    return reply.body;
  }
  std::string refused(const std::string& command, const std::string& body = "{}") {
    const CommandReply reply = call(command, body);
    EXPECT_EQ(reply.kind, CommandReply::Kind::reject) << command << " " << reply.body;
    return reply.body;
  }
  // Folds the outcome and the body into one string: "null" for a stored key, or "refused " and the
  // quoted sentence. One comparison then covers both.
  std::string connect(const std::string& key) {
    const CommandReply reply = call("rdr2_nexus_connect", "{\"key\":" + q(key) + "}");
    return reply.kind == CommandReply::Kind::resolve ? reply.body : "refused " + reply.body;
  }
  // There are two layers of result: reading may fail, which is a test failure here, or it may
  // succeed and find that no key is stored, which is an empty optional.
  std::optional<std::string> stored_key() {
    auto root = rdr2::rdr2_workspace_root();
    EXPECT_TRUE(root);
    auto key = rdr2::read_nexus_key(*root);
    EXPECT_TRUE(key) << key.error().message();
    return key ? *key : std::nullopt;
  }
  fs::path key_file() const { return home_.root() / "nexus-key.dpapi"; }

  // Members are destroyed in reverse order. The application goes before the runtime it was created
  // with, and the data folder, declared first, outlives everything else.
  rdr2::testing::DataHome home_;
  fakes::NexusFake nexus_;
  core::Runtime runtime_;
  std::shared_ptr<app::CommandApplication> app_;
};

TEST_F(NexusCommandsTest, ConnectChecksTheKeyThenStoresItProtected) {
  const std::string key = "abcdefghij0123456789KEY";
  // The body is deliberately not JSON: the status alone decides whether the key is good.
  nexus_.serve_validate(FakeReply::json("not even json"));
  // The spaces and the newline around the key are trimmed before it is used. Both the stored key
  // and the apikey header below are compared with the bare key.
  EXPECT_EQ(connect("  " + key + " \n"), "null");
  EXPECT_EQ(stored_key(), key);
  // The key was read back correctly just above, so it is stored, yet its plain bytes appear in no
  // file under the data folder.
  EXPECT_TRUE(files_holding(home_.data(), key).empty());
  EXPECT_NE(ok("rdr2_workspace").find("\"nexusConnected\":true"), std::string::npos);
  const auto checks = nexus_.server().requests_to(fakes::kNexusValidatePath);
  // Reading the workspace state did not check the key again: the only request is the one made by
  // connect.
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].method, "GET");
  EXPECT_EQ(checks[0].header("apikey"), key);
  EXPECT_EQ(checks[0].header("application-name"), "Orvel Launcher");
  EXPECT_EQ(checks[0].header("application-version"), "0.1.77");

  // Refused or unanswered checks leave the stored key as it was.
  const std::pair<FakeReply, std::string_view> failures[] = {
      {FakeReply::with_status(401), kNexusKeyRejected},
      {FakeReply::with_status(429), kNexusRateLimited},
      {FakeReply::with_status(500), kNexusUnsuccessful},
      {FakeReply::redirect("/elsewhere"), kNexusUnsuccessful},
  };
  // The check comes before the write. Each failing reply is tried with a different key, and the
  // first one must still be stored afterwards.
  for (const auto& [reply, sentence] : failures) {
    nexus_.serve_validate(reply);
    EXPECT_EQ(connect("another-key-of-twenty-plus"), "refused " + q(sentence));
    EXPECT_EQ(stored_key(), key);
  }
  // The redirect was not followed, so the request carrying the key went nowhere else.
  EXPECT_EQ(nexus_.server().hits("/elsewhere"), 0);
  // Any success will do, even a 204 without a body, and the new key replaces the old one.
  nexus_.serve_validate(FakeReply::with_status(204));
  EXPECT_EQ(connect("another-key-of-twenty-plus"), "null");
  EXPECT_EQ(stored_key(), "another-key-of-twenty-plus");

  // No answer at all.
  nexus_.server().stop();
  // With the server stopped there is no status to judge, so the command has a sentence of its own
  // for this case, and the stored key again stays.
  EXPECT_EQ(connect("a-third-key-of-twenty-plus"), "refused " + q(kKeyCheckUnreachable));
  EXPECT_EQ(stored_key(), "another-key-of-twenty-plus");
}

TEST_F(NexusCommandsTest, KeysBreakingTheRulesAreRefusedWithoutARequest) {
  nexus_.serve_validate(FakeReply::json("{}"));
  // The length must be 20 to 512 once the ends are trimmed, and trimming covers the ideographic
  // space (E3 80 80) as well as ASCII blanks. The fifth case is 24 bytes as typed but only 19
  // after trimming, so it is refused. Blanks inside the key, non-ASCII letters and the DEL
  // character are refused at any length.
  const std::pair<std::string, bool> cases[] = {
      {std::string(19, 'k'), false},
      {std::string(20, 'k'), true},
      {std::string(512, 'k'), true},
      {std::string(513, 'k'), false},
      {" \t" + std::string(19, 'k') + "\xE3\x80\x80", false},  // 19 once trimmed
      {"\xE3\x80\x80" + std::string(20, 'k') + "\r\n", true},  // ideographic space trimmed
      {std::string(10, 'k') + " " + std::string(10, 'k'), false},
      {std::string(10, 'k') + "\t" + std::string(10, 'k'), false},
      {std::string(20, 'k') + "\xC3\xA9", false},
      {std::string(20, 'k') + "\x7f", false},
      {"", false},
  };
  for (const auto& [key, accepted] : cases) {
    // The fake's counter runs on through the whole table, so each case measures only its own
    // requests.
    const int before = nexus_.server().hits(fakes::kNexusValidatePath);
    const std::string reply = connect(key);
    const int sent = nexus_.server().hits(fakes::kNexusValidatePath) - before;
    if (accepted) {
      EXPECT_EQ(reply, "null") << key.size();
      EXPECT_EQ(sent, 1) << key.size();
    } else {
      EXPECT_EQ(reply, "refused " + q(kInvalidKey)) << key.size();
      EXPECT_EQ(sent, 0) << key.size();
    }
  }
}

TEST_F(NexusCommandsTest, ABusyWorkspaceAfterAGoodCheckStoresNothing) {
  nexus_.serve_validate(FakeReply::json("{}"));
  // Kept open until the end of the test, which makes the workspace busy for the command.
  auto workspace = rdr2::open_rdr2_workspace();
  ASSERT_TRUE(workspace) << workspace.error().message();
  EXPECT_EQ(connect("abcdefghij0123456789KEY"), "refused " + q(rdr2::kWorkspaceBusy));
  // The check was made and passed before the workspace was found busy, so the command opens the
  // workspace only after the network call. A good key is still not written without it.
  EXPECT_EQ(nexus_.server().hits(fakes::kNexusValidatePath), 1);
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(NexusCommandsTest, DisconnectRemovesTheKeyAndIsIdempotent) {
  nexus_.serve_validate(FakeReply::json("{}"));
  ASSERT_EQ(connect("abcdefghij0123456789KEY"), "null");
  EXPECT_EQ(ok("rdr2_nexus_disconnect"), "null");
  EXPECT_FALSE(fs::exists(key_file()));
  // With no key file left, disconnecting again still succeeds.
  EXPECT_EQ(ok("rdr2_nexus_disconnect"), "null");
  EXPECT_NE(ok("rdr2_workspace").find("\"nexusConnected\":false"), std::string::npos);
  // The one request is the check made by connect. Neither disconnecting nor reading the workspace
  // touches the network.
  EXPECT_EQ(nexus_.server().total_hits(), 1);

  // Only a regular file is removed as a key. A folder under that name is refused and left in
  // place, even when it is empty.
  fs::create_directories(key_file());
  EXPECT_EQ(refused("rdr2_nexus_disconnect"), q(kKeyNotRegular));
  EXPECT_TRUE(fs::is_directory(key_file()));
  // The empty folder has to go before a link can take its name.
  fs::remove(key_file());
  fs::create_symlink(home_.scratch(), key_file());
  EXPECT_EQ(refused("rdr2_nexus_disconnect"), q(rdr2::kLinkedEntry));
  // is_symlink looks at the link itself, so this shows that the command neither deleted nor
  // replaced it.
  EXPECT_TRUE(fs::is_symlink(key_file()));
}

TEST_F(NexusCommandsTest, SearchSendsTheQueryAndItsVariables) {
  Json mods = Json::object();
  // One mod is returned out of a total of 100. The expected nextOffset is 60, the requested 30
  // plus the page size of 30, so it depends on neither the number of mods returned nor the total,
  // beyond there being more to fetch.
  mods["nodes"] = Json::array({fakes::nexus_mod_node(3, "Horse")});
  mods["totalCount"] = 100;
  nexus_.serve_data(Json{{"mods", mods}});
  const std::string page =
      ok("rdr2_nexus_search", R"({"query":"  horse ","offset":30,"sort":"relevance"})");
  EXPECT_EQ(page, R"({"projects":[{"id":3,"title":"Horse","author":"Author","summary":"A mod.",)"
                  R"("iconUrl":"https://staticdelivery.nexusmods.com/mods/3024/images/3/a.png",)"
                  R"("downloads":1000,"directDownload":true}],"nextOffset":60})");

  // The object is left open on purpose. Cases with a search text add nameStemmed and then close
  // it; the others close it at once.
  const std::string filter = R"({"gameDomainName":[{"op":"EQUALS","value":"reddeadredemption2"}],)"
                             R"("adultContent":[{"op":"EQUALS","value":false}],)"
                             R"("status":[{"op":"EQUALS","value":"published"}])";
  // With nothing left after trimming, relevance has no text to rank by and the order falls back to
  // downloads. An unknown sort does the same, and names are case-sensitive: "Newest" gives
  // downloads, while "newest" gives createdAt.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"  horse ", "relevance",
       filter + R"(,"nameStemmed":[{"op":"MATCHES","value":"horse"}]})"
                R"(,"sort":[{"relevance":{"direction":"DESC"}}])"},
      {" \u3000", "relevance", filter + R"(},"sort":[{"downloads":{"direction":"DESC"}}])"},
      {"", "Newest", filter + R"(},"sort":[{"downloads":{"direction":"DESC"}}])"},
      {"", "newest", filter + R"(},"sort":[{"createdAt":{"direction":"DESC"}}])"},
      {"x", "updated",
       filter + R"(,"nameStemmed":[{"op":"MATCHES","value":"x"}]})"
                R"(,"sort":[{"updatedAt":{"direction":"DESC"}}])"},
      {"x", "downloads",
       filter + R"(,"nameStemmed":[{"op":"MATCHES","value":"x"}]})"
                R"(,"sort":[{"downloads":{"direction":"DESC"}}])"},
  };
  for (const auto& [query, sort, variables] : cases) {
    ok("rdr2_nexus_search", "{\"query\":" + q(query) + ",\"offset\":30,\"sort\":" + q(sort) + "}");
    const auto bodies = nexus_.server().requests_to(fakes::kNexusGraphqlPath);
    // The fake keeps every earlier request, so the last one belongs to this case. The comparison
    // is byte for byte: a change to the query's fields, spacing or member order has to be made
    // here as well.
    EXPECT_EQ(bodies.back().body,
              "{\"query\":\"query($filter: ModsFilter, $sort: [ModsSort!], $offset: Int) { "
              "mods(filter: $filter, sort: $sort, count: 30, offset: $offset) { nodes { modId "
              "name author summary thumbnailUrl downloads directDownloadEnabled adultContent "
              "status } totalCount } }\",\"variables\":{\"filter\":" +
                  variables + ",\"offset\":30}}")
        << query << " " << sort;
  }
  for (const auto& request : nexus_.server().requests()) {
    EXPECT_EQ(request.header("apikey"), std::nullopt);
  }

  const int before = nexus_.server().total_hits();
  // The newline stands at the end, where trimming would have removed it, so the rule is applied to
  // the query as it was sent. The unchanged hit count shows that both refusals happen before any
  // request.
  EXPECT_EQ(refused("rdr2_nexus_search", R"({"query":"horse\n","offset":0,"sort":"newest"})"),
            q(kSearchOutOfRange));
  EXPECT_EQ(refused("rdr2_nexus_search", R"({"query":"","offset":601,"sort":"newest"})"),
            q(kSearchOutOfRange));
  EXPECT_EQ(nexus_.server().total_hits(), before);

  // Valid GraphQL with the wrong shape, a number where the list of mods belongs, gets the
  // catalogue's sentence. An answer with errors keeps the sentence from the GraphQL client.
  nexus_.serve_data(Json{{"mods", Json{{"nodes", 5}}}});
  EXPECT_EQ(refused("rdr2_nexus_search", R"({"query":"","offset":0,"sort":"newest"})"),
            q(kCatalogUnreadable));
  nexus_.serve_graphql(FakeReply::json(R"({"errors":[{"message":"x"}]})"));
  EXPECT_EQ(refused("rdr2_nexus_search", R"({"query":"","offset":0,"sort":"newest"})"),
            q(kNexusGraphqlErrors));
}

TEST_F(NexusCommandsTest, DetailsAskForOneModAndItsFiles) {
  Json data = Json::object();
  // The largest 32-bit unsigned id, which would turn negative or be cut off if it passed through a
  // signed 32-bit number on the way.
  data["mod"] = fakes::nexus_mod_node(4294967295u, "Big");
  // Served with the optional file first, while the expected releases begin with the main one: the
  // command puts them in order itself.
  data["modFiles"] =
      Json::array({fakes::nexus_file_node(2, "OPTIONAL"), fakes::nexus_file_node(1, "MAIN")});
  nexus_.serve_data(data);
  const std::string details = ok("rdr2_nexus_details", R"({"modId":4294967295})");
  EXPECT_TRUE(details.starts_with(R"({"project":{"id":4294967295,"title":"Big",)")) << details;
  EXPECT_NE(
      details.find(
          R"("releases":[{"id":1,"title":"File 1","version":"1.0","bytes":1048576,"category":"MAIN"},{"id":2,)"),
      std::string::npos)
      << details;
  const auto bodies = nexus_.server().requests_to(fakes::kNexusGraphqlPath);
  ASSERT_EQ(bodies.size(), 1u);
  // The id travels as text, "4294967295", because the query declares it as a GraphQL ID, although
  // the command takes a number and the reply gives one back.
  EXPECT_EQ(bodies[0].body,
            "{\"query\":\"query($modId: ID!, $game: ID!) { mod(modId: $modId, gameId: $game) { "
            "modId name author summary thumbnailUrl downloads directDownloadEnabled adultContent "
            "status } modFiles(modId: $modId, gameId: $game) { fileId name version category "
            "detectedFileExtension scannedV2 sizeInBytes } }\",\"variables\":{\"modId\":"
            "\"4294967295\",\"game\":\"3024\"}}");
  EXPECT_EQ(bodies[0].header("apikey"), std::nullopt);

  EXPECT_EQ(refused("rdr2_nexus_details", R"({"modId":0})"), q(kInvalidModId));
  // Still only the first request: id 0 is refused before anything is sent.
  EXPECT_EQ(nexus_.server().total_hits(), 1);
  // The fake goes on serving the mod with id 4294967295. The answer is not about mod 7, so it is
  // refused instead of being shown under the wrong id.
  EXPECT_EQ(refused("rdr2_nexus_details", R"({"modId":7})"), q(kProjectUnavailable));
}

}  // namespace
}  // namespace orvel::rdr2_nexus
