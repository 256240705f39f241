/*
 * Checks how a pack library moves between JSON text, the in-memory PackLibrary and library.json in
 * a workspace. Hand-made JSON goes through parse_library and encode_library, and
 * library_written_form must give the same text or the same error straight from the input. The file
 * tests then put size caps, links, folders and a FIFO in the way of reading and writing. The last
 * test covers finding a pack by id and the rules for its name. Tests that touch the disk use their
 * own TempDir, so no state is shared.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "lethal_company/library.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::lethal_company {
namespace {

namespace fs = std::filesystem;
using orvel::testing::read_file;
using orvel::testing::TempDir;
using orvel::testing::write_file;

const char* const kPackageJson =
    R"({"namespace":"Ns","name":"Mod","fullName":"Ns-Mod","version":"1.0.0","description":"d",)"
    R"("iconUrl":"i","packageUrl":"p","websiteUrl":"w","downloadUrl":"u","downloads":7,)"
    R"("updatedAt":"t","dependencies":["A-B-1.0.0"],"categories":["x"]})";

// The package text is spliced in raw, so a caller can pass an object, an array or deliberately
// wrong JSON while the pack around it stays valid.
std::string library_with_package(const std::string& package) {
  return R"({"0123456789abcdef0123456789abcdef":{"name":"P","favorite":false,"hasCover":false,)"
         R"("selections":[{"package":)" +
         package + R"(,"version":"1.0.0"}]}})";
}

// Swaps the first occurrence. A pattern that isn't found is reported as a failure, because the
// unchanged text would otherwise let a case run on input it did not mean to test.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct LibraryCase {
  const char* what;
  std::string bytes;
  std::string error;  // empty: the library reads
};

// The exact error text is part of what must hold. 1e2 is reported as floating point `100.0`: its
// value is whole, but the exponent makes it no integer for a u64 field. The array form gives the
// thirteen package fields by position, and its 18446744073709551615 is the largest u64.
TEST(Library, ReadsOnlyStrictLibraries) {
  // In the second-value case the space after this text is column size + 1 and the brace, the first
  // offending character, column size + 2, since columns count from 1.
  const std::string good = library_with_package(kPackageJson);
  const LibraryCase cases[] = {
      {"a whole library", good, ""},
      {"escapes and the array form",
       library_with_package(replaced(replaced(kPackageJson, R"("description":"d")",
                                              R"("description":"\/\u00e9\n\ud83d\ude00")"),
                                     R"("downloads":7)", R"("downloads":0)")),
       ""},
      {"a package as an array",
       library_with_package(
           R"(["Ns","Mod","Ns-Mod","1","d","i","p","w","u",18446744073709551615,"t",[],[]])"),
       ""},
      {"an empty file is no empty library", "", "EOF while parsing a value at line 1 column 1"},
      {"null", "null", "invalid type: null, expected a map"},
      {"categories missing",
       library_with_package(replaced(kPackageJson, R"(,"categories":["x"])", "")),
       "missing field `categories`"},
      {"downloads -1",
       library_with_package(replaced(kPackageJson, "\"downloads\":7", "\"downloads\":-1")),
       "invalid value: integer `-1`, expected u64"},
      {"downloads 1.5",
       library_with_package(replaced(kPackageJson, "\"downloads\":7", "\"downloads\":1.5")),
       "invalid type: floating point `1.5`, expected u64"},
      {"downloads 1e2",
       library_with_package(replaced(kPackageJson, "\"downloads\":7", "\"downloads\":1e2")),
       "invalid type: floating point `100.0`, expected u64"},
      {"a field twice", replaced(good, R"("name":"P",)", R"("name":"P","name":"Q",)"),
       "duplicate field `name`"},
      {"a null text", replaced(good, R"("name":"P")", R"("name":null)"),
       "invalid type: null, expected a string"},
      {"a second value", good + " {}",
       "trailing characters at line 1 column " + std::to_string(good.size() + 2)},
  };
  for (const auto& c : cases) {
    auto library = parse_library(c.bytes);
    // The workspace view reads the same text straight into its written form, by the same rules.
    auto written = library_written_form(c.bytes);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the assertion fails, so error() isn't asked of a
      // result that holds a library.
      ASSERT_TRUE(library) << c.what << ": " << library.error();
      EXPECT_EQ(library->size(), 1u) << c.what;
      ASSERT_TRUE(written) << c.what << ": " << written.error();
      EXPECT_EQ(*written, encode_library(*library)) << c.what;
    } else {
      ASSERT_FALSE(library) << c.what;
      EXPECT_EQ(library.error(), c.error) << c.what;
      ASSERT_FALSE(written) << c.what;
      EXPECT_EQ(written.error(), c.error) << c.what;
    }
  }
}

TEST(Library, ArrayFormsLaterIdsAndUnknownMembers) {
  // A pack as the array of its fields; an id given twice takes its later pack; a member no record
  // defines is passed over and gone after the next write.
  const std::string text =
      R"({"b":["Array",true,false,[]],"a":{"name":"Old","favorite":false,"hasCover":false,"selections":[]},)"
      R"("a":{"name":"New","extra":{"deep":[1,2]},"favorite":true,"hasCover":true,"selections":[]}})";
  auto library = parse_library(text);
  ASSERT_TRUE(library) << library.error();
  ASSERT_EQ(library->size(), 2u);
  EXPECT_EQ(library->at("a").name, "New");
  EXPECT_TRUE(library->at("b").favorite);
  // "a" comes first although the text began with "b", so the order follows the id. The pack given
  // as an array comes back with named fields.
  EXPECT_EQ(encode_library(*library),
            R"({"a":{"name":"New","favorite":true,"hasCover":true,"selections":[]},)"
            R"("b":{"name":"Array","favorite":true,"hasCover":false,"selections":[]}})");
  EXPECT_EQ(library_written_form(text), encode_library(*library));
}

TEST(Library, TheWriterIsCompactOrderedAndEscaped) {
  PackLibrary library;
  Pack letter{.name = "Tab\there \"quoted\" \\ é", .favorite = true};
  Selection selection;
  selection.package.namespace_name = "Ns";
  // Must come out digit for digit; a detour through a double would round it to
  // 18446744073709551616.
  selection.package.downloads = 18446744073709551615ull;
  selection.package.dependencies = {"a", "b"};
  selection.version = "2.0";
  letter.selections.push_back(selection);
  library["f0000000000000000000000000000000"] = letter;
  library["00000000000000000000000000000000"] = Pack{.name = "Digit"};
  const std::string written = encode_library(library);
  EXPECT_EQ(
      written,
      R"({"00000000000000000000000000000000":{"name":"Digit","favorite":false,"hasCover":false,"selections":[]},)"
      R"("f0000000000000000000000000000000":{"name":"Tab\there \"quoted\" \\ é","favorite":true,"hasCover":false,)"
      R"("selections":[{"package":{"namespace":"Ns","name":"","fullName":"","version":"","description":"",)"
      R"("iconUrl":"","packageUrl":"","websiteUrl":"","downloadUrl":"","downloads":18446744073709551615,)"
      R"("updatedAt":"","dependencies":["a","b"],"categories":[]},"version":"2.0"}]}})");
  EXPECT_EQ(library_written_form(written), written);
  auto back = parse_library(written);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, library);
}

TEST(Library, BothSizeCapsIncludeTheirBound) {
  TempDir dir;
  const fs::path file = dir / "library.json";
  // Read: "{}" padded with white space, which may follow the object.
  write_file(file, "{}" + std::string(kLibraryByteCap - 2, ' '));
  auto at_cap = read_library(dir.path());
  ASSERT_TRUE(at_cap) << at_cap.error();
  EXPECT_TRUE(at_cap->empty());
  // One byte over the cap. The content would still parse, so the error must come from the size.
  write_file(file, "{}" + std::string(kLibraryByteCap - 1, ' '));
  EXPECT_EQ(read_library(dir.path()).error(), kInvalidWorkspaceFile);

  // Write: a library whose written form is exactly the cap, then one byte more.
  PackLibrary library;
  library["a"] = Pack{.name = ""};
  // The size with an empty name, 67 bytes here. The letter n needs no escaping and adds one byte
  // each time, so cap - 67 of them fill the file exactly.
  const std::size_t bare = encode_library(library).size();
  library["a"].name = std::string(kLibraryByteCap - bare, 'n');
  ASSERT_EQ(encode_library(library).size(), kLibraryByteCap);
  ASSERT_TRUE(write_library(dir.path(), library));
  EXPECT_EQ(read_file(file), encode_library(library));
  const std::string before = read_file(file);
  library["a"].name += "n";
  auto too_large = write_library(dir.path(), library);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), kLibraryTooLarge);
  EXPECT_EQ(read_file(file), before);
}

// The link leads to a file that would parse, so its refusal must come from the kind of file and
// not from the content.
TEST(Library, OnlyARegularFileIsRead) {
  TempDir dir;
  const fs::path target = dir / "valid.json";
  write_file(target, "{}");
  struct Case {
    const char* what;
    void (*make)(const fs::path& at, const fs::path& valid);
  };
  const Case cases[] = {
      {"a link to a valid library",
       [](const fs::path& at, const fs::path& valid) { fs::create_symlink(valid, at); }},
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
      // Opened without waiting for a writer: this would otherwise block for good.
      {"a FIFO",
       [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    TempDir workspace;
    c.make(workspace / "library.json", target);
    auto library = read_library(workspace.path());
    ASSERT_FALSE(library) << c.what;
    EXPECT_EQ(library.error(), kInvalidWorkspaceFile) << c.what;
    auto cover = read_workspace_file(workspace / "library.json");
    ASSERT_FALSE(cover) << c.what;
  }
  // Absence isn't a failure: the call succeeds with an empty value, so a caller has two levels to
  // test before using the content.
  auto missing = read_workspace_file(dir / "absent.jpg");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

// Missing parents are created on the way. A link is refused with its own error even though it
// leads to a real directory, while a file in the way gives the system's text.
TEST(Library, PlainDirectoriesRefuseLinks) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "linked");
  write_file(dir / "file", "x");
  EXPECT_TRUE(ensure_plain_directory(dir / "made" / "deeper"));
  EXPECT_TRUE(fs::is_directory(dir / "made" / "deeper"));
  EXPECT_EQ(ensure_plain_directory(dir / "linked").error(), kLinkedWorkspace);
  EXPECT_EQ(ensure_plain_directory(dir / "file").error(), "Not a directory (os error 20)");
}

// The form of an id is judged before the lookup. Upper case, 31 digits, 33 digits and a letter
// past f are invalid; a well-formed id that the library lacks gets kPackGone.
TEST(Library, PackIdsAndNames) {
  PackLibrary library;
  library["0123456789abcdef0123456789abcdef"] = Pack{.name = "Ä"};
  const struct {
    std::string id;
    std::string_view error;
  } ids[] = {
      {"0123456789ABCDEF0123456789ABCDEF", kInvalidPackId},
      {"0123456789abcdef0123456789abcde", kInvalidPackId},
      {"0123456789abcdef0123456789abcdef0", kInvalidPackId},
      {"g123456789abcdef0123456789abcdef", kInvalidPackId},
      {"1123456789abcdef0123456789abcdef", kPackGone},
      {"0123456789abcdef0123456789abcdef", ""},
  };
  for (const auto& c : ids) {
    auto pack = find_pack(library, c.id);
    if (c.error.empty()) {
      EXPECT_TRUE(pack) << c.id;
    } else {
      ASSERT_FALSE(pack) << c.id;
      EXPECT_EQ(pack.error(), c.error) << c.id;
    }
  }

  // Each character takes four UTF-8 bytes, 192 in all. This name passes while 49 plain letters are
  // refused, so the limit of 48 counts characters and not bytes.
  std::string emoji48;
  for (int i = 0; i < 48; ++i) emoji48 += "\xF0\x9F\x98\x80";
  const struct {
    std::string name;
    std::optional<std::string> trimmed;
  } names[] = {
      {"  Name  ", "Name"},
      {"\u3000\u00a0Name\u2029", "Name"},
      {std::string(48, 'a'), std::string(48, 'a')},
      {std::string(49, 'a'), std::nullopt},
      {emoji48, emoji48},
      {"Tab\tinside", std::nullopt},
      {"C1\u0085inside", std::nullopt},
      {"   ", std::nullopt},
  };
  // Trimming covers Unicode white space such as U+3000 and U+2029, and the trimmed text is what
  // comes back. Control characters inside the name refuse it, and blanks alone fail because
  // nothing is left.
  for (const auto& c : names) {
    auto name = validate_pack_name(c.name);
    if (c.trimmed) {
      ASSERT_TRUE(name) << c.name;
      EXPECT_EQ(*name, *c.trimmed);
    } else {
      ASSERT_FALSE(name) << c.name;
      EXPECT_EQ(name.error(), kBadPackName);
    }
  }

  // Full lower-casing: "Ä" against "ä", and a capital sigma that ends a word becomes final sigma.
  library["1123456789abcdef0123456789abcdef"] = Pack{.name = "ΟΔΟΣ"};
  EXPECT_TRUE(is_pack_name_taken(library, "ä", std::nullopt));
  EXPECT_TRUE(is_pack_name_taken(library, "οδος", std::nullopt));
  // The stored name lowers to a final sigma and this one ends in the ordinary small sigma, which
  // the comparison doesn't treat as equal.
  EXPECT_FALSE(is_pack_name_taken(library, "οδοσ", std::nullopt));
  // Passing a pack's own id leaves it out of the comparison, so it can be renamed to another
  // casing of its current name.
  EXPECT_FALSE(is_pack_name_taken(library, "ä", "0123456789abcdef0123456789abcdef"));
}

}  // namespace
}  // namespace orvel::lethal_company
