// The entry reader against archives written byte by byte: what each entry says about itself, and
// where a damaged entry is reported.
#include "core/zip/zip_reader.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/crafted_zip.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::core {
namespace {

using orvel::testing::crafted_zip;
using orvel::testing::CraftedMember;
using orvel::testing::honest_member;
using orvel::testing::TempDir;
using orvel::testing::write_file;

// The descriptor is owned from the moment it is opened. A failed open passes on -1, which is left
// to the reader to refuse.
platform::UniqueFd open_read(const std::filesystem::path& path) {
  return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// Everything the stream gives, or the error text that ended it.
std::string drain(ZipEntryStream& stream, std::string* error) {
  std::string out;
  std::vector<char> buffer(7);  // small, so that the end comes after several reads
  for (;;) {
    // A failed read ends the loop with the bytes that came before it and sets `*error`. A read of
    // zero bytes is the regular end and leaves `*error` as the caller had it, so an empty text
    // means success.
    auto got = stream.read(buffer);
    if (!got) {
      *error = got.error().message;
      return out;
    }
    if (*got == 0) return out;
    out.append(buffer.data(), *got);
  }
}

TEST(ZipReaderTest, EntriesTellTheirNameSizeModeAndFolderFlag) {
  TempDir dir;
  CraftedMember link = honest_member("link.ytd", "target", false);
  link.mode = 0120777;
  CraftedMember dos = honest_member("DOS\\File.TXT", "dos", false);
  // Marks the member as not made on Unix, so the reader has no mode to report for it.
  dos.unix_maker = false;
  CraftedMember folder = honest_member("Textures/", "", false);
  folder.mode = 040755;
  const std::string text(5000, 'q');
  write_file(dir / "a.zip",
             crafted_zip({honest_member("stored.bin", "hello", false),
                          honest_member("deflated.bin", text, true), link, dos, folder}));
  auto reader = ZipReader::open(open_read(dir / "a.zip"));
  ASSERT_TRUE(reader) << reader.error().message;
  ASSERT_EQ(reader->entry_count(), 5u);

  struct Expected {
    std::string name;
    std::uint64_t size;
    std::optional<std::uint32_t> mode;
    bool directory;
    std::string data;
  };
  // The link is not followed: its size and data are those of the target text it stores. The
  // backslash in the DOS name is handed on as it stands and does not make it a folder.
  const Expected expected[] = {
      {"stored.bin", 5, 0100644, false, "hello"}, {"deflated.bin", 5000, 0100644, false, text},
      {"link.ytd", 6, 0120777, false, "target"},  {"DOS\\File.TXT", 3, std::nullopt, false, "dos"},
      {"Textures/", 0, 040755, true, ""},
  };
  // Entries are numbered in the order in which they were given to crafted_zip.
  for (std::uint64_t i = 0; i < 5; ++i) {
    auto entry = reader->open_entry(i);
    ASSERT_TRUE(entry) << entry.error().message;
    EXPECT_EQ(entry->info().name, expected[i].name);
    EXPECT_EQ(entry->info().size, expected[i].size) << expected[i].name;
    EXPECT_EQ(entry->info().unix_mode, expected[i].mode) << expected[i].name;
    EXPECT_EQ(entry->info().directory, expected[i].directory) << expected[i].name;
    std::string error;
    EXPECT_EQ(drain(*entry, &error), expected[i].data) << expected[i].name;
    EXPECT_EQ(error, "") << expected[i].name;
  }
  // Index 5 is one past the last of the five entries.
  EXPECT_FALSE(reader->open_entry(5));
}

TEST(ZipReaderTest, ABrokenChecksumIsTheLastReadsErrorForStoredAndDeflatedEntries) {
  TempDir dir;
  const std::string content(20000, 'c');
  for (bool deflate : {false, true}) {
    CraftedMember bad = honest_member("bad.ytd", content, deflate);
    // Flipping one bit of the recorded checksum leaves the data itself readable.
    bad.crc ^= 1;
    write_file(dir / "crc.zip", crafted_zip({bad}));
    auto reader = ZipReader::open(open_read(dir / "crc.zip"));
    // Opening the archive and the entry both succeed, because neither has to read the content.
    ASSERT_TRUE(reader) << reader.error().message;
    auto entry = reader->open_entry(0);
    ASSERT_TRUE(entry) << entry.error().message;
    std::string error;
    const std::string read = drain(*entry, &error);
    EXPECT_EQ(error, "CRC error") << deflate;
    // Every byte arrived before the verdict: the check runs at the end of the entry.
    EXPECT_EQ(read.size(), content.size()) << deflate;
  }
}

TEST(ZipReaderTest, WhatIsNoArchiveFailsWithTheReadersOwnText) {
  TempDir dir;
  write_file(dir / "text.zip", "this is not a zip archive at all");
  // The text is the one libzip has for a file without an archive's structure.
  auto reader = ZipReader::open(open_read(dir / "text.zip"));
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().message, "Not a zip archive");
  std::filesystem::create_directory(dir / "folder.zip");
  // On Linux a folder can be opened read-only, so a valid descriptor arrives here and the reader
  // has to refuse it. The next line hands over no descriptor at all.
  EXPECT_FALSE(ZipReader::open(open_read(dir / "folder.zip")));
  EXPECT_FALSE(ZipReader::open(platform::UniqueFd()));
}

// A count past the cap in the end record is refused before libzip reads the directory, whatever
// the entries behind it; the classic record and the zip64 one are both read.
TEST(ZipReaderTest, AnEndRecordDeclaringTooManyEntriesIsRefusedBeforeTheDirectoryIsRead) {
  TempDir dir;
  std::string archive = crafted_zip({honest_member("a.ytd", "RSC8 data", false)});
  // The end record takes 22 bytes when it carries no comment, so it starts that far from the end.
  // The signature is asserted next because all the edits below count from this offset.
  const std::size_t eocd = archive.size() - 22;
  ASSERT_EQ(archive.substr(eocd, 4), std::string("PK\x05\x06", 4));
  write_file(dir / "honest.zip", archive);
  // One entry under a cap of one: the cap itself is still allowed.
  auto honest = ZipReader::open(open_read(dir / "honest.zip"), 1);
  ASSERT_TRUE(honest) << honest.error().message;
  EXPECT_EQ(honest->entry_count(), 1u);

  std::string classic = archive;
  // The total entry count is stored low byte first at offset 10, so 0x00 0x02 reads as 0x0200.
  classic[eocd + 10] = '\x00';
  classic[eocd + 11] = '\x02';  // 512 entries
  write_file(dir / "classic.zip", classic);
  EXPECT_TRUE(ZipReader::open(open_read(dir / "classic.zip"), 511).error().too_many_entries);
  // 512 is not past a cap of 512. What libzip then makes of a directory that does not match the
  // count is left open; the refusal just must not be the one for too many entries.
  auto at_cap = ZipReader::open(open_read(dir / "classic.zip"), 512);
  EXPECT_TRUE(at_cap || !at_cap.error().too_many_entries);

  // 0xFFFF defers to a zip64 end record naming 6,000,000 entries.
  std::string zip64 = archive.substr(0, eocd);
  // The zip64 record begins right where the member data and directory end. The locator below has
  // to point to this offset.
  const std::uint64_t record_offset = zip64.size();
  // Appends the lowest `bytes` bytes of `v`, low byte first, as all zip fields are stored.
  auto put = [](std::string& s, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  // The zip64 end record is 56 bytes long: signature, size, two versions, two disk numbers, the
  // entry count for this disk and in total, then the directory's size and offset. Its size field
  // leaves out the first 12 bytes, hence 44.
  put(zip64, 0x06064b50, 4);
  put(zip64, 44, 8);
  put(zip64, 45, 2);
  put(zip64, 45, 2);
  put(zip64, 0, 4);
  put(zip64, 0, 4);
  put(zip64, 6'000'000, 8);
  put(zip64, 6'000'000, 8);
  put(zip64, 46, 8);
  put(zip64, 0, 8);
  // The locator, 20 bytes: signature, disk, offset of the record above and number of disks. It
  // must stand directly before the classic end record, where readers look for it.
  put(zip64, 0x07064b50, 4);
  put(zip64, 0, 4);
  put(zip64, record_offset, 8);
  put(zip64, 1, 4);
  std::string end = archive.substr(eocd);
  // Both 16-bit counts, for this disk and in total, are set to 0xFFFF, the mark that the real
  // value is in the zip64 record.
  end[8] = end[9] = end[10] = end[11] = '\xff';
  zip64 += end;
  write_file(dir / "zip64.zip", zip64);
  auto refused = ZipReader::open(open_read(dir / "zip64.zip"), 512);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().too_many_entries);
}

}  // namespace
}  // namespace orvel::core
