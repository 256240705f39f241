/*
 * Stores and reads modpack pictures, judging them by their leading bytes instead of trusting an
 * extension. Saving checks that the modpack loads, then the bytes, and then replaces the stored
 * file. Reading builds a list of candidate paths, either one screenshot or the stored picture
 * followed by the icon files, and returns the first that passes. A missing picture is an empty
 * success; errors are kept for a bad id or screenshot request.
 */
#include "modpacks/pictures.hpp"

#include "core/text/text.hpp"
#include "modpacks/replace_file.hpp"
#include "modpacks/store.hpp"

namespace orvel::modpacks {
namespace {

namespace fs = std::filesystem;

bool starts_with(std::string_view bytes, std::string_view head, std::size_t at = 0) {
  // The length test must come first: substr throws when `at` lies beyond the end of a short input.
  return bytes.size() >= at + head.size() && bytes.substr(at, head.size()) == head;
}

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};
constexpr std::string_view kJpegStart{"\xFF\xD8\xFF", 3};
constexpr std::string_view kJpegEnd{"\xFF\xD9", 2};

bool is_picture_extension(std::string_view extension) {
  const std::string lowered = core::ascii_lowercase(extension);
  return lowered == "png" || lowered == "jpg" || lowered == "jpeg" || lowered == "webp";
}

bool is_valid_screenshot_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  // A NUL would cut the name short at the system call, so it is no file name either.
  if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
  // Only the part after the last dot counts, so "a.png.txt" is refused and "a.b.PNG" is accepted.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || !is_picture_extension(name.substr(dot + 1))) return false;
  // Without separators the only names that are not their own last component are "." and "..",
  // which the leading-dot rule has refused already; kept as its own test for clarity.
  return fs::path(name).filename() == fs::path(name);
}

}  // namespace

orvel::expected<void, std::string> save_modpack_art(const fs::path& own_root, std::string_view id,
                                                    std::string_view bytes) {
  // The start and end marks may share a byte: FF D8 FF D9 passes with four bytes, while no
  // three-byte input can satisfy both.
  if (bytes.size() < 3 || bytes.size() > kPictureUploadCap || !starts_with(bytes, kJpegStart) ||
      !bytes.ends_with(kJpegEnd)) {
    return fail(kBadPicture);
  }
  if (!ensure_plain_folder(own_root) || !ensure_plain_folder(own_root / kArtFolder)) {
    return fail(kFolderUnavailable);
  }
  // The id's colon becomes an underscore in the file name, so "local:pack-1" is stored as
  // "local_pack-1.jpg". Sibling modpacks keep their pictures in the own root too, told apart by
  // the "existing" prefix.
  if (!replace_file(modpack_art_path(own_root, id), bytes, "art-{}.tmp")) {
    return fail(kPictureNotSaved);
  }
  return {};
}

orvel::expected<fs::path, std::string> screenshot_path(const fs::path& folder,
                                                       std::string_view name) {
  if (!is_valid_screenshot_name(name)) return fail(kBadScreenshot);
  const fs::path screenshots = folder / "screenshots";
  auto exists = plain_directory_exists(screenshots);
  if (!exists) return orvel::make_unexpected(std::move(exists).error());
  if (!*exists) return fail(kNoScreenshots);
  // Whether the file itself exists is not checked here; read_modpack_picture gives an empty result
  // when it cannot be read.
  return screenshots / std::string(name);
}

std::optional<std::string> find_modpack_icon(const std::vector<fs::path>& paths) {
  for (const auto& path : paths) {
    auto bytes = read_capped_regular_file(path, kPictureCap);
    if (!bytes) continue;
    // A WebP file has "RIFF" at 0, a four-byte size that is not compared, and "WEBP" at 8, so it
    // needs at least 12 bytes to match. A candidate that fails falls through to the next path.
    if (starts_with(*bytes, kPngSignature) || starts_with(*bytes, kJpegStart) ||
        (starts_with(*bytes, "RIFF") && starts_with(*bytes, "WEBP", 8))) {
      return bytes;
    }
  }
  return std::nullopt;
}

orvel::expected<void, std::string> save_modpack_picture(const fs::path& own_root,
                                                        const fs::path& sibling_root,
                                                        std::string_view id,
                                                        std::string_view bytes) {
  auto loaded = load_modpack(own_root, sibling_root, id);
  if (!loaded) return orvel::make_unexpected(std::move(loaded).error());
  return save_modpack_art(own_root, id, bytes);
}

orvel::expected<std::string, std::string> read_modpack_picture(
    const fs::path& own_root, const fs::path& sibling_root, std::string_view id,
    const std::optional<std::string>& shot) {
  auto loaded = load_modpack(own_root, sibling_root, id);
  if (!loaded) return orvel::make_unexpected(std::move(loaded).error());
  std::vector<fs::path> candidates;
  // A requested screenshot is the only candidate, so a bad one never falls back to the modpack's
  // icon. An empty name still counts as a request and gives kBadScreenshot.
  if (shot) {
    auto path = screenshot_path(loaded->folder, *shot);
    if (!path) return orvel::make_unexpected(std::move(path).error());
    candidates.push_back(std::move(*path));
  } else {
    candidates = modpack_picture_candidates(own_root, loaded->folder, id);
  }
  return find_modpack_icon(candidates).value_or(std::string());
}

}  // namespace orvel::modpacks
