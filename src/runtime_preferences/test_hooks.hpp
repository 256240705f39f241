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
#else
inline void before_options_replace() {}
#endif

}  // namespace orvel::runtime_preferences::test_hooks
