// Archives of every kind the texture import must judge, written byte by byte so their headers can
// lie, against a real destination folder.
#include "rdr2/texture_zip.hpp"

#include <zlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rdr2_fixture.hpp"
#include "support/crafted_zip.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::rdr2 {
namespace {

namespace fs = std::filesystem;
using orvel::testing::crafted_zip;
using orvel::testing::CraftedMember;
using orvel::testing::honest_member;
using orvel::testing::read_file;
using orvel::testing::TempDir;
using orvel::testing::write_file;

std::string texture(std::size_t size, char filler = 'f') {
  std::string bytes = "RSC8";
  // Growing to at least four bytes first and cutting afterwards lets any size work: 64 gives
  // "RSC8" and 60 fillers, while 2 gives just "RS".
  bytes.resize(std::max<std::size_t>(size, 4), filler);
  return bytes.substr(0, size);
}

CraftedMember tex(std::string name, std::size_t size = 64, bool deflate = false) {
  return honest_member(std::move(name), texture(size), deflate);
}

CraftedMember folder(std::string name) {
  CraftedMember member = honest_member(std::move(name), "", false);
  // Octal 040000 is the Unix file type of a directory and 0755 its permissions. The trailing slash
  // has to come from the caller's name.
  member.mode = 040755;
  return member;
}

std::string named(std::string_view sentence, std::string_view name) {
  // The sentence is a parameter and not a compile-time constant, so fmt needs runtime() to accept
  // it as a format string.
  return fmt::format(fmt::runtime(sentence), name);
}

class TextureZipTest : public ::testing::Test {
 protected:
  // The outcome as one text: the sorted "name:bytes" list, or the failure sentence.
  std::string import(const std::vector<CraftedMember>& members,
                     std::uint64_t budget = kMaxProfileBytes) {
    // The archive always lands at in.zip, so a test can also write its own bytes there and call
    // run directly.
    write_file(dir_ / "in.zip", crafted_zip(members));
    return run(budget);
  }
  std::string run(std::uint64_t budget = kMaxProfileBytes) {
    // Each run needs an empty destination, because the importer does not replace existing files
    // and a texture left from the last call would make it fail.
    fs::remove_all(dir_ / "out");
    fs::create_directory(dir_ / "out");
    auto textures = import_texture_zip(dir_ / "in.zip", dir_ / "out", budget);
    if (!textures) return textures.error().message();
    std::string out;
    for (const auto& t : *textures) {
      out += (out.empty() ? "" : " ") + t.name + ":" + std::to_string(t.bytes);
      // The reported size must also be the size of the file that was really written under that
      // name.
      EXPECT_EQ(fs::file_size(dir_ / "out" / t.name), t.bytes) << t.name;
    }
    return out;
  }
  TempDir dir_;
};

TEST_F(TextureZipTest, UnsafeNamesAndLinksRefuseTheWholeArchive) {
  CraftedMember link = tex("link.ytd");
  // The top bits of a Unix mode hold the file type: 0120000 is a symbolic link and 0010000 a FIFO.
  link.mode = 0120777;
  CraftedMember fifo = tex("pipe.ytd");
  fifo.mode = 0010644;
  CraftedMember dos = tex("plain.ytd");
  dos.unix_maker = false;
  dos.mode = 0120777;  // not recorded: a maker without Unix attributes says nothing of links
  const std::vector<CraftedMember> unsafe[] = {
      {tex("../x.ytd")},
      {tex("/x.ytd")},
      {tex("C:/x.ytd")},
      {tex("a//x.ytd")},
      {tex("CON.ytd")},
      {tex(" x.ytd")},
      {tex(".hidden/x.ytd")},
      {tex("a\\..\\x.ytd")},
      {folder("//")},
      {tex("ok.ytd"), link},
      {fifo},
      {tex("x.ytd."), tex("y.ytd")},
  };
  for (const auto& members : unsafe) {
    EXPECT_EQ(import(members), kUnsafeEntry) << members.back().name;
    // In the case with "ok.ytd" before the link, the good texture may already be written when the
    // refusal comes, so one leftover entry is tolerated.
    EXPECT_TRUE(orvel::testing::entries_of(dir_ / "out").size() <= 1) << members.back().name;
  }
  EXPECT_EQ(import({dos}), "plain.ytd:64");
  // Backslashes separate folders just as slashes do, and the texture is stored under the last part
  // of its path in lower case.
  EXPECT_EQ(import({tex("Textures\\Hat.YTD"), folder("Textures/"), folder("Textures\\Deep\\")}),
            "hat.ytd:64");
}

TEST_F(TextureZipTest, OnlyLooseTexturesAreTakenAndIgnoredFilesCostNothing) {
  const std::string big(4000, 'r');
  const std::vector<CraftedMember> ignored = {
      honest_member("README.md", big, false),    honest_member("notes.TXT", big, true),
      honest_member("preview.jpeg", big, false), honest_member("cover.webp", big, false),
      honest_member("a.png", big, false),        honest_member("b.JPG", big, false)};
  auto with = ignored;
  with.push_back(tex("Hat.ytd", 16));
  // The six ignored files hold 4000 bytes each, yet a budget of 16 is enough for the one texture
  // of 16 bytes.
  EXPECT_EQ(import(with, 16), "hat.ytd:16");
  EXPECT_EQ(import(ignored), kNoLooseTextures);
  EXPECT_EQ(import({folder("empty/")}), kNoLooseTextures);

  const std::pair<std::string, std::string> refused[] = {
      {"Scripts/Mod.DLL", "mod.dll"},    {"LICENSE", "license"},
      {"install.xml", "install.xml"},    {"x.ytd.asi", "x.ytd.asi"},
      {"textures/Hat.ytdx", "hat.ytdx"},
  };
  // A good texture comes first, so one unsupported file is enough to refuse the archive. Only the
  // last extension counts ("x.ytd.asi" is no texture), and the sentence shows the lower-case name
  // without its folders.
  for (const auto& [name, shown] : refused) {
    EXPECT_EQ(import({tex("first.ytd"), honest_member(name, "MZ", false)}),
              named(kUnsupportedFile, shown))
        << name;
  }
}

TEST_F(TextureZipTest, BudgetThenDuplicateThenSizeInThatOrder) {
  struct Case {
    std::vector<CraftedMember> members;
    std::uint64_t budget;
    std::string outcome;
  };
  CraftedMember too_small = tex("small.ytd", 15);
  CraftedMember declared_huge = tex("huge.ytd", 64);
  // Only the header claims 134217729 bytes, one above the limit; the data is 64 bytes. The refusal
  // therefore rests on the declared size.
  declared_huge.declared_size = 134'217'729;
  // Reaching the budget exactly is allowed: 600 + 400 passes and 600 + 401 does not. For two
  // "x.ytd" entries of 64 and 15 bytes the duplicate is told, not the small size. Entries are
  // judged in turn, so with "small.ytd" listed twice the first one already fails by its size,
  // before the second could count as a duplicate.
  const Case cases[] = {
      {{tex("a.ytd", 600), tex("b.ytd", 400)}, 1000, "a.ytd:600 b.ytd:400"},
      {{tex("a.ytd", 600), tex("b.ytd", 401)}, 1000, std::string(kBudgetReached)},
      {{tex("a.ytd", 601), tex("b.ytd", 400)}, 1000, std::string(kBudgetReached)},
      // The budget is told before the duplicate and before the size of the same entry.
      {{tex("a/hat.ytd", 600), tex("b/HAT.ytd", 401)}, 1000, std::string(kBudgetReached)},
      {{too_small}, 10, std::string(kBudgetReached)},
      {{tex("a/hat.ytd", 600), tex("b/HAT.ytd", 400)}, 1000, named(kDuplicateTexture, "hat.ytd")},
      {{tex("a/hat.ytd", 16), too_small, too_small}, 1000, std::string(kTextureSizeRefused)},
      {{tex("x.ytd"), tex("x.ytd", 15)}, 1000, named(kDuplicateTexture, "x.ytd")},
      {{tex("edge.ytd", 16)}, 16, "edge.ytd:16"},
      {{declared_huge}, ~0ull, std::string(kTextureSizeRefused)},
      // A budget above the profile's limit counts as the limit.
      {{declared_huge}, kMaxProfileBytes, std::string(kTextureSizeRefused)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(import(c.members, c.budget), c.outcome) << c.members.back().name << " " << c.budget;
  }
}

TEST_F(TextureZipTest, SignatureLengthAndChecksumAreCheckedWhileCopying) {
  // Same length as a valid texture and only the fourth byte differs, so the signature alone
  // decides.
  CraftedMember rsc7 = honest_member("old.ytd", "RSC7" + std::string(60, 'x'), false);
  EXPECT_EQ(import({rsc7}), kNotATexture);
  EXPECT_EQ(import({honest_member("txt.ytd", std::string(64, 'R'), true)}), kNotATexture);

  for (bool deflate : {false, true}) {
    CraftedMember bad = tex("bad.ytd", 9000, deflate);
    // One flipped bit in the recorded checksum while the data stays intact, so only the CRC
    // comparison can fail.
    bad.crc ^= 0x10;
    EXPECT_EQ(import({bad}), "RDR2 workspace: CRC error") << deflate;

    // One byte more or fewer in the data than the headers declare, with a CRC of the data.
    for (int delta : {-1, 1}) {
      const std::string data = texture(static_cast<std::size_t>(9000 + delta));
      CraftedMember lying = honest_member("lie.ytd", data, deflate);
      lying.declared_size = 9000;
      // Either the importer's own length check or an error from reading the archive may come
      // first, depending on the method and the direction of the lie. Both outcomes count, as long
      // as the import fails.
      const std::string outcome = import({lying});
      EXPECT_TRUE(outcome == kLengthMismatch || outcome.starts_with("RDR2 workspace: "))
          << deflate << " " << delta << " " << outcome;
    }
  }
  // The data ends before the first 16 bytes.
  CraftedMember short_head = honest_member("short.ytd", "RSC8abc", false);
  // 16 is the smallest size allowed, so the entry passes the size check and fails only once its
  // seven bytes run out.
  short_head.declared_size = 16;
  EXPECT_TRUE(import({short_head}).starts_with("RDR2 workspace: "));
}

TEST_F(TextureZipTest, TexturesComeBackInByteOrderOfTheirLowerCaseNames) {
  EXPECT_EQ(
      import({tex("b.ytd", 20), tex("dir/A.ytd", 30, true), tex("_x.ytd", 40), tex("9.ytd", 50)}),
      "9.ytd:50 _x.ytd:40 a.ytd:30 b.ytd:20");
  EXPECT_EQ(read_file(dir_ / "out/a.ytd"), texture(30));
}

TEST_F(TextureZipTest, EntryCountIsCappedWithFoldersAndIgnoredFilesCounted) {
  std::vector<CraftedMember> members{tex("only.ytd")};
  // One texture and 511 further entries make 512, the most that is accepted; the folder added
  // afterwards is the 513th.
  for (int i = 1; i < 512; ++i) {
    members.push_back(i % 2 ? folder(fmt::format("d{}/", i))
                            : honest_member(fmt::format("n{}.txt", i), "n", false));
  }
  EXPECT_EQ(import(members), "only.ytd:64");
  members.push_back(folder("last/"));
  EXPECT_EQ(import(members), kTooManyEntries);

  // A small archive whose end record claims far more entries is refused the same way.
  std::string lying = crafted_zip({tex("a.ytd")});
  // The end record of a zip is 22 bytes when no comment follows, and its total entry count is the
  // two bytes at offset 10, which is 12 from the end. Low byte first, 0xff 0x7f reads as 0x7fff,
  // or 32767 entries.
  lying[lying.size() - 12] = '\xff';
  lying[lying.size() - 11] = '\x7f';
  write_file(dir_ / "in.zip", lying);
  EXPECT_EQ(run(), kTooManyEntries);
}

TEST_F(TextureZipTest, TheArchiveItselfIsOpenedWithoutFollowingALink) {
  // These calls go straight to import_texture_zip, because run would empty the destination whose
  // content matters at the end.
  fs::create_directories(dir_ / "out");
  EXPECT_EQ(import_texture_zip(dir_ / "missing.zip", dir_ / "out", 1000).error().message(),
            kCappedFileRefused);
  write_file(dir_ / "real.zip", crafted_zip({tex("a.ytd")}));
  // The target is a valid archive, so only the link can cause the refusal.
  fs::create_symlink(dir_ / "real.zip", dir_ / "link.zip");
  EXPECT_EQ(import_texture_zip(dir_ / "link.zip", dir_ / "out", 1000).error().message(),
            kLinkedEntry);
  write_file(dir_ / "text.zip", "not an archive");
  EXPECT_EQ(import_texture_zip(dir_ / "text.zip", dir_ / "out", 1000).error().message(),
            "RDR2 workspace: Not a zip archive");
  // A texture file already in the destination is never replaced.
  write_file(dir_ / "out/a.ytd", "mine");
  EXPECT_TRUE(import_texture_zip(dir_ / "real.zip", dir_ / "out", 1000)
                  .error()
                  .message()
                  .starts_with("RDR2 workspace: File exists"));
  EXPECT_EQ(read_file(dir_ / "out/a.ytd"), "mine");
}

// The limits at their edges: 128 MiB is one texture, one byte more is not. The data is deflated
// so that the archive stays small.
TEST_F(TextureZipTest, TheLargestTextureIsAcceptedAndOneByteMoreIsRefused) {
  auto big = [](std::uint64_t size) {
    std::uint32_t crc = 0;
    CraftedMember member;
    member.name = "big.ytd";
    member.method = 8;
    // "RSC8" is four bytes, so the body is a run of '8' after "RSC": "RSC8888...".
    const std::string head = "RSC";
    // Also sets crc, the checksum of the run alone, which the combining step below needs.
    std::string run = orvel::testing::deflate_repeated('8', size - head.size(), crc);
    // Prepend the stored head as its own deflate block: a raw stored block, not final.
    std::string stored;
    stored.push_back('\0');  // BFINAL 0, BTYPE 00
    // A stored block gives its length as two bytes, low first, and then the complement of that
    // length: 03 00 fc ff for the three bytes of "RSC". Such a block ends on a byte boundary, so
    // the next deflate stream can simply be appended.
    stored.push_back(static_cast<char>(head.size()));
    stored.push_back('\0');
    stored.push_back(static_cast<char>(~head.size() & 0xff));
    stored.push_back('\xff');
    member.data = stored + head + run;
    uLong sum = ::crc32(0, reinterpret_cast<const Bytef*>(head.data()), 3);
    // Joins the checksums of head and run into that of the whole texture without going over 128
    // MiB again. The last argument must be the length of the second part, here size - 3.
    sum = ::crc32_combine(sum, crc, static_cast<z_off_t>(size - head.size()));
    member.crc = static_cast<std::uint32_t>(sum);
    member.declared_size = static_cast<std::uint32_t>(size);
    return member;
  };
  EXPECT_EQ(import({big(kMaxTextureBytes)}), "big.ytd:134217728");
  EXPECT_EQ(import({big(kMaxTextureBytes + 1)}), kTextureSizeRefused);
}

}  // namespace
}  // namespace orvel::rdr2
