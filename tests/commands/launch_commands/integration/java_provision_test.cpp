// Installing the publisher's Java runtime from the fake: the index, the manifest, the files with
// their digests, Linux links and run bits, progress, reuse, and every refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "commands/launch_commands/java_runtime.hpp"
#include "core/crypto/hash.hpp"
#include "fakes/java_runtime_fake.hpp"
#include "game_files_support.hpp"

namespace orvel::launch_commands::testing {
namespace {

namespace fs = std::filesystem;
using fakes::FakeJavaRuntimes;
using fakes::FakeRuntimeEntry;
using ::testing::ElementsAre;
using ::testing::Pair;
using Reports = std::vector<std::pair<int, std::string>>;

// Drives the installation of a Java runtime from a fake server into a folder under a temporary
// one. A test registers runtimes by platform and component, publishes them, and only then asks for
// a major version through provide(). It then compares the returned path or error, the files on
// disk, the recorded progress and the server's hit count. Refusals are rows of a table run through
// one parameterized test, and the rule that keeps links inside the runtime folder is also tested
// directly at the end.
class JavaProvisionTest : public GameFilesTest {
 protected:
  ProgressRecorder progress;
  fs::path root = temp.path() / "own-root";
  FakeJavaRuntimes runtimes{server};

  // Both calls in a test report to the same recorder, so a second provide() that reported anything
  // would lengthen the snapshot.
  GameFileContext context() {
    return {.data_root = root, .progress = progress.reporter("launch-3")};
  }
  orvel::expected<fs::path, std::string> provide(std::uint32_t major) {
    return provide_java_runtime(context(), "launch-3", client, major);
  }
  fs::path runtime(std::string_view component) {
    return root / "minecraft" / "runtime" / component;
  }
};

// Both the owner's and the others' run bits are required: mode 0755 passes, 0744 does not. stat
// follows links, and a missing file gives false, so a false answer alone does not prove that the
// file exists.
bool executable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) && (st.st_mode & S_IXOTH);
}

TEST_F(JavaProvisionTest, InstallsTheLinuxRuntimeWithItsLinksAndRunBitsThenReusesIt) {
  auto files = fakes::working_runtime_files(21, "");
  files["lib/server/libjvm.so"] = {.bytes = "shared object"};
  runtimes.add("linux", "java-runtime-delta", files);
  // The same component name under another platform, with a file that Linux must not receive; the
  // check for javaw.exe below depends on it.
  runtimes.add("windows-x64", "java-runtime-delta", {{"bin/javaw.exe", {.bytes = "MZ"}}});
  runtimes.publish();

  auto java = provide(21);
  ASSERT_TRUE(java) << java.error();
  const fs::path folder = runtime("java-runtime-delta");
  EXPECT_EQ(*java, folder / "bin" / "java");
  EXPECT_TRUE(executable(folder / "bin" / "java"));
  EXPECT_FALSE(executable(folder / "lib" / "server" / "libjvm.so"));
  EXPECT_EQ(read_file(folder / "lib" / "server" / "libjvm.so"), "shared object");
  const fs::path link = folder / "legal" / "java.desktop" / "LICENSE";
  ASSERT_TRUE(fs::is_symlink(link));
  // read_symlink gives the stored text unresolved, so the link must stay relative as in the
  // manifest. From legal/java.desktop it leads to legal/java.base/LICENSE, whose bytes the next
  // check reads through the link.
  EXPECT_EQ(fs::read_symlink(link), "../java.base/LICENSE");
  EXPECT_EQ(read_file(link), files["legal/java.base/LICENSE"].bytes);
  EXPECT_FALSE(fs::exists(folder / "bin" / "javaw.exe"));
  // bin/java, the license, libjvm and three modules: 6 files, one report at the end.
  EXPECT_THAT(progress.snapshot(), ElementsAre(Pair(88, "Downloading Mojang Java 21 runtime"),
                                               Pair(97, "Installing Java 21: 6 of 6 files")));
  const int requests = server.total_hits();

  // A complete installation costs one probe: no request, no report.
  auto again = provide(21);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(server.total_hits(), requests);
  EXPECT_EQ(progress.snapshot().size(), 2u);
}

