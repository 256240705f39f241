/*
 * Makes and checks the per-run key, reads the command name out of a request URI and builds replies
 * as JSON text. An empty key, the sign of failed randomness, matches nothing, not even another
 * empty key.
 */
#include "shell/ipc.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include "shell/assets.hpp"

namespace orvel::shell {

std::string make_invoke_key() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    // High half first: byte 0x3f gives "3f", so the key has 64 characters.
    key += digits[b >> 4];
    key += digits[b & 15];
  }
  return key;
}

bool invoke_key_matches(std::string_view expected, std::string_view given) {
  if (expected.empty() || expected.size() != given.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
  }
  return difference == 0;
}

std::optional<std::string> command_from_ipc_uri(std::string_view uri) {
  const std::string prefix = std::string(k_ipc_origin) + "/";
  if (!uri.starts_with(prefix)) return std::nullopt;
  std::string_view rest = uri.substr(prefix.size());
  if (const auto cut = rest.find_first_of("?#"); cut != std::string_view::npos)
    rest = rest.substr(0, cut);
  // Decoded after the query is cut: "plugin%3Aapp%7Cname?x" gives "plugin:app|name", the full form
  // the permission table uses.
  std::string command = percent_decode(rest);
  if (command.empty()) return std::nullopt;
  return command;
}

std::string body_too_large(std::string_view command, std::size_t limit) {
  return fmt::format("command {} carries more than the {} bytes a call may hold", command, limit);
}

app::CommandReply reject_with(std::string_view sentence) {
  // With replace, invalid UTF-8 in the sentence becomes U+FFFD; the default handler would throw.
  return {app::CommandReply::Kind::reject, false,
          nlohmann::json(std::string(sentence))
              .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

app::CommandReply resolve_with_json(std::string json) {
  return {app::CommandReply::Kind::resolve, false, std::move(json)};
}

}  // namespace orvel::shell
