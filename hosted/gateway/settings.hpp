#pragma once
// The gateway's one settings file, read strictly: an unknown key, a wrong type or a value out of
// range stops the start, so a typo never silently falls back to a default.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/expected.hpp"

namespace orvel::gateway {

struct Settings {
  std::string listen_address = "127.0.0.1";
  int port = 0;
  std::filesystem::path tls_certificate;
  std::filesystem::path tls_private_key;
  std::string database;  // libpq connection string
  std::string project_url;
  std::string publishable_key;
  std::filesystem::path jwt_secret_file;
  std::filesystem::path outbox;
  std::filesystem::path storage;
  std::vector<std::string> cors_origins{"orvel://localhost"};
  int threads = 8;
  int max_connections = 1024;
  int max_body_bytes = 64 * 1024;
  // A storage upload's whole body: the largest bucket limit and the form around it.
  int max_upload_bytes = 5 * 1024 * 1024 + 64 * 1024;
  int access_token_seconds = 3600;
  int reauthentication_window_seconds = 24 * 3600;
  int code_lifetime_seconds = 3600;
  int password_grants_per_window = 30;
  int refreshes_per_window = 120;
  int mails_per_window = 10;
  int rate_window_seconds = 3600;
};

orvel::expected<Settings, std::string> parse_settings(const std::string& text);
orvel::expected<Settings, std::string> read_settings(const std::filesystem::path& file);

// The signing secret: at least 32 bytes, in a file only its owner may read.
orvel::expected<std::vector<std::uint8_t>, std::string> read_secret(
    const std::filesystem::path& file);

}  // namespace orvel::gateway
