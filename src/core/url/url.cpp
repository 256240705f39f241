// The basic URL parser of the WHATWG URL Standard, cut down to special, non-file schemes: with
// those the host is never empty and the path is always a list of segments, so neither opaque
// paths nor file hosts need handling.
#include "core/url/url.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/url/url_detail.hpp"

namespace orvel::core {

using url_detail::append_encoded;
using url_detail::EncodeSet;

namespace {

// One row of the scheme table. An empty default_port equals no written port, so for such a scheme
// the parser keeps whatever port was given.
struct Scheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};

// Names must be in lower case, because the parser lower-cases a scheme before looking it up.
// Records point into this table, so two records with the same scheme hold the same address.
constexpr Scheme kSchemes[] = {
    {"http", 80},
    {"https", 443},
    {"orvel", std::nullopt},
    {"ipc", std::nullopt},
};

// The match is exact and case-sensitive. Null means the scheme is not supported; otherwise the
// pointer stays valid for the whole run of the program, as the table is static.
const Scheme* find_scheme(std::string_view name) {
  for (const auto& s : kSchemes) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// Takes an int so that the end-of-input value -1 can be passed in and fails both ranges.
bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
// ASCII only and independent of the locale, so bytes of 0x80 and above pass through unchanged.
char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// An encoded dot counts as a dot in either case, so "%2E" cannot survive as an ordinary path
// segment.
bool is_single_dot(std::string_view s) {
  return s == "." || iequals(s, "%2e");
}
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// A URL record while it is being built.
struct Record {
  // Points into kSchemes and is not owned. Null until the input's own scheme is recognised or the
  // base's is taken over.
  const Scheme* scheme = nullptr;
  std::string username;
  std::string password;
  std::string host;
  // Empty when no port was written or when the written one is the scheme's default.
  std::optional<std::uint16_t> port;
  // Segments without their slashes: {"a", ""} serializes as "/a/".
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Splits a parsed URL back into components so that a relative reference can inherit them. The
// fragment is left out on purpose, since a reference never takes it from its base.
Record record_of(const Url& url) {
  Record r;
  r.scheme = find_scheme(url.scheme());
  r.username = url.username();
  r.password = url.password();
  r.host = url.host();
  r.port = url.port();
  std::string path = url.path();
  // Segments of a special URL never hold '/', so splitting the serialized path is exact.
  std::size_t start = 1;
  // The bound is inclusive so that a trailing slash yields a last, empty segment. For "/a/" start
  // goes 1, 3, 4 and gives "a" and ""; "/" gives a single empty segment.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    r.path.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  r.query = url.query_opt();
  return r;
}

// States of the loop in run. Each looks at one character, or at the end of input, and chooses the
// state that follows; some only decide and hand the same character on by stepping p back.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  path_start,
  path,
  query,
  fragment,
};

UrlError fail(std::string reason) {
  return UrlError{std::move(reason)};
}

}  // namespace

// A friend of Url, so it can fill the private fields. run collects the components in a Record, and
// serialize then writes href_ and its offsets together, which keeps them in step.
class UrlParser {
 public:
  static expected<Url, UrlError> run(std::string_view raw, const Url* base_url);

