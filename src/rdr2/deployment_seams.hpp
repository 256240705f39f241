#pragma once
// A test seam inside an activation: a hook run after the copy and before the second game check,
// so a test can start the game exactly there. Compiled out without test hooks.
#include <functional>

namespace orvel::rdr2::testing_seams {

#ifdef ORVEL_TEST_HOOKS
void set_before_second_check(std::function<void()> hook);
void before_second_check();
#else
inline void before_second_check() {}
#endif

}  // namespace orvel::rdr2::testing_seams
