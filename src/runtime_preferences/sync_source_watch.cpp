#include "runtime_preferences/sync_source_watch.hpp"

#include <array>
#include <atomic>
#include <deque>
#include <mutex>

#include "core/crypto/hash.hpp"
#include "core/files/files.hpp"
#include "platform/file_system.hpp"
#include "platform/process_list.hpp"

namespace orvel::runtime_preferences {
namespace {

using Watch = core::Guarded<std::optional<WatchedSource>>;

// Every instance ever made stays alive (tests start from fresh ones while a holder on another
// thread may still use the old); a deque never moves what it holds.
Watch* new_watch() {
  static std::mutex mutex;
  static std::deque<Watch> made;
  std::lock_guard lock(mutex);
  return &made.emplace_back();
}

std::atomic<Watch*>& watch_slot() {
  static std::atomic<Watch*> slot{new_watch()};
  return slot;
}

#ifdef ORVEL_TEST_HOOKS
std::mutex java_override_mutex;
std::optional<std::optional<bool>> java_override;
#endif

}  // namespace

core::Guarded<std::optional<WatchedSource>>& sync_source_watch() {
  return *watch_slot().load();
}

orvel::expected<std::string, std::string> source_options_revision(
    const std::filesystem::path& modpack_folder) {
  const std::filesystem::path options = modpack_folder / "options.txt";
  const auto kind = platform::entry_kind(options);
  if (kind && *kind == platform::EntryKind::missing) return std::string(kMissingRevision);
  const auto bytes = core::read_capped_regular_file(options, kSourceOptionsCap);
  if (!bytes) return orvel::make_unexpected(std::string(kSourceOptionsUnsafe));
  return core::sha256_hex(*bytes);
}

orvel::expected<bool, std::string> java_processes_running() {
#ifdef ORVEL_TEST_HOOKS
  {
    std::lock_guard lock(java_override_mutex);
    if (java_override) {
      if (!*java_override) return orvel::make_unexpected(std::string(kProcessCheckFailed));
      return **java_override;
    }
  }
#endif
  // The game's Java is "java" here; the Windows names are kept for programs run through Wine.
  static const std::array<std::string, 4> kNames{"java", "javaw", "java.exe", "javaw.exe"};
  auto running = platform::any_process_running(kNames);
  if (!running) return orvel::make_unexpected(std::string(kProcessCheckFailed));
  return *running;
}

#ifdef ORVEL_TEST_HOOKS
void reset_sync_source_watch_for_tests() {
  watch_slot().store(new_watch());
}

void set_java_running_for_tests(std::optional<bool> running) {
  std::lock_guard lock(java_override_mutex);
  java_override = running;
}

void reset_java_running_for_tests() {
  std::lock_guard lock(java_override_mutex);
  java_override.reset();
}
#endif

}  // namespace orvel::runtime_preferences
