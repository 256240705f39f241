/*
 * Holds the process-wide locks and flags that keep conflicting commands apart. The two locks are
 * allocated once and not destroyed, so permits and marks that end late in process exit still find
 * them.
 */
#include "main/guards.hpp"

namespace orvel::app {

core::TryLock& modpack_change_lock() {
  static core::TryLock* const lock = new core::TryLock();
  return *lock;
}

orvel::expected<core::TryLock::Permit, std::string> try_modpack_change() {
  auto permit = modpack_change_lock().try_lock();
  if (!permit) return orvel::make_unexpected(std::string(kModpackChangeBusy));
  return std::move(*permit);
}

std::atomic<bool>& update_installing() {
  static std::atomic<bool> flag{false};
  return flag;
}

core::Guarded<BusyInstanceSet>& busy_instances() {
  static auto* const set = new core::Guarded<BusyInstanceSet>();
  return *set;
}

// Clearing the source's active_ leaves one owner of the set entry, so the source's destructor
// erases nothing.
BusyInstanceMark::BusyInstanceMark(BusyInstanceMark&& other) noexcept
    : folder_(std::move(other.folder_)), active_(std::exchange(other.active_, false)) {}

BusyInstanceMark& BusyInstanceMark::operator=(BusyInstanceMark&& other) noexcept {
  // Without this test, assigning a mark to itself would release its own entry.
  if (this != &other) {
    release();
    folder_ = std::move(other.folder_);
    active_ = std::exchange(other.active_, false);
  }
  return *this;
}

BusyInstanceMark::~BusyInstanceMark() {
  release();
}

void BusyInstanceMark::release() {
  // A second release returns here, before the lock, and cannot erase an entry made since by a
  // newer mark.
  if (!std::exchange(active_, false)) return;
  auto set = busy_instances().lock();
  if (set) (*set)->erase(folder_);
}

orvel::expected<BusyInstanceMark, BusyMarkRefusal> mark_instance_busy(
    const std::filesystem::path& canonical_folder) {
  auto set = busy_instances().lock();
  if (!set) return orvel::make_unexpected(BusyMarkRefusal::unusable);
  if (!(*set)->insert(canonical_folder).second) {
    return orvel::make_unexpected(BusyMarkRefusal::already_busy);
  }
  // The temporary is destroyed while the set is still locked; having been moved from, it is
  // inactive and does not try to lock again.
  return BusyInstanceMark(canonical_folder);
}

}  // namespace orvel::app
