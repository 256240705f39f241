// The worker's check of the staged installer, on real files in a held folder: each way a file can
// differ from its release gets its own sentence, and what passes is a sealed copy in memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "launcher_updates/worker.hpp"
#include "road_support.hpp"

namespace orvel::launcher_updates::testing {
namespace {

using InstallerCheckTest = UpdateRoadTest;

// Every case starts from an empty place for the installer and the same manifest, and must end in a
// refusal. Size and file type share one sentence, while wrong content of the right size has
// another.
TEST_F(InstallerCheckTest, EachDifferenceFromTheReleaseHasItsSentence) {
  const std::string bytes(200'000, 'i');  // more than one read
  UpdateManifest manifest;
  manifest.size = bytes.size();
  manifest.sha256 = core::sha256_hex(bytes);
  const fs::path installer = staged() / kInstallerFileName;
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string_view sentence;
    bool grow = false;
  };
  // The link leads to exactly the right bytes, so it can only fail for being a link. The case with
  // other bytes keeps the size, 199,999 + 1, and differs in its last byte, so only the digest can
  // tell.
  const std::vector<Case> cases = {
      {"missing", [] {}, kInstallerMissing},
      {"a folder", [&] { fs::create_directory(installer); }, kInstallerMismatch},
      {"a link to the right bytes",
       [&] {
         write_file(scratch() / "elsewhere.exe", bytes);
         fs::create_symlink(scratch() / "elsewhere.exe", installer);
       },
       kInstallerMismatch},
      {"one byte short", [&] { write_file(installer, bytes.substr(1)); }, kInstallerMismatch},
      {"the right size and other bytes",
       [&] { write_file(installer, std::string(bytes.size() - 1, 'i') + "j"); },
       kInstallerFailedVerification},
      {"grown after its size was read", [&] { write_file(installer, bytes); }, kInstallerMismatch,
       true},
  };
  // The folder is opened once and held through all cases, which change only what lies in it.
  auto folder = open_plain_directory(staged());
  ASSERT_TRUE(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    // Clears whatever the case before left, be it a file, folder or link; a link is removed
    // without touching its target.
    fs::remove_all(installer, ignored);
    c.arrange();
    // Lives for one round of the loop, so the variable is set for the growing case alone and is
    // gone afterwards.
    std::optional<ScopedEnv> grow;
    if (c.grow) grow.emplace("ORVEL_TEST_GROW_INSTALLER", "1");
    const auto checked = verify_staged_installer(folder->get(), manifest);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), c.sentence);
  }
}

TEST_F(InstallerCheckTest, WhatPassesIsASealedCopyThatNoLaterChangeOfTheFileReaches) {
  const std::string bytes(150'000, 'k');
  UpdateManifest manifest;
  manifest.size = bytes.size();
  manifest.sha256 = core::sha256_hex(bytes);
  write_file(staged() / kInstallerFileName, bytes);
  auto folder = open_plain_directory(staged());
  ASSERT_TRUE(folder);
  auto sealed = verify_staged_installer(folder->get(), manifest);
  ASSERT_TRUE(sealed) << sealed.error();

  // The staged file gets other bytes of the same size after the check, and the copy must still
  // read as the old ones.
  write_file(staged() / kInstallerFileName, std::string(bytes.size(), 'x'));
  // The mask leaves out other seals, so an additional one would not fail the test.
  EXPECT_EQ(::fcntl(sealed->get(), F_GET_SEALS) & (F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK),
            F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK);
  EXPECT_EQ(::pwrite(sealed->get(), "x", 1, 0), -1);
  EXPECT_EQ(::ftruncate(sealed->get(), 1), -1);
  // Opening the descriptor's path under /proc starts at offset 0, wherever the descriptor itself
  // stands.
  EXPECT_EQ(read_file("/proc/self/fd/" + std::to_string(sealed->get())), bytes);
}

TEST_F(InstallerCheckTest, OnlyAPlainFolderIsHeldAndALinkIsNotFollowed) {
  fs::create_directory_symlink(staged(), scratch() / "linked");
  write_file(scratch() / "file", "x");
  for (const fs::path& path : {scratch() / "linked", scratch() / "file", scratch() / "missing"}) {
    const auto held = open_plain_directory(path);
    ASSERT_FALSE(held) << path;
    EXPECT_EQ(held.error(), kUpdateFolderUnavailable);
  }
  // The real folder opens, so the refusals above come from the kind of path and not from the
  // scratch folder.
  EXPECT_TRUE(open_plain_directory(staged()));
}

}  // namespace
}  // namespace orvel::launcher_updates::testing
