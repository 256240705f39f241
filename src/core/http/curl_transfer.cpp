/*
 * Runs one HTTP exchange on a libcurl easy handle, with redirects left to the caller, and returns
 * the response head while the body goes to the sink. libcurl's callbacks share one Transfer on the
 * stack of perform_transfer: header lines build the head, the blank line after it decides whether
 * the body is wanted and opens the sink, and body pieces then pass the cap check before being
 * written. A callback stops libcurl by returning a short count, so the reason kept in Transfer is
 * consulted before libcurl's own result code.
 */
#include "core/http/curl_transfer.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#ifdef ORVEL_TEST_HOOKS
#include "core/http/test_network.hpp"
#endif

namespace orvel::core {
namespace {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// A failed append returns null and leaves the old list intact, so ownership changes only after
// success. The old pointer is released before the reset because libcurl usually returns the same
// head, which reset would otherwise free.
bool append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The explicit length of 3 keeps the NUL in the searched set; a NUL would cut short the C string
// given to libcurl.
bool has_line_break(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The trimmed text must be digits to its end: "12" gives 12, while "12, 12", "-1" and a number
// beyond 64 bits give nothing.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Transfer {
  const HttpRequest* request = nullptr;
  BodySink* sink = nullptr;
  std::optional<std::uint64_t> cap;
  bool is_head = false;

  TransferHead head;
  // Set at the blank line of the final head. Before that on_body refuses data; after it
  // on_header_line ignores further lines.
  bool head_complete = false;
  std::optional<HttpError> abort_error;

  // Only records the error; the calling method must still return false to stop libcurl.
  // head_complete is already set when on_head_complete runs, so an oversize found there counts as
  // a started response.
  void fail(HttpErrorKind kind, std::string detail) {
    HttpError error;
    error.kind = kind;
    error.detail = std::move(detail);
    error.response_started = head_complete && !head.redirect;
    error.status = head.status;
    abort_error = std::move(error);
  }

  // Returns false to abort the transfer.
  bool on_head_complete() {
    // The first Content-Length decides. If it does not parse, the length stays unknown and the cap
    // is enforced by on_body alone.
    for (const auto& h : head.headers) {
      if (h.name == "content-length") {
        head.declared_length = parse_length(h.value);
        break;
      }
    }
    bool has_location = std::any_of(head.headers.begin(), head.headers.end(),
                                    [](const HttpHeader& h) { return h.name == "location"; });
    // Tested before accept_status, so the caller's filter is not asked about these. A redirect
    // status without a Location goes on as an ordinary response.
    if (is_redirect_status(head.status) && has_location) {
      head.redirect = true;
      return false;  // the body of a redirect is never read
    }
    if (request->accept_status && !request->accept_status(head.status)) {
      head.refused = true;
      return false;  // nor the body of a status the caller refuses
    }
    if (request->accept_length && !request->accept_length(head.declared_length)) {
      head.refused = true;
      return false;
    }
    // A HEAD response may declare the size of a body it does not send, so the cap is not applied
    // to it. A length equal to the cap passes: with a cap of 1000, 1001 is the first refused.
    if (cap && head.declared_length && *head.declared_length > *cap && !is_head) {
      fail(HttpErrorKind::declared_too_large, "declared " + std::to_string(*head.declared_length) +
                                                  " bytes, cap " + std::to_string(*cap));
      return false;
    }
    // Comes after all the checks because opening a file sink truncates the file.
    if (std::error_code ec = sink->open()) {
      fail(HttpErrorKind::sink_write_failed, "cannot open the body sink: " + ec.message());
      return false;
    }
    return true;
  }

  bool on_header_line(std::string_view line) {
    if (head_complete) return true;  // trailers of a chunked body
    std::string_view content = trim(line);
    // Every status line starts the head afresh, dropping what an interim response left. In
    // "HTTP/1.1 404 Not Found" the first space is at 8, so the three characters from 9 give 404; a
    // code that does not parse leaves 0.
    if (line.starts_with("HTTP/")) {
      head.status = 0;
      head.headers.clear();
      auto space = content.find(' ');
      if (space != std::string_view::npos) {
        std::string_view code = content.substr(space + 1, 3);
        std::from_chars(code.data(), code.data() + code.size(), head.status);
      }
      return true;
    }
    if (content.empty()) {
      if (head.status >= 100 && head.status < 200) return true;  // interim; the real head follows
      head_complete = true;
      return on_head_complete();
    }
    // Looks at the raw line because trimming has already removed the leading blank from content.
    if ((line.front() == ' ' || line.front() == '\t') && !head.headers.empty()) {
      head.headers.back().value += " ";
      head.headers.back().value += content;  // obsolete line folding
      return true;
    }
    // Splits at the first colon, so "X: a:b" becomes the name "x" and the value "a:b". Lowercase
    // names are what the lookups in on_head_complete rely on. A line without a colon is skipped,
    // not treated as an error.
    auto colon = content.find(':');
    if (colon == std::string_view::npos) return true;
    head.headers.push_back(
        {lower(trim(content.substr(0, colon))), std::string(trim(content.substr(colon + 1)))});
    return true;
  }

  bool on_body(std::string_view piece) {
    if (!head_complete || head.redirect || head.refused) return false;
    std::uint64_t total = head.received + piece.size();
    // If the sum wraps round, the largest value takes its place, so any smaller cap still trips.
    if (total < head.received) total = std::numeric_limits<std::uint64_t>::max();
    // Needed besides the declared length, which may be absent or wrong. The piece that crosses the
    // cap is dropped whole: with a cap of 1000 and 900 received, a piece of 200 writes nothing.
    if (cap && total > *cap) {
      fail(HttpErrorKind::streamed_too_large,
           "body passed the cap of " + std::to_string(*cap) + " bytes");
      return false;
    }
    if (std::error_code ec = sink->write(piece)) {
      fail(HttpErrorKind::sink_write_failed, "cannot write the body: " + ec.message());
      return false;
    }
    // Advanced only once the sink has accepted the piece, so progress reports exclude a failed
    // write.
    head.received = total;
    if (request->on_progress) request->on_progress(head.received, head.declared_length);
    return true;
  }
};

// Returning anything other than the length offered makes libcurl abort the transfer.
size_t header_callback(char* buffer, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t length = size * count;
  return transfer->on_header_line(std::string_view(buffer, length)) ? length : 0;
}

size_t write_callback(char* buffer, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t length = size * count;
  return transfer->on_body(std::string_view(buffer, length)) ? length : 0;
}

// A non-zero result ends the transfer with CURLE_ABORTED_BY_CALLBACK, which kind_of reports as
// cancelled. libcurl also calls this while no data moves, so a stalled transfer can be stopped.
int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  return transfer->request->stop.stop_requested() ? 1 : 0;
}

// Reached only when Transfer holds no redirect, refusal or recorded error, so a stop requested by
// on_body for the cap or the sink is not classified here.
HttpErrorKind kind_of(CURLcode code, bool https_only) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::timed_out;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpErrorKind::resolve_failed;
    case CURLE_COULDNT_CONNECT:
      return HttpErrorKind::connect_failed;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return HttpErrorKind::tls;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WEIRD_SERVER_REPLY:
      return HttpErrorKind::receive_failed;
    case CURLE_ABORTED_BY_CALLBACK:
      return HttpErrorKind::cancelled;
    case CURLE_URL_MALFORMAT:
      return HttpErrorKind::invalid_url;
    // With https_only set, libcurl is allowed only that protocol, so a plain http URL ends up
    // here.
    case CURLE_UNSUPPORTED_PROTOCOL:
      return https_only ? HttpErrorKind::https_only : HttpErrorKind::other;
    default:
      return HttpErrorKind::other;
  }
}

