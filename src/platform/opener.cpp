/*
 * Hands a target to an external opener program through spawn() and lets go of the child at once,
 * so the caller learns only whether the start worked.
 */
#include "platform/opener.hpp"

#include <cstdlib>

#include "platform/process.hpp"

namespace orvel::platform {
namespace {

std::string opener_program() {
#ifdef ORVEL_TEST_HOOKS
  if (const char* stand_in = std::getenv("ORVEL_TEST_OPENER"); stand_in && *stand_in) {
    return stand_in;
  }
#endif
  return "xdg-open";
}

}  // namespace

std::error_code open_with_default_handler(const std::string& target) {
  SpawnOptions options;
  options.program = opener_program();
  options.args = {target};
  // Nobody here reads pipes, which are the default for both output streams.
  options.stdout_mode = OutputMode::null;
  options.stderr_mode = OutputMode::null;
  auto child = spawn(options);
  if (!child) return child.error();
  child->detach();
  return {};
}

}  // namespace orvel::platform
