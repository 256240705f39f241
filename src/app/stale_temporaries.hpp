#pragma once
// Start-up's removal of the temporaries that killed saves left behind. Every file the launcher
// replaces atomically is first written whole to a temporary sibling; a kill before the rename
// leaves that sibling, and for the account store it holds sealed tokens that still open.
#include <cstddef>

#include "main/data_roots.hpp"

namespace orvel::app {

// Removes, under both data roots and in the protected store's key folder, the regular files
// named exactly like one of our temporaries (never a link, a folder or another name). Run it
// before the first command, while nothing of ours writes. Answers how many files went.
std::size_t remove_stale_temporaries(const DataRoots& roots);

}  // namespace orvel::app
