#pragma once
// Errors are values across the whole tree. libstdc++ 12's <expected> does not build under clang 14,
// so tl::expected stands in with the same interface.
#include <tl/expected.hpp>

namespace orvel {
using tl::expected;
using tl::make_unexpected;
using tl::unexpected;
}  // namespace orvel
