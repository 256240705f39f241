#pragma once
// Names of the temporary siblings that atomic replacements write, and the removal of those a
// killed process left behind. A temporary name is a fixed prefix, a random version-4 UUID
// (lowercase, hyphenated) and a fixed suffix, written as a pattern with "{}" for the UUID.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

namespace orvel::core {

// True when `name` is exactly `pattern` with its "{}" replaced by a lowercase hyphenated
// version-4 UUID. A pattern without "{}" matches nothing.
bool is_temporary_name(std::string_view name, std::string_view pattern);

// Decides whether an entry name is one of ours.
using TemporaryNameTest = std::function<bool(std::string_view name)>;

// A test for any of `patterns` (each as for is_temporary_name).
TemporaryNameTest temporary_name_test(std::span<const std::string_view> patterns);

// Removes the regular files directly inside `folder` whose names pass `ours`. The folder must be
// a real directory (a link there is left alone, and so is every folder, link, FIFO or device
// inside it); nothing is followed, and an entry swapped for a link while it is looked at loses
// only that link. Answers how many files were removed; a missing folder is none.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     const TemporaryNameTest& ours);

// The same for every real subfolder of `parent` (one level; links are skipped).
std::size_t remove_stale_temporaries_in_subfolders(const std::filesystem::path& parent,
                                                   const TemporaryNameTest& ours);

}  // namespace orvel::core
