#pragma once
// lc_install: adds a mod to a modpack, changes its version or removes it, brings the modpack's
// profile up to date and only then stores the library, so library.json never names a selection
// whose profile failed to build.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "lethal_company/games.hpp"
#include "lethal_company/library.hpp"

namespace orvel::app {
class CommandApplication;
}

namespace orvel::lethal_company {

inline constexpr std::size_t kMaxPackSelections = 100;

// "{fullName}-{version}" per selection, in selection order.
std::vector<std::string> package_version_ids(std::span<const Selection> selections);

// The command's body, run under the game's workspace lock. No version removes the mod.
orvel::expected<void, std::string> change_pack_mod(Game game, std::string_view profile_id,
                                                   std::string_view full_name,
                                                   const std::optional<std::string>& version);

orvel::expected<void, std::string> install_mod_command(app::CommandApplication& app);

}  // namespace orvel::lethal_company
