#pragma once
// The folders in which Steam keeps games, for every integration of a game installed through
// Steam. Nothing here knows a particular game, nothing is cached, and nothing fails: whatever
// cannot be read simply contributes no folder.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::platform {

// Largest library list that is read; a bigger one is skipped whole.
inline constexpr std::size_t kSteamLibraryListCap = 2 * 1024 * 1024;
// Library values taken from one library list; later lines are ignored.
inline constexpr std::size_t kSteamLibraryValuesPerList = 128;

// The Steam roots, 0 to 3 paths in source order: the client's own root (`find_steam_root`),
// then "Steam" below the values of "ProgramFiles(x86)" and "ProgramFiles". A source counts only
// when its path is absolute (begins with "/"); an unset or relative variable adds nothing.
std::vector<std::filesystem::path> steam_roots();

// Absolute in the sense of the library lists: the path begins with "/".
bool is_absolute_steam_path(std::string_view path);

// The order of library paths: component by component, "/" the only separator (a backslash is a
// file-name character), repeated and trailing "/" ignored, each component compared byte by byte.
// Negative, zero or positive like a three-way comparison; zero means one library.
int compare_steam_paths(std::string_view a, std::string_view b);

// Every Steam root (whether or not it exists) and every absolute "path" value of each root's
// "steamapps/libraryfolders.vdf", ordered by `compare_steam_paths` without duplicates (the first
// written form of a library is kept). A library list is read only when it is a regular file, not
// a link, at most kSteamLibraryListCap bytes and valid UTF-8; only its first
// kSteamLibraryValuesPerList values count, dropped ones included. Doubled backslashes in a value
// stand for one.
std::vector<std::filesystem::path> steam_library_folders();

// The value of one line of a Valve key-value text when its quoted key equals `key` (ASCII case
// ignored): the text after the next opening quote up to the following quote, or to the end of
// the line when none follows. No escapes are read; Unicode white space around the line is
// ignored. None for a line that does not begin with a quote, another key, or nothing after the
// key.
std::optional<std::string> vdf_line_value(std::string_view line, std::string_view key);

}  // namespace orvel::platform
