/*
 * Stands between the mod browser and the catalog: it tests calling windows, ids and picture
 * addresses, and turns a reply into either its body or one fixed sentence for the user. The two
 * settings functions feed two process-wide slots, each of which builds its client on the first
 * call and afterwards hands out a pointer to it. fetch_catalog_body accepts that pointer even when
 * it is null, so a client that could not be built shows up as an ordinary refusal when a request
 * is made.
 */
#include "mod_catalog/catalog_client.hpp"

#include <fmt/format.h>

#include "core/url/url.hpp"
#include "main/data_roots.hpp"

namespace orvel::mod_catalog {
namespace {

// Spelled out as ranges because std::isalnum depends on the locale and is undefined for negative
// char values, which bytes above 127 can be.
bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string_view catalog_project_type(Kind kind) {
  return modpacks::content_kind(kind).project_type;
}

// The null test must come first, since is_trusted_window is given the dereferenced window.
orvel::expected<void, std::string> require_mod_browser_window(const app::Window* window) {
  // The same test the data-root caller check makes; only the sentence is the mod browser's.
  if (window == nullptr || !app::is_trusted_window(*window)) return fail(kModBrowserOnly);
  return {};
}

// For example, "AbC123xY" passes while "abc/1234" fails at the slash, so an id cannot add a path
// segment or a query to the URL it is put into.
bool is_catalog_id(std::string_view text) {
  if (text.size() != 8) return false;
  for (char c : text) {
    if (!is_ascii_alnum(c)) return false;
  }
  return true;
}

std::optional<std::string> catalog_cdn_url(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto url = core::Url::parse(*text);
  if (!url) return std::nullopt;
  if (url->scheme() != "https") return std::nullopt;
  if (url->host() != kCatalogCdnHost) return std::nullopt;
  if (url->port()) return std::nullopt;
  if (url->has_credentials()) return std::nullopt;
  const std::string path = url->path();
  if (path.size() < 6 || !path.starts_with("/data/")) return std::nullopt;
  if (url->query_opt() || url->fragment_opt()) return std::nullopt;
  // Answers the parsed URL written out again, not the caller's text, so the address handed on is
  // the one the tests above examined.
  return url->href();
}

std::string catalog_user_agent() {
  return fmt::format("OrvelLauncher/{} ({})", ORVEL_VERSION, kMakerWebAddress);
}

core::HttpClientSettings catalog_api_client_settings() {
  core::HttpClientSettings settings;
  settings.user_agent = catalog_user_agent();
  settings.total_timeout = std::chrono::seconds(12);
  settings.https_only = true;
  settings.redirect_policy = core::never_follow_redirects();
  settings.default_cap = kCatalogReplyCap;
  return settings;
}

core::HttpClientSettings catalog_download_client_settings() {
  core::HttpClientSettings settings;
  settings.user_agent = catalog_user_agent();
  settings.connect_timeout = std::chrono::seconds(8);
  settings.total_timeout = std::chrono::seconds(100);
  settings.https_only = true;
  settings.redirect_policy = core::never_follow_redirects();
  return settings;
}

const core::HttpClient* CatalogClientSlot::get() {
  // Threads that arrive during the build wait here until it ends. An error returned by the builder
  // still completes the call_once and leaves client_ empty, which later calls report as null.
  std::call_once(once_, [this] {
    auto built = builder_();
    if (built) client_.emplace(std::move(*built));
  });
  return client_ ? &*client_ : nullptr;
}

const core::HttpClient* catalog_api_client() {
  // The slot is never deleted, so the returned pointer stays valid even for a thread still running
  // while static objects are destroyed at exit.
  static CatalogClientSlot* slot =
      new CatalogClientSlot([] { return core::HttpClient::create(catalog_api_client_settings()); });
  return slot->get();
}

const core::HttpClient* catalog_download_client() {
  static CatalogClientSlot* slot = new CatalogClientSlot(
      [] { return core::HttpClient::create(catalog_download_client_settings()); });
  return slot->get();
}

orvel::expected<std::string, std::string> fetch_catalog_body(const core::HttpClient* client,
                                                             std::string_view url) {
  auto parsed = core::Url::parse(url);
  if (!parsed) return fail(kCatalogUnreachable);
  if (client == nullptr) return fail(kCatalogUnreachable);

  core::HttpRequest request;
  request.url = std::move(*parsed);
  request.cap = kCatalogReplyCap;
  // Judged on the head: the body of any other status is never read.
  request.accept_status = [](int status) { return status == 200; };
  auto response = client->send(request);
  if (!response) {
    const auto kind = response.error().kind;
    if (kind == core::HttpErrorKind::declared_too_large ||
        kind == core::HttpErrorKind::streamed_too_large) {
      return fail(kCatalogTooMuchData);
    }
    return fail(kCatalogUnreachable);
  }
  if (response->status == 429) return fail(kCatalogBusy);
  if (response->status == 404) return fail(kProjectGone);
  // A status that accept_status refused still arrives as a response, so this test is needed to
  // keep, say, a 500 from being returned as a successful body.
  if (response->status != 200) return fail(kCatalogUnreachable);
  return std::move(response->body);
}

}  // namespace orvel::mod_catalog
