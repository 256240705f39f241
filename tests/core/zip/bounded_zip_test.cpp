// The bounded extraction against real archive files, most of them written byte by byte so that
// their headers can lie.
#include "core/zip/bounded_zip.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "support/crafted_zip.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::core {
namespace {

namespace fs = std::filesystem;
using orvel::testing::crafted_zip;
using orvel::testing::CraftedMember;
using orvel::testing::honest_member;
using orvel::testing::read_file;
using orvel::testing::TempDir;
using orvel::testing::write_file;

// Small limits that a test can hit exactly: 1000 bytes over all members together, and 8 entries.
constexpr ZipExtractOptions kSmall{.limits = {.max_total_bytes = 1000, .max_entries = 8}};

// Every entry below `folder` with its content ("/" for folders, "->" for links).
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // The map sorts by name, so two snapshots compare equal whatever order the directory is read in.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).generic_string();
    // Links are asked for first because is_directory() follows them: a link to a folder would
    // otherwise be recorded as a folder.
    if (entry.is_symlink()) {
      out[name] = "->";
    } else if (entry.is_directory()) {
      out[name] = "/";
    } else {
      out[name] = read_file(entry.path());
    }
  }
  return out;
}

class BoundedZip : public ::testing::Test {
 protected:
  // `temp` has to be declared first, since the initializers of the two paths below use it.
  // `target` lies one level down, so a member that climbs out of it lands in `temp`, where a test
  // can look for it.
  TempDir temp;
  fs::path target = temp / "target";
  fs::path archive = temp / "archive.zip";

  void SetUp() override {
    // What an earlier archive left: it must come through every failure as it was.
    write_file(target / "old.so", "old bytes");
    fs::create_directories(target / "lib");
    write_file(target / "lib" / "kept.so", "kept");
  }

  // Writes the members to the one archive path and extracts it into `target`. Each call overwrites
  // the earlier archive, so a loop can run case after case against the same folder.
  orvel::expected<void, ZipExtractError> extract(const std::vector<CraftedMember>& members,
                                                 const ZipExtractOptions& options = kSmall) {
    write_file(archive, crafted_zip(members));
    return extract_zip(archive, target, options);
  }
};

TEST_F(BoundedZip, UnpacksUpToTheCapAndReplacesFilesOfTheSameName) {
  // 600 bytes here, 397 in `rest` and the 3 of "new" add up to exactly 1000, which the cap must
  // still allow.
  const std::string big(600, 'x');
  const std::string rest(400 - 3, 'y');
  // The last argument of honest_member chooses deflate over plain storage, so both ways are
  // unpacked. The member with the trailing slash has no content and becomes a folder.
  auto done = extract({honest_member("old.so", "new", false),
                       honest_member("big.so", big, true),
                       honest_member("deep/er/rest.so", rest, true),
                       {"empty/", "", 0, 0, 0}});
  ASSERT_TRUE(done);
  // The whole tree is compared: "lib/kept.so", which the archive does not mention, has to survive,
  // and no working folder may be left behind.
  EXPECT_EQ(snapshot(target), (std::map<std::string, std::string>{{"big.so", big},
                                                                  {"deep", "/"},
                                                                  {"deep/er", "/"},
                                                                  {"deep/er/rest.so", rest},
                                                                  {"empty", "/"},
                                                                  {"lib", "/"},
                                                                  {"lib/kept.so", "kept"},
                                                                  {"old.so", "new"}}));
}

TEST_F(BoundedZip, ALaterMemberOfTheSameNameWins) {
  // The two names differ as text but mean the same file once the "./" is resolved.
  ASSERT_TRUE(
      extract({honest_member("a.so", "first", false), honest_member("./a.so", "second", true)}));
  EXPECT_EQ(read_file(target / "a.so"), "second");
}

