#pragma once
// The redirect rules of the game-file clients: a redirect is followed only to a trusted game URL
// and only a few times; otherwise the redirect response itself comes back and the caller reports
// it by its status. Neither rule ever fails a request.
#include <cstddef>
#include <span>

#include "commands/launch_commands/downloads.hpp"
#include "core/http/http_client.hpp"
#include "core/url/url.hpp"

namespace orvel::launch_commands {

// Follows while the URLs visited so far (the requested one and the earlier targets) number at
// most `max_visited` and the target passes check_game_download_url.
core::RedirectDecision bounded_game_redirect(const core::Url& target,
                                             std::span<const core::Url> visited,
                                             std::size_t max_visited,
                                             const GameServiceHosts& hosts);

// The launch-time client's rule: at most 4 redirects.
core::RedirectDecision game_download_redirect_policy(
    const core::Url& target, std::span<const core::Url> visited,
    const GameServiceHosts& hosts = default_game_service_hosts());
// The version-list client's rule: at most 3 redirects.
core::RedirectDecision version_list_redirect_policy(
    const core::Url& target, std::span<const core::Url> visited,
    const GameServiceHosts& hosts = default_game_service_hosts());

// The same rules in the form a client's settings take.
core::RedirectPolicy make_game_download_redirect_policy(GameServiceHosts hosts = {});
core::RedirectPolicy make_version_list_redirect_policy(GameServiceHosts hosts = {});

}  // namespace orvel::launch_commands
