// install_minecraft_content and change_installed_mod_version on a real data root, against the
// fake catalog and CDN: the files and manifest a change leaves, the requests it makes, and what a
// refused or failed change leaves (the modpack as it was, no staging folder).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../main/support.hpp"
#include "core/runtime/runtime.hpp"
#include "fakes/catalog_graph.hpp"
#include "fakes/fake_network.hpp"
#include "fixture.hpp"
#include "main/command_application.hpp"
#include "main/guards.hpp"
#include "mod_catalog/catalog_client.hpp"
#include "mod_install/file_names.hpp"
#include "mod_install/install.hpp"
#include "mod_install/release_file.hpp"
#include "modpacks/content_manifest.hpp"
#include "platform/file_faults.hpp"
#include "support/data_roots_test.hpp"

namespace orvel::mod_install {
namespace {

namespace fs = std::filesystem;
using app::CommandReply;
using app::testing::FakeWindow;
using fakes::CatalogGraph;
using fakes::FileFault;
using fakes::GraphDependency;
using fakes::GraphProject;
using fakes::GraphRelease;
using testing::entries_of;
using testing::read_file;
using testing::tree_of;
using testing::write_file;

// Ids are eight characters long. The guards test sends the five-character "short" and the
// seven-character "a0a0a0a" to show that other lengths are refused.
const std::string kA = "AAAAAAAA", kB = "BBBBBBBB", kC = "CCCCCCCC";
const std::string kA1 = "a1a1a1a1", kB1 = "b1b1b1b1", kC1 = "c1c1c1c1";

// Text for orvel-instance.json with the three fields the install depends on here. Tests pass an
// empty version or a changed loader to steer the outcome.
std::string instance(std::string_view name, std::string_view version, std::string_view loader) {
  return nlohmann::json({{"name", name}, {"gameVersion", version}, {"loader", loader}}).dump();
}

// The members depend on their order of declaration: the catalog must exist before the network
// entries are taken from it, and the download client is created last, when the test network is
// already in place. Destruction runs the other way round, so the catalog outlives everything that
// points to it.
class InstallTest : public testing::PackCommandsTest {
 protected:
  // Puts the content install commands in the table, so that call() reaches the real handlers
  // instead of a stand-alone function.
  orvel::expected<void, std::string> register_commands(app::CommandTable& table) override {
    return register_content_install_commands(table);
  }
  void TearDown() override {
    platform::testing::clear_file_faults();
    PackCommandsTest::TearDown();
    // The flag lives outside the fixture, so a test that stops at a failed assertion while it is
    // set would otherwise make later installs answer kUpdateInstalling.
    app::update_installing() = false;
  }

  // A requires B and C, B requires C: three files.
  void three_mods() {
    for (const auto& [project, release] :
         {std::pair{kA, kA1}, std::pair{kB, kB1}, std::pair{kC, kC1}}) {
      // The title comes back as the item's "name" in the manifest, for example "Title AAAAAAAA".
      graph_.add(GraphProject{.id = project, .title = "Title " + project});
    }
    // No dependency names a release, so the install has to find one in the catalog. C is reached
    // twice, through A and through B, and must still be fetched and listed once.
    graph_.add(GraphRelease{
        .id = kA1, .project_id = kA, .dependencies = {{kB, std::nullopt}, {kC, std::nullopt}}});
    graph_.add(GraphRelease{.id = kB1, .project_id = kB, .dependencies = {{kC, std::nullopt}}});
    graph_.add(GraphRelease{.id = kC1, .project_id = kC});
  }

  CommandReply call(const std::string& command, const nlohmann::json& body) {
    return PackCommandsTest::call(command, body.dump());
  }
  CommandReply install(const std::string& project, const std::string& kind = "mod") {
    // A null releaseId leaves the choice of release to the command; the reply then tells which one
    // it took.
    return call(
        "install_minecraft_content",
        {{"packId", "local:p"}, {"kind", kind}, {"projectId", project}, {"releaseId", nullptr}});
  }
  static std::string sentence(const CommandReply& reply) {
    // A non-fatal check, so a call that wrongly succeeds still returns its body and the caller's
    // comparison shows it too.
    EXPECT_EQ(reply.kind, CommandReply::Kind::reject) << reply.body;
    // Parsing with exceptions off gives a discarded value for a body that is not JSON. That is no
    // string either, so the raw body is returned and appears in the failure message.
    auto text = nlohmann::json::parse(reply.body, nullptr, false);
    return text.is_string() ? text.get<std::string>() : reply.body;
  }
  // install_release straight, with a download client whose whole-request time-out is short.
  orvel::expected<ContentChangeResult, std::string> install_direct(const std::string& project) {
    // Catalog requests use the regular client; just the file downloads go through the one with the
    // short time-out. Errors come back as plain sentences, without the JSON quoting that
    // sentence() has to undo.
    return install_release(roots(), "local:p", modpacks::Kind::mod, project, std::nullopt,
                           std::nullopt, {mod_catalog::catalog_api_client(), &*quick_download_});
  }

