/*
 * Runs prepare_game_version from start to finish against a fake HTTP server and a temporary data
 * folder, then checks the files on disk, the returned record and the progress reports. A
 * FakeGamePublisher is built first so that its documents and files are being served; a test may
 * then replace a route or edit a document, and starts the run last. The recorder and folders live
 * for a whole test, so a second run finds the files of the first and adds to its reports. The
 * failure table goes the same way with one fault in each row, while two plain tests cover the
 * helper functions without a server.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "commands/launch_commands/natives.hpp"
#include "commands/launch_commands/preparation.hpp"
#include "commands/launch_commands/rules.hpp"
#include "core/crypto/hash.hpp"
#include "fakes/game_files_publisher.hpp"
#include "game_files_support.hpp"

namespace orvel::launch_commands::testing {
namespace {

namespace fs = std::filesystem;
using fakes::FakeGamePublisher;
using fakes::FakeReply;
using fakes::FakeVersionShape;
using Reports = std::vector<std::pair<int, std::string>>;

// The loader step is a required argument: a call that leaves it out does not build, so a caller
// cannot end up refusing every loader by forgetting it.
template <typename... Args>
concept CanPrepare = requires(Args&&... args) {
  prepare_game_version(std::forward<Args>(args)...);
};
// The full seven-argument call has to build, or the refusal below would prove nothing: an
// unrelated change of signature would make the shorter call fail as well.
static_assert(
    CanPrepare<const GameFileContext&, const core::HttpClient&, std::string_view, std::string_view,
               std::string_view, const std::optional<std::string>&, const LoaderResolver&>);
static_assert(!CanPrepare<const GameFileContext&, const core::HttpClient&, std::string_view,
                          std::string_view, std::string_view, const std::optional<std::string>&>);

// Members are initialised in the order they are declared, so root, which needs the base's temp,
// has to come before minecraft, which is built from root.
class PreparationTest : public GameFilesTest {
 protected:
  ProgressRecorder progress;
  fs::path root = temp.path() / "own-root";
  fs::path minecraft = root / "minecraft";

  // Each call builds a fresh context, but its reporter writes to the one recorder, so the reports
  // of several runs in a test pile up in order. The reporter is made for the same id that
  // prepare() passes on.
  GameFileContext context() {
    return {.data_root = root, .progress = progress.reporter("launch-7")};
  }

  // The default resolver is empty. That is enough for Vanilla, while a known loader such as Fabric
  // is refused with it, as the LoaderWithoutResolver row shows.
  orvel::expected<PreparedVersion, std::string> prepare(std::string_view version = "1.20.1",
                                                        std::string_view loader = "Vanilla",
                                                        const LoaderResolver& resolver = {},
                                                        std::optional<std::string> pinned = {}) {
    return prepare_game_version(context(), client, "launch-7", version, loader, pinned, resolver);
  }

  // A missing file ends only this helper, since ASSERT returns from the function it stands in; the
  // calling test goes on and can report further files.
  void expect_on_disk(const fakes::PublishedFile& file) {
    ASSERT_TRUE(fs::is_regular_file(minecraft / file.relative)) << file.relative;
    EXPECT_EQ(read_file(minecraft / file.relative), file.bytes) << file.relative;
  }
};

// Three runs share one folder: a cold one that fetches everything, a warm one that fetches just
// the two documents, and one that repairs three damaged files. Their order matters, because the
// later counts are totals that build on the earlier ones.
TEST_F(PreparationTest, PutsACompleteVanillaVersionOnDiskAndReusesItLater) {
  FakeGamePublisher publisher(server);
  auto prepared = prepare();
  ASSERT_TRUE(prepared) << prepared.error();

  // Files.
  expect_on_disk(publisher.metadata_file);
  expect_on_disk(publisher.client);
  expect_on_disk(publisher.asset_index_file);
  expect_on_disk(publisher.logging);
  expect_on_disk(publisher.natives_jar);
  for (const auto& lib : publisher.libraries) expect_on_disk(lib);
  for (const auto& object : publisher.objects) expect_on_disk(object);
  // The excluded library must be neither on disk nor asked for, so its rules have to be applied
  // before the download and not afterwards.
  EXPECT_FALSE(fs::exists(minecraft / publisher.excluded_library.relative));
  EXPECT_EQ(server.hits(publisher.excluded_library.path), 0);
  for (const auto& [name, bytes] : publisher.natives_members) {
    EXPECT_EQ(read_file(minecraft / "natives/1.20.1" / name), bytes) << name;
  }

  // The record.
  std::vector<fs::path> classpath;
  // The vectors are compared element by element, so the libraries must keep the publisher's order
  // and the client jar must come last.
  for (const auto& lib : publisher.libraries) classpath.push_back(minecraft / lib.relative);
  classpath.push_back(minecraft / publisher.client.relative);
  EXPECT_EQ(prepared->classpath, classpath);
  EXPECT_EQ(prepared->version_id, "1.20.1");
  EXPECT_EQ(prepared->asset_index_name, "5");
  EXPECT_EQ(prepared->java_major_version, 17u);
  EXPECT_EQ(prepared->libraries_folder, minecraft / "libraries");
  EXPECT_EQ(prepared->assets_folder, minecraft / "assets");
  EXPECT_EQ(prepared->natives_folder, minecraft / "natives/1.20.1");
  EXPECT_EQ(prepared->logging_argument,
            "-Dlog4j.configurationFile=" + (minecraft / "log-configs/client-1.12.xml").string());
  EXPECT_EQ(prepared->metadata.mainClass, "net.minecraft.client.main.Main");

  // Only some steps are reported: of nine libraries the first and the last, and of thirty assets
  // the 25th and the last.
  const Reports expected{
      {5, "Reading Minecraft version metadata"}, {12, "Checking Minecraft client"},
      {18, "Checking libraries 1 of 9"},         {43, "Checking libraries 9 of 9"},
      {76, "Checking assets 25 of 30"},          {83, "Checking assets 30 of 30"},
      {86, "Preparing native libraries"}};
  EXPECT_EQ(progress.snapshot(), expected);

  // A second run asks for the two documents again and downloads nothing else; the natives
  // folder is rebuilt.
  const int files_before = publisher.file_hits();
  // That is 43: the client jar, nine libraries, the asset index, the logging file, thirty objects
  // and the natives jar. The manifest and the version metadata have counters of their own, which
  // is why the warm run can raise those two to 2 and leave this figure unchanged.
  EXPECT_EQ(files_before, 1 + 9 + 1 + 1 + 30 + 1);
  // This file would survive if the next run merely unpacked over the old folder. It has to be gone
  // while liblwjgl64.so is back.
  write_file(minecraft / "natives/1.20.1/stale.so", "from an older jar");
  auto again = prepare();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(publisher.manifest_hits(), 2);
  EXPECT_EQ(publisher.metadata_hits(), 2);
  EXPECT_EQ(publisher.file_hits(), files_before);
  EXPECT_FALSE(fs::exists(minecraft / "natives/1.20.1/stale.so"));
  EXPECT_TRUE(fs::exists(minecraft / "natives/1.20.1/liblwjgl64.so"));
  EXPECT_EQ(again->classpath, classpath);
  // The warm run reports the same figures in the same order.
  const auto reports = progress.snapshot();
  // The recorder still holds the seven entries of the first run, so they are skipped before the
  // comparison.
  EXPECT_EQ(std::vector(reports.begin() + static_cast<std::ptrdiff_t>(expected.size()),
                        reports.end()),
            expected);

  // Damaged files with a known digest are fetched again; nothing else is.
  write_file(minecraft / publisher.client.relative, "truncated");
  // This object keeps its length and changes only its bytes, so a size check alone would accept
  // it; the digest has to be compared.
  write_file(minecraft / publisher.objects[3].relative,
             std::string(publisher.objects[3].bytes.size(), '?'));
  write_file(minecraft / publisher.libraries[4].relative, "");
  ASSERT_TRUE(prepare());
  expect_on_disk(publisher.client);
  expect_on_disk(publisher.objects[3]);
  expect_on_disk(publisher.libraries[4]);
  // Each counter is one above the cold run: the client goes from 1 to 2, the objects from 30 to 31
  // and the libraries from 10 to 11, together three more than the 43 files.
  EXPECT_EQ(publisher.client_hits(), 2);
  EXPECT_EQ(publisher.object_hits(), 31);
  EXPECT_EQ(publisher.library_hits(), 11);
  EXPECT_EQ(publisher.file_hits(), files_before + 3);
}

// Library progress takes a zero-based index, and the expected values fit 15 + (index + 1) * 28 /
// count in integer division. Index 8 of 17 gives 9 * 28 / 17 = 14, so 29. The last index gives 15
// + 28 = 43, also when there is a single library.
TEST(PreparationProgress, FormulasDiscardRemaindersAndStopAtTheirCeilings) {
  EXPECT_EQ(library_progress(0, 9), 18);
  EXPECT_EQ(library_progress(8, 9), 43);
  EXPECT_EQ(library_progress(0, 17), 16);
  EXPECT_EQ(library_progress(8, 17), 29);
  EXPECT_EQ(library_progress(16, 17), 43);
  EXPECT_EQ(library_progress(0, 1), 43);
  // Asset progress takes the number of finished entries and not an index. The values fit 45 + done
  // * 38 / total: 25 * 38 / 30 is 31, which makes 76, and done equal to total makes 83.
  EXPECT_EQ(asset_progress(25, 30), 76);
  EXPECT_EQ(asset_progress(30, 30), 83);
  EXPECT_EQ(asset_progress(1, 1), 83);
}

TEST(PreparationHelpers, VersionChecksAndSubstitutions) {
  for (const char* ok : {"1.21.4", "24w14a", "1.20.1-pre2", "b1.7.3", "1+a_b.c-2"}) {
    EXPECT_FALSE(has_invalid_id_char(ok)) << ok;
  }
  // A slash, a space and an accented letter are refused. The letter is written as its two UTF-8
  // bytes, both outside ASCII.
  for (const char* bad : {"1.20/1", "1.14 Pre-Release 1", "1.20\xc3\xa9"}) {
    EXPECT_TRUE(has_invalid_id_char(bad)) << bad;
  }
  // The inserted path contains the placeholder itself. Both original placeholders are replaced,
  // but inserted text is not searched again; a loop that searched from the start each time would
  // not end with this input.
  EXPECT_EQ(substitute_log_config_path("a=${path};b=${path}", "/x/${path}"),
            "a=/x/${path};b=/x/${path}");
  EXPECT_EQ(substitute_log_config_path("none", "/x"), "none");
  std::vector<VersionReference> list{{"1.20.1", "u1", "s1", "release"},
                                     {"1.20.1", "u2", "s2", "release"}};
  // Of two entries with the same id the first one wins. The lookup compares whole ids, so "1.20"
  // does not find "1.20.1".
  EXPECT_EQ(find_version_entry(list, "1.20.1")->url, "u1");
  EXPECT_FALSE(find_version_entry(list, "1.20"));
  EXPECT_EQ(require_client_download(std::nullopt).error(),
            "Minecraft client download metadata is missing.");
}

// The inputs break different rules: a word in place of a version, 41 legal digits that are too
// long, a slash, spaces, and an empty text. The check has to come before the manifest is fetched,
// so the hit count is still zero after the whole loop.
TEST_F(PreparationTest, InvalidVersionsFailBeforeAnyRequest) {
  FakeGamePublisher publisher(server);
  for (std::string bad : {std::string("latest"), std::string(41, '1'), std::string("1.20/1"),
                          std::string("1.14 Pre-Release 1"), std::string()}) {
    auto result = prepare(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), "Invalid Minecraft version.") << bad;
  }
  EXPECT_EQ(server.total_hits(), 0);
}

// One broken thing per case, against an otherwise consistent publisher.
struct BadCase {
  const char* name;
  // Runs after the publisher has set up its routes and before the preparation starts. It can
  // therefore edit and republish a document, replace one route, or put an obstacle into the
  // folder, such as a file where the run needs to create a directory.
  std::function<void(FakeGamePublisher&, fakes::FakeServer&, const fs::path& minecraft)> breaks;
  std::string sentence;
  // These two fields have defaults, so a row may end after its sentence. A row that needs another
  // loader has to give the version as well, because the fields are filled in order.
  std::string version = "1.20.1";
  std::string loader = "Vanilla";
};

class PreparationFailureTest : public PreparationTest,
                               public ::testing::WithParamInterface<BadCase> {};

TEST_P(PreparationFailureTest, EndsWithItsSentenceAndLeavesNoPartialFile) {
  const BadCase& c = GetParam();
  // Forty objects cover the rows that index objects[5] and objects[17]. They are also more than
  // the twelve downloads allowed at a time, so a failing object can meet others that are running
  // or still waiting.
  FakeGamePublisher publisher(server, FakeVersionShape{.asset_objects = 40});
  c.breaks(publisher, server, minecraft);
  auto result = prepare(c.version, c.loader);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), c.sentence);
  // No temporary sibling survives under "minecraft", and every file that is there is whole.
  if (fs::exists(minecraft)) {
    for (const auto& entry : fs::recursive_directory_iterator(minecraft)) {
      EXPECT_NE(entry.path().extension(), ".orvel-download") << entry.path();
    }
  }
  // Objects fetched before the failure may stay, but those that did must match their digest.
  // Absent ones are accepted, since many rows fail before the first object is requested.
  for (const auto& object : publisher.objects) {
    fs::path p = minecraft / object.relative;
    if (fs::exists(p)) {
      EXPECT_EQ(core::sha1_hex(read_file(p)), object.sha1) << p;
    }
  }
}

// Publishes the metadata again after the edit, so that the manifest's digest fits the new
// document. A row that wants an error about the content has to go through here; replacing the
// route alone ends in the integrity error, as MetadataDigestWrong shows.
void republish(FakeGamePublisher& p, const std::function<void(nlohmann::ordered_json&)>& edit) {
  edit(p.metadata);
  p.publish();
}

const BadCase kBadCases[] = {
    {"VersionNotInManifest", [](auto&, auto&, auto&) {}, "Minecraft version 9.9 was not found.",
     "9.9"},
    {"ManifestNotJson",
     [](auto&, auto& s, auto&) {
       // The request succeeds, but the text breaks off after a key, so the failure comes from
       // parsing.
       s.route(FakeGamePublisher::kManifestPath, FakeReply::json("{\"versions\":"));
     },
     "Minecraft returned invalid metadata."},
    {"ManifestUnreachable",
     [](auto&, auto& s, auto&) {
       s.route(FakeGamePublisher::kManifestPath, FakeReply::with_status(503));
     },
     "Minecraft rejected a download (HTTP 503)."},
    {"MetadataDigestWrong",
     [](auto& p, auto& s, auto&) {
       // The extra space leaves the JSON valid, so only the digest can reveal the change.
       s.route(p.metadata_file.path, FakeReply::json(p.metadata_file.bytes + " "));
     },
     "Minecraft version metadata failed its integrity check."},
    {"MetadataUnreadable",
     [](auto& p, auto&, auto&) { republish(p, [](auto& m) { m["libraries"] = "none"; }); },
     "Minecraft version metadata is invalid."},
    {"NoClientDownload",
     [](auto& p, auto&, auto&) { republish(p, [](auto& m) { m.erase("downloads"); }); },
     "Minecraft client download metadata is missing."},
    {"ClientDigestWrong",
     [](auto& p, auto& s, auto&) { s.route(p.client.path, FakeReply::ok("a different client")); },
     "A downloaded Minecraft file failed its integrity check."},
    {"UnknownLoader", [](auto&, auto&, auto&) {},
     "rift launching is not ready yet. Use Vanilla, Fabric, Quilt, Forge or NeoForge for this "
     "build.",
     "1.20.1", "rift"},
    {"LoaderWithoutResolver", [](auto&, auto&, auto&) {},
     "Fabric launching is not ready yet. Use Vanilla, Fabric, Quilt, Forge or NeoForge for this "
     "build.",
     "1.20.1", "Fabric"},
    {"LibraryPathUnsafe",
     [](auto& p, auto&, auto&) {
       republish(p, [](auto& m) {
         m["libraries"][0]["downloads"]["artifact"]["path"] = "../../../escape.jar";
       });
     },
     "A game file path is unsafe."},
    {"LibraryMissing",
     [](auto& p, auto& s, auto&) { s.route(p.libraries[3].path, FakeReply::with_status(404)); },
     "Minecraft rejected a download (HTTP 404)."},
    {"LibraryBadMavenName",
     [](auto& p, auto&, auto&) {
       republish(p, [](auto& m) {
         // The entry has no "downloads" block, so its path would have to be built from the name,
         // and a name without colons cannot be split into group, artifact and version.
         m["libraries"].push_back({{"name", "no-colons"}, {"url", "https://maven.fabricmc.net/"}});
       });
     },
     "A library uses an invalid Maven coordinate."},
    {"NoAssetIndex",
     [](auto& p, auto&, auto&) { republish(p, [](auto& m) { m.erase("assetIndex"); }); },
     "Minecraft asset metadata is missing."},
    {"AssetIndexIdUnsafe",
     [](auto& p, auto&, auto&) { republish(p, [](auto& m) { m["assetIndex"]["id"] = ".."; }); },
     "A game file path is unsafe."},
    {"AssetIndexIdWithSlash",
     [](auto& p, auto&, auto&) { republish(p, [](auto& m) { m["assetIndex"]["id"] = "a/b"; }); },
     "A game file path is unsafe."},
    {"AssetIndexNotAnIndex",
     [](auto& p, auto&, auto&) {
       // The hash is a number and not a text. The document is valid JSON of the wrong shape, which
       // gets a different sentence from a text hash with bad characters.
       p.asset_index = {{"objects", {{"a", {{"hash", 5}, {"size", 1}}}}}};
       p.publish();
     },
     "The Minecraft asset index is invalid."},
    {"AssetHashNotHex",
     [](auto& p, auto&, auto&) {
       p.asset_index["objects"]["zzz/bad.ogg"] = {{"hash", "g123"}, {"size", 1}};
       p.publish();
     },
     "The Minecraft asset index contains an invalid hash."},
    {"AssetHashOneCharacter",
     [](auto& p, auto&, auto&) {
       // The single character is a valid hex digit, so only its length can make it fail. Asset
       // objects are stored in a folder named after the first two characters of the hash, which
       // this one cannot supply.
       p.asset_index["objects"]["zzz/short.ogg"] = {{"hash", "a"}, {"size", 1}};
       p.publish();
     },
     "The Minecraft asset index contains an invalid hash."},
    {"AssetObjectMissing",
     [](auto& p, auto& s, auto&) { s.route(p.objects[17].path, FakeReply::with_status(404)); },
     "Minecraft rejected a download (HTTP 404)."},
    {"AssetObjectCorrupt",
     [](auto& p, auto& s, auto&) { s.route(p.objects[5].path, FakeReply::ok("not the object")); },
     "A downloaded Minecraft file failed its integrity check."},
    {"NativesJarNotAZip",
     [](auto& p, auto& s, auto&) {
       // The new sha1 and size describe the nine bytes of this text, so the download passes its
       // integrity check and the error comes from unpacking. The route is set after republish(),
       // so that this reply is the one left in place.
       p.natives_jar.bytes = "not a zip";
       republish(p, [&](auto& m) {
         auto& cls = m["libraries"].back()["downloads"]["classifiers"]["natives-linux"];
         cls["sha1"] = core::sha1_hex("not a zip");
         cls["size"] = 9;
       });
       s.route(p.natives_jar.path, FakeReply::ok("not a zip"));
     },
     std::string(kNativesExtractionFailed)},
    {"LoggingIdUnsafe",
     [](auto& p, auto&, auto&) {
       republish(p, [](auto& m) { m["logging"]["client"]["file"]["id"] = "../client.xml"; });
     },
     "A game file path is unsafe."},
    {"RuntimeFolderBlocked",
     [](auto&, auto&, const fs::path& mc) { write_file(mc / "assets", "a file"); },
     "A Minecraft runtime folder could not be created."},
    {"VersionFolderBlocked",
     [](auto&, auto&, const fs::path& mc) { write_file(mc / "versions/1.20.1", "a file"); },
     "The Minecraft version folder could not be created."},
    {"MetadataNotSaved",
     [](auto&, auto&, const fs::path& mc) { write_file(mc / "versions/1.20.1/1.20.1.json/x", ""); },
     "Minecraft version metadata could not be saved."},
    {"NativesFolderBlocked",
     [](auto&, auto&, const fs::path& mc) { write_file(mc / "natives", "a file"); },
     "The native library folder could not be created."},
};

// GoogleTest requires these names to be unique and made of letters, digits or underscores, so the
// name of a new row must not contain spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Cases, PreparationFailureTest, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The two counts fix the place of the loader check: after the client jar has been fetched and
// before the first library is requested.
TEST_F(PreparationTest, AnUnknownLoaderIsRefusedOnlyAfterTheClient) {
  FakeGamePublisher publisher(server);
  ASSERT_FALSE(prepare("1.20.1", "rift"));
  EXPECT_EQ(publisher.client_hits(), 1);
  EXPECT_EQ(publisher.library_hits(), 0);
}

// Follows a loader from the resolver to the record. The resolver receives the vanilla metadata and
// returns a merged version, and the version id and the libraries are then taken from that result.
TEST_F(PreparationTest, TheLoaderStepGivesTheEffectiveMetadata) {
  FakeGamePublisher publisher(
      server,
      FakeVersionShape{
          .libraries = 2, .asset_objects = 0, .logging = false, .java_major = std::nullopt});
  server.route("/net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar",
               FakeReply::ok("loader"));
  std::vector<std::string> calls;
  auto resolver =
      [&](std::string_view loader, VersionMetadata vanilla, std::string_view game,
          const std::optional<std::string>& pinned, const GameFileContext& ctx,
          const core::HttpClient&, std::string_view id,
          const GameDirectories& dirs) -> orvel::expected<VersionMetadata, std::string> {
    // The test passes "FABRIC" and expects "fabric" here, so the name has to be put into lower
    // case before the resolver is called.
    calls.push_back(fmt::format("{} {} {} {}", loader, game, pinned.value_or("-"), id));
    EXPECT_EQ(dirs.minecraft, minecraft);
    emit_download_progress(ctx, id, 15, "Resolving Fabric Loader");
    VersionMetadata profile;
    profile.id = "fabric-loader-0.16.10-1.20.1";
    profile.mainClass = "net.fabricmc.loader.impl.launch.knot.KnotClient";
    // This library has a coordinate and a base URL but no digest. Its path comes from the
    // coordinate: the dots of the group become slashes, followed by artifact, version and file
    // name, which is the route set at the top of the test.
    Library lib;
    lib.name = "net.fabricmc:fabric-loader:0.16.10";
    lib.url = "https://maven.fabricmc.net/";
    profile.libraries.push_back(lib);
    return merge_inherited_version(std::move(vanilla), std::move(profile));
  };

  auto prepared = prepare("1.20.1", "FABRIC", resolver, "0.16.10");
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(calls, std::vector<std::string>{"fabric 1.20.1 0.16.10 launch-7"});
  EXPECT_EQ(prepared->version_id, "fabric-loader-0.16.10-1.20.1");
  // Neither the vanilla metadata nor the profile names a Java version, so 8 is the fallback.
  EXPECT_EQ(prepared->java_major_version, 8u);
  EXPECT_FALSE(prepared->logging_argument);
  // Two vanilla libraries, the loader jar at index 2 and the client jar: inherited libraries come
  // before those of the profile.
  ASSERT_EQ(prepared->classpath.size(), 4u);
  EXPECT_EQ(prepared->classpath[2],
            minecraft / "libraries/net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar");
  EXPECT_EQ(prepared->classpath.back(), minecraft / publisher.client.relative);
  // The loader's own report falls between the client and the libraries. With three libraries the
  // first gives 15 + 28 / 3 = 24. No asset line appears, because the index is empty.
  const Reports expected{
      {5, "Reading Minecraft version metadata"}, {12, "Checking Minecraft client"},
      {15, "Resolving Fabric Loader"},           {24, "Checking libraries 1 of 3"},
      {43, "Checking libraries 3 of 3"},         {86, "Preparing native libraries"}};
  EXPECT_EQ(progress.snapshot(), expected);
  EXPECT_EQ(publisher.logging_hits(), 0);

  // NeoForge, and any loader that starts from the bootstrap launcher, leave the client jar out.
  auto bootstrap = [](std::string_view, VersionMetadata vanilla, std::string_view,
                      const std::optional<std::string>&, const GameFileContext&,
                      const core::HttpClient&, std::string_view,
                      const GameDirectories&) -> orvel::expected<VersionMetadata, std::string> {
    VersionMetadata profile;
    profile.id = "1.20.1-forge-47.3.12";
    profile.mainClass = std::string(kBootstrapLauncherClass);
    return merge_inherited_version(std::move(vanilla), std::move(profile));
  };
  // Keeps the vanilla main class, so in the NeoForge case the loader's name alone must drop the
  // client jar. In the Forge case the main class is the bootstrap launcher's.
  auto keep_main = [](std::string_view, VersionMetadata vanilla, std::string_view,
                      const std::optional<std::string>&, const GameFileContext&,
                      const core::HttpClient&, std::string_view,
                      const GameDirectories&) -> orvel::expected<VersionMetadata, std::string> {
    return vanilla;
  };
  for (auto [loader, resolve] : {std::pair<const char*, LoaderResolver>{"Forge", bootstrap},
                                 std::pair<const char*, LoaderResolver>{"NeoForge", keep_main}}) {
    auto without_client = prepare("1.20.1", loader, resolve);
    ASSERT_TRUE(without_client) << without_client.error();
    EXPECT_EQ(without_client->classpath.size(), 2u) << loader;
    EXPECT_EQ(std::count(without_client->classpath.begin(), without_client->classpath.end(),
                         minecraft / publisher.client.relative),
              0)
        << loader;
  }

  // The resolver's own error text must reach the caller unchanged.
  auto refused = prepare(
      "1.20.1", "Quilt",
      [](std::string_view, VersionMetadata, std::string_view, const std::optional<std::string>&,
         const GameFileContext&, const core::HttpClient&, std::string_view,
         const GameDirectories&) -> orvel::expected<VersionMetadata, std::string> {
        return orvel::make_unexpected(
            std::string("The selected loader does not support this Minecraft version."));
      });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The selected loader does not support this Minecraft version.");
}

TEST_F(PreparationTest, ThousandsOfObjectsGoTwelveAtATimeEachHashOnce) {
  // 3000 different objects and 20 more entries that repeat a hash make 3020 entries. Progress
  // counts entries, while downloads count different hashes.
  FakeGamePublisher publisher(server, FakeVersionShape{.libraries = 1,
                                                       .natives_library = false,
                                                       .asset_objects = 3000,
                                                       .repeated_hash_entries = 20});
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  for (const auto& object : publisher.objects) {
    // The handler keeps its own copy of the bytes but shares the two counters by reference, so the
    // counters have to outlive the requests.
    server.route(object.path, [&, bytes = object.bytes](const fakes::RecordedRequest&) {
      int now = ++in_flight;
      int seen = most.load();
      // Raises the maximum without a lock. A failed exchange loads the current value into seen: if
      // now is 7 and another thread has just stored 6, the loop tries again, and if that thread
      // stored 9, it stops.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // The pause makes requests overlap. Without it each could finish before the next arrives,
      // and the check for more than one at a time might fail.
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      --in_flight;
      return FakeReply::ok(bytes);
    });
  }
  auto prepared = prepare();
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_LE(most.load(), 12);
  EXPECT_GT(most.load(), 1);
  EXPECT_EQ(publisher.object_hits(), 3000);

  Reports assets;
  for (const auto& r : progress.snapshot()) {
    if (r.second.rfind("Checking assets", 0) == 0) assets.push_back(r);
  }
  // 3020 / 25 is 120 in integer division, and the final report at 3020 is no multiple of 25, which
  // makes 121.
  ASSERT_EQ(assets.size(), 3020u / 25 + 1);
  // Only percentages are compared, so equal neighbours pass, as they must with 121 reports between
  // 45 and 83. A step backwards fails, even though parallel downloads may finish in any order.
  EXPECT_TRUE(std::is_sorted(assets.begin(), assets.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));
  EXPECT_EQ(assets.front(), (std::pair<int, std::string>{45, "Checking assets 25 of 3020"}));
  EXPECT_EQ(assets.back(), (std::pair<int, std::string>{83, "Checking assets 3020 of 3020"}));
}

TEST_F(PreparationTest, StoppingCancelsTheAssetDownloads) {
  FakeGamePublisher publisher(server, FakeVersionShape{.libraries = 0, .asset_objects = 200});
  std::stop_source stop;
  std::atomic<int> served{0};
  for (const auto& object : publisher.objects) {
    server.route(object.path, [&, bytes = object.bytes](const fakes::RecordedRequest&) {
      // The comparison with == makes the twentieth request alone ask for the stop. Requests
      // already under way may still be served, so the test demands fewer than 200 hits and no
      // exact number.
      if (++served == 20) stop.request_stop();
      return FakeReply::ok(bytes);
    });
  }
  // prepare() builds its own context and offers no way to set a stop token, so this test calls
  // prepare_game_version directly.
  GameFileContext ctx = context();
  ctx.stop = stop.get_token();
  auto result = prepare_game_version(ctx, client, "launch-7", "1.20.1", "vanilla", std::nullopt,
                                     standard_loader_resolver());
  ASSERT_FALSE(result);
  EXPECT_LT(publisher.object_hits(), 200);
}

}  // namespace
}  // namespace orvel::launch_commands::testing
