#pragma once
// Transport failures of the HTTP client. Callers turn these into their own sentences; `detail`
// is for diagnostics only (libcurl's message), except for a policy refusal, where it is the
// policy's sentence.
#include <string>
#include <string_view>

namespace orvel::core {

enum class HttpErrorKind {
  init_failed,         // libcurl could not be set up
  invalid_url,         // the request URL text did not parse
  invalid_redirect,    // a 3xx Location that does not resolve to a URL
  https_only,          // the request or a followed redirect is not https, on an https-only client
  refused_by_policy,   // the redirect policy failed the request; detail holds its sentence
  too_many_redirects,  // more hops than any policy may ask for (a loop guard)
  resolve_failed,      // name resolution
  connect_failed,      // no connection (refused, unreachable)
  tls,                 // handshake or certificate failure
  timed_out,           // connect or total time-out
  declared_too_large,  // the declared Content-Length is above the cap; no body byte was read
  streamed_too_large,  // the body passed the cap while arriving
  sink_write_failed,   // the sink could not open or write
  receive_failed,      // the connection broke, or the body ended before its declared length
  cancelled,           // the request's stop token was triggered
  other,
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::other;
  std::string detail;
  // The head of the final response had arrived: a failure "while reading the body" rather than
  // "no response". `status` is that response's status (0 when no head arrived).
  bool response_started = false;
  int status = 0;
};

// A short English name of the kind, for logs and test output.
std::string_view http_error_kind_name(HttpErrorKind kind);

}  // namespace orvel::core
