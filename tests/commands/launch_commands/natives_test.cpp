/*
 * Checks extract_natives against jars in a temporary folder. Ordinary archives come from make_zip,
 * which uses libzip, while archives with hand-set headers come from the crafted_zip support code.
 * The tests create the target folder before the call and use tree() or direct file reads
 * afterwards to see what it holds. They treat a jar as one unit: a refused jar gives one fixed
 * error sentence and adds nothing to the folder.
 */
#include "commands/launch_commands/natives.hpp"

#include <gtest/gtest.h>

#include <zip.h>

#include "support/crafted_zip.hpp"
#include "test_support.hpp"

namespace orvel::launch_commands {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// For a link member the content is the target of the link.
struct ZipMember {
  std::string name;
  std::string content;  // ignored for folders (names ending in "/")
  bool link = false;
};

// Writes a real zip archive with libzip, member names exactly as given.
void make_zip(const fs::path& path, const std::vector<ZipMember>& members) {
  // A failed ASSERT returns from this helper alone, so the calling test still runs on.
  // ZIP_TRUNCATE lets a test write to the same path again, as the loop over hostile.jar does.
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << error;
  for (const auto& member : members) {
    zip_int64_t index = -1;
    if (!member.name.empty() && member.name.back() == '/') {
      index = zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The last argument 0 means that libzip does not take over the buffer. It reads the bytes
      // when the archive is closed, so the members have to stay alive and unchanged until then.
      zip_source_t* source =
          zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
      ASSERT_NE(source, nullptr);
      index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      // After a successful add the archive owns the source; after a failed one it still belongs to
      // the caller and has to be freed here.
      if (index < 0) zip_source_free(source);
    }
    ASSERT_GE(index, 0) << member.name << ": " << zip_strerror(archive);
    if (member.link) {
      // Octal 0120000 is the Unix file type for a symbolic link and 0777 its permissions. Zip
      // keeps the Unix mode in the upper 16 bits of the external attributes, hence the shift.
      const zip_uint32_t link_mode = 0120777;
      ASSERT_EQ(zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                                 ZIP_OPSYS_UNIX, link_mode << 16),
                0);
    }
  }
  ASSERT_EQ(zip_close(archive), 0);
}