 private:
  static Url serialize(const Record& r);
};

Url UrlParser::serialize(const Record& r) {
  Url u;
  std::string& s = u.href_;
  s.reserve(r.scheme->name.size() + r.host.size() + 16);
  s += r.scheme->name;
  u.scheme_end_ = s.size();
  s += "://";
  // Both ranges start out empty here and stay so when there are no credentials.
  u.username_start_ = u.username_end_ = s.size();
  u.password_start_ = u.password_end_ = s.size();
  // A password without a username still needs this block and is written as ":p@".
  if (!r.username.empty() || !r.password.empty()) {
    s += r.username;
    u.username_end_ = s.size();
    if (!r.password.empty()) {
      s += ':';
      u.password_start_ = s.size();
      s += r.password;
      u.password_end_ = s.size();
    } else {
      u.password_start_ = u.password_end_ = s.size();
    }
    s += '@';
  }
  u.host_start_ = s.size();
  s += r.host;
  u.host_end_ = s.size();
  if (r.port) s += fmt::format(":{}", *r.port);
  u.port_ = r.port;
  // Taken after the port is written, so host_start_ to path_start_ covers "host:port";
  // host_and_port and origin depend on that.
  u.path_start_ = s.size();
  for (const auto& seg : r.path) {
    s += '/';
    s += seg;
  }
  // A special URL's path is never empty: "http://h" serializes as "http://h/".
  if (r.path.empty()) s += '/';
  u.query_start_ = std::string::npos;
  u.fragment_start_ = std::string::npos;
  // Tests presence, not length, so an empty query still writes its '?'.
  if (r.query) {
    u.query_start_ = s.size();
    s += '?';
    s += *r.query;
  }
  if (r.fragment) {
    u.fragment_start_ = s.size();
    s += '#';
    s += *r.fragment;
  }
  return u;
}

expected<Url, UrlError> UrlParser::run(std::string_view raw, const Url* base_url) {
  // Leading and trailing C0 controls and spaces go, then every tab and newline anywhere.
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string input;
  input.reserve(e - b);
  for (std::size_t i = b; i < e; ++i) {
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') input += raw[i];
  }

  std::optional<Record> base;
  if (base_url != nullptr) {
    // A default-constructed Url has an empty href and so no scheme or host to inherit.
    if (base_url->href().empty()) return make_unexpected(fail("base URL is empty"));
    base = record_of(*base_url);
  }

  Record url;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Signed, because p is compared with it and can drop to -1.
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  constexpr int kEof = -1;

  // The ++p follows every step, so --p inside a state means the next state sees the same character
  // again.
  for (std::ptrdiff_t p = 0;; ++p) {
    // Without the unsigned cast a byte of 0xFF could become -1 and be taken for the end of input.
    const int c = p < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(p)]) : kEof;
    auto remaining_starts_with = [&](char ch) { return p + 1 < n && input[p + 1] == ch; };
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer += to_lower(static_cast<char>(c));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += to_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = find_scheme(buffer);
          if (url.scheme == nullptr) {
            return make_unexpected(fail(fmt::format("unsupported scheme \"{}\"", buffer)));
          }
          buffer.clear();
          if (base && base->scheme == url.scheme) {
            state = State::special_relative_or_authority;
          } else {
            state = State::special_authority_slashes;
          }
        } else {
          // No colon followed, so this was the start of a relative reference such as "a/b".
          // Setting p to -1 makes the loop read it again from the first character.
          buffer.clear();
          state = State::no_scheme;
          p = -1;
        }
        break;

      case State::no_scheme:
        if (!base) return make_unexpected(fail("relative URL without a base"));
        state = State::relative;
        --p;
        break;

      case State::special_relative_or_authority:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::relative:
        url.scheme = base->scheme;
        if (c == '/' || c == '\\') {
          state = State::relative_slash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          // Empty input takes none of these branches and yields the base without its fragment. A
          // '?' keeps the path but replaces the query; a '#' keeps both.
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          } else if (c != kEof) {
            url.query.reset();
            // The base's last segment is replaced by the reference: "c" against "/a/b" gives
            // "/a/c".
            if (!url.path.empty()) url.path.pop_back();
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        if (c == '/' || c == '\\') {
          state = State::special_authority_ignore_slashes;
        } else {
          // A single leading slash keeps the base's credentials, host and port, but the path
          // starts from nothing.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::special_authority_ignore_slashes;
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          // An earlier '@' turned out to belong to the credentials, so it is put back in encoded
          // form. In "a@b@h" the username becomes "a%40b" and the host is "h".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            // Only the first colon separates username from password; later ones are part of the
            // password. The flag outlives this pass because a further '@' may add more text.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username,
                           static_cast<unsigned char>(ch), EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || c == '\\') {
          if (at_sign_seen && buffer.empty()) {
            return make_unexpected(fail("credentials without a host"));
          }
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::host:
        // Colons inside brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return make_unexpected(fail("missing host"));
          auto host = url_detail::parse_host(buffer);
          if (!host) return make_unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || c == '\\') {
          // Leaves the delimiter for path_start, which has to see it.
          --p;
          if (buffer.empty()) return make_unexpected(fail("missing host"));
          auto host = url_detail::parse_host(buffer);
          if (!host) return make_unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || c == '\\') {
          if (!buffer.empty()) {
            std::uint32_t value = 0;
            for (char d : buffer) {
              value = value * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked after every digit, so value is at most 65535 before the next
              // multiplication and cannot overflow, however many digits there are.
              if (value > 65535) return make_unexpected(fail("port is out of range"));
            }
            auto port = static_cast<std::uint16_t>(value);
            if (url.scheme->default_port == port) {
              url.port.reset();
            } else {
              url.port = port;
            }
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return make_unexpected(fail("port is not a number"));
        }
        break;

      case State::path_start:
        state = State::path;
        if (c != '/' && c != '\\') --p;
        break;

      case State::path:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          const bool slash = c == '/' || c == '\\';
          // Going up removes a segment and does nothing at the root. When no slash follows, an
          // empty segment keeps the trailing slash: "/a/b/.." gives "/a/", and "/a/b/../c" gives
          // "/a/c".
          if (is_double_dot(buffer)) {
            if (!url.path.empty()) url.path.pop_back();
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            url.path.push_back(std::move(buffer));
          }
          // Also needed after the move above, which leaves buffer in an unspecified state.
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::path);
        }
        break;

      case State::query:
        if (c == '#' || c == kEof) {
          // The query is held raw in buffer and encoded once its end is known.
          for (char ch : buffer) {
            append_encoded(*url.query, static_cast<unsigned char>(ch), EncodeSet::special_query);
          }
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::fragment:
        if (c != kEof)
          append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
        break;
    }
    // A state that passes the end of input on has lowered p below n, so the loop goes round again
    // and the next state sees the end too.
    if (p >= n) break;
  }

  if (url.scheme == nullptr) return make_unexpected(fail("no scheme"));
  return serialize(url);
}

