/*
 * Builds small ZIP archives on disk and checks what validate_package_archive extracts, or the
 * sentence it refuses them with. write_archive makes well-formed input through libzip; patch_all
 * and patch_central then alter the closed file to get what the writer won't produce, so they must
 * run after it. The tests look at the result and often at the tree left behind too, since a
 * refusal partway can leave earlier entries on disk. The last test starts from links that already
 * exist there, and also runs check_extracted_package on a folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lethal_company/package_archive.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::lethal_company {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

struct Member {
  std::string name;
  std::string content{};
  bool link = false;
};

// Archives are written with libzip and then patched byte for byte where the writer refuses.
void write_archive(const fs::path& path, const std::vector<Member>& members,
                   zip_int32_t method = ZIP_CM_DEFLATE) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const Member& m : members) {
    zip_int64_t index = 0;
    if (!m.name.empty() && m.name.back() == '/') {
      index = zip_dir_add(archive, m.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The final 0 leaves the bytes owned by the caller, and libzip reads them when the archive
      // is closed, so the members must live until zip_close returns.
      zip_source_t* source = zip_source_buffer(archive, m.content.data(), m.content.size(), 0);
      index = zip_file_add(archive, m.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      ASSERT_GE(index, 0) << m.name << ": " << zip_strerror(archive);
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0);
    }
    ASSERT_GE(index, 0) << m.name;
    if (m.link) {
      // The Unix mode goes in the upper 16 bits: 0120777 is the symbolic link type with
      // permissions 0777. The member's content then serves as the link target.
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(0120777) << 16);
    }
  }
  ASSERT_EQ(zip_close(archive), 0);
}

// Equal lengths keep the offsets and sizes stored in the archive true. A name stands in both the
// local header and the central directory, and both copies must change to agree. The search resumes
// where it replaced, so `from` and `to` must differ.
void patch_all(const fs::path& path, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  std::string bytes = read_file(path);
  std::size_t at = 0;
  bool found = false;
  while ((at = bytes.find(from, at)) != std::string::npos) {
    bytes.replace(at, from.size(), to);
    found = true;
  }
  ASSERT_TRUE(found) << from;
  testing::write_file(path, bytes);
}

// A field of the central directory header of `name`: offset 16 is the CRC-32, 24 the size.
void patch_central(const fs::path& path, const std::string& name, std::size_t field,
                   std::uint32_t value) {
  std::string bytes = read_file(path);
  const std::string signature("PK\x01\x02", 4);
  for (std::size_t at = bytes.find(signature); at != std::string::npos;
       at = bytes.find(signature, at + 1)) {
    // A central header has 46 fixed bytes before the name. The local header of the entry keeps its
    // old values.
    if (bytes.compare(at + 46, name.size(), name) == 0) {
      // ZIP numbers are little-endian: 0x12345678 is stored as 78 56 34 12.
      for (int k = 0; k < 4; ++k) bytes[at + field + k] = static_cast<char>(value >> (8 * k));
      testing::write_file(path, bytes);
      return;
    }
  }
  FAIL() << name;
}

// Folders are listed as well as files, and the result is sorted because directory iteration has no
// specified order.
std::vector<fs::path> tree_of(const fs::path& folder) {
  std::vector<fs::path> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    out.push_back(fs::relative(it->path(), folder));
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct NameCase {
  std::string name;
  std::string answer;  // empty: extracts
};

// Names are held to Windows rules whatever system runs the test. Device names are refused with an
// extension too, even with a space before it, while COM10 and nul2 pass as ordinary names. A
// leading ./ is refused, but one inside the path is dropped.
TEST(PackageArchive, EachEntryNameGetsItsSentenceAndARefusedOneWritesNothing) {
  const std::vector<NameCase> cases = {
      {"a/b.txt", ""},
      {" x/y.txt ", "A mod package contains an invalid Windows file name."},
      {"../x", "A mod package contains an unsafe path."},
      {"a/../../x", "A mod package contains an unsafe path."},
      {"/x", "A mod package contains an unsafe path."},
      {"C:x", "A mod package contains an unsafe path."},
      {"a:b", "A mod package contains an unsafe path."},
      {"dir\\x", "A mod package contains a symbolic link or invalid path."},
      {"./a.txt", "Unsafe mod archive entry."},
      {"a/./b.txt", ""},
      {"con.txt", "A mod package contains an invalid Windows file name."},
      {"Con .cfg", "A mod package contains an invalid Windows file name."},
      {"LPT\u00b9.dll", "A mod package contains an invalid Windows file name."},
      {"COM0", "A mod package contains an invalid Windows file name."},
      {"aux", "A mod package contains an invalid Windows file name."},
      {"COM10.dll", ""},
      {"console.txt", ""},
      {"nul2", ""},
      {"ends.", "A mod package contains an invalid Windows file name."},
      {"a|b", "A mod package contains an invalid Windows file name."},
      {"a?b", "A mod package contains an invalid Windows file name."},
      {"a\u0085b", "A mod package contains an invalid Windows file name."},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_archive(dir / "p.zip", {{c.name, "data"}});
    auto result = validate_package_archive(dir / "p.zip", dir / "out");
    if (c.answer.empty()) {
      ASSERT_TRUE(result) << result.error();
      // a/b.txt leaves a folder and a file, so two paths. a/./b.txt must leave two as well: the
      // dot adds no folder.
      EXPECT_EQ(tree_of(dir / "out").size(), c.name.find('/') == std::string::npos ? 1u : 2u);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.answer);
      EXPECT_TRUE(!fs::exists(dir / "out") || tree_of(dir / "out").empty());
      // Seen from out, both ../x and a/../../x would land here, beside the destination.
      EXPECT_FALSE(fs::exists(dir / "x"));
    }
  }
}

// The file name counts as a level: 31 folders plus f.txt make 32, and one more folder makes 33.
TEST(PackageArchive, NestingOfThirtyTwoExtractsAndThirtyThreeIsRefused) {
  std::string deep;
  for (int i = 0; i < 31; ++i) deep += "d/";
  TempDir dir;
  write_archive(dir / "ok.zip", {{deep + "f.txt", "x"}});
  EXPECT_TRUE(validate_package_archive(dir / "ok.zip", dir / "ok"));
  write_archive(dir / "deep.zip", {{"d/" + deep + "f.txt", "x"}});
  auto refused = validate_package_archive(dir / "deep.zip", dir / "deep");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "A mod package contains an invalid folder nesting.");
}

// The @ in nu@l holds the place of a NUL, which would end the C string handed to libzip. The
// repeated path is patched in as well, because libzip refuses to add a name twice.
TEST(PackageArchive, HostileArchivesGetTheirSentences) {
  TempDir dir;
  struct Hostile {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string answer;
  };
  // The link entry is refused for its type, however harmless its target. Two files whose paths
  // differ just in letter case collide, and the second gets the system's text for error 17.
  const std::vector<Hostile> cases = {
      {"not an archive", [](const fs::path& p) { testing::write_file(p, "not a zip at all"); },
       "A mod package is not a readable ZIP archive."},
      {"a link entry with a harmless target",
       [](const fs::path& p) {
         write_archive(p, {{"link", "target.txt", true}});
       },
       "A mod package contains a symbolic link or invalid path."},
      {"a NUL inside a name",
       [](const fs::path& p) {
         write_archive(p, {{"nu@l.txt", "x"}});
         patch_all(p, "nu@l", std::string("nu\0l", 4));
       },
       "Unsafe mod archive entry."},
      {"the same path twice",
       [](const fs::path& p) {
         write_archive(p, {{"same1.txt", "first"}, {"same2.txt", "second"}});
         patch_all(p, "same2", "same1");
       },
       "File exists (os error 17)"},
      {"letter case on one file",
       [](const fs::path& p) {
         write_archive(p, {{"Plugins/a.dll", "1"}, {"plugins/A.dll", "2"}});
       },
       "File exists (os error 17)"},
      {"a control character in a name",
       [](const fs::path& p) {
         write_archive(p, {{"ct@l.txt", "x"}});
         patch_all(p, "ct@l", std::string("ct\x01l", 4));
       },
       "A mod package contains an invalid Windows file name."},
      {"a wrong checksum",
       [](const fs::path& p) {
         write_archive(p, {{"c.txt", "checksummed content"}});
         patch_central(p, "c.txt", 16, 0x12345678);
       },
       "Invalid checksum"},
      {"content longer than declared",
       [](const fs::path& p) {
         write_archive(p, {{"big.bin", std::string(100'000, '\0')}});
         patch_central(p, "big.bin", 24, 1024);
       },
       "A mod package contains a malformed ZIP entry."},
      {"bzip2",
       [](const fs::path& p) {
         write_archive(p, {{"b.txt", "bzip"}}, ZIP_CM_BZIP2);
       },
       "unsupported Zip archive: Compression method not supported"},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path archive = dir / (std::string(c.what) + ".zip");
    const fs::path out = dir / (std::string(c.what) + "-out");
    c.make(archive);
    auto result = validate_package_archive(archive, out);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.answer);
  }
  // The lie is caught after one byte more than declared, and the first of a repeated path stays.
  EXPECT_EQ(fs::file_size(dir / "content longer than declared-out" / "big.bin"), 1025u);
  EXPECT_EQ(read_file(dir / "the same path twice-out" / "same1.txt"), "first");
}

// The entry PLUGINS/ meets an existing folder and is accepted, unlike a second file at a taken
// path.
TEST(PackageArchive, FoldersMergeByLetterCaseAndTakeTheFirstSpelling) {
  TempDir dir;
  write_archive(dir / "p.zip", {{"Plugins/a.dll", "1"}, {"plugins/b.dll", "2"}, {"PLUGINS/", ""}});
  ASSERT_TRUE(validate_package_archive(dir / "p.zip", dir / "out"));
  EXPECT_EQ(tree_of(dir / "out"),
            (std::vector<fs::path>{"Plugins", "Plugins/a.dll", "Plugins/b.dll"}));
}

TEST(PackageArchive, EntryCountAndDeclaredBytesAreBoundedInclusively) {
  TempDir dir;
  ArchiveLimits limits;
  limits.entries = 3;
  limits.bytes = 10;
  // Three entries, the folder included, and 5 + 5 = 10 bytes: both limits are met exactly.
  write_archive(dir / "three.zip", {{"a", "12345"}, {"b", "12345"}, {"c/", ""}});
  EXPECT_TRUE(validate_package_archive(dir / "three.zip", dir / "three", limits));
  write_archive(dir / "four.zip", {{"a", "1"}, {"b", "1"}, {"c", "1"}, {"d", "1"}});
  auto many = validate_package_archive(dir / "four.zip", dir / "four", limits);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error(), "A mod package has an unsafe number of files.");
  write_archive(dir / "over.zip", {{"a", "12345"}, {"b", "123456"}});
  auto over = validate_package_archive(dir / "over.zip", dir / "over", limits);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "A mod package exceeds the extracted size limit.");
  // Entry b would bring the total to 5 + 6 = 11. With a on disk and b absent, the size must be
  // checked entry by entry as extraction goes, before the file is created, and not once for the
  // whole archive.
  EXPECT_EQ(tree_of(dir / "over"), (std::vector<fs::path>{"a"}));
}

TEST(PackageArchive, ALinkPlantedInTheDestinationIsRefusedAndNotFollowed) {
  TempDir dir;
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "elsewhere");
  // If extraction followed this link, a.dll would end up in elsewhere, outside the destination.
  // The emptiness check below rules that out.
  fs::create_directory_symlink(dir / "elsewhere", dir / "out" / "plugins");
  write_archive(dir / "p.zip", {{"plugins/a.dll", "1"}});
  auto result = validate_package_archive(dir / "p.zip", dir / "out");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Not a directory (os error 20)");
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

  fs::create_directories(dir / "walked" / "sub");
  // The link sits one folder down and its target doesn't exist, so the check has to walk
  // subfolders and refuse a link without needing to resolve it.
  fs::create_symlink("inside", dir / "walked" / "sub" / "link");
  auto walked = check_extracted_package(dir / "walked");
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error(), "A mod package contains an unsafe symbolic link.");
}

}  // namespace
}  // namespace orvel::lethal_company
