/*
 * Checks which abandoned launch folders the cleanup deletes and in which places it looks. Each
 * table case builds its entries in a fresh temporary folder, sets their age, runs the removal,
 * then checks both the returned count and whether the entry is still there. Only a private folder
 * with a fitting name, old enough and holding nothing but a regular argument file, or nothing at
 * all, may go. Separate tests cover a folder owned by another user and the choice of places from
 * the environment.
 */
#include "minecraft_launch/launch_leftovers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "main/support.hpp"

namespace orvel::minecraft_launch {
namespace {

namespace fs = std::filesystem;
using app::testing::ScopedEnv;
using app::testing::TempDir;
using ::testing::ElementsAre;

const std::string kToken = "eyJhbGciOiJIUzI1NiJ9.fake-minecraft-access-token.0123456789";

// The temporary stream is closed at the end of the statement, so the data is on disk before a
// caller sets the file's age.
void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Sets the entry's modification time (links themselves, not their targets) `age` back.
void age(const fs::path& path, std::chrono::seconds by) {
  const auto then = std::chrono::system_clock::now() - by;
  const auto since = then.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  // The first value is the access time, the second the modification time. Dropping the fraction
  // makes an entry at most one second older than asked, which does not matter against an hour.
  const timespec times[2] = {{secs.count(), 0}, {secs.count(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// An earlier build's folder as a killed launcher left it: 0700, the argument file inside.
fs::path leftover(const fs::path& place, const std::string& name) {
  const fs::path folder = place / name;
  fs::create_directory(folder);
  // Replaces the mode outright, since the one given at creation depends on the process's umask.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  write(folder / "game.args", "\"--accessToken\"\n\"" + kToken + "\"\n");
  return folder;
}

// Call this after the last change to the folder: adding an entry renews the folder's modification
// time, and a case meant to test another rule would then pass merely because the folder looks
// recent. It goes one level deep.
void age_all(const fs::path& folder, std::chrono::seconds by = std::chrono::hours(1)) {
  for (const auto& entry : fs::directory_iterator(folder)) age(entry.path(), by);
  age(folder, by);
}

TEST(LaunchLeftovers, OnlyQuietFoldersOfOursWithNothingButTheArgumentFileGo) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& place)> arrange;  // the entry that is looked at
    bool removed;
  };
  // Every kept case departs from the first one in some respect, while its age, name and mode
  // otherwise fit as far as possible, so that the rule under test is what keeps it.
  const Case cases[] = {
      {"a killed launch's folder",
       [](const fs::path& place) {
         const fs::path folder = leftover(place, "orvel-launch-Ab12Cd");
         age_all(folder);
         return folder;
       },
       true},
      {"an empty one",
       [](const fs::path& place) {
         const fs::path folder = place / "orvel-launch-000000";
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
         age(folder, std::chrono::hours(1));
         return folder;
       },
       true},
      {"one whose launch may be starting right now",
       [](const fs::path& place) { return leftover(place, "orvel-launch-Recent"); }, false},
      {"an argument file written a moment ago in an old folder",
       [](const fs::path& place) {
         const fs::path folder = leftover(place, "orvel-launch-Rewrit");
         // Only the folder is aged; the file keeps its fresh time. Rewriting an existing file does
         // not touch its folder's modification time, so the folder's age alone cannot show that a
         // launch is over.
         age(folder, std::chrono::hours(1));
         return folder;
       },
       false},
      {"something else beside the argument file",
       [](const fs::path& place) {
         const fs::path folder = leftover(place, "orvel-launch-Extra1");
         write(folder / "notes.txt", "mine");
         age_all(folder);
         return folder;
       },
       false},
      {"a folder named like the argument file",
       [](const fs::path& place) {
         const fs::path folder = place / "orvel-launch-Nested";
         // Creates the folder and, inside it, a directory called game.args: the right name is not
         // enough, it has to be a regular file.
         fs::create_directories(folder / "game.args");
         fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
         age_all(folder);
         return folder;
       },
       false},
      {"a link in the argument file's place",
       [](const fs::path& place) {
         const fs::path folder = place / "orvel-launch-Linked";
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
         // The link's target lies outside the launch folder, and the loop below reads it again to
         // prove that its content survived.
         write(place / "precious", "keep");
         fs::create_symlink(place / "precious", folder / "game.args");
         age_all(folder);
         return folder;
       },
       false},
      {"a link in the folder's place",
       [](const fs::path& place) {
         // The target's own name does not match, so it can be reached only through the link. The
         // target is returned because it is what following the link would destroy; the count of 0
         // covers the link itself.
         const fs::path target = leftover(place, "elsewhere");
         age_all(target);
         const fs::path link = place / "orvel-launch-Symlnk";
         fs::create_directory_symlink(target, link);
         age(link, std::chrono::hours(1));
         return target;
       },
       false},
      {"a folder others may read",
       [](const fs::path& place) {
         const fs::path folder = leftover(place, "orvel-launch-Open00");
         // The same folder as in the first case but with mode 0755 in place of 0700.
         fs::permissions(folder,
                         fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec,
                         fs::perm_options::replace);
         age_all(folder);
         return folder;
       },
       false},
      {"a file of that name",
       [](const fs::path& place) {
         const fs::path file = place / "orvel-launch-AFile0";
         write(file, kToken);
         age(file, std::chrono::hours(1));
         return file;
       },
       false},
      {"other names",
       [](const fs::path& place) {
         // Each name breaks one part of the pattern: seven characters after the prefix instead of
         // six, a dot among the six, no dash before them, and another prefix. The expected count
         // of 0 covers all four, though only one path is returned.
         for (const char* name : {"orvel-launch-Toolong", "orvel-launch-ab.c12",
                                  "orvel-launchXabcdef", "game-launch-abcdef"}) {
           age_all(leftover(place, name));
         }
         return place / "orvel-launch-ab.c12";
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new place for each case, so the count can only be 1 or 0 from that case's own entries.
    TempDir place;
    const fs::path looked_at = c.arrange(place.path());
    EXPECT_EQ(remove_launch_leftovers({place.path()}, std::chrono::system_clock::now()),
              c.removed ? 1u : 0u);
    std::error_code ec;
    // Looks at the entry itself without following links, so a link whose target is gone would
    // still count as existing.
    EXPECT_EQ(fs::exists(fs::symlink_status(looked_at, ec)), !c.removed);
    if (fs::exists(place / "precious")) {
      std::ifstream in(place / "precious");
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "keep");
    }
  }
}

TEST(LaunchLeftovers, AnotherUsersFolderStays) {
  // Root could delete the folder whatever its owner, so its survival shows that ownership is
  // checked and not merely that the system refused.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a folder to another user";
  TempDir place;
  const fs::path folder = leftover(place.path(), "orvel-launch-Theirs");
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  age_all(folder);
  EXPECT_EQ(remove_launch_leftovers({place.path()}, std::chrono::system_clock::now()), 0u);
  EXPECT_TRUE(fs::exists(folder / "game.args"));
}

// The runtime folder comes first, then the temporary one. When both variables name the same folder
// it is listed once, so a cleanup does not go through it twice.
TEST(LaunchLeftovers, ThePlacesAreTheRuntimeFolderAndTheTemporaryFolderOnce) {
  TempDir runtime;
  TempDir temp;
  {
    ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().string());
    ScopedEnv temp_env("TMPDIR", temp.path().string());
    EXPECT_THAT(launch_leftover_places(), ElementsAre(runtime.path(), temp.path()));
  }
  {
    ScopedEnv runtime_env("XDG_RUNTIME_DIR", temp.path().string());
    ScopedEnv temp_env("TMPDIR", temp.path().string());
    EXPECT_THAT(launch_leftover_places(), ElementsAre(temp.path()));
  }
  {
    // This path was never created; a place that does not exist is left out, and the temporary
    // folder remains.
    ScopedEnv runtime_env("XDG_RUNTIME_DIR", (runtime / "missing").string());
    ScopedEnv temp_env("TMPDIR", temp.path().string());
    EXPECT_THAT(launch_leftover_places(), ElementsAre(temp.path()));
  }
}

}  // namespace
}  // namespace orvel::minecraft_launch
