#pragma once
// Replacing one of the launcher's own files whole: the bytes go to a new temporary sibling, are
// flushed to disk and moved over the target in one step, so a reader (or a crash) sees either the
// old file or the new one. On failure the temporary file is removed and the target is untouched.
#include <filesystem>
#include <string_view>

namespace orvel::modpacks {

// `temp_name_pattern` holds "{}" for a random version-4 UUID, e.g. "art-{}.tmp".
bool replace_file(const std::filesystem::path& target, std::string_view bytes,
                  std::string_view temp_name_pattern);

// A folder the store writes into: a plain directory is used, a missing one is created (one level:
// its parent must exist). False for a link, a file, an unreadable entry or a failed creation.
bool ensure_plain_folder(const std::filesystem::path& path);

#ifdef ORVEL_TEST_HOOKS
namespace testing {
// Makes the next replace_file fail at one step, as a full disk or a held file would.
enum class SaveFault { none, write, move };
void inject_save_fault(SaveFault fault);
}  // namespace testing
#endif

}  // namespace orvel::modpacks
