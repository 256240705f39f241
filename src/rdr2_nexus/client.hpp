#pragma once
// The client side of Nexus Mods: the two process-wide HTTP clients, the application headers, the
// sentences for statuses, the capped JSON reader, the GraphQL call and the rules that decide
// which download and thumbnail URLs are trusted. Every failure is a finished sentence that the
// calling command shows as it stands; nothing here retries.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/expected.hpp"
#include "core/http/http_client.hpp"
#include "core/url/url.hpp"

namespace orvel::rdr2_nexus {

// Build settings: the API endpoint (scheme and host, no trailing slash), the CDN domain (its
// subdomains approved too), the two file-download hosts (exact) and the static image host.
inline constexpr std::string_view kNexusApiEndpoint = ORVEL_NEXUS_API_ENDPOINT;
inline constexpr std::string_view kNexusCdnDomain = ORVEL_NEXUS_CDN_DOMAIN;
inline constexpr std::string_view kNexusFileHost1 = ORVEL_NEXUS_FILE_HOST_1;
inline constexpr std::string_view kNexusFileHost2 = ORVEL_NEXUS_FILE_HOST_2;
inline constexpr std::string_view kNexusStaticHost = ORVEL_NEXUS_STATIC_HOST;

inline constexpr std::string_view kNexusGameId = "3024";
inline constexpr std::string_view kNexusAppName = "Orvel Launcher";
inline constexpr std::string_view kNexusAppVersion = ORVEL_VERSION;
// Answers are held whole in memory; this many bytes are accepted, one more is refused.
inline constexpr std::uint64_t kNexusJsonCap = 2'097'152;

inline constexpr std::string_view kNexusInitFailed = "Could not initialize the Nexus connection.";
inline constexpr std::string_view kNexusCatalogUnreachable =
    "Could not reach the Nexus Mods catalogue.";
inline constexpr std::string_view kNexusKeyRejected =
    "Nexus rejected the API key. Check your connection in Orvel.";
inline constexpr std::string_view kNexusForbidden =
    "Nexus did not authorize a direct download. This file may require Premium or may be "
    "restricted.";
inline constexpr std::string_view kNexusNotFound = "Nexus could not find this file or project.";
inline constexpr std::string_view kNexusRateLimited =
    "Nexus is rate limiting requests. Try again later.";
inline constexpr std::string_view kNexusUnsuccessful =
    "Nexus Mods did not respond successfully. Try again later.";
inline constexpr std::string_view kNexusTooMuch = "Nexus returned too much metadata.";
inline constexpr std::string_view kNexusUnreadable = "Nexus data could not be read.";
inline constexpr std::string_view kNexusInvalidJson = "Nexus returned invalid metadata.";
inline constexpr std::string_view kNexusGraphqlErrors =
    "Nexus Mods could not complete this catalogue request.";
inline constexpr std::string_view kNexusNoData = "Nexus returned no catalogue data.";
// No final full stop: this is the sentence as the interface shows it.
inline constexpr std::string_view kNexusUntrustedRedirect =
    "Nexus returned an untrusted download redirect";

template <class T>
using NexusResult = orvel::expected<T, std::string>;

inline orvel::unexpected<std::string> nexus_fail(std::string_view sentence) {
  return orvel::make_unexpected(std::string(sentence));
}

// "Orvel Launcher/<version>".
std::string nexus_user_agent();

// The settings a client of each kind is built from: https only, 8 s to connect, 20 s (API) or
// 300 s (download) for a whole exchange with its body; the API client hands every redirect back
// as the answer, the download client asks guard_nexus_redirect.
core::HttpClientSettings nexus_client_settings(bool download);

// Holds one client built on first use. Two callers racing may both build one; the first stored is
// kept and the other discarded. A failed build leaves nothing, so the next call tries again.
class NexusClientSlot {
 public:
  using Builder = std::function<orvel::expected<core::HttpClient, core::HttpError>()>;
  explicit NexusClientSlot(Builder builder) : builder_(std::move(builder)) {}
  NexusResult<std::shared_ptr<const core::HttpClient>> get();

 private:
  Builder builder_;
  std::mutex mutex_;
  std::shared_ptr<const core::HttpClient> stored_;
};

// The shared download client (true) or API client (false).
NexusResult<std::shared_ptr<const core::HttpClient>> nexus_http_client(bool download);

// Adds "Application-Name" and "Application-Version" to a request.
core::HttpRequest& nexus_app_headers(core::HttpRequest& request);

// Nothing for 200 to 299, else the status's sentence.
std::optional<std::string_view> nexus_status_error(std::uint16_t status);

// The body of one answer as it arrives: a piece that would take it past kNexusJsonCap is refused
// before it is appended, and the whole is read as one JSON value at the end.
class NexusJsonBody {
 public:
  // False when the piece would pass the cap; nothing of it is kept then.
  bool append(std::string_view piece);
  NexusResult<nlohmann::ordered_json> parse() const;

 private:
  std::string buffer_;
};

// Sends `request` and reads its answer as one JSON value. No answer at all gives `no_answer`; a
// failure status gives its sentence without reading the body; the body is refused before a piece
// would take it past kNexusJsonCap; a broken or timed-out read and a body that is not JSON each
// have their own sentence.
NexusResult<nlohmann::ordered_json> read_nexus_json(const core::HttpClient& client,
                                                    core::HttpRequest request,
                                                    std::string_view no_answer);

// POSTs {"query", "variables"} to the GraphQL endpoint without the API key and answers the value
// of "data", whatever its type; "errors" of any value, or no "data", fail.
NexusResult<nlohmann::ordered_json> nexus_graphql(const core::HttpClient& client,
                                                  std::string_view query,
                                                  const nlohmann::ordered_json& variables);
NexusResult<nlohmann::ordered_json> nexus_graphql(std::string_view query,
                                                  const nlohmann::ordered_json& variables);

// https, no user information, no port, and a host that is the CDN domain, a subdomain of it, or
// one of the two file-download hosts. An IP address never passes.
bool is_approved_nexus_download(const core::Url& url);

// The download client's redirect policy: at most four redirects, each to an approved URL.
core::RedirectDecision guard_nexus_redirect(const core::Url& target,
                                            std::span<const core::Url> visited);

// The normalised URL text of a thumbnail that is an https URL on the static image host, with no
// user information or port and a path under "/mods/3024/"; else nothing.
std::optional<std::string> nexus_thumbnail_url(const nlohmann::ordered_json* value);

}  // namespace orvel::rdr2_nexus
