#pragma once
// A seam for tests of all-or-nothing file work: the Nth create, write, flush, link or move can be
// made to fail, or the process can be killed right after it. Tests run as root, where permission
// bits stop nothing, so this is the only way to make such a step fail on demand. Without test
// hooks the seam is compiled out and every operation simply runs.
#include <cstdint>
#include <optional>
#include <system_error>

namespace orvel::platform {

enum class FileOp { create, write, flush, link, move };

// Called by the file functions around each operation. before_file_op answers the injected error
// (EIO) for the chosen operation; after_file_op kills the process when asked to.
#ifdef ORVEL_TEST_HOOKS
std::error_code before_file_op(FileOp op);
void after_file_op(FileOp op);
#else
inline std::error_code before_file_op(FileOp) {
  return {};
}
inline void after_file_op(FileOp) {}
#endif

#ifdef ORVEL_TEST_HOOKS
namespace testing {

enum class FaultAction {
  fail,         // the chosen operation fails with EIO and does nothing
  fail_onward,  // the chosen operation and every later one of its kind fail so
  kill_after,   // the chosen operation runs, then the process gets SIGKILL
};

// Arms the seam: counting from now, the `nth` (1-based) operation of kind `op` (of any kind when
// none) gets `action`. Re-arming restarts the count; one fault is armed at a time.
void inject_file_fault(std::optional<FileOp> op, std::uint64_t nth,
                       FaultAction action = FaultAction::fail);
void clear_file_faults();
// Operations seen since the last arming (all kinds, or one kind).
std::uint64_t file_ops_seen(std::optional<FileOp> op = std::nullopt);

}  // namespace testing
#endif

}  // namespace orvel::platform
