#pragma once
// remove_installed_mod: one mod out of a modpack's "mods" folder, into its own folder under
// ".orvel-removed-mods", with its manifest items dropped. A synchronous command: the interface
// thread waits for the whole removal, so the lock is only tried and a busy one answers at once.
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "main/command_api.hpp"
#include "main/command_table.hpp"

namespace orvel::mod_install {

// The body; `file_name` as the listing shows it (".disabled" included, letter case exact).
orvel::expected<void, std::string> remove_installed_mod(const app::Window* window,
                                                        std::string_view pack_id,
                                                        std::string_view file_name);

// Registers remove_installed_mod; fails when the name is taken already.
orvel::expected<void, std::string> register_mod_install_commands(app::CommandTable& table);

}  // namespace orvel::mod_install
