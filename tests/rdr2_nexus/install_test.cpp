// Installing a Nexus file into a profile through the command handler, against the loopback Nexus
// and a Steam library on a temporary HOME.
#include "rdr2_nexus/install.hpp"

#include <condition_variable>
#include <future>
#include <mutex>

#include "install_fixture.hpp"
#include "rdr2/records.hpp"
#include "rdr2/texture_zip.hpp"

namespace orvel::rdr2_nexus {
namespace {

using namespace testing;
using rdr2::testing::import_record;
using rdr2::testing::tree_of;

class NexusInstallTest : public InstallFixture {};

TEST_F(NexusInstallTest, AListedFileBecomesAnImportThatPlays) {
  connect();
  Json mods = Json::object();
  mods["nodes"] = Json::array({fakes::nexus_mod_node(kModId, kModName)});
  mods["totalCount"] = 1;
  nexus_.serve_data(Json{{"mods", mods}});
  EXPECT_NE(ok("rdr2_nexus_search", R"({"query":"horse","offset":0,"sort":"relevance"})")
                .find("\"title\":\"Horse Textures\""),
            std::string::npos);
  const std::string archive =
      texture_zip({{"Textures/Saddle.YTD", 3000}, {"Textures/bridle.ytd", 500}, {"_a.ytd", 16}});
  serve_install(archive);
  EXPECT_NE(ok("rdr2_nexus_details", "{\"modId\":3}").find("\"id\":7"), std::string::npos);

  const std::string alpha = create("Alpha");
  EXPECT_EQ(install(alpha), "null");
  EXPECT_TRUE(stage_folders().empty());
  const std::string state = ok("rdr2_workspace");
  EXPECT_NE(state.find(R"("name":"Horse Textures","textures":[{"name":"_a.ytd","bytes":16},)"
                       R"({"name":"bridle.ytd","bytes":500},{"name":"saddle.ytd","bytes":3000}],)"
                       R"("nexus":{"modId":3,"fileId":7,"version":"1.0"}})"),
            std::string::npos)
      << state;
  auto loaded = rdr2::load_rdr2_profile(root() / alpha, alpha);
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_EQ(loaded->imports.size(), 1u);
  const fs::path import_folder = root() / alpha / loaded->imports[0].id;
  EXPECT_EQ(orvel::testing::read_file(import_folder / "bridle.ytd"),
            rdr2::testing::texture_bytes(500, 2));

  EXPECT_EQ(ok("rdr2_play", "{\"profileId\":" + q(alpha) + "}"), "null");
  std::string opened;
  for (char c; ::read(opened_, &c, 1) == 1 && c != '\n';) opened.push_back(c);
  EXPECT_EQ(opened, "steam://run/1174180");
  EXPECT_EQ(orvel::testing::read_file(env_.slot() / "stream/saddle.ytd"),
            orvel::testing::read_file(import_folder / "saddle.ytd"));

  // Once more into the same profile: downloaded, then refused; another profile takes it.
  const int downloads = nexus_.server().hits(kFilePath);
  EXPECT_EQ(install(alpha), refusal(kAlreadyInstalled));
  EXPECT_EQ(nexus_.server().hits(kFilePath), downloads + 1);
  const std::string beta = create("beta");
  EXPECT_EQ(install(beta), "null");
  EXPECT_TRUE(stage_folders().empty());

  // The key went to the key check and the link requests only, never to a file host.
  int keyed = 0;
  for (const auto& request : nexus_.server().requests()) {
    if (!request.header("apikey")) continue;
    ++keyed;
    EXPECT_EQ(request.header("apikey"), kKey);
    EXPECT_TRUE(request.path == fakes::kNexusValidatePath ||
                request.path == fakes::nexus_download_link_path(kFileId))
        << request.path;
  }
  EXPECT_EQ(keyed, 4);
  for (const auto& request : nexus_.server().requests_to(kFilePath)) {
    EXPECT_EQ(request.header("application-name"), std::nullopt);
    EXPECT_EQ(request.header("host"), "cf-files.nexusmods.com");
  }
  EXPECT_EQ(nexus_.server().hits("/files/horse.zip"), 3);
}

TEST_F(NexusInstallTest, NoKeyIsRefusedBeforeAnyRequest) {
  const std::string alpha = create("Alpha");
  EXPECT_EQ(install(alpha), refusal(kNoKey));
  EXPECT_EQ(install(std::string(32, 'A')), refusal(rdr2::kInvalidProfileId));
  EXPECT_EQ(install(std::string(32, 'c')), refusal(rdr2::kProfileGone));
  EXPECT_EQ(nexus_.server().total_hits(), 0);
  EXPECT_TRUE(stage_folders().empty());
}

// Every way the lookup and the download can fail; each leaves no staging folder and the profile
// as it was.
TEST_F(NexusInstallTest, LookupAndDownloadFailuresLeaveNothingBehind) {
  connect();
  const std::string alpha = create("Alpha");
  const std::string archive = texture_zip({{"a.ytd", 100}});
  const std::uint64_t size = archive.size();
  Json unverified = fakes::nexus_file_node(8);
  unverified["scannedV2"] = "PENDING";
  struct Case {
    std::string what;
    std::uint32_t file;
    FakeReply link;
    FakeReply body;
    std::string_view sentence;
  };
  const FakeReply good_link = FakeReply::json(
      fakes::nexus_link_answer({std::string("https://files.nexusmods.com") + kFilePath}));
  const FakeReply good_body = FakeReply::ok(archive);
  const Case cases[] = {
      {"not listed", 99, good_link, good_body, kFileNotSupported},
      {"not verified", 8, good_link, good_body, kFileNotSupported},
      {"link 401", kFileId, FakeReply::with_status(401), good_body, kNexusKeyRejected},
      {"link 403", kFileId, FakeReply::with_status(403), good_body, kNexusForbidden},
      {"link 429", kFileId, FakeReply::with_status(429), good_body, kNexusRateLimited},
      {"link not json", kFileId, FakeReply::json("{"), good_body, kNexusInvalidJson},
      {"no data", kFileId, FakeReply::json(R"({"links":[]})"), good_body, kNoApprovedLink},
      {"links not an array", kFileId, FakeReply::json(R"({"data":{"links":{}}})"), good_body,
       kNoApprovedLink},
      {"no approved link", kFileId,
       FakeReply::json(fakes::nexus_link_answer(
           {"https://evilnexus-cdn.com/x.zip", "http://files.nexusmods.com/x.zip",
            "https://files.nexusmods.com:8443/x.zip", "https://u:p@files.nexusmods.com/x.zip",
            "https://127.0.0.1/x.zip", "not a url"})),
       good_body, kNoApprovedLink},
      {"file 403", kFileId, good_link, FakeReply::with_status(403), kNexusForbidden},
      {"file 404", kFileId, good_link, FakeReply::with_status(404), kNexusNotFound},
      {"stated length differs", kFileId, good_link, FakeReply::ok(archive + "x"),
       kDownloadSizeMismatch},
      {"one byte over", kFileId, good_link, FakeReply::chunked(archive + "x"), kDownloadTooLong},
      {"one byte under", kFileId, good_link, FakeReply::chunked(archive.substr(1)),
       kDownloadIncomplete},
      {"cut short", kFileId, good_link, FakeReply::declaring(size, archive.substr(0, 100)),
       kDownloadInterrupted},
      {"redirect off the list", kFileId, good_link,
       FakeReply::redirect("https://evilnexus-cdn.com/files/horse.zip"), kDownloadUnreachable},
  };
  const auto before = tree_of(root() / alpha);
  for (const auto& c : cases) {
    serve_mod(size, {unverified});
    nexus_.serve_download_link(c.file, c.link);
    nexus_.serve_file(kFilePath, c.body);
    EXPECT_EQ(install(alpha, kModId, c.file), refusal(c.sentence)) << c.what;
    EXPECT_TRUE(stage_folders().empty()) << c.what;
    EXPECT_EQ(tree_of(root() / alpha), before) << c.what;
  }
  EXPECT_EQ(nexus_.server().hits("/x.zip"), 0);

  // A body without a stated length of exactly the listed size goes through.
  nexus_.serve_file(kFilePath, FakeReply::chunked(archive));
  nexus_.serve_download_link(kFileId, good_link);
  EXPECT_EQ(install(alpha), "null");
  EXPECT_TRUE(stage_folders().empty());
}

// The commit judges the profile as it is after the download, whatever happened meanwhile.
TEST_F(NexusInstallTest, TheCommitChecksTheProfileAgainAfterTheDownload) {
  connect();
  const std::string archive = texture_zip({{"tex_0.ytd", 200}, {"own.ytd", 300}});
  serve_install(archive);
  // 32 imports, each supplying "tex_0.ytd".
  const std::string full = create("Full");
  for (int i = 0; i < 32; ++i)
    rdr2::testing::ProfileBuilder{root() / full}.import_named(100 + i, "I");
  const std::string heavy = create("Heavy");
  std::string heavy_record =
      "{\"id\":\"" + rdr2::testing::id_of(200) + "\",\"name\":\"Heavy\",\"textures\":[";
  for (int i = 0; i < 6; ++i) {
    heavy_record += fmt::format("{}{{\"name\":\"h{}.ytd\",\"bytes\":134217728}}", i ? "," : "", i);
  }
  rdr2::testing::ProfileBuilder{root() / heavy}.import(rdr2::testing::id_of(200),
                                                       heavy_record + "]}");
  const std::string nearly = create("Nearly");
  std::string nearly_record =
      "{\"id\":\"" + rdr2::testing::id_of(300) + "\",\"name\":\"Nearly\",\"textures\":[";
  for (int i = 0; i < 6; ++i) {
    nearly_record += fmt::format("{}{{\"name\":\"n{}.ytd\",\"bytes\":{}}}", i ? "," : "", i,
                                 i == 0 ? 134217728 - 499 : 134217728);
  }
  rdr2::testing::ProfileBuilder{root() / nearly}.import(rdr2::testing::id_of(300),
                                                        nearly_record + "]}");
  const std::pair<std::string, std::string> cases[] = {
      {full, refusal(kProfileFull)},
      {heavy, refusal(kProfileFull)},
      {nearly, refusal(rdr2::kBudgetReached)},
  };
  for (const auto& [profile, outcome] : cases) {
    const auto before = tree_of(root() / profile);
    const int downloads = nexus_.server().hits(kFilePath);
    EXPECT_EQ(install(profile), outcome);
    EXPECT_EQ(nexus_.server().hits(kFilePath), downloads + 1) << outcome;
    EXPECT_EQ(tree_of(root() / profile), before) << outcome;
    EXPECT_TRUE(stage_folders().empty()) << outcome;
  }
  // With 31 imports the limit passes, and the clash of a texture name is what stops it.
  fs::remove_all(root() / full / rdr2::testing::id_of(131));
  const auto before = tree_of(root() / full);
  EXPECT_EQ(install(full), refusal(fmt::format(fmt::runtime(kTextureSupplied), "tex_0.ytd")));
  EXPECT_EQ(tree_of(root() / full), before);
  EXPECT_TRUE(stage_folders().empty());
}

TEST_F(NexusInstallTest, ChangesMadeWhileTheFileArrivesAreSeenByTheCommit) {
  connect();
  const std::string archive = texture_zip({{"a.ytd", 100}});
  serve_mod(archive.size());
  serve_link_road();
  const std::string gone = create("Gone");
  const std::string raced = create("Raced");
  std::string target;
  // The file host acts on the workspace while the client waits for the body.
  nexus_.serve_file(kFilePath, [&](const fakes::RecordedRequest&) {
    if (target == gone) fs::remove_all(root() / gone);
    if (target == raced) {
      rdr2::testing::ProfileBuilder{root() / raced}.import(
          rdr2::testing::id_of(9), import_record(rdr2::testing::id_of(9), "First", 1,
                                                 R"({"modId":3,"fileId":7,"version":"0.9"})"));
    }
    return FakeReply::ok(archive);
  });
  target = gone;
  EXPECT_EQ(install(gone), refusal(rdr2::kProfileGone));
  target = raced;
  EXPECT_EQ(install(raced), refusal(kAlreadyInstalled));
  auto loaded = rdr2::load_rdr2_profile(root() / raced, raced);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->imports.size(), 1u);
  EXPECT_EQ(loaded->imports[0].name, "First");
  EXPECT_TRUE(stage_folders().empty());