TEST_F(BoundedZip, AnyRefusalLeavesTheFolderAsItWas) {
  const std::string ten = "0123456789";
  CraftedMember lying = honest_member("lying.so", std::string(1 << 20, 'A'), true);
  lying.declared_size = 10;  // both headers say 10; the stream inflates to a MiB
  CraftedMember short_member = honest_member("short.so", ten, false);
  short_member.declared_size = 100;
  // The content is intact and only one bit of the recorded checksum is flipped, so nothing but the
  // CRC comparison can notice it.
  CraftedMember wrong_crc = honest_member("crc.so", ten, true);
  wrong_crc.crc ^= 1;
  CraftedMember link = honest_member("link.so", "/etc/passwd", false);
  // Octal 0120777 is the Unix file type for a symbolic link with all permission bits. The member's
  // content would be the link's target.
  link.mode = 0120777;
  std::vector<CraftedMember> too_many;
  // Nine entries are one past the limit of 8. They are empty, so the byte cap cannot be what
  // refuses them.
  for (int i = 0; i < 9; ++i) too_many.push_back(honest_member(std::to_string(i), "", false));

  struct Case {
    const char* what;
    std::vector<CraftedMember> members;
    ZipExtractError error;
  };
  // 600 + 401 is 1001, one byte past the cap. Several cases put a good member before the bad one,
  // so that the refusal comes when there may already be unpacked data to get rid of. "a/../../x"
  // goes into "a", back to the target and one further up, to "x" beside the target.
  const std::vector<Case> cases = {
      {"declared sizes one past the cap",
       {honest_member("a.so", std::string(600, 'a'), true),
        honest_member("b.so", std::string(401, 'b'), true)},
       ZipExtractError::too_large},
      {"more entries than allowed", too_many, ZipExtractError::too_large},
      {"a member longer than declared",
       {honest_member("old.so", "new", false), lying},
       ZipExtractError::damaged},
      {"a member shorter than declared", {short_member}, ZipExtractError::damaged},
      {"a wrong CRC", {honest_member("fine.so", ten, false), wrong_crc}, ZipExtractError::damaged},
      {"a link member",
       {honest_member("fine.so", ten, false), link},
       ZipExtractError::unsafe_member},
      {"a parent folder in the name",
       {honest_member("fine.so", ten, false), honest_member("a/../../x", ten, false)},
       ZipExtractError::unsafe_member},
      {"an absolute name",
       {honest_member((temp / "x").string(), ten, false)},
       ZipExtractError::unsafe_member},
      {"a name inside the staging folder",
       {honest_member(".orvel-unpack-abcdef/x", ten, false)},
       ZipExtractError::unsafe_member},
      // Found only when the members are moved in: the earlier ones are taken back.
      {"a folder in the way of the last member",
       {honest_member("old.so", "new", false), honest_member("fresh/new.so", ten, false),
        honest_member("lib", ten, false)},
       ZipExtractError::write_failed},
  };
  // One snapshot serves all cases: each must leave the folder unchanged, so the next one starts
  // from the same state.
  const auto before = snapshot(target);
  for (const Case& c : cases) {
    auto result = extract(c.members);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_EQ(snapshot(target), before) << c.what;
    // Both the climbing and the absolute name would have written to this path.
    EXPECT_FALSE(fs::exists(temp / "x")) << c.what;
  }
}

TEST_F(BoundedZip, WhatIsNotAnArchiveIsRefusedWithoutWaiting) {
  write_file(temp / "text.zip", "plain text, no archive");
  // A blocking open of a FIFO for reading waits until someone opens it for writing. Nobody does
  // here, so such an open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((temp / "fifo.zip").c_str(), 0600), 0);
  const auto before = snapshot(target);
  for (const char* name : {"text.zip", "fifo.zip", "missing.zip"}) {
    auto result = extract_zip(temp / name, target, kSmall);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), ZipExtractError::unreadable) << name;
  }
  // A good archive needs a real folder to go to.
  write_file(archive, crafted_zip({honest_member("a.so", "a", false)}));
  // The link leads to a folder that would be accepted under its own name, so it is the link itself
  // that is refused.
  fs::create_symlink(target, temp / "target-link");
  EXPECT_FALSE(extract_zip(archive, temp / "target-link", kSmall));
  EXPECT_FALSE(extract_zip(archive, temp / "missing", kSmall));
  // Also shows that nothing was written through the link.
  EXPECT_EQ(snapshot(target), before);
}

}  // namespace
}  // namespace orvel::core

namespace orvel::core {
namespace {

// Single members are read with a cap of 100 bytes. Damage counts only for the member that is asked
// for: "version.json" reads well although two others in the same archive are broken.
TEST(ZipMember, ReadsOneMemberWithinItsDeclaredSizeAndTheCap) {
  TempDir temp;
  CraftedMember lying = honest_member("lying.json", std::string(1 << 20, '{'), true);
  lying.declared_size = 10;
  CraftedMember wrong_crc = honest_member("crc.json", "{}", true);
  wrong_crc.crc ^= 1;
  const fs::path archive = temp / "installer.jar";
  write_file(archive, crafted_zip({honest_member("version.json", R"({"id":"x"})", true),
                                   honest_member("big.json", std::string(101, ' '), false), lying,
                                   wrong_crc}));
  write_file(temp / "text.jar", "plain text, no archive");
  ASSERT_EQ(::mkfifo((temp / "fifo.jar").c_str(), 0600), 0);

  EXPECT_EQ(read_zip_member(archive, "version.json", 100), std::string(R"({"id":"x"})"));
  struct Case {
    fs::path archive;
    const char* name;
    ZipMemberError error;
  };
  // "big.json" is honest and one byte past the cap. "lying.json" declares 10 bytes, which fits, so
  // it fails only once its stream gives more than that. Names are matched with their case. A plain
  // file that is no archive is told apart from a path that cannot be read as a file, be it a FIFO
  // or missing.
  const Case cases[] = {
      {archive, "big.json", ZipMemberError::too_large},
      {archive, "lying.json", ZipMemberError::damaged},
      {archive, "crc.json", ZipMemberError::damaged},
      {archive, "VERSION.json", ZipMemberError::missing},
      {temp / "text.jar", "version.json", ZipMemberError::not_archive},
      {temp / "fifo.jar", "version.json", ZipMemberError::file_unreadable},
      {temp / "missing.jar", "version.json", ZipMemberError::file_unreadable},
  };
  for (const Case& c : cases) {
    auto result = read_zip_member(c.archive, c.name, 100);
    ASSERT_FALSE(result) << c.archive << " " << c.name;
    EXPECT_EQ(result.error(), c.error) << c.archive << " " << c.name;
  }
}

}  // namespace
}  // namespace orvel::core
