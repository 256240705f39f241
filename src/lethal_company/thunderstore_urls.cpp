/*
 * Builds the listing index address and decides, by scheme, host, port and path, which Thunderstore
 * addresses are accepted. The checks stack: an origin test comes first, then each kind of address
 * adds its own path rule, and the redirect policies apply the same checks to every new target.
 * build_catalog_client takes the index path so that its policy can hold redirects on the API hosts
 * to exactly that path. Nothing here keeps mutable state.
 */
#include "lethal_company/thunderstore_urls.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace orvel::lethal_company {
namespace {

// Compares the whole host, so a subdomain of a listed host or a longer name containing one does
// not match.
bool is_cdn_host(std::string_view host) {
  return std::find(kThunderstoreCdnHosts.begin(), kThunderstoreCdnHosts.end(), host) !=
         kThunderstoreCdnHosts.end();
}

// Scheme https, no credentials, port 443 written or implied, no query, no fragment.
bool plain_https(const core::Url& url) {
  return url.scheme() == "https" && !url.has_credentials() && url.port_or_default() == 443 &&
         !url.query_opt() && !url.fragment_opt();
}

// Neither the percent sign nor the slash is in the set, so a segment holding an escape such as %2F
// fails.
bool safe_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::string listing_index_path(std::string_view community_key) {
  return fmt::format("/c/{}/api/v1/package-listing-index/", community_key);
}

std::string listing_index_url(std::string_view community_key) {
  return fmt::format("https://{}{}", kThunderstoreApiHost, listing_index_path(community_key));
}

// Looks at the origin alone. Path, query and fragment are left to the callers that need them
// restricted.
bool is_thunderstore_cdn_url(const core::Url& url) {
  return url.scheme() == "https" && !url.has_credentials() && url.port_or_default() == 443 &&
         is_cdn_host(url.host());
}

bool is_trusted_package_download_url(const core::Url& url) {
  if (!is_thunderstore_cdn_url(url) || url.query_opt() || url.fragment_opt()) return false;
  const std::string path = url.path();
  return path.starts_with("/live/repository/packages/") && path.ends_with(".zip");
}

// Wider than the package check: any path under /live/ will do, with no file ending required.
bool is_trusted_catalog_page_url(std::string_view text) {
  auto url = core::Url::parse(text);
  if (!url) return false;
  return is_thunderstore_cdn_url(*url) && !url->query_opt() && !url->fragment_opt() &&
         url->path().starts_with("/live/");
}

// The path must be equal, not just a prefix, so a redirect may switch between the two API hosts
// but cannot lead to another community's index.
bool is_trusted_catalog_redirect(const core::Url& url, std::string_view index_path) {
  const std::string host = url.host();
  return (host == kThunderstoreApiHost || host == kThunderstoreApiAliasHost) && plain_https(url) &&
         url.path() == index_path;
}

// An empty list passes, so a caller that needs a certain number of segments must check the count
// itself.
bool all_safe_segments(std::span<const std::string_view> segments) {
  for (std::string_view segment : segments) {
    if (segment.empty() || !std::all_of(segment.begin(), segment.end(), safe_byte)) return false;
  }
  return true;
}

bool is_listed_package_download_url(std::string_view text) {
  auto url = core::Url::parse(text);
  if (!url || !plain_https(*url)) return false;
  const std::string host = url->host();
  if (host == kThunderstoreApiHost) {
    const std::string path = url->path();
    std::vector<std::string_view> segments;
    // The segments are views into `path`, which must outlive them. Empty pieces are dropped, so
    // "/package/download/Owner/Name/1.0.0/" gives five segments with or without its last slash.
    std::string_view rest = path;
    while (!rest.empty()) {
      const std::size_t slash = rest.find('/');
      const std::string_view segment = rest.substr(0, slash);
      if (!segment.empty()) segments.push_back(segment);
      // Must come before the step below: npos + 1 wraps to 0, which would remove nothing and loop
      // forever.
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    // The size test comes first, so the indexing and subspan(2) stay in range. The last three
    // segments are then checked byte by byte.
    return segments.size() == 5 && segments[0] == "package" && segments[1] == "download" &&
           all_safe_segments(std::span(segments).subspan(2));
  }
  if (is_cdn_host(host)) return is_trusted_package_download_url(*url);
  return false;
}

core::RedirectDecision thunderstore_download_redirect_policy(const core::Url& target,
                                                             std::span<const core::Url> visited) {
  // Three visited addresses still allow a follow; a fourth refuses even an accepted target.
  if (visited.size() <= 3 && is_trusted_package_download_url(target)) {
    return core::RedirectDecision::follow();
  }
  return core::RedirectDecision::fail(std::string(kUnexpectedDownloadRedirect));
}

core::RedirectPolicy thunderstore_catalog_redirect_policy(std::string index_path) {
  return
      [path = std::move(index_path)](const core::Url& target, std::span<const core::Url> visited) {
        const auto refuse = [] {
          return core::RedirectDecision::fail(std::string(kUnexpectedCatalogRedirect));
        };
        if (visited.empty() || visited.size() > 3) return refuse();
        // A CDN page is accepted whatever the earlier addresses were.
        if (is_trusted_catalog_page_url(target.href())) return core::RedirectDecision::follow();
        if (!is_trusted_catalog_redirect(target, path)) return refuse();
        // A target on the API hosts needs every earlier address to be the same index there too, so
        // a chain that has reached the CDN cannot turn back.
        for (const core::Url& earlier : visited) {
          if (!is_trusted_catalog_redirect(earlier, path)) return refuse();
        }
        return core::RedirectDecision::follow();
      };
}

orvel::expected<core::HttpClient, std::string> build_catalog_client(std::string index_path,
                                                                    CatalogClientTimes times) {
  core::HttpClientSettings settings;
  settings.user_agent = std::string(kThunderstoreUserAgent);
  settings.connect_timeout = times.connect;
  settings.total_timeout = times.total;
  settings.redirect_policy = thunderstore_catalog_redirect_policy(std::move(index_path));
  settings.decode_content_encoding = false;
  auto client = core::HttpClient::create(std::move(settings));
  if (!client) return orvel::make_unexpected(client.error().detail);
  return std::move(*client);
}

}  // namespace orvel::lethal_company
