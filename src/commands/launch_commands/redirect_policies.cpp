/*
 * Decides, each time a download is redirected, whether the client goes on to the new address or
 * hands back the redirect response as it stands. The two factories wrap a fixed limit and a host
 * set into the callable an HTTP client keeps. Both end in one shared check of hop count and target
 * URL.
 */
#include "commands/launch_commands/redirect_policies.hpp"

#include <utility>

namespace orvel::launch_commands {

core::RedirectDecision bounded_game_redirect(const core::Url& target,
                                             std::span<const core::Url> visited,
                                             std::size_t max_visited,
                                             const GameServiceHosts& hosts) {
  // The requested URL is already in `visited` at the first redirect, so the size equals the number
  // of the redirect being judged: with a limit of 4, sizes 1 to 4 may follow and the fifth
  // redirect stops.
  if (visited.size() <= max_visited && check_game_download_url(target.href(), hosts)) {
    return core::RedirectDecision::follow();
  }
  return core::RedirectDecision::stop();
}

core::RedirectDecision game_download_redirect_policy(const core::Url& target,
                                                     std::span<const core::Url> visited,
                                                     const GameServiceHosts& hosts) {
  return bounded_game_redirect(target, visited, 4, hosts);
}

core::RedirectDecision version_list_redirect_policy(const core::Url& target,
                                                    std::span<const core::Url> visited,
                                                    const GameServiceHosts& hosts) {
  return bounded_game_redirect(target, visited, 3, hosts);
}

core::RedirectPolicy make_game_download_redirect_policy(GameServiceHosts hosts) {
  // The callable owns its hosts, so it stays valid after the factory's argument is gone.
  return [hosts = std::move(hosts)](const core::Url& target, std::span<const core::Url> visited) {
    return game_download_redirect_policy(target, visited, hosts);
  };
}

core::RedirectPolicy make_version_list_redirect_policy(GameServiceHosts hosts) {
  return [hosts = std::move(hosts)](const core::Url& target, std::span<const core::Url> visited) {
    return version_list_redirect_policy(target, visited, hosts);
  };
}

}  // namespace orvel::launch_commands
