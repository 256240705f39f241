#pragma once
// WHATWG URL parsing and serialization for the special schemes http and https, plus the shell's own
// schemes orvel and ipc (treated as special, non-file schemes with no default port).
//
// Every other scheme (file, ftp, ws, data, javascript, mailto, ...) is refused, so a Url only ever
// holds one of those four and always has a non-empty host and a path that starts with "/".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace orvel::core {

struct UrlError {
  std::string reason;  // short description of why the input failed to parse
};

class Url {
 public:
  // Parses `input`, optionally against `base` (relative resolution, e.g. a Location header).
  // `input` is UTF-8; bytes that are not valid UTF-8 are percent-encoded as they stand in the path,
  // query and fragment, and make the parse fail in the host.
  static expected<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);

  const std::string& href() const { return href_; }  // the full serialization
  std::string scheme() const;                        // without ":" ("https")
  std::string username() const;                      // percent-encoded, as serialized
  std::string password() const;
  std::string host() const;                   // serialized host (ASCII, lower case, IPv6 in [])
  std::optional<std::uint16_t> port() const;  // none when no port remains after parsing
  // The written port, else the scheme's default (0 for orvel and ipc, which have none).
  std::uint16_t port_or_default() const;
  std::string path() const;                         // serialized path, starts with "/"
  std::string query() const;                        // without "?" ("" when absent)
  std::optional<std::string> query_opt() const;     // none when there is no query at all
  std::string fragment() const;                     // without "#"
  std::optional<std::string> fragment_opt() const;  // none when there is no "#" at all
  std::string origin() const;                       // "scheme://host[:port]"
  bool has_credentials() const { return !username().empty() || !password().empty(); }

  // Path plus "?query" when there is one: the request target of an HTTP request.
  std::string path_and_query() const;
  // The serialization without "#fragment" (what goes on the wire and what a cache keys on).
  std::string href_without_fragment() const;
  // "host" or "host:port" exactly as serialized (the HTTP Host header).
  std::string host_and_port() const;

  bool operator==(const Url& other) const { return href_ == other.href_; }

 private:
  std::string href_;
  // Offsets into href_ of each component; filled by the parser.
  std::size_t scheme_end_ = 0;  // index of ':'
  std::size_t username_start_ = 0;
  std::size_t username_end_ = 0;
  std::size_t password_start_ = 0;  // == password_end_ when there is no password
  std::size_t password_end_ = 0;
  std::size_t host_start_ = 0;
  std::size_t host_end_ = 0;
  std::size_t path_start_ = 0;      // end of host[:port]
  std::size_t query_start_ = 0;     // index of '?', or npos
  std::size_t fragment_start_ = 0;  // index of '#', or npos
  std::optional<std::uint16_t> port_;
  friend class UrlParser;
};

}  // namespace orvel::core
