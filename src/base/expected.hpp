#pragma once
// Errors are values across the whole tree. libstdc++ 12's <expected> does not build under clang 14,
// so tl::expected stands in with the same interface.
#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace orvel {
using tl::expected;
using tl::make_unexpected;
using tl::unexpected;

// A failure that carries the sentence the person is shown.
inline unexpected<std::string> fail(std::string_view sentence) {
  return make_unexpected(std::string(sentence));
}
}  // namespace orvel
