#pragma once
// Start-up's pass over every modpack for content changes that a killed launcher left half done.
#include "main/data_roots.hpp"

namespace orvel::app {

// Starts the pass as one blocking job and returns at once; each modpack is dealt with under the
// modpack change lock, so commands that arrive meanwhile are never confused by it.
void start_content_recovery_sweep(const DataRoots& roots);

}  // namespace orvel::app
