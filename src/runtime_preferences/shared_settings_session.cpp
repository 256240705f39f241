#include "runtime_preferences/shared_settings_session.hpp"

#include <atomic>
#include <deque>
#include <mutex>
#include <system_error>

#include "core/files/files.hpp"
#include "main/data_roots.hpp"
#include "platform/file_system.hpp"
#include "runtime_preferences/internal.hpp"
#include "runtime_preferences/shared_settings_file.hpp"

namespace orvel::runtime_preferences {
namespace {

using LockGuard = core::Guarded<SharedSettingsLockState>;

// Every instance ever made stays alive (tests start from fresh ones while a holder on another
// thread may still use the old); a deque never moves what it holds.
LockGuard* new_lock() {
  static std::mutex mutex;
  static std::deque<LockGuard> made;
  std::lock_guard lock(mutex);
  return &made.emplace_back();
}

std::atomic<LockGuard*>& lock_slot() {
  static std::atomic<LockGuard*> slot{new_lock()};
  return slot;
}

using internal::canonical_path;
using internal::fail;

}  // namespace

core::Guarded<SharedSettingsLockState>& shared_settings_lock() {
  return *lock_slot().load();
}

orvel::expected<void, std::string> ensure_shared_settings_folder(
    const std::filesystem::path& sibling_root) {
  switch (core::classify_directory(sibling_root)) {
    case core::DirectoryState::plain:
      return {};
    case core::DirectoryState::other:
      return fail(app::kDataFolderUnavailable);
    case core::DirectoryState::missing:
      break;
  }
  std::error_code error;
  if (!std::filesystem::create_directory(sibling_root, error) || error) {
    // Someone else may have made it meanwhile; only a plain folder will do.
    if (core::is_plain_directory(sibling_root)) return {};
    return fail(kSharedFolderNotCreated);
  }
  return {};
}

orvel::expected<std::optional<SharedSettingsSession>, std::string> apply_shared_settings(
    const std::filesystem::path& launcher_data_folder, const std::filesystem::path& modpack_root,
    const std::filesystem::path& modpack_folder, std::string_view game_version, bool enabled) {
  using Result = std::optional<SharedSettingsSession>;
  const SharedVersionClass version_class = shared_version_class(game_version);
  if (!enabled || version_class == SharedVersionClass::unsupported) return Result{};

  auto held = shared_settings_lock().lock();
  if (!held) return fail(kSharedSettingsBusy);

  const auto data_folder = canonical_path(launcher_data_folder);
  if (!data_folder) return fail(kLauncherDataUnavailable);
  const auto folder = canonical_path(modpack_folder);
  if (!folder) return fail(kInstanceDataUnavailable);
  const auto instances = canonical_path(modpack_root / "instances");
  if (!instances) return fail(kInstancesUnavailable);
  // A folder that a link carries out of its "instances" folder is someone else's settings.
  if (!folder->has_parent_path() || folder->parent_path() != *instances ||
      *folder == folder->root_path()) {
    return fail(kLinkedInstance);
  }

  auto mark = app::mark_instance_busy(*folder);
  if (!mark) {
    return fail(mark.error() == app::BusyMarkRefusal::already_busy ? kInstanceAlreadyRunning
                                                                   : kSharedSettingsBusy);
  }
  // From here on every return without the session ends it, taking the mark back.
  SharedSettingsSession session(*data_folder, std::move(*mark));

  auto options = read_settings_file(*folder / kOptionsFileName);
  if (!options) return orvel::make_unexpected(std::move(options).error());
  const std::string text = options->value_or(std::string());

  auto shared = read_shared_settings(*data_folder);
  if (!shared) return orvel::make_unexpected(std::move(shared).error());
  // The first modpack launched with sharing on defines the shared settings; an existing file,
  // even an empty one, is never seeded again.
  const auto shared_kind = platform::entry_kind(*data_folder / kSharedSettingsFileName);
  if (shared_kind && *shared_kind == platform::EntryKind::missing) {
    shared->values = shareable_options_of_text(text);
  }

  const std::string merged = merge_shared_options(text, shared->values, version_class);
  OptionMap merged_options = shareable_options_of_text(merged);
  if (merged_options != shareable_options_of_text(text)) {
    if (auto written = write_options_with_backup(*folder, text, merged); !written) {
      return orvel::make_unexpected(std::move(written).error());
    }
  }
  session.baseline_ = std::move(merged_options);

  if (auto written = write_shared_settings(*data_folder, *shared); !written) {
    return orvel::make_unexpected(std::move(written).error());
  }
  return Result(std::move(session));
}

orvel::expected<void, std::string> capture_shared_settings(SharedSettingsSession session) {
  auto result = [&session]() -> orvel::expected<void, std::string> {
    auto held = shared_settings_lock().lock();
    if (!held) return fail(kSharedSettingsBusy);

    auto options = read_settings_file(session.modpack_folder() / kOptionsFileName);
    if (!options) return orvel::make_unexpected(std::move(options).error());
    if (!*options) return {};

    auto shared = read_shared_settings(session.launcher_data_folder());
    if (!shared) return orvel::make_unexpected(std::move(shared).error());

    // Only what the player changed during the run; keys the file lost stay shared.
    for (auto& [key, value] : shareable_options_of_text(**options)) {
      const auto before = session.baseline().find(key);
      if (before != session.baseline().end() && before->second == value) continue;
      shared->values.insert_or_assign(key, value);
    }
    return write_shared_settings(session.launcher_data_folder(), *shared);
  }();
  // The shared lock is back by now; the session ends on every road out.
  session.release();
  return result;
}

#ifdef ORVEL_TEST_HOOKS
void reset_shared_settings_lock_for_tests() {
  lock_slot().store(new_lock());
}
#endif

}  // namespace orvel::runtime_preferences
