/*
 * Carries requests to Nexus Mods and turns each failure into one of the fixed sentences. A
 * catalogue call takes the shared API client from its slot, posts the query through
 * read_nexus_json, which collects the answer in a NexusJsonBody, and hands back the "data" value.
 * The URL rules stand apart from that path: the download client applies one to redirects, and the
 * catalogue reader applies the other to thumbnails. The two client slots are the only state shared
 * between calls, and each guards its stored client with a mutex.
 */
#include "rdr2_nexus/client.hpp"

#include <chrono>
#include <system_error>

#include "core/json/json_value.hpp"
#include "core/json/json_writer.hpp"

namespace orvel::rdr2_nexus {
namespace {

bool is_ip_host(const std::string& host) {
  // An opening bracket marks an IPv6 address in a URL host.
  if (host.starts_with('[')) return true;
  // The URL parser turns every IPv4 form into dotted decimal, so digits and dots alone name one.
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

std::string nexus_user_agent() {
  return std::string(kNexusAppName) + "/" + std::string(kNexusAppVersion);
}

core::HttpClientSettings nexus_client_settings(bool download) {
  core::HttpClientSettings settings;
  settings.user_agent = nexus_user_agent();
  settings.https_only = true;
  settings.connect_timeout = std::chrono::seconds(8);
  settings.total_timeout = download ? std::chrono::seconds(300) : std::chrono::seconds(20);
  // With redirects not followed, a 302 on the API client reaches nexus_status_error as it is and
  // gives the general unsuccessful sentence.
  settings.redirect_policy =
      download ? core::RedirectPolicy(guard_nexus_redirect) : core::never_follow_redirects();
  return settings;
}

// The builder runs without the mutex, so it may run in several threads at once and must allow
// that. Callers share ownership of the client they receive.
NexusResult<std::shared_ptr<const core::HttpClient>> NexusClientSlot::get() {
  {
    std::lock_guard lock(mutex_);
    if (stored_) return stored_;
  }
  // Built outside the lock: a slow build holds up no one, and a race costs one spare client.
  auto built = builder_();
  if (!built) return nexus_fail(kNexusInitFailed);
  auto fresh = std::make_shared<const core::HttpClient>(std::move(*built));
  std::lock_guard lock(mutex_);
  // Looks again because another caller may have stored a client during the build. The later one
  // drops its own and returns the stored one, so all callers end up sharing a single client.
  if (!stored_) stored_ = std::move(fresh);
  return stored_;
}

// Two clients are needed because the time limit and the redirect rule belong to the client, not to
// a request.
NexusResult<std::shared_ptr<const core::HttpClient>> nexus_http_client(bool download) {
  // Never destroyed: command tasks may still hold a client while the process exits.
  static NexusClientSlot* api =
      new NexusClientSlot([] { return core::HttpClient::create(nexus_client_settings(false)); });
  static NexusClientSlot* downloads =
      new NexusClientSlot([] { return core::HttpClient::create(nexus_client_settings(true)); });
  return download ? downloads->get() : api->get();
}

// Appends without looking for earlier entries, so call it once per request; a second call would
// send both headers twice.
core::HttpRequest& nexus_app_headers(core::HttpRequest& request) {
  request.headers.push_back({"Application-Name", std::string(kNexusAppName)});
  request.headers.push_back({"Application-Version", std::string(kNexusAppVersion)});
  return request;
}

// The returned views point at constants and stay valid for the whole run. Redirect and server
// error statuses share the default sentence.
std::optional<std::string_view> nexus_status_error(std::uint16_t status) {
  if (status >= 200 && status <= 299) return std::nullopt;
  switch (status) {
    case 401:
      return kNexusKeyRejected;
    case 403:
      return kNexusForbidden;
    case 404:
      return kNexusNotFound;
    case 429:
      return kNexusRateLimited;
    default:
      return kNexusUnsuccessful;
  }
}

bool NexusJsonBody::append(std::string_view piece) {
  // Compares with the room left, which cannot go below zero because the buffer never passes the
  // cap. With 2097000 bytes held, a piece of 152 fits and one of 153 is refused.
  if (piece.size() > kNexusJsonCap - buffer_.size()) return false;
  // The room for the largest accepted answer is taken once, so the body is copied in only once
  // as it arrives; pages of it that the body never reaches are never touched.
  if (buffer_.capacity() < kNexusJsonCap) buffer_.reserve(kNexusJsonCap);
  buffer_.append(piece);
  return true;
}

NexusResult<nlohmann::ordered_json> NexusJsonBody::parse() const {
  auto value = core::parse_json_document(buffer_);
  if (!value) return nexus_fail(kNexusInvalidJson);
  return std::move(*value);
}

NexusResult<nlohmann::ordered_json> read_nexus_json(const core::HttpClient& client,
                                                    core::HttpRequest request,
                                                    std::string_view no_answer) {
  // The status is judged on the head, so the body of a failure is never read.
  request.accept_status = [](int status) { return status >= 200 && status <= 299; };
  // The request's own cap is cleared so that NexusJsonBody alone sets the limit and an oversized
  // answer gets its own sentence.
  request.cap.reset();
  NexusJsonBody body;
  bool over_cap = false;
  auto sink = core::BodySink::callback([&](std::string_view piece) -> std::error_code {
    if (body.append(piece)) return {};
    over_cap = true;
    return std::make_error_code(std::errc::file_too_large);
  });
  auto response = client.send(request, sink);
  // Must come before the response is looked at: the sink's error makes the send fail, which would
  // otherwise be reported as unreadable data.
  if (over_cap) return nexus_fail(kNexusTooMuch);
  if (!response) {
    if (response.error().response_started) return nexus_fail(kNexusUnreadable);
    return nexus_fail(no_answer);
  }
  const int status = response->status;
  // Guards the cast below: a status of 65736 would be cut down to 200 and pass as a success.
  if (status < 0 || status > 0xFFFF) return nexus_fail(kNexusUnsuccessful);
  if (auto sentence = nexus_status_error(static_cast<std::uint16_t>(status))) {
    return nexus_fail(*sentence);
  }
  return body.parse();
}

NexusResult<nlohmann::ordered_json> nexus_graphql(const core::HttpClient& client,
                                                  std::string_view query,
                                                  const nlohmann::ordered_json& variables) {
  auto url = core::Url::parse(std::string(kNexusApiEndpoint) + "/v2/graphql");
  if (!url) return nexus_fail(kNexusCatalogUnreachable);
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["query"] = std::string(query);
  body["variables"] = variables;
  core::HttpRequest request;
  request.method = core::HttpMethod::post;
  request.url = std::move(*url);
  request.body = core::dump_json_compact(body);
  request.content_type = "application/json";
  nexus_app_headers(request);
  auto answer = read_nexus_json(client, std::move(request), kNexusCatalogUnreachable);
  if (!answer) return orvel::make_unexpected(std::move(answer).error());
  if (answer->is_object()) {
    // Tested before "data", so an answer that carries both is refused rather than used in part.
    // The key alone decides, even with a null value.
    if (answer->contains("errors")) return nexus_fail(kNexusGraphqlErrors);
    // A null "data" is returned as a success; the catalogue readers then find no fields in it and
    // fail with their own sentences.
    if (auto data = answer->find("data"); data != answer->end()) return std::move(*data);
  }
  return nexus_fail(kNexusNoData);
}

// The local shared pointer keeps the client alive until the call has returned.
NexusResult<nlohmann::ordered_json> nexus_graphql(std::string_view query,
                                                  const nlohmann::ordered_json& variables) {
  auto client = nexus_http_client(false);
  if (!client) return orvel::make_unexpected(std::move(client).error());
  return nexus_graphql(**client, query, variables);
}

bool is_approved_nexus_download(const core::Url& url) {
  if (url.scheme() != "https") return false;
  if (url.has_credentials()) return false;
  if (url.port()) return false;
  const std::string host = url.host();
  if (is_ip_host(host)) return false;
  if (host == kNexusFileHost1 || host == kNexusFileHost2 || host == kNexusCdnDomain) return true;
  // The leading dot keeps the match on a label boundary: for a domain cdn.test, a.cdn.test passes
  // and mycdn.test does not. The size test refuses a host that is the suffix alone.
  const std::string suffix = "." + std::string(kNexusCdnDomain);
  return host.size() > suffix.size() && host.ends_with(suffix);
}

// The limit of four holds when `visited` includes the first URL: sizes 1 to 4 then pass, and a
// fifth redirect arrives with 5 and fails. The address rule is applied again at each hop.
core::RedirectDecision guard_nexus_redirect(const core::Url& target,
                                            std::span<const core::Url> visited) {
  if (visited.size() <= 4 && is_approved_nexus_download(target)) {
    return core::RedirectDecision::follow();
  }
  return core::RedirectDecision::fail(std::string(kNexusUntrustedRedirect));
}

// A refused thumbnail costs only the icon, since parse_nexus_mod keeps the mod without one.
std::optional<std::string> nexus_thumbnail_url(const nlohmann::ordered_json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  auto url = core::Url::parse(value->get_ref<const std::string&>());
  if (!url) return std::nullopt;
  if (url->scheme() != "https" || url->host() != kNexusStaticHost) return std::nullopt;
  if (url->has_credentials() || url->port()) return std::nullopt;
  // The closing slash makes the game id match whole, so a path under "/mods/30245/" is refused.
  if (!url->path().starts_with("/mods/" + std::string(kNexusGameId) + "/")) return std::nullopt;
  return url->href();
}

}  // namespace orvel::rdr2_nexus
