/*
 * Checks how Steam library folders are collected from the roots and the libraryfolders.vdf under
 * each, then cleared of duplicates and sorted. Most tests build a FakeSteam tree, write a list
 * into it and compare the resulting paths as text; the last two feed tables of cases straight to
 * the path comparison and the line reader. Roots also depend on environment variables, so a
 * ScopedEnv has to stay alive for as long as the lookups it is meant for.
 */
#include "platform/steam_libraries.hpp"

#include <gtest/gtest.h>

#include "support/steam_tree.hpp"

namespace orvel::platform {
namespace {

namespace fs = std::filesystem;
using orvel::testing::FakeSteam;
using orvel::testing::ScopedEnv;
using orvel::testing::write_file;

// Comparing text is stricter than comparing paths, since path equality ignores doubled separators
// and these tests also fix which spelling is kept.
std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) out.push_back(path.string());
  return out;
}

// The value goes in unescaped, so a caller who wants a backslash must pass it already doubled.
std::string path_line(std::string_view value) {
  return "\t\t\"path\"\t\t\"" + std::string(value) + "\"\n";
}

TEST(SteamLibraries, RealListGivesEveryLibraryOnceInPathOrder) {
  FakeSteam steam;
  fs::path b = steam.folder("b");
  fs::path a = steam.folder("a");
  fs::path upper = steam.folder("B");
  // ".local" sorts before "libraries". The root written again with a doubled and a trailing "/" is
  // the same library; a relative value is dropped.
  std::string root_again = steam.root().string() + "//";
  steam.write_library_list(testing::rewritten_library_list(
      {root_again, b.string(), "SteamLibrary", a.string() + "/", upper.string()}));

  // Order is by byte: "B" (0x42) comes before "a" (0x61). A library keeps the spelling it was
  // listed with, hence the "/" after a, while the root keeps its own and not the doubled one from
  // the list.
  EXPECT_EQ(texts(steam_library_folders()),
            (std::vector<std::string>{steam.root().string(), upper.string(), a.string() + "/",
                                      b.string()}));
}

TEST(SteamLibraries, RootsComeFromTheClientAndTheWindowsFolderVariables) {
  FakeSteam steam;
  // The client's folder has not been created yet, and unlike the folders named by variables it
  // counts only once it exists.
  EXPECT_TRUE(steam_roots().empty());
  EXPECT_TRUE(steam_library_folders().empty());

  // Set variables count whether or not their folder exists; relative and empty ones do not.
  {
    ScopedEnv x86("ProgramFiles(x86)", "/nowhere/x86");
    ScopedEnv plain("ProgramFiles", "relative/programs");
    EXPECT_EQ(texts(steam_roots()), (std::vector<std::string>{"/nowhere/x86/Steam"}));
  }
  fs::create_directories(steam.root());
  ScopedEnv x86("ProgramFiles(x86)", "");
  ScopedEnv plain("ProgramFiles", "/aaa");
  // Roots come in search order, the client first. The library list below holds the same two
  // folders but sorted, so "/aaa/Steam" moves to the front.
  EXPECT_EQ(texts(steam_roots()), (std::vector<std::string>{steam.root().string(), "/aaa/Steam"}));
  EXPECT_EQ(texts(steam_library_folders()),
            (std::vector<std::string>{"/aaa/Steam", steam.root().string()}));
}

