#pragma once
// Unpacking a natives jar into a version's native library folder.
//
// The jar is read in-process (libzip) rather than by an outside archive tool, and every member
// name is checked before anything is written: a member that would land outside the folder (an
// absolute name, a ".." part) or a link member refuses the whole jar, so a hostile jar writes
// nothing. Members replace files of the same name that an earlier jar left there.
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

// Unpacks every member of `jar` into `target_folder` (which must exist), except members whose
// names start with one of `excluded_prefixes` (for example "META-INF/"). Files written before a
// failure stay in the folder.
orvel::expected<void, std::string> extract_natives(
    const std::filesystem::path& jar, const std::filesystem::path& target_folder,
    const std::vector<std::string>& excluded_prefixes = {});

}  // namespace orvel::launch_commands
