#pragma once
// Points where a test can step in between a check and the write it guards, to play the game
// rewriting "options.txt" at the worst moment. Without test hooks they compile to nothing.
#include <functional>

namespace orvel::runtime_preferences::test_hooks {

#ifdef ORVEL_TEST_HOOKS
// Runs just before write_options_with_backup compares the file with what it read, every time,
// until an empty hook is set.
void set_before_options_replace(std::function<void()> hook);
void before_options_replace();
// Makes the next command job of this module end abnormally (it throws), as a fault inside the
// job would; the command then answers its own "could not" sentence.
void fail_next_job();
void before_job();
// Makes the next settings backup fail while its bytes are written, as a full disk would.
void fail_next_backup_write();
bool backup_write_fails();
#else
inline void before_options_replace() {}
inline void before_job() {}
inline bool backup_write_fails() {
  return false;
}
#endif

}  // namespace orvel::runtime_preferences::test_hooks
