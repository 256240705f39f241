/*
 * Asks the release channel for its current manifest and turns a newer, verified one into an offer.
 * check_orvel_update fetches and verifies without holding the state lock, and takes it only to
 * compare the result with what is staged or downloading and to store it as checked. A later
 * download takes its release from checked without verifying it again, so nothing may be stored
 * there before verify_release has passed. The client and redirect rule built here also serve the
 * installer download.
 */
#include "launcher_updates/update_state.hpp"

#include <algorithm>
#include <system_error>

#include "core/json/json_writer.hpp"

namespace orvel::launcher_updates {

std::string encode_available_update(const AvailableUpdate& update) {
  std::string out = "{\"version\":";
  core::append_json_string(out, update.version);
  out += update.ready ? ",\"ready\":true}" : ",\"ready\":false}";
  return out;
}

core::RedirectPolicy update_redirect_policy(std::array<std::string, 2> asset_hosts) {
  // The hosts are moved into the closure, so the policy does not depend on the lifetime of the
  // settings.
  return [hosts = std::move(asset_hosts)](const core::Url& target,
                                          std::span<const core::Url> visited) {
    // All conditions must hold for each hop. The host has to equal one of the two entries exactly,
    // so a subdomain of a listed host is refused, and a chain with more than three visited URLs
    // ends.
    const bool trusted = visited.size() <= 3 && target.scheme() == "https" &&
                         !target.port().has_value() && !target.has_credentials() &&
                         std::find(hosts.begin(), hosts.end(), target.host()) != hosts.end();
    return trusted ? core::RedirectDecision::follow()
                   : core::RedirectDecision::fail(std::string(kUntrustedRedirect));
  };
}

orvel::expected<core::HttpClient, std::string> update_client(const UpdateSettings& settings,
                                                             std::chrono::milliseconds total) {
  core::HttpClientSettings client;
  client.user_agent = std::string(kUpdateUserAgent);
  client.connect_timeout = settings.connect_timeout;
  // The caller chooses the total time, because a manifest check and an installer download share
  // every other setting but need very different limits.
  client.total_timeout = total;
  client.https_only = true;
  client.redirect_policy = update_redirect_policy(settings.release_asset_hosts);
  auto created = core::HttpClient::create(std::move(client));
  if (!created) return orvel::make_unexpected(std::string(kRequestNotCreated));
  return std::move(*created);
}

void clear_checked_update(LauncherUpdates& updates) {
  auto state = updates.state().lock();
  // Only the offer is dropped; a staged update and a running download stay as they are. If the
  // state cannot be locked, nothing happens.
  if (state) (*state)->checked.reset();
}

namespace {

enum class BodyOutcome { read, too_large };

// The channel's answer: its status, and the body of a 2xx answer read under the cap.
struct ChannelAnswer {
  int status = 0;
  std::string body;
};

orvel::expected<ChannelAnswer, std::string> fetch_channel_manifest(const UpdateSettings& settings) {
  auto client = update_client(settings, settings.check_timeout);
  if (!client) return orvel::make_unexpected(std::move(client).error());
  auto url = core::Url::parse(settings.release_download_base + std::string(kChannelManifestPath));
  if (!url) return orvel::make_unexpected(std::string(kChannelUnreachable));

  std::string buffer;
  bool too_large = false;
  // The cap is checked before every chunk whatever length the channel declares, so no answer
  // can make the buffer grow past it.
  auto sink = core::BodySink::callback([&](std::string_view chunk) -> std::error_code {
    // A body of exactly the cap is accepted: with 8,000 bytes held, a chunk of 192 fits and one of
    // 193 stops the transfer.
    if (buffer.size() + chunk.size() > kManifestCap) {
      too_large = true;
      return std::make_error_code(std::errc::file_too_large);
    }
    buffer.append(chunk);
    return {};
  });
  core::HttpRequest request;
  request.url = std::move(*url);
  request.accept_status = [](int status) { return status >= 200 && status <= 299; };
  auto response = client->send(request, sink);
  // This is tested before the response, because stopping the sink could otherwise be reported as
  // an unreadable manifest.
  if (too_large) return orvel::make_unexpected(std::string(kManifestTooLarge));
  if (!response) {
    // An error after the answer began means the manifest could not be read; before that, the
    // channel was not reached.
    return orvel::make_unexpected(
        std::string(response.error().response_started ? kManifestUnreadable : kChannelUnreachable));
  }
  return ChannelAnswer{response->status, std::move(buffer)};
}

}  // namespace

orvel::expected<std::optional<AvailableUpdate>, std::string> check_orvel_update(
    LauncherUpdates& updates) {
  auto answer = fetch_channel_manifest(updates.settings());
  if (!answer) return orvel::make_unexpected(std::move(answer).error());
  // A 404 means that no release is published, which is a normal result and not an error. The
  // earlier offer is withdrawn, so a download must wait for a new check.
  if (answer->status == 404) {
    clear_checked_update(updates);
    return std::optional<AvailableUpdate>{};
  }
  // From here to the version check, a failure returns without touching checked, so an offer from
  // an earlier check remains usable.
  if (answer->status < 200 || answer->status > 299) {
    return orvel::make_unexpected(std::string(kChannelUnavailable));
  }
  auto manifest = parse_update_manifest(answer->body);
  if (!manifest) return orvel::make_unexpected(std::string(kManifestInvalid));
  auto version = verify_release(*manifest, updates.settings());
  if (!version) return orvel::make_unexpected(std::move(version).error());
  // Only a strictly higher version is offered: for 0.1.77, a release 0.1.78 counts, while 0.1.77
  // itself or anything older clears the offer.
  if (!(*version > own_release_version())) {
    clear_checked_update(updates);
    return std::optional<AvailableUpdate>{};
  }

  auto state = updates.state().lock();
  if (!state) return orvel::make_unexpected(std::string(kStateUnusable));
  // The whole manifest must match, so a release reissued under the same version with another
  // digest or signature is not reported as ready.
  const bool ready = (*state)->staged && (*state)->staged->manifest == *manifest;
  if ((*state)->downloading) {
    // The running download keeps its own copy of the release; the offer stays what it was.
    if (!(*state)->checked) return std::optional<AvailableUpdate>{};
    // The version reported is that of the stored offer, not of the manifest just fetched, because
    // checked is not replaced while a download runs.
    return std::optional<AvailableUpdate>(AvailableUpdate{(*state)->checked->version, false});
  }
  (*state)->checked = *manifest;
  return std::optional<AvailableUpdate>(AvailableUpdate{manifest->version, ready});
}

}  // namespace orvel::launcher_updates
