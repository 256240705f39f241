#include "app/content_recovery_sweep.hpp"

#include "core/runtime/runtime.hpp"
#include "mod_install/content_recovery.hpp"

namespace orvel::app {

void start_content_recovery_sweep(const DataRoots& roots) {
  // Nobody waits for the handle: the pass ends on its own, or with the process.
  (void)core::runtime().spawn_blocking(
      [roots] { return mod_install::recover_all_content_changes(roots); });
}

}  // namespace orvel::app
