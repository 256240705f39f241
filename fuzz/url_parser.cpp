// Parses arbitrary bytes alone and against a fixed base; whatever parses must serialize to an href
// that parses back to itself with the same components.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/url/url.hpp"

using orvel::core::Url;

namespace {

void check_round_trip(const Url& url) {
  auto again = Url::parse(url.href());
  if (!again || again->href() != url.href() || again->host() != url.host() ||
      again->port() != url.port() || again->path() != url.path() ||
      again->query_opt() != url.query_opt() || again->fragment_opt() != url.fragment_opt() ||
      again->username() != url.username() || again->password() != url.password()) {
    std::abort();
  }
  // Components must sit inside the serialization in order.
  if (url.href().rfind(url.scheme() + "://", 0) != 0 || url.path().empty() ||
      url.path()[0] != '/' || url.host().empty()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Url base = *Url::parse("https://user:pw@example.com:8443/a/b/c?q=1#frag");
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto url = Url::parse(input)) check_round_trip(*url);
  if (auto url = Url::parse(input, &base)) check_round_trip(*url);
  return 0;
}
