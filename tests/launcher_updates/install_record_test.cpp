// The install record the setup program leaves, read as the apply command and the worker read it,
// and the look-out for running Java programs.
#include <gtest/gtest.h>

#include "launcher_updates/install_record.hpp"
#include "launcher_updates/worker.hpp"
#include "road_support.hpp"

namespace orvel::launcher_updates::testing {
namespace {

using InstallRecordTest = UpdateRoadTest;

// Each case rewrites the one record file and looks the installation up again. A hit is the
// launcher's full path inside the recorded folder, with surrounding quotes dropped, and each
// refusal here gives the same sentence, whatever was wrong with the record.
TEST_F(InstallRecordTest, OnlyTheExactNameVersionAndAnAbsoluteLocationFindTheInstalledLauncher) {
  const std::string folder = install_folder().string();
  struct Case {
    std::string what;
    std::string record;  // empty: no record at all
    std::string version;
    std::optional<std::string> found;  // nothing: the refusal
  };
  const std::string exe = installed_executable().string();
  // Most refused cases differ from the good record in one point only. The 8,200 spaces go in right
  // after the opening brace, where JSON allows them, so that case can fail by its size alone. The
  // scratch folder in the last case exists but holds no launcher.
  const std::vector<Case> cases = {
      {"as installed", install_record_json(kMainBinaryName, "0.1.77", folder), "0.1.77", exe},
      {"quoted location", install_record_json(kMainBinaryName, "0.1.77", "\"" + folder + "\""),
       "0.1.77", exe},
      {"no record", "", "0.1.77", std::nullopt},
      {"name in other letter case",
       install_record_json("Orvel-Design-Preview.exe", "0.1.77", folder), "0.1.77", std::nullopt},
      {"another version", install_record_json(kMainBinaryName, "0.1.76", folder), "0.1.77",
       std::nullopt},
      {"relative location", install_record_json(kMainBinaryName, "0.1.77", "Orvel Install"),
       "0.1.77", std::nullopt},
      {"location is not a string",
       R"({"MainBinaryName":"orvel-design-preview.exe","DisplayVersion":"0.1.77","InstallLocation":7})",
       "0.1.77", std::nullopt},
      {"not one object", "[" + install_record_json(kMainBinaryName, "0.1.77", folder) + "]",
       "0.1.77", std::nullopt},
      {"record over its cap",
       install_record_json(kMainBinaryName, "0.1.77", folder).insert(1, 8'200, ' '), "0.1.77",
       std::nullopt},
      {"folder without the launcher",
       install_record_json(kMainBinaryName, "0.1.77", scratch().string()), "0.1.77", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    // The fixture's constructor has already written a good record, and each case leaves its own
    // behind. Without this removal the "no record" case would read one of those.
    fs::remove(record_file(), ignored);
    if (!c.record.empty()) write_file(record_file(), c.record);
    const auto found = find_installed_release(c.version);
    if (c.found) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(found->string(), *c.found);
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), kInstallWithSetupFirst);
    }
  }
}

// The link leads to the complete installation and the record is otherwise good, so only the link
// itself can be refused. The sentence differs from the one for a bad record.
TEST_F(InstallRecordTest, AnInstallationFolderThatIsALinkIsNoPlainFolder) {
  const fs::path link = scratch() / "linked-install";
  fs::create_directory_symlink(install_folder(), link);
  write_record(kMainBinaryName, "0.1.77", link.string());
  const auto found = find_installed_release("0.1.77");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), kModpackFolderUnavailable);
}

TEST_F(InstallRecordTest, ValuesEndAtTheirFirstNulAndMayHoldAtMost1023Utf16Units) {
  struct Case {
    std::string what;
    std::string value;
    std::optional<std::string> read;
  };
  const std::string four_bytes = "\xF0\x9F\x98\x80";  // two UTF-16 units
  // The length 11 is 6 characters, the NUL and 4 more; without it the string would end at the NUL
  // before it was ever written. The limit counts UTF-16 units, not bytes: 1,021 + 2 = 1,023 units
  // pass although they take 1,025 bytes, while 1,022 + 2 = 1,024 do not.
  const std::vector<Case> cases = {
      {"cut at NUL", std::string("0.1.77\0tail", 11), "0.1.77"},
      {"1023 units", std::string(1'023, 'v'), std::string(1'023, 'v')},
      {"1024 units", std::string(1'024, 'v'), std::nullopt},
      {"1022 units and a pair", std::string(1'022, 'v') + four_bytes, std::nullopt},
      {"1021 units and a pair", std::string(1'021, 'v') + four_bytes,
       std::string(1'021, 'v') + four_bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_record(kMainBinaryName, c.value, install_folder().string());
    EXPECT_EQ(read_uninstall_value("DisplayVersion"), c.read);
  }
  // The last case left a readable DisplayVersion in the record, so nothing comes back here only
  // because the letter case of the name differs.
  EXPECT_EQ(read_uninstall_value("displayversion"), std::nullopt);
}

TEST_F(InstallRecordTest, JavaIsSeenByItsProgramNameInAnyLetterCaseWithOrWithoutExe) {
  struct Case {
    std::string name;
    bool java;
  };
  const std::vector<Case> cases = {{"JAVAW.EXE", true},    {"Java.exe", true},
                                   {"java", true},         {"javaw", true},
                                   {"javaw64.exe", false}, {"java.exe.bak", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenamedSleep program(scratch(), c.name);
    // The program leads its own session, so its process id is also the session id. Confining the
    // look-out to that session keeps a real Java program on the machine from changing the result.
    ScopedEnv session("ORVEL_TEST_PROCESS_SESSION", std::to_string(program.pid()));
    EXPECT_EQ(java_process_running(), c.java);
  }
}

TEST(CommandLinePaths, AQuoteOrALineBreakKeepsATextOffTheCommandLine) {
  EXPECT_EQ(is_command_line_safe_path(std::nullopt), std::nullopt);
  EXPECT_EQ(is_command_line_safe_path("/home/a b/Orvel"), "/home/a b/Orvel");
  // Only the double quote, carriage return and line feed are tried here; a space is accepted
  // above.
  for (const std::string bad : {"/home/a\"b", "/home/a\rb", "/home/a\nb"}) {
    EXPECT_EQ(is_command_line_safe_path(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace orvel::launcher_updates::testing