  fakes::FakeCatalog catalog_;
  fakes::ScopedTestNetwork network_{catalog_.connect_entries()};
  CatalogGraph graph_{catalog_};
  std::optional<core::HttpClient> quick_download_ = [] {
    auto settings = mod_catalog::catalog_download_client_settings();
    // A stalled download has to run into this limit before the install can fail, so it sets how
    // long the stall case takes: 1.5 seconds. The other download settings stay as the program uses
    // them.
    settings.total_timeout = std::chrono::milliseconds(1'500);
    return std::optional<core::HttpClient>(*core::HttpClient::create(settings));
  }();
};

TEST_F(InstallTest, AModWithTwoDependenciesArrivesWholeAndASecondInstallAsksNothing) {
  three_mods();
  const CommandReply reply = install(kA);
  ASSERT_EQ(reply.kind, CommandReply::Kind::resolve) << reply.body;
  const std::string a_name = graph_.file_name(kA1);
  // Compared as text, so the order of the keys counts as well. "fileName" is the file of the
  // project that was asked for, while "added" also counts its two dependencies.
  EXPECT_EQ(reply.body,
            "{\"added\":3,\"releaseId\":\"" + kA1 + "\",\"fileName\":\"" + a_name + "\"}");
  std::vector<std::string> expected_files;
  for (const auto& release : {kA1, kB1, kC1}) {
    expected_files.push_back(graph_.file_name(release));
    EXPECT_EQ(read_file(mods() / graph_.file_name(release)), graph_.file_bytes(release));
    // One request per file, also for C, which both A and B require.
    EXPECT_EQ(graph_.hits(graph_.file_path(release)), 1);
  }
  std::sort(expected_files.begin(), expected_files.end());
  EXPECT_EQ(entries_of(mods()), expected_files);
  // The downloads run one after another. Other tests build on this: a fault or a callback on B or
  // C finds the earlier files already dealt with.
  EXPECT_EQ(graph_.max_in_flight(), 1);
  EXPECT_TRUE(staging_left().empty());

  const auto document = nlohmann::json::parse(read_file(manifest()));
  ASSERT_EQ(document["items"].size(), 3u);
  // The requested mod comes first, then its dependencies B and C.
  const std::pair<std::string, std::string> order[] = {{kA, kA1}, {kB, kB1}, {kC, kC1}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [project, release] = order[i];
    // JSON objects compare without regard to key order, but a missing or an additional key makes
    // them differ, so this fixes the full set of fields of an item.
    EXPECT_EQ(document["items"][i],
              (nlohmann::json{{"section", "mods"},
                              {"fileName", graph_.file_name(release)},
                              {"name", "Title " + project},
                              {"version", "1.0.0"},
                              {"source", "Modrinth"},
                              {"projectId", project},
                              {"releaseId", release},
                              {"iconUrl", "https://cdn.modrinth.com/data/" + project + "/icon.png"},
                              {"hidden", false}}));
  }

  // The total covers catalog queries as well as files. It must stay the same across the second
  // install, which is answered from the manifest and the files on disk; with nothing added, its
  // "fileName" is null.
  const int asked = catalog_.server().total_hits();
  const CommandReply again = install(kA);
  ASSERT_EQ(again.kind, CommandReply::Kind::resolve) << again.body;
  EXPECT_EQ(again.body, "{\"added\":0,\"releaseId\":\"" + kA1 + "\",\"fileName\":null}");
  EXPECT_EQ(catalog_.server().total_hits(), asked);
}

TEST_F(InstallTest, ChangingAVersionAddsOnlyTheNewFileAndKeepsTheOldOne) {
  graph_.add(GraphProject{.id = kA});
  graph_.add(GraphProject{.id = kB});
  graph_.add(GraphRelease{.id = kB1, .project_id = kB});
  // The dependency is pinned to the release of B that is already installed, so it is satisfied and
  // must not be downloaded again. The new file's name differs from the old one only in letter
  // case.
  graph_.add(GraphRelease{
      .id = kA1, .project_id = kA, .dependencies = {{kB, kB1}}, .file_name = "sodium.jar"});
  // This file would clash with the planned "sodium.jar". Here the clash is allowed because the
  // file is the one being replaced; AHandCopiedFileBlocksAPlannedNameOfOtherLetterCase shows the
  // same names refused when nothing is replaced.
  write_file(mods() / "Sodium.jar", "old sodium");
  write_file(mods() / "dep.jar", "dep");
  write_file(manifest(), nlohmann::json({{"items",
                                          {{{"section", "mods"},
                                            {"fileName", "Sodium.jar"},
                                            {"name", "Sodium"},
                                            {"source", "Modrinth"},
                                            {"projectId", kA},
                                            {"releaseId", "a0a0a0a0"}},
                                           {{"section", "mods"},
                                            {"fileName", "dep.jar"},
                                            {"name", "Dep"},
                                            {"source", "modrinth"},
                                            {"projectId", kB},
                                            {"releaseId", kB1}}}},
                                         {"version", 1}})
                             .dump());
  // The request names the file, its project and the release the caller believes is installed. They
  // have to agree with the manifest, or the change is refused.
  const CommandReply reply = call("change_installed_mod_version", {{"packId", "local:p"},
                                                                   {"fileName", "Sodium.jar"},
                                                                   {"projectId", kA},
                                                                   {"currentReleaseId", "a0a0a0a0"},
                                                                   {"releaseId", kA1}});
  ASSERT_EQ(reply.kind, CommandReply::Kind::resolve) << reply.body;
  EXPECT_EQ(reply.body, "{\"added\":1,\"releaseId\":\"" + kA1 + "\",\"fileName\":\"sodium.jar\"}");
  EXPECT_EQ(entries_of(mods()), (std::vector<std::string>{"dep.jar", "sodium.jar"}));
  EXPECT_EQ(read_file(mods() / "sodium.jar"), graph_.file_bytes(kA1));
  // The replaced file is moved out of "mods", not deleted: it lies under its own name and with its
  // old bytes in a new folder here.
  const fs::path backups = pack() / ".orvel-removed-mods";
  const auto ids = entries_of(backups);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids.front().size(), 36u);
  EXPECT_EQ(entries_of(backups / ids.front()), std::vector<std::string>{"Sodium.jar"});
  EXPECT_EQ(read_file(backups / ids.front() / "Sodium.jar"), "old sodium");
  EXPECT_EQ(graph_.hits(graph_.file_path(kB1)), 0);
  // The old item is taken out and the new one appended, so "dep.jar" moves from place 1 to place 0
  // and the new file follows it.
  const auto items = nlohmann::json::parse(read_file(manifest()))["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["fileName"], "dep.jar");
  EXPECT_EQ(items[1]["fileName"], "sodium.jar");
  EXPECT_EQ(items[1]["releaseId"], kA1);
}

TEST_F(InstallTest, AReplacementWhoseTargetChangedIsRefused) {
  graph_.add(GraphProject{.id = kA});
  // The requested release does exist in the catalog, so a refusal below cannot come from a release
  // that is not found.
  graph_.add(GraphRelease{.id = kA1, .project_id = kA});
  struct Case {
    // The defaults describe an item that agrees with the request, so a case spells out just what
    // it breaks. A file with an empty project is written to disk without getting an item of its
    // own.
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, project
    std::string item_project = kA;
    std::string item_release = "a0a0a0a0";
  };
  const std::vector<Case> cases = {
      {"moved away", {}},
      {"renamed", {{"Other.jar", ""}}},
      {"disabled", {{"Sodium.jar.disabled", ""}}},
      {"carrying another project", {{"Sodium.jar", ""}}, kB},
      {"carrying another release", {{"Sodium.jar", ""}}, kA, "a9a9a9a9"},
      {"beside a second file of its project", {{"Sodium.jar", ""}, {"second.jar", kA}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one modpack, so files from the round before have to go; otherwise "moved
    // away" could find a file left by another case.
    fs::remove_all(mods());
    fs::create_directories(mods());
    nlohmann::json items = nlohmann::json::array();
    // The manifest names "Sodium.jar" in each round, whether or not the file is there. In
    // "disabled" the disk holds "Sodium.jar.disabled" instead, and the item alone is not enough.
    items.push_back({{"section", "mods"},
                     {"fileName", "Sodium.jar"},
                     {"name", "Sodium"},
                     {"source", "Modrinth"},
                     {"projectId", c.item_project},
                     {"releaseId", c.item_release}});
    for (const auto& [file, project] : c.files) {
      write_file(mods() / file, "bytes");
      // Just "second.jar" gets here. With its item two installed files belong to project A, and
      // the change is refused although the named file itself still matches.
      if (!project.empty()) {
        items.push_back({{"section", "mods"},
                         {"fileName", file},
                         {"name", "Second"},
                         {"source", "Modrinth"},
                         {"projectId", project},
                         {"releaseId", "a8a8a8a8"}});
      }
    }
    write_file(manifest(), nlohmann::json({{"items", items}, {"version", 1}}).dump());
    const auto before = tree_of(pack());
    const CommandReply reply =
        call("change_installed_mod_version", {{"packId", "local:p"},
                                              {"fileName", "Sodium.jar"},
                                              {"projectId", kA},
                                              {"currentReleaseId", "a0a0a0a0"},
                                              {"releaseId", kA1}});
    EXPECT_EQ(sentence(reply), kInstalledModChanged);
    EXPECT_EQ(tree_of(pack()), before);
  }
  // The refusals are decided from the manifest and the folder alone, before the catalog is asked.
  EXPECT_EQ(catalog_.server().total_hits(), 0);
}

TEST_F(InstallTest, EachDownloadFaultLeavesTheModpackAsItWas) {
  three_mods();
  // A file of the user's and an existing manifest, so that the comparison below also notices a
  // failed install that touches either of them.
  write_file(mods() / "mine.jar", "mine");
  write_file(manifest(), R"({"items":[],"version":1})");
  const auto before = tree_of(pack());
  const std::string kFailed(kDownloadFailed), kMismatch(kDownloadMismatch),
      kUnverifiable(kNoVerifiableFile);
  // The sentence depends on what went wrong. A redirect, a server error or a stall counts as a
  // failed download; one byte fewer or a wrong digest as a mismatch; one byte more or a wrong
  // length as having no verifiable file.
  const std::pair<FileFault, std::string> faults[] = {
      {FileFault::redirect, kFailed},
      {FileFault::server_error, kFailed},
      {FileFault::stall, kFailed},
      {FileFault::one_more, kUnverifiable},
      {FileFault::one_fewer, kMismatch},
      {FileFault::wrong_digest, kMismatch},
      {FileFault::wrong_length, kUnverifiable},
  };
  for (const auto& [fault, expected] : faults) {
    SCOPED_TRACE(static_cast<int>(fault));
    // C is the last of the three files, so A and B are already staged when it fails and have to be
    // cleaned up too.
    graph_.fault(kC1, fault);
    // Called directly for the short download time-out, which the stall case runs into.
    auto result = install_direct(kA);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), expected);
    EXPECT_EQ(tree_of(pack()), before);
    EXPECT_TRUE(staging_left().empty());
  }
  // The redirect answer was not followed to its target.
  EXPECT_EQ(catalog_.hits("/data/" + kC + "/moved.jar"), 0);

  // Bytes that are no ZIP, listed with their own digest.
  graph_.fault(kC1, FileFault::none);
  // Adding a release under a known id replaces it. This one has matching size and digest but no
  // ZIP content, so the refusal comes from the look at the bytes; the add further down restores a
  // good file.
  graph_.add(GraphRelease{.id = kC1, .project_id = kC, .zip = false});
  auto not_zip = install_direct(kA);
  ASSERT_FALSE(not_zip);
  EXPECT_EQ(not_zip.error(), kMismatch);
  EXPECT_EQ(tree_of(pack()), before);

  // Without a declared length the body is read and checked at its end.
  graph_.add(GraphRelease{.id = kC1, .project_id = kC});
  graph_.fault(kC1, FileFault::chunked);
  auto chunked = install_direct(kA);
  ASSERT_TRUE(chunked) << chunked.error();
  // All three files are added, so the failed rounds before left nothing behind that counts as
  // installed.
  EXPECT_EQ(chunked->added, 3u);
  EXPECT_EQ(read_file(mods() / graph_.file_name(kC1)), graph_.file_bytes(kC1));
}

TEST_F(InstallTest, AStagedFileThatCannotBeWrittenOrFlushedEndsTheInstall) {
  three_mods();
  write_file(mods() / "mine.jar", "mine");
  const auto before = tree_of(pack());
  // For both operations, failing the first call stops the install at its start, while failing the
  // third lets earlier ones succeed, so there is staged data to remove.
  for (const auto op : {platform::FileOp::write, platform::FileOp::flush}) {
    for (const std::uint64_t nth : {1u, 3u}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(op)) + " " + std::to_string(nth));
      platform::testing::inject_file_fault(op, nth);
      auto result = install_direct(kA);
      // Cleared before the assertions, so the checks run without a fault and the next round starts
      // with its own one alone.
      platform::testing::clear_file_faults();
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), modpacks::kModpackNotWritable);
      EXPECT_EQ(tree_of(pack()), before);
      EXPECT_TRUE(staging_left().empty());
    }
  }
}