TEST_F(JavaProvisionTest, ReportsEveryTwentiethFileAndTheLast) {
  // bin/java and the license plus 43 modules: 45 files.
  runtimes.add("linux", "java-runtime-gamma", fakes::working_runtime_files(17, "", 43));
  runtimes.publish();
  ASSERT_TRUE(provide(17));
  // The numbers fit 88 plus nine times the share of files done, rounded down: 20 of 45 gives 88 +
  // 4 = 92, 40 of 45 gives 88 + 8 = 96, and 45 of 45 gives 97. File 45 is no twentieth file but is
  // reported because it is the last.
  EXPECT_THAT(progress.snapshot(), ElementsAre(Pair(88, "Downloading Mojang Java 17 runtime"),
                                               Pair(92, "Installing Java 17: 20 of 45 files"),
                                               Pair(96, "Installing Java 17: 40 of 45 files"),
                                               Pair(97, "Installing Java 17: 45 of 45 files")));
  // Each file costs one request; links need no download and are not counted.
  EXPECT_EQ(runtimes.file_hits(), 45);
}

TEST_F(JavaProvisionTest, AnInstallationThatProbesToAnotherVersionIsRepairedFileByFile) {
  runtimes.add("linux", "jre-legacy", fakes::working_runtime_files(8, ""));
  runtimes.publish();
  const fs::path java = runtime("jre-legacy") / "bin" / "java";
  // A script that answers as Java 17 in the folder for Java 8: the executable exists and runs, so
  // only the version it reports can rule out reuse.
  write_file(java, fakes::fake_java_script("openjdk version \"17.0.1\""));
  ::chmod(java.c_str(), 0755);
  write_file(runtime("jre-legacy") / "lib" / "module-000.bin", "module 0\n");  // intact: kept
  write_file(runtime("jre-legacy") / "left-over.txt", "not in the manifest");
  ASSERT_TRUE(provide(8));
  EXPECT_EQ(probe_java_major_version(java), 8u);
  // The default set is bin/java, the license and three modules, five files in all. One module
  // already has the right bytes, which leaves four to fetch.
  EXPECT_EQ(runtimes.file_hits(), 4);  // all but the intact module
  // Repair works from the manifest's entries and does not clear the folder, so files the manifest
  // does not name survive.
  EXPECT_TRUE(fs::exists(runtime("jre-legacy") / "left-over.txt"));
}

TEST_F(JavaProvisionTest, AVersionWithoutAComponentFailsBeforeAnything) {
  // data_root is left at its default on purpose: the refusal has to come before the folder, the
  // server or the progress reporter is used.
  GameFileContext no_root{.progress = progress.reporter("launch-3")};
  auto result = provide_java_runtime(no_root, "launch-3", client, 18);
  EXPECT_EQ(result.error(),
            "Minecraft requires Java 18, but Mojang does not provide that runtime.");
  EXPECT_EQ(server.total_hits(), 0);
  EXPECT_TRUE(progress.snapshot().empty());
}

TEST_F(JavaProvisionTest, TheRealIndexIsReadWhole) {
  auto index = read_java_runtime_index(read_file(
      fs::path(ORVEL_SOURCE_DIR) /
      "tests/commands/launch_commands/integration/loader_fixtures/mojang-java-runtime-all.json"));
  ASSERT_TRUE(index) << index.error().message;
  // at() throws on a missing key, so the platform is asserted first to end with a readable
  // failure.
  ASSERT_TRUE(index->count("linux"));
  EXPECT_EQ(index->at("linux").at("java-runtime-gamma").at(0).manifest.size, 82289u);
}

