#pragma once
// The BepInEx game workspace commands: lc_workspace, lc_edit, lc_cover and lc_open, and the close
// guard that keeps the window open while a game the launcher started runs.
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "lethal_company/library.hpp"
#include "lethal_company/steam_install.hpp"

namespace orvel::app {
class CommandApplication;
}

namespace orvel::lethal_company {

// {"game":GameInstall,"packs":PackLibrary,"running":bool}, compact.
std::string encode_workspace_state(const GameInstall& install, const PackLibrary& packs,
                                   bool running);
// The same with the library already in its written form.
std::string encode_workspace_state_with(const GameInstall& install, std::string_view packs_json,
                                        bool running);

orvel::expected<void, std::string> install_lethal_company(app::CommandApplication& app);

}  // namespace orvel::lethal_company
