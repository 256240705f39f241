#pragma once
// What every mod command shares when it talks to the catalog: the window test, the two HTTP
// clients, the one rule by which an API reply is fetched and read, and the validators that hold
// catalog ids and picture addresses to the shapes the catalog uses. The interface never reaches
// the catalog itself and shows catalog pictures only from addresses accepted here.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "core/http/http_client.hpp"
#include "main/command_api.hpp"
#include "mod_catalog/wire_records.hpp"
#include "modpacks/content_kind.hpp"
#include "modpacks/content_listing.hpp"

namespace orvel::mod_catalog {

using modpacks::Kind;

// Build settings: the API base ("https://…/v2", no trailing slash; request URLs are this text
// with a path appended), the CDN host of files and pictures, and the maker's web address that the
// user agent names.
inline constexpr std::string_view kCatalogApiBase = ORVEL_MODRINTH_API_BASE;
inline constexpr std::string_view kCatalogCdnHost = modpacks::kCatalogCdnHost;
inline constexpr std::string_view kMakerWebAddress = ORVEL_MAKER_WEB_ADDRESS;

// An API reply body may hold this many bytes; one more is refused.
inline constexpr std::uint64_t kCatalogReplyCap = 2'097'152;

inline constexpr std::string_view kModBrowserOnly = "The mod browser is only available in Orvel.";
inline constexpr std::string_view kCatalogUnreachable =
    "Could not reach the mod catalog. Check your connection and try again.";
inline constexpr std::string_view kCatalogBusy = "The mod catalog is busy. Try again shortly.";
inline constexpr std::string_view kProjectGone = "This project is no longer available.";
inline constexpr std::string_view kCatalogTooMuchData = "The mod catalog returned too much data.";
inline constexpr std::string_view kCatalogInvalidResponse =
    "The mod catalog returned an invalid response.";

// The catalog's project type of a kind: "mod", "resourcepack", "shader", "datapack".
std::string_view catalog_project_type(Kind kind);

// Nothing when the caller is the launcher's own interface window (labelled "preview", its web
// view showing the embedded origin); else kModBrowserOnly. A missing window, a web view that is
// gone and any other label or origin are all refused alike.
orvel::expected<void, std::string> require_mod_browser_window(const app::Window* window);

// Exactly 8 bytes, each an ASCII letter or digit: the only text that may enter a catalog URL as
// a project or release id.
bool is_catalog_id(std::string_view text);

// The normalised address when `text` is an https URL on the CDN host, with no port left after
// parsing (a written 443 disappears), no user information, a path of at least 6 characters under
// "/data/", and no query or fragment, not even an empty one; else nothing.
std::optional<std::string> catalog_cdn_url(std::optional<std::string_view> text);

// "OrvelLauncher/<version> (<maker's web address>)".
std::string catalog_user_agent();

// The two shared clients' settings: both HTTPS only and never following a redirect; the API
// client has no connect time-out of its own and 12 s in all, the download client 8 s to connect
// and 100 s in all.
core::HttpClientSettings catalog_api_client_settings();
core::HttpClientSettings catalog_download_client_settings();

// A client built once on first use, from any thread; a failed build is remembered and never
// tried again.
class CatalogClientSlot {
 public:
  using Builder = std::function<orvel::expected<core::HttpClient, core::HttpError>()>;
  explicit CatalogClientSlot(Builder builder) : builder_(std::move(builder)) {}

  // The client, or null when it could not be built.
  const core::HttpClient* get();

 private:
  Builder builder_;
  std::once_flag once_;
  std::optional<core::HttpClient> client_;
};

// The process-wide clients (null when building failed).
const core::HttpClient* catalog_api_client();
const core::HttpClient* catalog_download_client();

// GET `url` and answer its body: only status 200 passes (429 busy, 404 gone, every other status,
// a redirect included, unreachable), judged before any body byte is read; the body is refused once
// it would pass kCatalogReplyCap. Failures are the sentences above. With a null client:
// unreachable.
orvel::expected<std::string, std::string> fetch_catalog_body(const core::HttpClient* client,
                                                             std::string_view url);

// fetch_catalog_body, then the whole body read as `Shape`; a body that does not read answers
// kCatalogInvalidResponse.
template <CatalogShape Shape>
orvel::expected<Shape, std::string> get_mod_catalog_json(const core::HttpClient* client,
                                                         std::string_view url) {
  auto body = fetch_catalog_body(client, url);
  if (!body) return orvel::make_unexpected(std::move(body).error());
  auto parsed = parse_catalog_json<Shape>(*body);
  if (!parsed) return orvel::make_unexpected(std::string(kCatalogInvalidResponse));
  return std::move(*parsed);
}

// The same through the process-wide API client.
template <CatalogShape Shape>
orvel::expected<Shape, std::string> get_mod_catalog_json(std::string_view url) {
  return get_mod_catalog_json<Shape>(catalog_api_client(), url);
}

}  // namespace orvel::mod_catalog