  // The lock is not held during the download: another command runs meanwhile.
  target.clear();
  const std::string free = create("Free");
  std::string during;
  nexus_.serve_file(kFilePath, [&](const fakes::RecordedRequest&) {
    during = ok("rdr2_create_profile", R"({"name":"During"})");
    return FakeReply::ok(archive);
  });
  EXPECT_EQ(install(free), "null");
  EXPECT_EQ(during.size(), 34u) << during;
}

// A command task the runtime drops at shutdown takes the download's staging folder with it.
TEST_F(NexusInstallTest, ACommitDroppedAtShutdownRemovesTheStagingFolder) {
  const std::string alpha = create("Alpha");
  auto stage = rdr2::create_stage_dir(root());
  ASSERT_TRUE(stage);
  orvel::testing::write_file(*stage / "download.zip", texture_zip({{"a.ytd", 100}}));
  std::optional<rdr2::Rdr2Result<void>> outcome;
  {
    core::Runtime doomed({.max_workers = 1, .max_blocking = 1});
    std::promise<void> started;
    auto job = doomed.spawn_blocking([&](std::stop_token stop) {
      started.set_value();
      std::mutex mutex;
      std::condition_variable_any wake;
      std::unique_lock lock(mutex);
      wake.wait(lock, stop, [] { return false; });
      // The pool is shutting down now: the commit's job is destroyed unrun.
      outcome = commit_nexus_install(doomed, alpha, *stage / "download.zip",
                                     {"Mod", "1.0", kModId, kFileId}, rdr2::StageDirGuard(*stage));
    });
    // Running before the runtime goes, so that it is the commit that finds the pool closing.
    started.get_future().wait();
  }
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(*outcome);
  EXPECT_TRUE(outcome->error().message().starts_with("RDR2 workspace: "))
      << outcome->error().message();
  EXPECT_FALSE(fs::exists(*stage));
  auto loaded = rdr2::load_rdr2_profile(root() / alpha, alpha);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->imports.empty());
}

}  // namespace
}  // namespace orvel::rdr2_nexus