// One refusal: arrange prepares the fake before the call, sentence is the exact error text
// expected for Java 21, and outside_untouched adds checks that nothing appeared outside the
// runtime folder.
struct BadRuntime {
  const char* name;
  std::function<void(FakeJavaRuntimes&, fakes::FakeServer&)> arrange;
  std::string sentence;
  bool outside_untouched = false;
};

// Starts from a complete Java 21 runtime and adds or replaces a single entry, so the refusal can
// be traced to that entry.
std::map<std::string, FakeRuntimeEntry> with(std::string path, FakeRuntimeEntry entry) {
  auto files = fakes::working_runtime_files(21, "");
  files[path] = std::move(entry);
  return files;
}

// java-runtime-delta is the component that a request for Java 21 looks up. Publishing comes last
// so that the files just added are part of what is served.
void add_delta(FakeJavaRuntimes& runtimes, std::map<std::string, FakeRuntimeEntry> files) {
  runtimes.add("linux", "java-runtime-delta", std::move(files));
  runtimes.publish();
}

// A runtime whose manifest is `manifest` as it stands, with a digest that matches it.
void serve_manifest(FakeJavaRuntimes& runtimes, fakes::FakeServer& server, std::string manifest) {
  // The route has to equal the path of the manifest URL in the index below. Digest and size are
  // computed from the same text, so a bad manifest gets past the integrity check and fails on its
  // content.
  server.route("/v1/packages/hand-made/manifest.json", fakes::FakeReply::json(manifest));
  runtimes.serve_index(nlohmann::json{
      {"linux",
       {{"java-runtime-delta",
         {{{"manifest",
            {{"url", "https://piston-meta.mojang.com/v1/packages/hand-made/manifest.json"},
             {"sha1", core::sha1_hex(manifest)},
             {"size", manifest.size()}}}}}}}}}
                           .dump());
}

