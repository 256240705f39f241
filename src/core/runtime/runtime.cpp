/*
 * Sizes the two pools from the options and holds the one Runtime shared process-wide.
 */
#include "core/runtime/runtime.hpp"

namespace orvel::core {

Runtime::Runtime(RuntimeOptions options)
    : blocking_(options.max_blocking), workers_(options.max_workers) {}

Runtime& runtime() {
  static Runtime* const process_runtime = new Runtime();
  return *process_runtime;
}

}  // namespace orvel::core
