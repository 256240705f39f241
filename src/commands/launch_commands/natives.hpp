#pragma once
// Unpacking a natives jar into a version's native library folder.
//
// The jar is read in-process with the bounded zip extraction rather than by an outside archive
// tool: every member name is checked before anything is written (a member that would land
// outside the folder, or a link member, refuses the whole jar), no member may yield more than
// its headers declare, and the jar may unpack to at most kNativesUnpackCap bytes in all. A
// refused or failed jar leaves the folder as it was. Members replace files of the same name that
// an earlier jar left there.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace orvel::launch_commands {

// The archive support itself failed (libzip could not work at all, not a fault of the jar).
inline constexpr std::string_view kNativesToolUnavailable =
    "Windows archive support could not extract Minecraft natives.";
// The jar could not be read or unpacked, or holds a member that may not be written.
inline constexpr std::string_view kNativesExtractionFailed =
    "A Minecraft native library could not be extracted.";

// Real natives jars unpack to a few MiB and hold a few dozen members; these bounds sit far above
// any of them and far below what would fill a disk or a folder.
inline constexpr std::uint64_t kNativesUnpackCap = std::uint64_t{256} << 20;  // 256 MiB
inline constexpr std::uint64_t kNativesEntryCap = 10'000;

// Unpacks every member of `jar` into `target_folder` (which must exist), except members whose
// names start with one of `excluded_prefixes` (for example "META-INF/").
orvel::expected<void, std::string> extract_natives(
    const std::filesystem::path& jar, const std::filesystem::path& target_folder,
    const std::vector<std::string>& excluded_prefixes = {});

}  // namespace orvel::launch_commands
