#pragma once
// Turning one downloaded ZIP archive into the texture files of a new import. Only loose ".ytd"
// textures are taken; anything that could run code or leave the destination folder refuses the
// whole archive, and the size limits of the workspace are judged on the declared sizes before
// any data is read.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/zip/zip_reader.hpp"
#include "rdr2/errors.hpp"
#include "rdr2/records.hpp"

namespace orvel::rdr2 {

inline constexpr std::uint64_t kMaxArchiveBytes = 268'435'456;
inline constexpr std::uint64_t kMaxArchiveEntries = 512;
inline constexpr std::uint64_t kMaxProfileBytes = 805'306'368;

inline constexpr std::string_view kTooManyEntries = "ZIP contains too many entries.";
inline constexpr std::string_view kUnsafeEntry = "ZIP contains an unsafe path or link.";
inline constexpr std::string_view kUnsupportedFile =
    "Unsupported file: {}. Only loose RDR2 .ytd textures are supported (no scripts, DLLs or "
    "install.xml).";
inline constexpr std::string_view kBudgetReached =
    "The modpack's extracted size limit was reached.";
inline constexpr std::string_view kDuplicateTexture = "ZIP contains multiple copies of {}.";
inline constexpr std::string_view kTextureSizeRefused =
    "A texture exceeds the supported size limit.";
inline constexpr std::string_view kNotATexture =
    "A .ytd file does not look like a Red Dead Redemption 2 texture.";
inline constexpr std::string_view kLengthMismatch =
    "A texture's length does not match the archive.";
inline constexpr std::string_view kNoLooseTextures =
    "No loose .ytd textures were found in this ZIP.";

// The ZIP reader's own description, wrapped.
Rdr2Error rdr2_zip_error(const core::ZipReadError& error);
// A system input or output failure, wrapped with the system's text.
Rdr2Error rdr2_io_error(std::error_code error);

// Writes one file per texture of `archive` into `destination` (an empty folder the caller owns and
// discards whole on failure) and lists them by name in byte order. `budget` is what the profile
// may still take; it is never taken above kMaxProfileBytes.
Rdr2Result<std::vector<Texture>> import_texture_zip(const std::filesystem::path& archive,
                                                    const std::filesystem::path& destination,
                                                    std::uint64_t budget);

}  // namespace orvel::rdr2
