/*
 * Sends HTTP requests over a pool of libcurl handles and follows redirects itself, one transfer
 * per pass of a loop. `get`, `post` and the one-argument `send` all end in the `send` that takes a
 * sink; it works on its own copy of the request and rewrites that copy between hops. Copies of a
 * client share one `State`, whose mutex guards only the idle handles. The settings in it are
 * filled in by `create` before the first client exists and are read without a lock afterwards. The
 * form encoding helpers at the end stand apart and touch no client.
 */
#include "core/http/http_client.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include <curl/curl.h>

#include "core/http/curl_transfer.hpp"

namespace orvel::core {
namespace {

// Browsers stop at 20; a policy that follows everything must still end.
constexpr int max_redirect_hops = 20;
// Bounds the handles kept for reuse, not the transfers running at once: with 20 parallel sends, 16
// handles go back to the pool and the last 4 are cleaned up.
constexpr std::size_t max_idle_handles = 16;

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  // The size test comes first because this form of `std::equal` reads as many characters from `b`
  // as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

HttpError make_error(HttpErrorKind kind, std::string detail) {
  HttpError error;
  error.kind = kind;
  error.detail = std::move(detail);
  return error;
}

// Browsers (and the fetch standard) turn a POST into a GET on 301 and 302, and every method but
// HEAD into a GET on 303; 307 and 308 repeat the request as it was.
void rewrite_for_redirect(int status, HttpRequest& hop) {
  // A 301 leaves a PUT alone, while a 303 turns it into a GET. A request that is already a GET
  // takes the early return and keeps its headers.
  bool to_get = ((status == 301 || status == 302) && hop.method == HttpMethod::post) ||
                (status == 303 && hop.method != HttpMethod::head && hop.method != HttpMethod::get);
  if (!to_get) return;
  hop.method = HttpMethod::get;
  // With the body gone, whatever described it must go too, or the GET would announce content it
  // does not carry.
  hop.body.reset();
  hop.content_type.clear();
  std::erase_if(hop.headers, [](const HttpHeader& h) {
    return iequals(h.name, "content-type") || iequals(h.name, "content-length");
  });
}

// Credentials meant for one origin are not handed to another.
void drop_credentials_across_origins(const Url& from, const Url& to, HttpRequest& hop) {
  // `hop` is carried from one redirect to the next, so a header removed here stays removed even if
  // a later redirect leads back to the first origin.
  if (from.origin() == to.origin()) return;
  std::erase_if(hop.headers, [](const HttpHeader& h) {
    return iequals(h.name, "authorization") || iequals(h.name, "cookie") ||
           iequals(h.name, "proxy-authorization");
  });
}

}  // namespace

RedirectPolicy never_follow_redirects() {
  return [](const Url&, std::span<const Url>) { return RedirectDecision::stop(); };
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    // The first match wins and is returned as a copy; a header present with an empty value is
    // therefore distinct from a missing one.
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::vector<std::string> HttpResponse::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& h : headers) {
    if (iequals(h.name, name)) values.push_back(h.value);
  }
  return values;
}

struct HttpClient::State {
  HttpClientSettings settings;
  std::mutex pool_mutex;
  std::vector<CURL*> idle;

  // Runs when the last client copy lets go of the state. Only idle handles are cleaned up here, so
  // each acquired handle has to come back through `release`.
  ~State() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
  }

  // Handles keep their connection and TLS session caches across requests.
  CURL* acquire() {
    {
      std::lock_guard lock(pool_mutex);
      if (!idle.empty()) {
        // Takes the handle returned last. The reset clears the options of its previous request, so
        // none of them leak into the next one.
        CURL* handle = idle.back();
        idle.pop_back();
        curl_easy_reset(handle);
        return handle;
      }
    }
    // Creates the handle outside the lock, so other threads are not held up; the result can be
    // null, which `send` checks.
    return curl_easy_init();
  }

  void release(CURL* handle) {
    {
      std::lock_guard lock(pool_mutex);
      if (idle.size() < max_idle_handles) {
        idle.push_back(handle);
        return;
      }
    }
    curl_easy_cleanup(handle);
  }
};

expected<HttpClient, HttpError> HttpClient::create(HttpClientSettings settings) {
  // libcurl's global set-up runs once per process. Its result is kept in a static, so later calls
  // report the same failure instead of trying again.
  static std::once_flag once;
  static CURLcode global_result = CURLE_OK;
  std::call_once(once, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_result != CURLE_OK) {
    return make_unexpected(
        make_error(HttpErrorKind::init_failed, curl_easy_strerror(global_result)));
  }
  // Settings may arrive with an empty `std::function`, and calling that in `send` would throw.
  if (!settings.redirect_policy) settings.redirect_policy = never_follow_redirects();
  auto state = std::make_shared<State>();
  state->settings = std::move(settings);
  // One handle up front, so a client that exists can make requests.
  CURL* probe = curl_easy_init();
  if (probe == nullptr) {
    return make_unexpected(make_error(HttpErrorKind::init_failed, "curl_easy_init failed"));
  }
  // No lock is needed yet: nobody else can see the state until the client is returned.
  state->idle.push_back(probe);
  return HttpClient(std::move(state));
}

HttpClient::~HttpClient() = default;

const HttpClientSettings& HttpClient::settings() const {
  return state_->settings;
}

expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
  // The sink lives only for this call; the bytes are moved into the response before it goes away.
  BodySink sink = BodySink::memory();
  return send(request, sink);
}

expected<HttpResponse, HttpError> HttpClient::get(const Url& url,
                                                  std::vector<HttpHeader> headers) const {
  HttpRequest request;
  request.url = url;
  request.headers = std::move(headers);
  return send(request);
}

expected<HttpResponse, HttpError> HttpClient::post(const Url& url, std::string body,
                                                   std::string content_type,
                                                   std::vector<HttpHeader> headers) const {
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = url;
  request.body = std::move(body);
  request.content_type = std::move(content_type);
  request.headers = std::move(headers);
  return send(request);
}

expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request,
                                                   BodySink& sink) const {
  const HttpClientSettings& settings = state_->settings;
  TransferLimits limits;
  limits.connect_timeout = settings.connect_timeout;
  if (settings.total_timeout) {
    // An absolute deadline, set once before the first hop, makes all hops share one budget: with
    // 30 s in total and 10 s spent on the first hop, 20 s are left for the rest.
    limits.deadline = std::chrono::steady_clock::now() + *settings.total_timeout;
  }
  // Tests whether a cap is present, not its value, so a request cap of 0 also overrides the
  // default.
  limits.cap = request.cap ? request.cap : settings.default_cap;

  HttpRequest hop = request;
  std::vector<Url> visited{request.url};
  for (int hops = 0;; ++hops) {
    // Checked at the top of the loop, so the first URL and each redirect target pass through it
    // before a connection is made.
    if (settings.https_only && hop.url.scheme() != "https") {
      return make_unexpected(
          make_error(HttpErrorKind::https_only, "refused a non-https URL: " + hop.url.href()));
    }
    CURL* handle = state_->acquire();
    if (handle == nullptr) {
      return make_unexpected(make_error(HttpErrorKind::init_failed, "curl_easy_init failed"));
    }
    auto outcome = perform_transfer(handle, settings, hop, limits, sink);
    // Returned before the outcome is looked at, so a failed transfer gives its handle back as
    // well.
    state_->release(handle);
    if (!outcome) return make_unexpected(std::move(outcome.error()));

    TransferHead& head = *outcome;
    if (!head.redirect) {
      HttpResponse response;
      response.status = head.status;
      response.headers = std::move(head.headers);
      response.content_length = head.declared_length;
      response.body_bytes = head.received;
      response.final_url = hop.url;
      if (sink.is_memory()) response.body = sink.take_memory();
      return response;
    }

    // Used when the policy says stop: `final_url` is the URL that answered with the redirect, not
    // its target, and the body fields keep their defaults. It moves the headers out of `head`, so
    // it can be called just once, as the last step.
    auto respond_with_redirect = [&] {
      HttpResponse response;
      response.status = head.status;
      response.headers = std::move(head.headers);
      response.content_length = head.declared_length;
      response.final_url = hop.url;
      return response;
    };
    std::string location;
    for (const auto& h : head.headers) {
      if (h.name == "location") {
        location = h.value;
        break;
      }
    }
    auto target = Url::parse(location, &hop.url);
    if (!target) {
      HttpError error =
          make_error(HttpErrorKind::invalid_redirect,
                     "unusable Location \"" + location + "\": " + target.error().reason);
      error.status = head.status;
      return make_unexpected(std::move(error));
    }
    // The policy is asked before the hop limit is tested, so its stop or fail wins even on the
    // last permitted hop.
    RedirectDecision decision = settings.redirect_policy(*target, visited);
    if (decision.action == RedirectDecision::Action::stop) return respond_with_redirect();
    if (decision.action == RedirectDecision::Action::fail) {
      HttpError error = make_error(HttpErrorKind::refused_by_policy, std::move(decision.sentence));
      error.status = head.status;
      return make_unexpected(std::move(error));
    }
    // `hops` starts at 0 and is 19 when the 20th redirect arrives, which is then refused. At most
    // 20 requests are sent, 19 of them for redirects.
    if (hops + 1 >= max_redirect_hops) {
      HttpError error =
          make_error(HttpErrorKind::too_many_redirects,
                     "gave up after " + std::to_string(max_redirect_hops) + " redirects");
      error.status = head.status;
      return make_unexpected(std::move(error));
    }
    rewrite_for_redirect(head.status, hop);
    // Needs `hop.url` to be still the old URL, so it has to run before the assignment below.
    drop_credentials_across_origins(hop.url, *target, hop);
    hop.url = *target;
    visited.push_back(*target);
  }
}

std::string form_urlencode_component(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // `char` may be signed; without the cast a byte such as 0xC3 would be negative and the shift
    // below would index outside `hex`.
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '*' || c == '-' || c == '.' || c == '_';
    if (plain) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High half first: "&" is 0x26 and becomes "%26"; a two-byte "é" becomes "%C3%A9".
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

std::string form_urlencode(std::span<const std::pair<std::string, std::string>> fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Each field adds at least its "=", so `out` is empty only before the first one. Two fields
    // with empty names and values give "=&=".
    if (!out.empty()) out.push_back('&');
    out += form_urlencode_component(name);
    out.push_back('=');
    out += form_urlencode_component(value);
  }
  return out;
}

}  // namespace orvel::core
