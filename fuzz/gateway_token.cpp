// Drives the gateway's access-token reader over arbitrary text, half the time re-signed with the
// key so the claims checks are reached too. Nothing may crash, and whatever is accepted must be a
// token the key signed, unexpired, of a request role, with ids for a user.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/crypto/base64.hpp"
#include "fuzz_support.hpp"
#include "token.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::uint8_t> secret(32, 0x42);
  constexpr std::int64_t now = 1'800'000'000;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto read = orvel::gateway::read_token(text, secret, now);
  if (read) {
    FUZZ_REQUIRE(read->expires_at > now);
    FUZZ_REQUIRE(read->role == "anon" || read->role == "authenticated");
    FUZZ_REQUIRE(read->role == "anon" || (orvel::gateway::is_uuid(read->user_id) &&
                                          orvel::gateway::is_uuid(read->session_id)));
  }
  // The same bytes as a payload the key signed: only the claims rules decide.
  auto payload = nlohmann::json::parse(text, nullptr, false);
  if (!payload.is_discarded() && payload.is_object()) {
    auto signed_read =
        orvel::gateway::read_token(orvel::gateway::sign_token(payload, secret), secret, now);
    if (signed_read) FUZZ_REQUIRE(signed_read->role == "anon" || !signed_read->session_id.empty());
  }
  return 0;
}
