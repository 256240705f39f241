/*
 * Turns settings text into a checked Settings value and loads the signing secret's bytes.
 * read_settings reads the whole file and hands it to parse_settings, which overwrites the defaults
 * key by key. The need_ helpers throw on a bad value; the loop's catch turns that into an error
 * string for the caller. read_secret stands apart and checks the opened file itself before reading
 * it.
 */
#include "settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace orvel::gateway {
namespace {

using Json = nlohmann::json;

// An empty string is refused like a wrong type, so a required key given as "" fails here and never
// sets its have_ flag.
std::string need_string(const Json& v, const std::string& key) {
  if (!v.is_string() || v.get<std::string>().empty())
    throw std::runtime_error(key + " must be a non-empty string");
  return v.get<std::string>();
}

int need_int(const Json& v, const std::string& key, int low, int high) {
  if (!v.is_number_integer()) throw std::runtime_error(key + " must be an integer");
  // The value is held in 64 bits and narrowed only after the range check; cut to 32 bits first,
  // 4294967376 would become 80 and pass as a port.
  auto n = v.get<std::int64_t>();
  if (n < low || n > high)
    throw std::runtime_error(key + " must be between " + std::to_string(low) + " and " +
                             std::to_string(high));
  return static_cast<int>(n);
}

}  // namespace

orvel::expected<Settings, std::string> parse_settings(const std::string& text) {
  // The false argument makes malformed text come back as a discarded value instead of an
  // exception, which the try block further down would not catch.
  auto json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object())
    return orvel::unexpected(std::string("settings: not a JSON object"));
  Settings s;
  bool have_url = false, have_key = false, have_db = false, have_secret = false,
       have_outbox = false, have_storage = false, have_cert = false, have_pkey = false;
  try {
    for (const auto& [key, v] : json.items()) {
      if (key == "listen_address")
        s.listen_address = need_string(v, key);
      else if (key == "port")
        s.port = need_int(v, key, 0, 65535);
      else if (key == "tls_certificate")
        s.tls_certificate = need_string(v, key), have_cert = true;
      else if (key == "tls_private_key")
        s.tls_private_key = need_string(v, key), have_pkey = true;
      else if (key == "database")
        s.database = need_string(v, key), have_db = true;
      else if (key == "project_url")
        s.project_url = need_string(v, key), have_url = true;
      else if (key == "publishable_key")
        s.publishable_key = need_string(v, key), have_key = true;
      else if (key == "jwt_secret_file")
        s.jwt_secret_file = need_string(v, key), have_secret = true;
      else if (key == "outbox")
        s.outbox = need_string(v, key), have_outbox = true;
      else if (key == "storage")
        s.storage = need_string(v, key), have_storage = true;
      else if (key == "cors_origins") {
        if (!v.is_array()) throw std::runtime_error("cors_origins must be an array of origins");
        // A given list replaces the default origin rather than adding to it, so an empty array
        // leaves no origins at all.
        s.cors_origins.clear();
        for (const auto& o : v) s.cors_origins.push_back(need_string(o, "cors_origins[]"));
      } else if (key == "threads")
        s.threads = need_int(v, key, 1, 256);
      else if (key == "max_connections")
        s.max_connections = need_int(v, key, 1, 65536);
      else if (key == "max_body_bytes")
        s.max_body_bytes = need_int(v, key, 1024, 64 * 1024 * 1024);
      else if (key == "max_upload_bytes")
        s.max_upload_bytes = need_int(v, key, 1024, 256 * 1024 * 1024);
      else if (key == "access_token_seconds")
        s.access_token_seconds = need_int(v, key, 10, 7 * 24 * 3600);
      else if (key == "reauthentication_window_seconds")
        s.reauthentication_window_seconds = need_int(v, key, 0, 30 * 24 * 3600);
      else if (key == "code_lifetime_seconds")
        s.code_lifetime_seconds = need_int(v, key, 60, 24 * 3600);
      else if (key == "password_grants_per_window")
        s.password_grants_per_window = need_int(v, key, 1, 1000000);
      else if (key == "refreshes_per_window")
        s.refreshes_per_window = need_int(v, key, 1, 1000000);
      else if (key == "mails_per_window")
        s.mails_per_window = need_int(v, key, 1, 1000000);
      else if (key == "rate_window_seconds")
        s.rate_window_seconds = need_int(v, key, 1, 7 * 24 * 3600);
      else
        throw std::runtime_error("unknown setting " + key);
    }
  } catch (const std::exception& e) {
    return orvel::unexpected("settings: " + std::string(e.what()));
  }
  if (!have_url || !have_key || !have_db || !have_secret || !have_outbox || !have_storage ||
      !have_cert || !have_pkey)
    return orvel::unexpected(
        std::string("settings: project_url, publishable_key, database, jwt_secret_file, outbox, "
                    "storage, tls_certificate and "
                    "tls_private_key are required"));
  if (s.project_url.rfind("https://", 0) != 0 || s.project_url.find('/', 8) != std::string::npos)
    return orvel::unexpected(
        std::string("settings: project_url must be an https origin without a path"));
  if (s.publishable_key.size() < 20)
    return orvel::unexpected(std::string("settings: publishable_key is too short"));
  return s;
}

orvel::expected<Settings, std::string> read_settings(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return orvel::unexpected("settings: cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  return parse_settings(text.str());
}

orvel::expected<std::vector<std::uint8_t>, std::string> read_secret(
    const std::filesystem::path& file) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; O_CLOEXEC
  // closes the descriptor when the process runs another program.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return orvel::unexpected("secret: cannot open " + file.string());
  struct stat st {};
  // fstat asks about the descriptor, so the checks apply to the file that is read below even if
  // the path is replaced meanwhile. The mask 077 covers the group and other bits: mode 0600
  // passes, while 0640 leaves 040 and is refused.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 || st.st_size > 4096) {
    ::close(fd);
    return orvel::unexpected(
        "secret: " + file.string() +
        " must be a regular file of at most 4096 bytes that only its owner may read");
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // One read may return fewer bytes than asked, so the loop goes on until the buffer is full, the
  // file ends or a read fails.
  while (got < bytes.size()) {
    auto n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Cuts off the part that was not filled, whose zero bytes would otherwise become part of the
  // secret and count towards its minimum length.
  bytes.resize(got);
  if (bytes.size() < 32)
    return orvel::unexpected("secret: " + file.string() + " holds fewer than 32 bytes");
  return bytes;
}

}  // namespace orvel::gateway