// Folders get a trailing slash to tell them from files. Sorting removes the arbitrary order of the
// directory walk; it goes by bytes, so "META-INF/" comes before "empty/".
std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    out.push_back(fs::relative(entry.path(), folder).generic_string() +
                  (entry.is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Natives, UnpacksEveryMemberOrAllButTheExcludedOnes) {
  TempFolder temp;
  const fs::path jar = temp.path() / "lwjgl-natives-linux.jar";
  // The library content has a zero byte inside, so its length of 6 is given explicitly. The
  // literal is split after \x7f because the E that follows would be read as another hex digit. The
  // libglfw.so entry starts with "./" and has no folder entries of its own.
  make_zip(jar, {{"META-INF/", ""},
                 {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                 {"liblwjgl.so", std::string("\x7f"
                                             "ELF\0\1",
                                             6)},
                 {"./linux/x64/libglfw.so", "glfw"},
                 {"empty/", ""}});

  const fs::path all = temp.path() / "all";
  fs::create_directories(all);
  ASSERT_TRUE(extract_natives(jar, all));
  // The leading "./" is gone, and linux/ and linux/x64/ were created for the file although the jar
  // does not list them.
  EXPECT_EQ(tree(all),
            (std::vector<std::string>{"META-INF/", "META-INF/MANIFEST.MF", "empty/", "liblwjgl.so",
                                      "linux/", "linux/x64/", "linux/x64/libglfw.so"}));
  EXPECT_EQ(read_file(all / "liblwjgl.so"), std::string("\x7f"
                                                        "ELF\0\1",
                                                        6));
  EXPECT_EQ(read_file(all / "linux/x64/libglfw.so"), "glfw");

  const fs::path some = temp.path() / "some";
  fs::create_directories(some);
  // The exclusion works as a prefix: it drops the folder entry and the manifest below it, so no
  // empty META-INF/ is left behind.
  ASSERT_TRUE(extract_natives(jar, some, {"META-INF/"}));
  EXPECT_EQ(tree(some), (std::vector<std::string>{"empty/", "liblwjgl.so", "linux/", "linux/x64/",
                                                  "linux/x64/libglfw.so"}));
}

TEST(Natives, ALaterJarReplacesFilesOfTheSameName) {
  TempFolder temp;
  const fs::path target = temp.path() / "natives";
  fs::create_directories(target);
  make_zip(temp.path() / "a.jar", {{"libshared.so", "first"}, {"liba.so", "a"}});
  make_zip(temp.path() / "b.jar", {{"libshared.so", "second"}});
  // Both jars go into the same folder without clearing it, so liba.so from the first one has to
  // remain.
  ASSERT_TRUE(extract_natives(temp.path() / "a.jar", target));
  ASSERT_TRUE(extract_natives(temp.path() / "b.jar", target));
  EXPECT_EQ(read_file(target / "libshared.so"), "second");
  EXPECT_EQ(read_file(target / "liba.so"), "a");
}

// What a natives folder holds after earlier jars, so that a refusal can be seen to leave it alone.
void seed_earlier_jar(const fs::path& target) {
  // The file has the same name as the oversized member in the two tests that use it, so an early
  // overwrite would show in its content.
  fs::create_directories(target);
  write_file(target / "liblwjgl.so", "earlier jar");
}

TEST(Natives, AZipBombIsRefusedBeforeAnythingIsWritten) {
  TempFolder temp;
  const fs::path target = temp.path() / "natives";
  seed_earlier_jar(target);
  // A gigabyte of zeros in about a megabyte of jar, every header honest.
  orvel::testing::CraftedMember bomb;
  bomb.name = "liblwjgl.so";
  bomb.method = 8;
  // The call also fills in bomb.crc. The size, 1,073,741,824 bytes, still fits the 32-bit field of
  // the header, so the refusal has to rest on the declared size and not on a mismatch.
  bomb.data = orvel::testing::deflate_repeated('\0', std::uint64_t{1} << 30, bomb.crc);
  bomb.declared_size = std::uint32_t{1} << 30;
  ASSERT_LT(bomb.data.size(), std::size_t{2} << 20);
  const fs::path jar = temp.path() / "bomb.jar";
  // The small member comes first, so unpacking in order without looking ahead would leave
  // libglfw.so in the folder.
  write_file(jar, orvel::testing::crafted_zip(
                      {orvel::testing::honest_member("libglfw.so", "glfw", false), bomb}));

  auto result = extract_natives(jar, target);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "A Minecraft native library could not be extracted.");
  EXPECT_EQ(tree(target), std::vector<std::string>{"liblwjgl.so"});
  EXPECT_EQ(read_file(target / "liblwjgl.so"), "earlier jar");
}

TEST(Natives, AMemberLongerThanBothHeadersDeclareIsRefusedAndNothingStays) {
  TempFolder temp;
  const fs::path target = temp.path() / "natives";
  seed_earlier_jar(target);
  // Both headers say 16 bytes; the deflate stream gives 64 MiB.
  std::uint32_t crc = 0;
  orvel::testing::CraftedMember lying;
  lying.name = "liblwjgl.so";
  lying.method = 8;
  // The stream yields 67,108,864 bytes, about four million times the declared 16. The headers give
  // no reason to refuse it, so the excess shows only while unpacking. The crc is known after this
  // call and is copied afterwards.
  lying.data = orvel::testing::deflate_repeated('A', std::uint64_t{64} << 20, crc);
  lying.crc = crc;
  lying.declared_size = 16;
  const fs::path jar = temp.path() / "lying.jar";
  write_file(jar, orvel::testing::crafted_zip(
                      {orvel::testing::honest_member("libglfw.so", "glfw", true), lying}));

  auto result = extract_natives(jar, target);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "A Minecraft native library could not be extracted.");
  // libglfw.so precedes the false member and is in order itself, yet it must not remain either.
  // The older liblwjgl.so must keep its bytes, so it cannot be overwritten before the new content
  // has proved complete.
  EXPECT_EQ(tree(target), std::vector<std::string>{"liblwjgl.so"});
  EXPECT_EQ(read_file(target / "liblwjgl.so"), "earlier jar");
}

