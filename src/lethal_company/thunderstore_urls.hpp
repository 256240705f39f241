#pragma once
// Where the BepInEx workspaces may talk to the Thunderstore service, and which outside addresses
// (index entries, listed downloads, redirect targets) they trust. The checks are pure: a text
// that does not parse is simply not trusted.
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "core/http/http_client.hpp"
#include "core/url/url.hpp"

namespace orvel::lethal_company {

inline constexpr std::string_view kThunderstoreApiHost = "thunderstore.io";
inline constexpr std::string_view kThunderstoreApiAliasHost = "www.thunderstore.io";
inline constexpr std::array<std::string_view, 2> kThunderstoreCdnHosts = {"gcdn.thunderstore.io",
                                                                          "ccdn.thunderstore.io"};
inline constexpr std::string_view kThunderstoreUserAgent = "OrvelLauncher/0.7.9";

inline constexpr std::string_view kUnexpectedDownloadRedirect =
    "Unexpected Thunderstore download redirect";
inline constexpr std::string_view kUnexpectedCatalogRedirect = "Unexpected mod catalog redirect";

// "/c/{community}/api/v1/package-listing-index/".
std::string listing_index_path(std::string_view community_key);
// "https://" + API host + the path.
std::string listing_index_url(std::string_view community_key);

bool is_thunderstore_cdn_url(const core::Url& url);
bool is_trusted_package_download_url(const core::Url& url);
bool is_trusted_catalog_page_url(std::string_view text);
bool is_trusted_catalog_redirect(const core::Url& url, std::string_view index_path);
bool is_listed_package_download_url(std::string_view text);
bool all_safe_segments(std::span<const std::string_view> segments);

core::RedirectDecision thunderstore_download_redirect_policy(const core::Url& target,
                                                             std::span<const core::Url> visited);
core::RedirectPolicy thunderstore_catalog_redirect_policy(std::string index_path);

struct CatalogClientTimes {
  std::chrono::milliseconds connect{8'000};
  std::chrono::milliseconds total{60'000};
};

// One client per listing fetch: the index request and every page request share it. Bodies come
// as served (gzip stays gzip), so the caps and the gzip test see the raw bytes.
orvel::expected<core::HttpClient, std::string> build_catalog_client(std::string index_path,
                                                                    CatalogClientTimes times = {});

}  // namespace orvel::lethal_company