expected<Url, UrlError> Url::parse(std::string_view input, const Url* base) {
  return UrlParser::run(input, base);
}

std::string Url::scheme() const {
  return href_.substr(0, scheme_end_);
}
std::string Url::username() const {
  return href_.substr(username_start_, username_end_ - username_start_);
}
std::string Url::password() const {
  return href_.substr(password_start_, password_end_ - password_start_);
}
std::string Url::host() const {
  return href_.substr(host_start_, host_end_ - host_start_);
}
std::optional<std::uint16_t> Url::port() const {
  return port_;
}

std::uint16_t Url::port_or_default() const {
  // A default port was dropped while parsing, so an empty port_ leads to the scheme table.
  if (port_) return *port_;
  const Scheme* s = find_scheme(std::string_view(href_).substr(0, scheme_end_));
  return s != nullptr && s->default_port ? *s->default_port : 0;
}

std::string Url::path() const {
  // The path runs to whichever comes first: the query, the fragment or the end of the string.
  std::size_t end = query_start_ != std::string::npos      ? query_start_
                    : fragment_start_ != std::string::npos ? fragment_start_
                                                           : href_.size();
  return href_.substr(path_start_, end - path_start_);
}

std::optional<std::string> Url::query_opt() const {
  if (query_start_ == std::string::npos) return std::nullopt;
  std::size_t end = fragment_start_ != std::string::npos ? fragment_start_ : href_.size();
  // Skips the '?' itself; for a bare "?" the result is an empty string, not nullopt.
  return href_.substr(query_start_ + 1, end - query_start_ - 1);
}
std::string Url::query() const {
  // Gives "" both for no query and for an empty one; query_opt tells them apart.
  return query_opt().value_or("");
}

std::optional<std::string> Url::fragment_opt() const {
  if (fragment_start_ == std::string::npos) return std::nullopt;
  return href_.substr(fragment_start_ + 1);
}
std::string Url::fragment() const {
  return fragment_opt().value_or("");
}

std::string Url::host_and_port() const {
  return href_.substr(host_start_, path_start_ - host_start_);
}

std::string Url::origin() const {
  // The 3 covers "://". Joining on host_and_port leaves out any credentials in between.
  return href_.substr(0, scheme_end_ + 3) + host_and_port();
}

std::string Url::path_and_query() const {
  // Path and query are adjacent in href_, so one cut takes both along with the '?'.
  std::size_t end = fragment_start_ != std::string::npos ? fragment_start_ : href_.size();
  return href_.substr(path_start_, end - path_start_);
}

std::string Url::href_without_fragment() const {
  return fragment_start_ != std::string::npos ? href_.substr(0, fragment_start_) : href_;
}

}  // namespace orvel::core