TEST(SteamLibraries, UnreadableListsAreSkippedAndTheRootStays) {
  FakeSteam steam;
  const std::string lib = steam.folder("lib").string();
  const std::string one_path = "\"libraryfolders\"\n{\n" + path_line(lib) + "}\n";
  struct Case {
    const char* name;
    std::string text;  // written as the list, unless a link or folder is made
    bool read;
  };
  // White space after the closing brace does not change what the list says, so this text and the
  // one a byte longer differ only in size. The longer one is ignored whole, not cut at the cap.
  std::string padded_to_cap = one_path + std::string(kSteamLibraryListCap - one_path.size(), ' ');
  const Case cases[] = {
      {"exactly the cap", padded_to_cap, true},
      {"one byte over the cap", padded_to_cap + " ", false},
      {"not UTF-8", one_path + "\"label\"\t\t\"\xff\xfe\"\n", false},
      {"link", "", false},
      {"folder", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path list = steam.root() / "steamapps/libraryfolders.vdf";
    // Clears whatever the previous round left, be it a file, link or folder. For a link only the
    // link itself goes.
    fs::remove_all(list);
    if (std::string_view(c.name) == "link") {
      // The link's target is a valid list, so if lib is absent from the result, the link is the
      // reason.
      write_file(steam.home() / "elsewhere.vdf", one_path);
      fs::create_directories(list.parent_path());
      fs::create_symlink(steam.home() / "elsewhere.vdf", list);
    } else if (std::string_view(c.name) == "folder") {
      fs::create_directories(list);
    } else {
      steam.write_library_list(c.text);
    }
    std::vector<std::string> expected{steam.root().string()};
    if (c.read) expected.push_back(lib);
    EXPECT_EQ(texts(steam_library_folders()), expected);
  }
}

TEST(SteamLibraries, OnlyTheFirstValuesOfAListCountDroppedOnesIncluded) {
  FakeSteam steam;
  auto numbered = [&](std::size_t i) {
    char name[16];
    // Three padded digits make byte order equal to number order, so the sorted result can be
    // checked by position.
    std::snprintf(name, sizeof name, "/lib/%03zu", i);
    return std::string(name);
  };
  for (bool first_relative : {false, true}) {
    SCOPED_TRACE(first_relative ? "first value relative" : "all absolute");
    std::string text = "\"libraryfolders\"\n{\n";
    for (std::size_t i = 0; i < 200; ++i) {
      text += path_line(i == 0 && first_relative ? "relative" : numbered(i));
    }
    // The list has 200 values and the first 128 count, numbers 0 to 127. With a relative first
    // value 127 folders remain, and the last is still "/lib/127": the dropped value used up a
    // place and number 128 does not move up.
    steam.write_library_list(text + "}\n");
    auto folders = steam_library_folders();
    // The libraries, then the root (under the temporary HOME, after "/lib").
    std::size_t expected = first_relative ? 127 : 128;
    ASSERT_EQ(folders.size(), expected + 1);
    EXPECT_EQ(folders[expected - 1].string(), numbered(127));
    EXPECT_EQ(folders.back(), steam.root());
  }
}

TEST(SteamLibraries, ValuesReadBackslashPairsAndAnyKeyCaseAndTwoRootsShareALibrary) {
  FakeSteam steam;
  ScopedEnv programs("ProgramFiles", (steam.home() / "programs").string());
  fs::path second_root = steam.home() / "programs/Steam";
  // In the file itself "/one" is followed by two backslashes, read as one, and "/four" by four,
  // read as two. The lines end in CRLF, which must not become part of a value.
  steam.write_library_list(
      "\"libraryfolders\"\r\n{\r\n\t\"PATH\"\t\t\"/one\\\\two\"\r\n"
      "\t\"Path\"\t\"/four\\\\\\\\pair\"\r\n\t\"path\"\t\"/shared\"\r\n}\r\n");
  // This list is bare path lines with no header or braces, and they still count. "/shared/" is the
  // same library as "/shared" from the first root, whose spelling stays.
  write_file(second_root / "steamapps/libraryfolders.vdf",
             path_line("/shared/") + path_line("/unclosed/value"));
  EXPECT_EQ(
      texts(steam_library_folders()),
      (std::vector<std::string>{"/four\\\\pair", "/one\\two", "/shared", steam.root().string(),
                                second_root.string(), "/unclosed/value"}));
}

TEST(SteamLibraries, PathOrderComparesComponentsByteByByte) {
  struct Case {
    const char* a;
    const char* b;
    // Negative when a sorts before b, zero when both name the same folder.
    int order;
  };
  const Case cases[] = {
      {"/games", "/games/", 0},
      {"//games//lib", "/games/lib", 0},
      {"/games", "/games/lib", -1},
      {"/games/lib", "/games-x", -1},  // "games" is a prefix of "games-x"
      {"/Games", "/games", -1},
      {"/a\\b", "/a/b", 1},  // a backslash is part of a name
      {"/z", "/a/b", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    // Compared as whole strings, "/games-x" would come before "/games/lib", because "-" (0x2D) is
    // below "/" (0x2F). By component "games" is the shorter name and goes first, which keeps a
    // folder next to what lies inside it.
    EXPECT_EQ(compare_steam_paths(c.a, c.b), c.order);
    EXPECT_EQ(compare_steam_paths(c.b, c.a), -c.order);
  }
}

TEST(VdfLineValue, ReadsOneQuotedKeyAndItsValue) {
  struct Case {
    const char* line;
    const char* key;
    std::optional<std::string> value;
  };
  // The value is whatever stands between the next two quotes after the key, or up to the end of
  // the line if the second is missing. Backslashes come back untouched: a pair stays a pair, and
  // one before a quote does not stop that quote from ending the value. An empty value is still a
  // value, while a line without one gives nullopt.
  const Case cases[] = {
      {"\t\t\"path\"\t\t\"C:\\\\Steam\"", "path", "C:\\\\Steam"},
      {"\"PATH\" \"x\"", "path", "x"},
      {"\"pAtH\"\"x\"", "path", "x"},
      {"\xe3\x80\x80\"path\" \"x\"\xc2\xa0 ", "path", "x"},  // Unicode white space trimmed
      {"\"path\" junk \"x\" \"y\"", "path", "x"},
      {"\"path\" \"runs to the end", "path", "runs to the end"},
      {"\"path\" \"\"", "path", ""},
      {"\"path\" \"a\\\"b\"", "path", "a\\"},  // no escapes
      {"\"path\"", "path", std::nullopt},
      {"\"path\" ", "path", std::nullopt},
      {"\"path", "path", std::nullopt},
      {"path \"x\"", "path", std::nullopt},
      {"\"paths\" \"x\"", "path", std::nullopt},
      {"\"p\xc3\xa4th\" \"x\"", "p\xc3\x84th", std::nullopt},  // only ASCII letters fold
      {"", "path", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(vdf_line_value(c.line, c.key), c.value);
  }
}

}  // namespace
}  // namespace orvel::platform
