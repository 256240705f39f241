/*
 * Saves and reads modpack pictures in real folders. A save puts a JPEG upload in "modpack-art" of
 * the own root, under the id with its colon turned into an underscore: "local:p" becomes
 * "local_p.jpg". A read without a screenshot name tries that file first and then the ".orvel-icon"
 * files in the modpack folder; with a name it looks in "screenshots" instead. Finding no picture
 * is a success with an empty string, while a refusal carries a sentence, and the tests keep the
 * two apart.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "modpacks/pictures.hpp"
#include "modpacks/replace_file.hpp"
#include "modpacks/store.hpp"

namespace orvel::modpacks {
namespace {

namespace fs = std::filesystem;
using testing::entries_of;
using testing::read_file;
using testing::write_file;

// The lengths are spelled out because a string built from a bare literal ends at its first zero
// byte, which would cut the WebP sample to "RIFF".
const std::string kPng("\x89PNG\r\n\x1a\n-png", 12);
const std::string kWebp("RIFF\0\0\0\0WEBPVP8 ", 16);

// The size must be at least 4 to hold both the opening and the closing marker; the smallest one
// used here is 8.
std::string jpeg(std::size_t size, char fill = 'j') {
  std::string bytes(size, fill);
  bytes[0] = '\xFF';
  bytes[1] = '\xD8';
  bytes[2] = '\xFF';
  bytes[size - 2] = '\xFF';
  bytes[size - 1] = '\xD9';
  return bytes;
}

class PicturesTest : public testing::RootsTest {
 protected:
  void SetUp() override { folder_ = add_named(own(), "p", "Pack"); }
  fs::path folder_;
};

TEST_F(PicturesTest, UploadsMustBeSmallJpegs) {
  const std::string sentence = "Choose a supported image up to 5 MB.";
  // The smallest accepted upload: the opening FF D8 FF and the closing FF D9 share their middle
  // FF, which makes 4 bytes.
  const std::string tiny("\xFF\xD8\xFF\xD9", 4);
  ASSERT_TRUE(save_modpack_picture(own(), sibling(), "local:p", tiny));
  EXPECT_EQ(read_file(own() / "modpack-art" / "local_p.jpg"), tiny);
  ASSERT_TRUE(save_modpack_picture(own(), sibling(), "local:p", jpeg(524'288)));
  EXPECT_EQ(read_file(own() / "modpack-art" / "local_p.jpg"), jpeg(524'288));
  // In order: too short for both markers, one byte over the largest accepted size of 524,288, a
  // PNG, nothing at all, a wrong third byte, and a wrong byte before the last.
  for (const std::string& bad :
       {std::string("\xFF\xD8\xFF", 3), jpeg(524'289), kPng, std::string(),
        std::string("\xFF\xD8\xFE\xFF\xD9", 5), std::string("\xFF\xD8\xFF\x00\xD9", 5)}) {
    auto saved = save_modpack_picture(own(), sibling(), "local:p", bad);
    ASSERT_FALSE(saved) << bad.size();
    EXPECT_EQ(saved.error(), sentence);
  }
  // Six refusals later the last good upload is still stored, with no temporary file beside it.
  EXPECT_EQ(read_file(own() / "modpack-art" / "local_p.jpg"), jpeg(524'288));
  EXPECT_EQ(entries_of(own() / "modpack-art"), std::vector<std::string>{"local_p.jpg"});
}

TEST_F(PicturesTest, SiblingModpacksKeepTheirPictureInTheOwnRoot) {
  add_named(sibling(), "s", "Theirs");
  ASSERT_FALSE(fs::exists(own() / "modpack-art"));
  // The first save creates the art folder. The "existing" prefix in the file name keeps this
  // picture apart from that of an own modpack with the same folder name.
  ASSERT_TRUE(save_modpack_picture(own(), sibling(), "existing:s", jpeg(10)));
  EXPECT_EQ(read_file(own() / "modpack-art" / "existing_s.jpg"), jpeg(10));
  EXPECT_FALSE(fs::exists(sibling() / "modpack-art"));
  EXPECT_EQ(read_modpack_picture(own(), sibling(), "existing:s", std::nullopt).value(), jpeg(10));
}

TEST_F(PicturesTest, OnlyLiveModpacksGetPicturesAndTheArtFolderMustBePlain) {
  EXPECT_EQ(save_modpack_picture(own(), sibling(), "local:gone", jpeg(10)).error(),
            "That modpack is no longer available.");
  fs::create_directories(scratch() / "art");
  // A linked art folder is refused, so nothing may arrive in the folder it points at.
  fs::create_directory_symlink(scratch() / "art", own() / "modpack-art");
  EXPECT_EQ(save_modpack_picture(own(), sibling(), "local:p", jpeg(10)).error(),
            "The Minecraft modpack folder is unavailable.");
  EXPECT_TRUE(entries_of(scratch() / "art").empty());
}

TEST_F(PicturesTest, AFailedSaveLeavesTheOldPictureAndNoTemporary) {
  ASSERT_TRUE(save_modpack_picture(own(), sibling(), "local:p", jpeg(10, 'a')));
  for (auto fault : {modpacks::testing::SaveFault::write, modpacks::testing::SaveFault::move}) {
    modpacks::testing::inject_save_fault(fault);
    auto saved = save_modpack_picture(own(), sibling(), "local:p", jpeg(20, 'b'));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "The modpack image could not be saved.");
    EXPECT_EQ(read_file(own() / "modpack-art" / "local_p.jpg"), jpeg(10, 'a'));
    EXPECT_EQ(entries_of(own() / "modpack-art"), std::vector<std::string>{"local_p.jpg"});
  }
  // A real failure of the move: a folder stands where the picture goes.
  fs::remove(own() / "modpack-art" / "local_p.jpg");
  // The folder is given an entry of its own, and a file cannot be moved over a directory. The
  // temporary file must be cleaned up after this failure too.
  fs::create_directories(own() / "modpack-art" / "local_p.jpg" / "inside");
  EXPECT_EQ(save_modpack_picture(own(), sibling(), "local:p", jpeg(20)).error(),
            "The modpack image could not be saved.");
  EXPECT_EQ(entries_of(own() / "modpack-art"), std::vector<std::string>{"local_p.jpg"});
}

TEST_F(PicturesTest, ReadingTakesTheFirstCandidateThatIsAPicture) {
  // Passing no screenshot name asks for the modpack's own picture. Files are added below from the
  // lowest priority up, so each answer shows which candidate wins.
  auto read = [&] { return read_modpack_picture(own(), sibling(), "local:p", std::nullopt); };
  EXPECT_EQ(read().value(), "");
  write_file(folder_ / ".orvel-icon.webp", kWebp);
  EXPECT_EQ(read().value(), kWebp);
  write_file(folder_ / ".orvel-icon.png", jpeg(8));  // the extension plays no part
  EXPECT_EQ(read().value(), jpeg(8));
  // The stored file comes before the icons, but bytes that are no picture make the read fall
  // through to the next candidate.
  write_file(own() / "modpack-art" / "local_p.jpg", "not a picture");
  EXPECT_EQ(read().value(), jpeg(8));
  // Well formed but too large, so it is passed over in the same way.
  write_file(own() / "modpack-art" / "local_p.jpg", jpeg(9'000'000));
  EXPECT_EQ(read().value(), jpeg(8));
  // A stored PNG is returned, although an upload has to be a JPEG.
  write_file(own() / "modpack-art" / "local_p.jpg", kPng);
  EXPECT_EQ(read().value(), kPng);

  fs::remove(own() / "modpack-art" / "local_p.jpg");
  fs::remove(folder_ / ".orvel-icon.png");
  fs::remove(folder_ / ".orvel-icon.webp");
  // Every icon name now holds something unusable: a GIF, a JPEG cut after 2 bytes, a link to a
  // good PNG, and a WebP header one byte short of its 12.
  write_file(folder_ / ".orvel-icon.jpg", "GIF89a......");
  write_file(folder_ / ".orvel-icon.jpeg", std::string("\xFF\xD8", 2));
  fs::create_symlink(scratch() / "linked.png", folder_ / ".orvel-icon.png");
  write_file(scratch() / "linked.png", kPng);
  write_file(folder_ / ".orvel-icon.webp", std::string("RIFF\0\0\0\0WEB", 11));
  EXPECT_EQ(read().value(), "");
}

TEST_F(PicturesTest, ScreenshotNames) {
  const std::string shot = kPng;
  write_file(folder_ / "screenshots" / "2024-01-01.PNG", shot);
  auto read = [&](std::string name) {
    return read_modpack_picture(own(), sibling(), "local:p", std::move(name));
  };
  // The extension is accepted in capitals, and a valid name with no file behind it gives an empty
  // success.
  EXPECT_EQ(read("2024-01-01.PNG").value(), shot);
  EXPECT_EQ(read("absent.png").value(), "");
  // Covers the empty name, separators and a drive colon, a leading dot, a wrong or absent
  // extension, a climb out of the folder, and a zero byte inside the name, which needs the
  // explicit length of 6.
  for (const std::string& bad :
       {std::string(""), std::string("a\\b.png"), std::string("a/b.png"), std::string("c:x.png"),
        std::string(".hidden.png"), std::string("shot.gif"), std::string("shot"),
        std::string("../p/shot.png"), std::string("a\0.png", 6)}) {
    auto result = read(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), "Invalid screenshot.");
  }
  // A missing screenshots folder is an error, unlike a missing file inside it.
  fs::remove_all(folder_ / "screenshots");
  EXPECT_EQ(read("a.png").error(), "Screenshot not available.");
  fs::create_directories(scratch() / "shots");
  fs::create_directory_symlink(scratch() / "shots", folder_ / "screenshots");
  EXPECT_EQ(read("a.png").error(), "The Minecraft modpack folder is unavailable.");
}

TEST_F(PicturesTest, TrashedModpacksHaveNoPictureButKeepTheirStoredOne) {
  ASSERT_TRUE(save_modpack_picture(own(), sibling(), "local:p", jpeg(10)));
  fs::create_directories(own() / "modpack-trash");
  // The folder is moved directly, without the lifecycle functions. The picture lies outside it in
  // the art folder, so it is there again once the modpack returns.
  fs::rename(folder_, own() / "modpack-trash" / "p");
  EXPECT_EQ(read_modpack_picture(own(), sibling(), "local:p", std::nullopt).error(),
            "That modpack is no longer available.");
  fs::rename(own() / "modpack-trash" / "p", folder_);
  EXPECT_EQ(read_modpack_picture(own(), sibling(), "local:p", std::nullopt).value(), jpeg(10));
}

}  // namespace
}  // namespace orvel::modpacks