TEST(Natives, RefusesJarsWhoseMembersWouldLeaveTheFolder) {
  TempFolder temp;
  const fs::path outside = temp.path() / "evil";
  struct Case {
    const char* name;
    std::vector<ZipMember> members;
  };
  // Each case starts with a harmless member, so a check made one member at a time would already
  // have written libok.so. Seen from natives/1.20.1, both "../evil" and "a/../../evil" lead to
  // natives/evil, while the absolute name leads to the evil path next to natives.
  const std::vector<Case> cases = {
      {"parent part", {{"libok.so", "ok"}, {"../evil", "x"}}},
      {"parent part deeper", {{"libok.so", "ok"}, {"a/../../evil", "x"}}},
      {"absolute name", {{"libok.so", "ok"}, {outside.string(), "x"}}},
      {"link member", {{"libok.so", "ok"}, {"link", "/etc", true}}},
  };
  for (const auto& c : cases) {
    const fs::path jar = temp.path() / "hostile.jar";
    make_zip(jar, c.members);
    const fs::path target = temp.path() / "natives" / "1.20.1";
    fs::create_directories(target);
    auto result = extract_natives(jar, target);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), "A Minecraft native library could not be extracted.") << c.name;
    // The names are judged before anything is written: not even the harmless member lands.
    EXPECT_TRUE(fs::is_empty(target)) << c.name;
    EXPECT_FALSE(fs::exists(outside)) << c.name;
    EXPECT_FALSE(fs::exists(temp.path() / "natives" / "evil")) << c.name;
    // Clears the folder so that the next case starts empty and its is_empty check means something.
    fs::remove_all(temp.path() / "natives");
  }
}

TEST(Natives, ExcludedMembersAreNeverJudged) {
  TempFolder temp;
  const fs::path jar = temp.path() / "n.jar";
  // The first name would climb out of the folder, but it starts with the excluded prefix. The
  // prefix therefore has to be compared with the name as stored, before the path is checked.
  make_zip(jar, {{"META-INF/../../evil", "x"}, {"libok.so", "ok"}});
  const fs::path target = temp.path() / "natives";
  fs::create_directories(target);
  ASSERT_TRUE(extract_natives(jar, target, {"META-INF/"}));
  EXPECT_EQ(tree(target), std::vector<std::string>{"libok.so"});
}

TEST(Natives, AJarThatCannotBeReadFails) {
  TempFolder temp;
  const fs::path target = temp.path() / "natives";
  fs::create_directories(target);
  write_file(temp.path() / "not-a-zip.jar", "plain text, no archive");
  // A file that is no archive and a file that does not exist end in the same sentence, so callers
  // cannot tell them apart by the text.
  for (const fs::path& jar : {temp.path() / "not-a-zip.jar", temp.path() / "missing.jar"}) {
    auto result = extract_natives(jar, target);
    ASSERT_FALSE(result) << jar;
    EXPECT_EQ(result.error(), "A Minecraft native library could not be extracted.");
  }
  // A folder that is in the way of a member's file is no place to write it.
  const fs::path jar = temp.path() / "n.jar";
  make_zip(jar, {{"libx.so", "x"}});
  fs::create_directories(target / "libx.so");
  EXPECT_FALSE(extract_natives(jar, target));
}

}  // namespace
}  // namespace orvel::launch_commands