// Rows run roughly in the order of an installation: reading the index, choosing the runtime,
// checking the manifest, vetting its entries, downloading and probing. Several causes share a
// sentence, so the row name is what tells them apart in a failed run.
const BadRuntime kBadRuntimes[] = {
    {"IndexNotJson", [](auto& r, auto&) { r.serve_index("{\"linux\": "); },
     "Minecraft returned invalid metadata."},
    {"IndexEntryWithoutSize",
     [](auto& r, auto&) {
       // The size is missing from an otherwise complete entry, and the index is refused rather
       // than read with a default size.
       r.serve_index(
           R"({"linux":{"java-runtime-delta":[{"manifest":{"url":"https://piston-meta.mojang.com/m","sha1":"00"}}]}})");
     },
     "Minecraft returned invalid metadata."},
    {"BadEntryOfAnotherPlatform",
     [](auto& r, auto&) {
       // Linux is present but empty, which alone would end with "Mojang does not provide Java 21
       // for this PC." The metadata sentence shows that entries of other platforms are read too,
       // and that one bad entry spoils the whole index.
       r.serve_index(
           R"({"linux":{},"mac-os":{"jre-legacy":[{"manifest":{"url":"u","sha1":"s","size":-1}}]}})");
     },
     "Minecraft returned invalid metadata."},
    {"NoLinuxPlatform",
     [](auto& r, auto&) {
       // The right component exists, but only for another platform, and must not be offered as a
       // substitute.
       r.add("windows-x64", "java-runtime-delta", fakes::working_runtime_files(21, ""));
       r.publish();
     },
     "Mojang does not provide Java 21 for this PC."},
    {"NoSuchComponent",
     [](auto& r, auto&) {
       // Linux is offered, but only with the component for Java 17, which must not stand in for
       // Java 21.
       r.add("linux", "java-runtime-gamma", fakes::working_runtime_files(17, ""));
       r.publish();
     },
     "Mojang does not provide Java 21 for this PC."},
    {"EmptyList", [](auto& r, auto&) { r.serve_index(R"({"linux":{"java-runtime-delta":[]}})"); },
     "Mojang does not provide Java 21 for this PC."},
    {"ManifestDigestWrong",
     [](auto& r, auto&) {
       add_delta(r, fakes::working_runtime_files(21, ""));
       r.corrupt_manifest("java-runtime-delta");
     },
     "The Mojang Java runtime manifest failed its integrity check."},
    {"ManifestInvalid", [](auto& r, auto& s) { serve_manifest(r, s, R"({"files":{"a":{}}})"); },
     "Mojang returned an invalid Java runtime manifest."},
    {"ParentPart", [](auto& r, auto&) { add_delta(r, with("../escape", {.bytes = "x"})); },
     "A game file path is unsafe.", true},
    {"RootPath", [](auto& r, auto&) { add_delta(r, with("/etc/escape", {.bytes = "x"})); },
     "A game file path is unsafe."},
    {"FileWithoutDownload",
     [](auto& r, auto&) { add_delta(r, with("lib/x", {.without_download = true})); },
     "A Java runtime file has no download."},
    {"UnknownType", [](auto& r, auto&) { add_delta(r, with("dev/fifo", {.type = "fifo"})); },
     "The Mojang Java runtime contains an unsupported entry."},
    {"LinkEscaping",
     [](auto& r, auto&) {
       // From runtime/java-runtime-delta/bin, three steps up reach the minecraft folder, so the
       // target would be minecraft/outside, one of the paths checked after the failure.
       add_delta(r, with("bin/escape", {.type = "link", .target = "../../../outside"}));
     },
     "The Mojang Java runtime contains an unsupported entry.", true},
    {"LinkAbsolute",
     [](auto& r, auto&) {
       add_delta(r, with("bin/passwd", {.type = "link", .target = "/etc/passwd"}));
     },
     "The Mojang Java runtime contains an unsupported entry."},
    {"LinkClimbingThroughALink",
     [](auto& r, auto&) {
       // lib/up points at the runtime folder itself, which is still inside. Read as plain text,
       // lib/up/../../outside would also stay inside, but through the link "deeper" sits in the
       // runtime folder, and two steps up from there reach minecraft/outside. Judging the text
       // alone would miss this.
       auto files = with("lib/up", {.type = "link", .target = ".."});
       files["lib/up/deeper"] = {.type = "link", .target = "../../outside"};
       add_delta(r, files);
     },
     "The Mojang Java runtime contains an unsupported entry.", true},
    {"LinkWithoutTarget", [](auto& r, auto&) { add_delta(r, with("bin/jjs", {.type = "link"})); },
     "The Mojang Java runtime contains an unsupported entry."},
    {"FileDigestWrong",
     [](auto& r, auto&) {
       add_delta(r, with("lib/bad.bin", {.bytes = "x", .wrong_digest = true}));
     },
     "A downloaded Minecraft file failed its integrity check."},
    {"ProbesToAnotherVersion",
     [](auto& r, auto&) { add_delta(r, fakes::working_runtime_files(17, "")); },
     "The downloaded Mojang Java 21 runtime could not be verified."},
    {"NoExecutable",
     [](auto& r, auto&) {
       // All files install correctly, yet there is nothing to probe, which ends in the same
       // sentence as a wrong version.
       auto files = fakes::working_runtime_files(21, "");
       files.erase("bin/java");
       add_delta(r, files);
     },
     "The downloaded Mojang Java 21 runtime could not be verified."},
    {"IndexUnreachable",
     [](auto& r, auto& s) {
       add_delta(r, fakes::working_runtime_files(21, ""));
       // Set after publishing, so this reply takes the place of the index that add_delta has just
       // served.
       s.route(FakeJavaRuntimes::kIndexPath, fakes::FakeReply::with_status(503));
     },
     "Minecraft rejected a download (HTTP 503)."},
};

class JavaProvisionFailureTest : public JavaProvisionTest,
                                 public ::testing::WithParamInterface<BadRuntime> {};

TEST_P(JavaProvisionFailureTest, EndsWithItsSentence) {
  GetParam().arrange(runtimes, server);
  auto result = provide(21);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GetParam().sentence);
  // The first report comes before the index is requested, so it is there even when the index
  // cannot be fetched.
  EXPECT_EQ(progress.snapshot().front(),
            std::make_pair(88, std::string("Downloading Mojang Java 21 runtime")));
  if (GetParam().outside_untouched) {
    // Where "../escape" would land, counted from java-runtime-delta.
    EXPECT_FALSE(fs::exists(root / "minecraft" / "runtime" / "escape"));
    EXPECT_FALSE(fs::exists(root / "minecraft" / "outside"));
    EXPECT_FALSE(fs::exists(root / "outside"));
    EXPECT_FALSE(
        fs::exists(root / "minecraft" / "runtime" / "java-runtime-delta" / "bin" / "escape"));
  }
  // Nothing is left under a temporary name.
  if (fs::exists(root)) {
    // Some rows fail before anything is written, and the iterator throws on a missing folder,
    // hence the check for root around this loop.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      EXPECT_NE(entry.path().extension(), ".orvel-download") << entry.path();
    }
  }
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique,
// which binds the name field of every new row.
INSTANTIATE_TEST_SUITE_P(Cases, JavaProvisionFailureTest, ::testing::ValuesIn(kBadRuntimes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JavaProvisionTest, AFolderThatCannotBeCreatedIsRefused) {
  add_delta(runtimes, with("conf", {.type = "directory"}));
  // A plain file occupies the path of a folder entry, so creating the folder has to fail. Without
  // bin/java there is no installation to reuse first.
  write_file(runtime("java-runtime-delta") / "conf", "a file where the folder goes");
  EXPECT_EQ(provide(21).error(), "A Java runtime folder could not be created.");
}

TEST(JavaRuntimeLinks, StayInsideTheRuntimeFolder) {
  TempFolder temp;
  // Paths the manifest declares as links. None of them exists on disk here, so the rule must
  // honour the set by itself.
  const std::set<std::string> links = {"lib/up", "lib/alias"};
  struct Case {
    const char* link;
    const char* target;
    bool inside;
  };
  // Targets count from the folder of the link: "../lib/../bin/java" from bin goes to the root,
  // lib, the root and bin again, and stays inside. "../../java" from bin steps above the root and
  // is refused.
  const Case cases[] = {
      {"legal/java.desktop/LICENSE", "../java.base/LICENSE", true},
      {"bin/jjs", "java", true},
      {"bin/jjs", "./java", true},
      {"bin/jjs", "../lib/../bin/java", true},
      {"top", "..", false},
      {"bin/jjs", "../../java", false},
      {"bin/jjs", "/usr/bin/java", false},
      {"bin/jjs", "", false},
      {"bin/jjs", "../lib/up/../x", false},  // ".." after a link named in the manifest
      {"lib/alias/x", "../y", false},        // the link's own folder is a link
      {"lib/alias/x", "y", true},            // no climbing: wherever the alias points
      {"bin/jjs", "../lib/up/x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runtime_link_stays_inside(temp.path(), c.link, c.target, links), c.inside)
        << c.link << " -> " << c.target;
  }
  // A link already on disk counts as well.
  fs::create_directories(temp.path() / "real");
  fs::create_directory_symlink("real", temp.path() / "old");
  EXPECT_FALSE(runtime_link_stays_inside(temp.path(), "bin/x", "../old/../../y", {}));
  // As text, bin/../old/.. is just the runtime folder. It is refused only because "old" is a link
  // on disk, found with an empty set of manifest links.
  EXPECT_FALSE(runtime_link_stays_inside(temp.path(), "bin/x", "../old/..", {}));
  // The same shape through a real folder is accepted, which also shows that the runtime folder
  // itself counts as inside.
  EXPECT_TRUE(runtime_link_stays_inside(temp.path(), "bin/x", "../real/..", {}));
}

}  // namespace
}  // namespace orvel::launch_commands::testing
