#pragma once
// The one HTTP client of the launcher (libcurl underneath). Every service client is built from a
// settings record; redirects are followed here, by hand, so that each hop passes the caller's
// policy before it is requested, and bodies are bounded while they arrive.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "core/http/body_sink.hpp"
#include "core/http/http_error.hpp"
#include "core/url/url.hpp"

namespace orvel::core {

// What a redirect policy answers for one hop.
struct RedirectDecision {
  enum class Action { follow, stop, fail };
  Action action = Action::stop;
  std::string sentence{};  // only for `fail`: handed back as HttpError::detail

  static RedirectDecision follow() { return {Action::follow, {}}; }
  // The redirect response itself becomes the result (its status is 3xx, its body is not read).
  static RedirectDecision stop() { return {Action::stop, {}}; }
  static RedirectDecision fail(std::string sentence) { return {Action::fail, std::move(sentence)}; }
};

// Asked once per redirect with the resolved target and the URLs visited so far: the requested URL
// first, then every earlier target, so at the k-th redirect `visited` holds k URLs. Called on the
// requesting thread; it must be safe to call from several threads at once.
using RedirectPolicy =
    std::function<RedirectDecision(const Url& target, std::span<const Url> visited)>;

// A policy that follows nothing: every 3xx comes back as the response.
RedirectPolicy never_follow_redirects();

struct HttpClientSettings {
  std::string user_agent{};
  // Connection set-up including the TLS handshake, per hop; none: libcurl's default (300 s).
  std::optional<std::chrono::milliseconds> connect_timeout{};
  // The whole exchange of one `send`, every redirect hop and the whole body included.
  std::optional<std::chrono::milliseconds> total_timeout{};
  bool https_only = false;  // a request or a followed redirect to any other scheme fails
  RedirectPolicy redirect_policy = never_follow_redirects();
  // The body cap used when a request names none; none: unbounded.
  std::optional<std::uint64_t> default_cap{};
  // Off: bodies are the bytes as served (what digests and caps are checked against).
  bool decode_content_encoding = false;
};

struct HttpHeader {
  std::string name{};  // lower case in responses; sent as given in requests
  std::string value{};
};

enum class HttpMethod { get, head, post, put, patch, delete_ };

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  Url url{};
  std::vector<HttpHeader> headers{};  // added to the client's defaults (User-Agent, Accept: */*)
  std::optional<std::string> body{};  // sent with `content_type` when present
  std::string content_type{};
  std::optional<std::uint64_t> cap{};  // overrides HttpClientSettings::default_cap
  // Called after each piece reaches the sink: bytes so far, declared length of the final response.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> declared)> on_progress{};
  std::stop_token stop{};  // a stop request aborts the transfer with HttpErrorKind::cancelled
  // Judges the final response's status as soon as its head arrives. A status it refuses ends the
  // transfer there: the response comes back with that status, its body never read (no byte
  // reaches the sink, and a declared oversize is not reported).
  std::function<bool(int status)> accept_status{};
  // Judges the declared body length of a response whose status passed (none when the body is not
  // framed by a length). A length it refuses ends the transfer the same way: the response comes
  // back with its status and content_length, and no byte reaches the sink.
  std::function<bool(std::optional<std::uint64_t> declared)> accept_length{};
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;  // names lower-cased, in arrival order, repeats kept
  std::string body;                 // filled only by a memory sink
  Url final_url;                    // the URL that gave this response (after followed redirects)
  std::optional<std::uint64_t> content_length;  // as declared, when declared
  std::uint64_t body_bytes = 0;                 // bytes that reached the sink

  bool ok() const { return status >= 200 && status <= 299; }
  // First value of a header (name in any case); none when absent.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_values(std::string_view name) const;
};

class HttpClient {
 public:
  // Fails only when libcurl cannot be initialised.
  static expected<HttpClient, HttpError> create(HttpClientSettings settings);

  // Copies share one connection pool; usable from many threads at once.
  HttpClient(const HttpClient&) = default;
  HttpClient& operator=(const HttpClient&) = default;
  HttpClient(HttpClient&&) noexcept = default;
  HttpClient& operator=(HttpClient&&) noexcept = default;
  ~HttpClient();

  // The body of the final response streams into `sink`; a memory sink's bytes end up in
  // HttpResponse::body.
  expected<HttpResponse, HttpError> send(const HttpRequest& request, BodySink& sink) const;
  // Same, into memory.
  expected<HttpResponse, HttpError> send(const HttpRequest& request) const;

  expected<HttpResponse, HttpError> get(const Url& url, std::vector<HttpHeader> headers = {}) const;
  expected<HttpResponse, HttpError> post(const Url& url, std::string body, std::string content_type,
                                         std::vector<HttpHeader> headers = {}) const;

  const HttpClientSettings& settings() const;

 private:
  struct State;
  explicit HttpClient(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// application/x-www-form-urlencoded serialization (WHATWG URL standard): names and values are
// taken as UTF-8 bytes, space becomes "+", every byte outside ALPHA / DIGIT / "*-._" is %XX.
std::string form_urlencode(std::span<const std::pair<std::string, std::string>> fields);
std::string form_urlencode_component(std::string_view text);

inline constexpr std::string_view form_content_type = "application/x-www-form-urlencoded";

}  // namespace orvel::core
