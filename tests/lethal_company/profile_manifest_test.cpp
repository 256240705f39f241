/*
 * Checks the JSON manifest of a profile: the exact text written, the texts that parse, the files
 * that are accepted and the summary drawn from it. One golden text serves as the expected output,
 * as valid input and as the content of the files on disk. Whatever cannot be read comes back as an
 * absent manifest, with no error to tell the reasons apart, so the refusal cases change one thing
 * at a time from a form that is accepted.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lethal_company/profile_manifest.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::lethal_company {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Compared byte for byte, so the two-space indent, the key order and the missing final newline are
// all part of the format.
constexpr const char* kGolden = R"({
  "formatVersion": 1,
  "profileId": "0123456789abcdef0123456789abcdef",
  "directPackageIds": [
    "Team-Mod-1.0.0"
  ],
  "installedPackageIds": [
    "Team-Lib-2.0.0",
    "Team-Mod-1.0.0"
  ],
  "installedFiles": 7
})";

TEST(ProfileManifest, IsWrittenInItsIndentedFormAndReadBack) {
  ProfileManifest manifest;
  manifest.profile_id = "0123456789abcdef0123456789abcdef";
  manifest.direct_package_ids = {"Team-Mod-1.0.0"};
  manifest.installed_package_ids = {"Team-Lib-2.0.0", "Team-Mod-1.0.0"};
  manifest.installed_files = 7;
  EXPECT_EQ(write_profile_manifest_json(manifest), kGolden);
  // Empty lists stay on one line as [].
  EXPECT_EQ(write_profile_manifest_json(ProfileManifest{1, "p", {}, {}, 0}),
            "{\n  \"formatVersion\": 1,\n  \"profileId\": \"p\",\n  \"directPackageIds\": [],\n"
            "  \"installedPackageIds\": [],\n  \"installedFiles\": 0\n}");
  auto read = parse_profile_manifest(kGolden);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->installed_package_ids, manifest.installed_package_ids);
  EXPECT_EQ(read->installed_files, 7u);
}

TEST(ProfileManifest, AnythingButTheStrictFormCountsAsAbsent) {
  // Lacks formatVersion, so that each case can supply its own or leave it out.
  const std::string body =
      R"("profileId":"p","directPackageIds":[],"installedPackageIds":["a"],"installedFiles":3)";
  // Unknown keys, the fields as an array in order, and trailing whitespace are accepted. A missing
  // or repeated version, one that is out of range or not an integer, a key in other case and text
  // after the end are refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"{\"formatVersion\":1," + body + ",\"extra\":{\"x\":[1]}}", true},
      {R"([1,"p",[],["a"],3])", true},
      {"{\"formatVersion\":1," + body + "} \n\t", true},
      {"{" + body + "}", false},
      {"{\"formatVersion\":1,\"formatVersion\":1," + body + "}", false},
      {"{\"formatVersion\":256," + body + "}", false},
      {"{\"formatVersion\":-1," + body + "}", false},
      {"{\"formatVersion\":1.5," + body + "}", false},
      {"{\"formatVersion\":null," + body + "}", false},
      {"{\"FormatVersion\":1," + body + "}", false},
      {"{\"formatVersion\":1," + body + "}x", false},
      {"", false},
  };
  for (const auto& [text, readable] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_profile_manifest(text).has_value(), readable);
  }
}

TEST(ProfileManifest, AFileThatIsNoPlainSmallFileIsAbsentAndNeverBlocks) {
  TempDir dir;
  const std::string good = kGolden;
  fs::create_directories(dir / "plain");
  write_file(dir / "plain" / "orvel-profile.json", good);
  EXPECT_TRUE(read_profile_manifest(dir / "plain"));

  // The link points to the manifest that was just read successfully, so being a link is the sole
  // reason for refusal.
  fs::create_directories(dir / "link");
  fs::create_symlink(dir / "plain" / "orvel-profile.json", dir / "link" / "orvel-profile.json");
  EXPECT_FALSE(read_profile_manifest(dir / "link"));

  // With no writer on the fifo, an ordinary open for reading would wait forever.
  fs::create_directories(dir / "fifo");
  ASSERT_EQ(::mkfifo((dir / "fifo" / "orvel-profile.json").c_str(), 0600), 0);
  EXPECT_FALSE(read_profile_manifest(dir / "fifo"));

  fs::create_directories(dir / "big");
  // Cuts the closing brace, pads with spaces and puts it back: (size - 1) + (max - size) + 1 is
  // exactly the limit. The extra space inserted below makes it one byte too long while the JSON
  // stays valid, so size alone decides.
  std::string padded = good.substr(0, good.size() - 1);
  padded += std::string(kMaxProfileManifestBytes - good.size(), ' ') + "}";
  write_file(dir / "big" / "orvel-profile.json", padded);
  EXPECT_TRUE(read_profile_manifest(dir / "big"));
  write_file(dir / "big" / "orvel-profile.json", padded.insert(1, " "));
  EXPECT_FALSE(read_profile_manifest(dir / "big"));
}

TEST(ProfileManifest, TheSummaryAsksForTheRuntimeOnlyWithDirectPackages) {
  TempDir dir;
  // The folder holds no runtime files at all, yet the profile counts as ready because no package
  // was chosen directly.
  ProfileManifest empty{1, "p", {}, {"Pack-1.0.0"}, 4};
  auto summary = summarize_profile("p", dir.path(), empty);
  EXPECT_TRUE(summary.runtime_ready);
  EXPECT_EQ(summary.installed_packages, 1u);
  EXPECT_EQ(summary.installed_files, 4u);

  ProfileManifest direct{1, "p", {"Team-Mod-1.0.0"}, {"Team-Mod-1.0.0"}, 2};
  // A folder named winhttp.dll does not count as the file. The preloader is in place, so this
  // alone keeps the runtime from being ready.
  fs::create_directories(dir / "winhttp.dll");
  fs::create_directories(dir / "BepInEx" / "core");
  write_file(dir / "BepInEx" / "core" / "BepInEx.Preloader.dll", "x");
  EXPECT_FALSE(summarize_profile("p", dir.path(), direct).runtime_ready);
  fs::remove(dir / "winhttp.dll");
  write_file(dir / "winhttp.dll", "x");
  EXPECT_TRUE(summarize_profile("p", dir.path(), direct).runtime_ready);
}

}  // namespace
}  // namespace orvel::lethal_company
