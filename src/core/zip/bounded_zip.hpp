#pragma once
// Unpacking a zip archive that came from outside into one of our folders, with every bound such
// an archive needs: no member lands outside the folder or as a link, no member yields more bytes
// than its headers declare, the declared sizes together stay under a cap, and a failure at any
// point leaves the folder as it was before the call.
//
// Members are first written into a private staging folder inside the target (".orvel-unpack-"
// and six random characters), then moved into place one by one; a file they replace is kept as a
// second name in the staging folder until the whole archive is in, so a late failure can put it
// back. A kill leaves at most that staging folder behind.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace orvel::core {

// The prefix of the staging folder's name inside the target folder.
inline constexpr std::string_view kUnpackStagingPrefix = ".orvel-unpack-";

struct ZipLimits {
  // The sum of every unpacked member's declared size.
  std::uint64_t max_total_bytes = 0;
  // Entries in the archive's central directory, excluded ones included.
  std::uint64_t max_entries = 0;
};

struct ZipExtractOptions {
  ZipLimits limits;
  // Members whose names start with one of these are neither judged nor written.
  std::vector<std::string> excluded_prefixes{};
};

enum class ZipExtractError {
  archive_support,  // libzip itself could not work (out of memory, internal error)
  unreadable,       // not a regular file, not a zip archive, or a member that cannot be opened
  unsafe_member,    // a name that leaves the folder (absolute, a ".." part) or a link member
  too_large,        // more entries or more declared bytes than the limits allow
  damaged,          // a member's data is longer or shorter than declared, or fails its CRC
  write_failed,     // the target folder could not take a member (a folder or link in the way)
};

// Unpacks every member of `archive` into `target_folder` (an existing real folder). Members
// replace regular files of the same name; a later member of the same name wins over an earlier
// one. On failure nothing this call wrote stays and every file it replaced is back.
orvel::expected<void, ZipExtractError> extract_zip(const std::filesystem::path& archive,
                                                   const std::filesystem::path& target_folder,
                                                   const ZipExtractOptions& options);

enum class ZipMemberError {
  archive_support,  // libzip itself could not work
  file_unreadable,  // the path is not a readable regular file
  not_archive,      // the file is no zip archive
  missing,    // no member of that name, or one that cannot be opened (encrypted, unknown method)
  too_large,  // its declared size is past the cap
  damaged,    // its data is longer or shorter than declared, or fails its CRC
};

// The whole member `name` (exact) of `archive`, held in memory: refused before reading when it
// declares more than `cap` bytes, and never read past its declared size.
orvel::expected<std::string, ZipMemberError> read_zip_member(const std::filesystem::path& archive,
                                                             std::string_view name,
                                                             std::uint64_t cap);

// The same over an open file. The archive reads through a copy of the descriptor, which shares
// its file offset: read the file afterwards with explicit offsets.
orvel::expected<std::string, ZipMemberError> read_zip_member_fd(int fd, std::string_view name,
                                                                std::uint64_t cap);

}  // namespace orvel::core