TEST_F(InstallTest, AKilledInstallsLeftoversGoBeforeTheNextInstall) {
  three_mods();
  write_file(mods() / "mine.jar", "mine");
  std::mutex mutex;
  std::condition_variable asked;
  bool third_asked = false;
  graph_.fault(kC1, FileFault::stall);
  // Runs on another thread than the test, which is blocked in wait_for below; hence the mutex
  // around the flag.
  graph_.on_file_request(kC1, [&] {
    std::lock_guard lock(mutex);
    third_asked = true;
    asked.notify_all();
  });
  // The child installs while the third file stalls; the kill comes in the middle of it.
  std::vector<std::string> args = {ORVEL_BINARY_DIR "/tests/install_child", scratch().string(), kA};
  // The scoped test network covers this process only. The child gets the same entries from a file
  // whose path is passed in an environment variable.
  const fs::path network = scratch() / "network.json";
  fakes::write_test_network_file(network, catalog_.connect_entries());
  std::vector<std::string> env = {std::string(core::test_network_variable) + "=" +
                                  network.string()};
  for (char** it = environ; *it; ++it) env.emplace_back(*it);
  // These hold pointers into the strings of args and env. They are filled after both lists are
  // complete, because a growing vector may move its strings and leave the pointers dangling.
  std::vector<char*> argv, envp;
  for (auto& arg : args) argv.push_back(arg.data());
  for (auto& entry : env) envp.push_back(entry.data());
  // posix_spawn finds the end of both arrays by a null pointer.
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t child = -1;
  ASSERT_EQ(::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
  {
    std::unique_lock lock(mutex);
    // The predicate covers a request that arrives before the wait begins, and spurious wake-ups.
    // After 60 seconds the wait gives up with false.
    const bool reached =
        asked.wait_for(lock, std::chrono::seconds(60), [&] { return third_asked; });
    // The child is killed and reaped before reached is asserted, so a time-out does not leave a
    // process running.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(reached);
    // Shows that the child was still at work when the signal came and had not ended by itself.
    EXPECT_TRUE(WIFSIGNALED(status));
  }
  // Two verified downloads (and perhaps the start of the third) lie in the staging folder; the
  // modpack itself did not change.
  ASSERT_EQ(staging_left().size(), 1u);
  auto staged = entries_of(pack() / staging_left().front());
  // Staged files are named by their position. A file "2" may or may not exist yet, so the list is
  // cut to two; the minimum keeps resize from padding a shorter list with empty names.
  staged.resize(std::min<std::size_t>(staged.size(), 2));
  EXPECT_EQ(staged, (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(entries_of(mods()), std::vector<std::string>{"mine.jar"});
  EXPECT_FALSE(fs::exists(manifest()));

  graph_.fault(kC1, FileFault::none);
  // The callback refers to local variables of this test, and the retry needs no signal.
  graph_.on_file_request(kC1, nullptr);
  auto again = install_direct(kA);
  ASSERT_TRUE(again) << again.error();
  // The retry counts three files, not one: the two finished downloads of the killed install are
  // not taken over.
  EXPECT_EQ(again->added, 3u);
  EXPECT_TRUE(staging_left().empty());
  EXPECT_EQ(read_file(mods() / graph_.file_name(kC1)), graph_.file_bytes(kC1));
}

TEST_F(InstallTest, AModpackEditedDuringTheDownloadsIsNotChanged) {
  three_mods();
  struct Case {
    const char* name;
    std::string instance;
    bool changed;
  };
  // The successful case has to stay last. It leaves the mods and a manifest behind, while the
  // refused ones expect no manifest and need an install that really downloads.
  const std::vector<Case> cases = {
      {"another game version", instance("P", "1.21.2", "Fabric"), true},
      {"another loader", instance("P", "1.21.1", "Quilt"), true},
      {"the loader in other letter case", instance("P", "1.21.1", "fabric"), true},
      {"only another name", instance("Renamed", "1.21.1", "Fabric"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(pack() / "orvel-instance.json", instance("P", "1.21.1", "Fabric"));
    const auto before = entries_of(mods());
    // The edit happens when B is requested, after the install has read the modpack and fetched A.
    // The text is copied into the callback, which stays registered after the round.
    graph_.on_file_request(
        kB1, [this, text = c.instance] { write_file(pack() / "orvel-instance.json", text); });
    auto result = install_direct(kA);
    EXPECT_TRUE(staging_left().empty());
    if (c.changed) {
      ASSERT_FALSE(result);
      // The loader is compared exactly, so "fabric" for "Fabric" counts as a change; a new name
      // does not, since it has no bearing on which files fit.
      EXPECT_EQ(result.error(), kModpackChanged);
      EXPECT_EQ(entries_of(mods()), before);
      EXPECT_FALSE(fs::exists(manifest()));
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->added, 3u);
    }
  }
}

TEST_F(InstallTest, GuardsRefuseInTheirOrder) {
  three_mods();
  {
    // Holds the change permit until the end of this block, so a refusal other than "busy" inside
    // it must come from a check made before the lock.
    auto permit = app::try_modpack_change();
    ASSERT_TRUE(permit);
    EXPECT_EQ(sentence(install(kA)), app::kModpackChangeBusy);
    // Checked before the lock is tried.
    EXPECT_EQ(sentence(install("short")), kInvalidProjectOrRelease);
    // The first value equals the requested release, the second is one character short. Both get
    // the same sentence.
    for (const auto& current : {kA1, std::string("a0a0a0a")}) {
      EXPECT_EQ(sentence(call("change_installed_mod_version", {{"packId", "local:p"},
                                                               {"fileName", "x.jar"},
                                                               {"projectId", kA},
                                                               {"currentReleaseId", current},
                                                               {"releaseId", kA1}})),
                kChooseDifferentVersion);
    }
  }
  // A modpack being played refuses before any request, and gives the permit back.
  launch_->busy_id = "local:p";
  EXPECT_EQ(sentence(install(kA)), modpacks::testing::FakeLaunchActivity::kPlaying);
  launch_->busy_id.clear();
  // Succeeds only if the refused install released its permit. The one taken here is a temporary
  // and is gone at the end of the statement.
  EXPECT_TRUE(app::try_modpack_change());
  EXPECT_EQ(catalog_.server().total_hits(), 0);

  // An update being applied refuses even an install that is satisfied already.
  write_file(mods() / "a.jar", "a");
  // With this item and the file on disk, A is installed already and an install has nothing to
  // fetch.
  write_file(manifest(), nlohmann::json({{"items",
                                          {{{"section", "mods"},
                                            {"fileName", "a.jar"},
                                            {"name", "A"},
                                            {"source", "Modrinth"},
                                            {"projectId", kA},
                                            {"releaseId", kA1}}}},
                                         {"version", 1}})
                             .dump());
  app::update_installing() = true;
  EXPECT_EQ(sentence(install(kA)), app::kUpdateInstalling);
  app::update_installing() = false;
  EXPECT_EQ(install(kA).body, "{\"added\":0,\"releaseId\":\"" + kA1 + "\",\"fileName\":null}");
  // The permit came back after the satisfied answer.
  EXPECT_TRUE(app::try_modpack_change());

  // An installed project named at another release, or disabled, is a conflict.
  EXPECT_EQ(
      sentence(call(
          "install_minecraft_content",
          {{"packId", "local:p"}, {"kind", "mod"}, {"projectId", kA}, {"releaseId", "a2a2a2a2"}})),
      kConflictingRelease);
  // The manifest still says "a.jar", but the file is now the disabled one. The install reports a
  // conflict and neither enables the file nor downloads a second copy.
  fs::rename(mods() / "a.jar", mods() / "a.jar.disabled");
  EXPECT_EQ(sentence(install(kA)), kConflictingRelease);
  EXPECT_EQ(catalog_.server().total_hits(), 0);
}

TEST_F(InstallTest, ASecondCallerDuringAnInstallIsRefusedAtOnce) {
  three_mods();
  std::optional<CommandReply> second;
  // Asked while the first install is downloading, that is while it holds the change lock.
  graph_.on_file_request(kB1, [&] { second = install(kA); });
  const CommandReply first = install(kA);
  ASSERT_EQ(first.kind, CommandReply::Kind::resolve) << first.body;
  ASSERT_TRUE(second);
  EXPECT_EQ(sentence(*second), app::kModpackChangeBusy);
  // The refused call downloaded nothing of its own.
  EXPECT_EQ(graph_.hits(graph_.file_path(kA1)), 1);
}

TEST_F(InstallTest, AVanillaModpackRefusesAModButTakesAResourcePack) {
  write_file(pack() / "orvel-instance.json", instance("P", "1.21.1", "Vanilla"));
  three_mods();
  EXPECT_EQ(sentence(install(kA)), kUnsupportedLoader);
  const std::string pack_id = "RPRPRPRP", release = "rp1rp1rp";
  // Resource packs are listed for the loader "minecraft", so they fit a modpack whose own loader
  // is refused for mods.
  graph_.add(GraphProject{.id = pack_id, .project_type = "resourcepack", .loaders = {"minecraft"}});
  graph_.add(GraphRelease{
      .id = release, .project_id = pack_id, .loaders = {"minecraft"}, .file_name = "Look.zip"});
  const CommandReply reply = install(pack_id, "resourcepack");
  ASSERT_EQ(reply.kind, CommandReply::Kind::resolve) << reply.body;
  EXPECT_EQ(reply.body,
            "{\"added\":1,\"releaseId\":\"" + release + "\",\"fileName\":\"Look.zip\"}");
  // The kind decides both the folder the file goes to and the "section" of its item.
  EXPECT_EQ(read_file(pack() / "resourcepacks" / "Look.zip"), graph_.file_bytes(release));
  EXPECT_EQ(nlohmann::json::parse(read_file(manifest()))["items"][0]["section"], "resourcepacks");

  // A supported loader is not enough: without a game version the mod is refused as well.
  write_file(pack() / "orvel-instance.json", instance("P", "", "Fabric"));
  EXPECT_EQ(sentence(install(kA)), kNoGameVersion);
}

TEST_F(InstallTest, AHandCopiedFileBlocksAPlannedNameOfOtherLetterCase) {
  graph_.add(GraphProject{.id = kA});
  graph_.add(GraphRelease{.id = kA1, .project_id = kA, .file_name = "sodium.jar"});
  // No manifest item belongs to this file, so the install cannot tell which project it is. The
  // name alone, compared without regard to letter case, blocks the planned "sodium.jar".
  write_file(mods() / "Sodium.jar", "by hand");
  const auto before = tree_of(pack());
  EXPECT_EQ(sentence(install(kA)), kConflictingRelease);
  EXPECT_EQ(tree_of(pack()), before);
  // The refusal comes before the download of the file.
  EXPECT_EQ(graph_.hits(graph_.file_path(kA1)), 0);
}

TEST_F(InstallTest, TooManyFilesInAnySectionRefuseBeforeAnyRequest) {
  three_mods();
  const fs::path saves = pack() / "screenshots";
  fs::create_directories(saves);
  // Counts from 0 to 2,048 inclusive, which makes 2,049 files. They lie in "screenshots", a folder
  // that installing a mod does not write to, and still stop the install.
  for (int i = 0; i <= 2'048; ++i) write_file(saves / ("s" + std::to_string(i) + ".png"), "");
  EXPECT_EQ(sentence(install(kA)), kTooManyFiles);
  EXPECT_EQ(catalog_.server().total_hits(), 0);
}

}  // namespace
}  // namespace orvel::mod_install
