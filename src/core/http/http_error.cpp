/*
 * Maps each transport error kind to a fixed English name through one switch.
 */
#include "core/http/http_error.hpp"

namespace orvel::core {

// The views point to string literals, so they stay valid for the whole run and need no owner.
std::string_view http_error_kind_name(HttpErrorKind kind) {
  // Without a `default` label, compilers can warn when a new enumerator has no case here.
  switch (kind) {
    case HttpErrorKind::init_failed:
      return "init failed";
    case HttpErrorKind::invalid_url:
      return "invalid URL";
    case HttpErrorKind::invalid_redirect:
      return "invalid redirect";
    case HttpErrorKind::https_only:
      return "https only";
    case HttpErrorKind::refused_by_policy:
      return "refused by policy";
    case HttpErrorKind::too_many_redirects:
      return "too many redirects";
    case HttpErrorKind::resolve_failed:
      return "name resolution failed";
    case HttpErrorKind::connect_failed:
      return "connect failed";
    case HttpErrorKind::tls:
      return "TLS failure";
    case HttpErrorKind::timed_out:
      return "timed out";
    case HttpErrorKind::declared_too_large:
      return "declared length above the cap";
    case HttpErrorKind::streamed_too_large:
      return "body above the cap";
    case HttpErrorKind::sink_write_failed:
      return "sink write failed";
    case HttpErrorKind::receive_failed:
      return "receive failed";
    case HttpErrorKind::cancelled:
      return "cancelled";
    case HttpErrorKind::other:
      return "other";
  }
  // Reached only by a value outside the enumerators, such as a cast integer; it also gives every
  // path a return.
  return "other";
}

}  // namespace orvel::core
