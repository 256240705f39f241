#pragma once
// One hop of a request on one libcurl easy handle. Internal to the HTTP client.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <curl/curl.h>

#include "base/expected.hpp"
#include "core/http/http_client.hpp"

namespace orvel::core {

struct TransferLimits {
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::steady_clock::time_point> deadline;  // shared by every hop
  std::optional<std::uint64_t> cap;
};

// The head of the response that ended the hop. `redirect`: a 3xx with a Location, whose body was
// not read and whose bytes never reached the sink; `refused`: likewise for a status the request's
// accept_status refused.
struct TransferHead {
  int status = 0;
  std::vector<HttpHeader> headers;
  std::optional<std::uint64_t> declared_length;
  std::uint64_t received = 0;
  bool redirect = false;
  // The request's accept_status refused the status: the body was not read either.
  bool refused = false;
};

expected<TransferHead, HttpError> perform_transfer(CURL* handle, const HttpClientSettings& settings,
                                                   const HttpRequest& request,
                                                   const TransferLimits& limits, BodySink& sink);

}  // namespace orvel::core