const char* method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::get:
      return "GET";
    case HttpMethod::head:
      return "HEAD";
    case HttpMethod::post:
      return "POST";
    case HttpMethod::put:
      return "PUT";
    case HttpMethod::patch:
      return "PATCH";
    case HttpMethod::delete_:
      return "DELETE";
  }
  return "GET";
}

// curl_easy_setopt is variadic and does not convert its argument, so T must be exactly what the
// option expects: long for the flags, hence 1L, and curl_off_t for the LARGE sizes.
template <typename T>
bool set(CURL* handle, CURLoption option, T value) {
  return curl_easy_setopt(handle, option, value) == CURLE_OK;
}

}  // namespace

expected<TransferHead, HttpError> perform_transfer(CURL* handle, const HttpClientSettings& settings,
                                                   const HttpRequest& request,
                                                   const TransferLimits& limits, BodySink& sink) {
  auto setup_error = [](std::string detail) {
    HttpError error;
    error.kind = HttpErrorKind::other;
    error.detail = std::move(detail);
    return make_unexpected(std::move(error));
  };

  // Zero means no limit, to libcurl as well, so an expired deadline has to return here instead of
  // being passed on. If the deadline was 2500 ms after the start and earlier hops took 1800, this
  // hop gets 700; less than a whole millisecond left counts as expired.
  long timeout_ms = 0;
  if (limits.deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *limits.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      HttpError error;
      error.kind = HttpErrorKind::timed_out;
      error.detail = "the total time-out ran out between redirects";
      return make_unexpected(std::move(error));
    }
    timeout_ms = static_cast<long>(left.count());
  }

  Transfer transfer;
  transfer.request = &request;
  transfer.sink = &sink;
  transfer.cap = limits.cap;
  transfer.is_head = request.method == HttpMethod::head;

  Slist headers;
  // Each header is sent as one "name: value" line, so a line break would end it early, and a colon
  // in the name would move the split.
  for (const auto& h : request.headers) {
    if (h.name.empty() || has_line_break(h.name) || has_line_break(h.value) ||
        h.name.find(':') != std::string::npos) {
      return setup_error("a request header holds a line break or colon in its name");
    }
    if (!append(headers, h.name + ": " + h.value)) return setup_error("out of memory");
  }
  if (request.body) {
    if (has_line_break(request.content_type))
      return setup_error("the content type holds a line break");
    if (!request.content_type.empty() &&
        !append(headers, "Content-Type: " + request.content_type)) {
      return setup_error("out of memory");
    }
    // Without this, curl waits a second for "100 Continue" before larger bodies.
    if (!append(headers, "Expect:")) return setup_error("out of memory");
  }

  char error_buffer[CURL_ERROR_SIZE] = {};
  // libcurl copies the URL and other strings but keeps the raw pointers to error_buffer and
  // transfer, so both must live through curl_easy_perform. Suppressing CONNECT headers keeps a
  // proxy's answer to the tunnel request from being taken for the response head. NOPROGRESS at 0
  // switches on the callback that carries cancellation. The first refused option skips the rest.
  bool ok = set(handle, CURLOPT_URL, request.url.href().c_str()) &&
            set(handle, CURLOPT_PATH_AS_IS, 1L) &&  // send exactly the path the caller checked
            set(handle, CURLOPT_NOSIGNAL, 1L) && set(handle, CURLOPT_FOLLOWLOCATION, 0L) &&
            set(handle, CURLOPT_PROTOCOLS_STR, settings.https_only ? "https" : "http,https") &&
            set(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
            set(handle, CURLOPT_ERRORBUFFER, error_buffer) &&
            set(handle, CURLOPT_HEADERFUNCTION, header_callback) &&
            set(handle, CURLOPT_HEADERDATA, &transfer) &&
            set(handle, CURLOPT_WRITEFUNCTION, write_callback) &&
            set(handle, CURLOPT_WRITEDATA, &transfer) &&
            set(handle, CURLOPT_XFERINFOFUNCTION, progress_callback) &&
            set(handle, CURLOPT_XFERINFODATA, &transfer) && set(handle, CURLOPT_NOPROGRESS, 0L);
  if (ok && !settings.user_agent.empty()) {
    ok = set(handle, CURLOPT_USERAGENT, settings.user_agent.c_str());
  }
  if (ok && settings.connect_timeout) {
    ok = set(handle, CURLOPT_CONNECTTIMEOUT_MS,
             static_cast<long>(settings.connect_timeout->count()));
  }
  if (ok && timeout_ms > 0) ok = set(handle, CURLOPT_TIMEOUT_MS, timeout_ms);
  // With decoding on, the cap and the received count apply to decoded bytes, while Content-Length
  // gives the encoded size, so the two can differ.
  if (ok && settings.decode_content_encoding) ok = set(handle, CURLOPT_ACCEPT_ENCODING, "");
  if (ok && headers) ok = set(handle, CURLOPT_HTTPHEADER, headers.get());

  if (ok) {
    switch (request.method) {
      case HttpMethod::get:
        ok = set(handle, CURLOPT_HTTPGET, 1L);
        break;
      case HttpMethod::head:
        // Tells libcurl not to wait for a body; changing only the method word would leave it
        // expecting one.
        ok = set(handle, CURLOPT_NOBODY, 1L);
        break;
      case HttpMethod::post:
        ok = set(handle, CURLOPT_POST, 1L);
        break;
      default:
        ok = set(handle, CURLOPT_CUSTOMREQUEST, method_name(request.method));
        break;
    }
  }
  // A POST without a body still sets an empty one, so libcurl does not try to read data from
  // elsewhere.
  if (ok && (request.body || request.method == HttpMethod::post)) {
    const std::string empty;
    const std::string& body = request.body ? *request.body : empty;
    // The size must be set first: COPYPOSTFIELDS copies that many bytes at once, and without it
    // would stop at the first NUL. The copy also lets the local empty string go out of scope
    // before the transfer.
    ok = set(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) &&
         set(handle, CURLOPT_COPYPOSTFIELDS, body.c_str());
    // Supplying post fields turns the handle into a POST, so a GET with a body needs its own
    // method word put back.
    if (ok && request.method != HttpMethod::post) {
      ok = set(handle, CURLOPT_CUSTOMREQUEST, method_name(request.method));
    }
  }

#ifdef ORVEL_TEST_HOOKS
  // Declared outside the block below because libcurl does not copy the list, which must last until
  // the transfer ends.
  Slist connect_to;
  std::string ca_file;
  if (auto overrides = network_overrides()) {
    ca_file = overrides->ca_file.string();
    if (ok && !ca_file.empty()) ok = set(handle, CURLOPT_CAINFO, ca_file.c_str());
    for (const auto& entry : overrides->connect_to) {
      if (!append(connect_to, entry)) ok = false;
    }
    if (ok && connect_to) ok = set(handle, CURLOPT_CONNECT_TO, connect_to.get());
    // A proxy from the environment would carry the rerouted names off the machine.
    if (ok) ok = set(handle, CURLOPT_NOPROXY, "*");
  }
#endif

  if (!ok) return setup_error("libcurl refused an option");

  CURLcode code = curl_easy_perform(handle);
  // Closes on every outcome, but the error waits until the causes below have been ruled out. A
  // sink that was not opened reports none.
  std::error_code close_error = sink.close();
  // Nothing may point at this frame once it returns.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  // The list is freed when this function returns, while the handle belongs to the caller and lives
  // on.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
#ifdef ORVEL_TEST_HOOKS
  curl_easy_setopt(handle, CURLOPT_CONNECT_TO, nullptr);
#endif

  // These deliberate stops make libcurl report a failed write, so they must be tested before its
  // code. A recorded error comes next for the same reason, being more exact than the code.
  if (transfer.head.redirect || transfer.head.refused) return std::move(transfer.head);
  if (transfer.abort_error) return make_unexpected(std::move(*transfer.abort_error));
  if (code != CURLE_OK) {
    HttpError error;
    error.kind = kind_of(code, settings.https_only);
    // The buffer usually names the particular cause; the general text serves when libcurl left it
    // empty.
    error.detail = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
    error.response_started = transfer.head_complete;
    error.status = transfer.head.status;
    return make_unexpected(std::move(error));
  }
  // libcurl may report success although no final head was completed, for example after interim
  // responses alone.
  if (!transfer.head_complete) {
    HttpError error;
    error.kind = HttpErrorKind::receive_failed;
    error.detail = "the response ended before its head";
    return make_unexpected(std::move(error));
  }
  // The body arrived in full, but a failed close means the file may not hold it, so the hop still
  // fails.
  if (close_error) {
    HttpError error;
    error.kind = HttpErrorKind::sink_write_failed;
    error.detail = "cannot close the body file: " + close_error.message();
    error.response_started = true;
    error.status = transfer.head.status;
    return make_unexpected(std::move(error));
  }
  return std::move(transfer.head);
}

}  // namespace orvel::core
