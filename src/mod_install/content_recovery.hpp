#pragma once
// Finishing what a killed content change left behind. A staging folder that holds a commit
// record is either complete (the staged manifest is the one in place, or the change had no
// manifest and its one move is the commit point) and only needs its clean-up, or it is undone
// from the record: a placed file goes only while it is still the staged file, the moved-out mod
// comes back only while its name is free. A staging folder without a record holds left-over
// downloads and goes with its own files. Running it again, or after a kill during it, is safe.
#include <cstddef>
#include <filesystem>

#include "main/data_roots.hpp"

namespace orvel::mod_install {

// Recovers every staging folder directly in `modpack_folder`. The caller holds
// modpack_change_lock. Answers how many staging folders were dealt with (removed).
std::size_t recover_content_changes(const std::filesystem::path& modpack_folder);

// The same over the modpacks of both roots (live and trashed), each under modpack_change_lock:
// when a command holds the permit, that modpack waits until it is given back. Meant for a
// background task at start-up.
std::size_t recover_all_content_changes(const app::DataRoots& roots);

}  // namespace orvel::mod_install
