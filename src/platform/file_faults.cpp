/*
 * Counts file operations under a mutex and decides at each call whether the armed fault applies.
 * Arming in inject_file_fault resets the counters and raises an atomic flag; before_file_op then
 * counts and may answer EIO, and after_file_op acts on a pending kill. Counting goes on after a
 * fault has fired, until clear_file_faults lowers the flag.
 */
#include "platform/file_faults.hpp"

#ifdef ORVEL_TEST_HOOKS
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

#include <signal.h>

namespace orvel::platform {
namespace {

// Must equal the number of FileOp enumerators, since a FileOp value indexes `seen` directly.
constexpr std::size_t kKinds = 5;

struct FaultSlot {
  std::mutex mutex;
  bool armed = false;
  std::optional<FileOp> op;
  std::uint64_t nth = 0;
  testing::FaultAction action = testing::FaultAction::fail;
  std::uint64_t seen_any = 0;
  std::array<std::uint64_t, kKinds> seen{};
  bool kill_pending = false;
};

// Allocated once and never freed, so operations that run during process exit still find a live
// mutex.
FaultSlot& slot() {
  static FaultSlot* s = new FaultSlot();
  return *s;
}

// Keeps the untouched path to one load.
std::atomic<bool> g_watching{false};

}  // namespace

std::error_code before_file_op(FileOp op) {
  if (!g_watching.load(std::memory_order_acquire)) return {};
  FaultSlot& s = slot();
  std::lock_guard lock(s.mutex);
  const auto kind = static_cast<std::size_t>(op);
  ++s.seen_any;
  ++s.seen[kind];
  if (!s.armed) return {};
  if (s.op && *s.op != op) return {};
  // With op write and nth 2, the calls create, write, write bring seen[write] to 2 at the third
  // call; with no op, the first write is already the second operation.
  const std::uint64_t count = s.op ? s.seen[kind] : s.seen_any;
  if (s.action == testing::FaultAction::fail_onward) {
    if (count < s.nth) return {};
    return std::error_code(EIO, std::generic_category());
  }
  if (count != s.nth) return {};
  s.armed = false;
  if (s.action == testing::FaultAction::kill_after) {
    s.kill_pending = true;
    return {};
  }
  return std::error_code(EIO, std::generic_category());
}

void after_file_op(FileOp) {
  if (!g_watching.load(std::memory_order_acquire)) return;
  FaultSlot& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.kill_pending) ::raise(SIGKILL);
}

namespace testing {

void inject_file_fault(std::optional<FileOp> op, std::uint64_t nth, FaultAction action) {
  FaultSlot& s = slot();
  std::lock_guard lock(s.mutex);
  // With nth 0 nothing is armed, yet operations are still counted for file_ops_seen.
  s.armed = nth > 0;
  s.op = op;
  s.nth = nth;
  s.action = action;
  s.seen_any = 0;
  s.seen.fill(0);
  s.kill_pending = false;
  g_watching.store(true, std::memory_order_release);
}

void clear_file_faults() {
  FaultSlot& s = slot();
  std::lock_guard lock(s.mutex);
  s.armed = false;
  s.kill_pending = false;
  s.seen_any = 0;
  s.seen.fill(0);
  g_watching.store(false, std::memory_order_release);
}

std::uint64_t file_ops_seen(std::optional<FileOp> op) {
  FaultSlot& s = slot();
  std::lock_guard lock(s.mutex);
  return op ? s.seen[static_cast<std::size_t>(*op)] : s.seen_any;
}

}  // namespace testing
}  // namespace orvel::platform
#endif
