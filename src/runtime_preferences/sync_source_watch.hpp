#pragma once
// What the automatic shared-settings check decides on: the watched sync source with the revision
// of its "options.txt" when it was last seen, and whether a Java program is running.
//
// The watch lives in memory only: it is empty at every start, so changes made while the launcher
// was closed are never synced by the check.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "core/runtime/guarded.hpp"

namespace orvel::runtime_preferences {

inline constexpr std::string_view kMissingRevision = "missing";
inline constexpr std::size_t kSourceOptionsCap = 524'288;
inline constexpr std::string_view kSourceOptionsUnsafe =
    "The source options file could not be read safely.";
inline constexpr std::string_view kProcessCheckFailed =
    "Could not check running games. Close Minecraft and try again.";

struct WatchedSource {
  std::string source_id;  // the ModpackId text
  std::string revision;   // source_options_revision when last seen
  bool operator==(const WatchedSource&) const = default;
};

// The process-wide slot, waited for. A holder that faults leaves it unusable; each user then
// answers its own sentence. Taken after modpack_change_lock and before shared_settings_lock.
core::Guarded<std::optional<WatchedSource>>& sync_source_watch();

// "missing" when the modpack has no "options.txt", else the SHA-256 of its bytes in lowercase
// hexadecimal (read as a regular file of at most 524,288 bytes; the bytes need not be UTF-8).
orvel::expected<std::string, std::string> source_options_revision(
    const std::filesystem::path& modpack_folder);

// A Java program of any kind is running ("java"/"javaw", with or without ".exe", any case).
orvel::expected<bool, std::string> java_processes_running();

#ifdef ORVEL_TEST_HOOKS
// A fresh, empty watch (the old one is dropped, broken or not).
void reset_sync_source_watch_for_tests();
// Answers for java_processes_running until reset: true, false, or the failure (nothing).
void set_java_running_for_tests(std::optional<bool> running);
void reset_java_running_for_tests();
#endif

}  // namespace orvel::runtime_preferences
