/*
 * Verifies and creates Ed25519 signatures and derives public keys, all through OpenSSL's EVP
 * interface. Each operation checks lengths, loads the raw key and, for signatures, makes a fresh
 * context and passes the whole message in one call. Failures of every kind end as false or
 * nullopt, so a caller cannot tell a bad key from an OpenSSL error.
 */
#include "core/crypto/signature.hpp"

#include <openssl/evp.h>

#include <memory>

#include "core/crypto/bytes.hpp"

namespace orvel::core {
namespace {

// These deleters let every early return below release its key and context.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using ContextPtr = std::unique_ptr<EVP_MD_CTX, ContextFree>;

// Null stands for both a wrong seed length and a refusal by OpenSSL. The length is checked first,
// so callers need only test the pointer.
KeyPtr private_key_from_seed(std::span<const std::uint8_t> seed) {
  if (seed.size() != ed25519_seed_size) return nullptr;
  return KeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

}  // namespace

bool verify_ed25519(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
  if (public_key.size() != ed25519_public_key_size || signature.size() != ed25519_signature_size) {
    return false;
  }
  KeyPtr key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  if (!key) return false;
  ContextPtr context(EVP_MD_CTX_new());
  if (!context) return false;
  // Ed25519 takes no digest of its own: the message digest argument must be null.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // An empty message still needs a valid pointer.
  static const std::uint8_t empty = 0;
  const std::uint8_t* data = message.empty() ? &empty : message.data();
  // Only 1 means a valid signature. Other results include negative error codes, so a plain
  // non-zero test would accept a failed check.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), data,
                          message.size()) == 1;
}

bool verify_ed25519(std::span<const std::uint8_t> public_key, std::string_view message,
                    std::span<const std::uint8_t> signature) {
  return verify_ed25519(public_key, as_bytes(message), signature);
}

// Ed25519 signing uses no randomness: the same seed and message give the same 64 bytes each time.
std::optional<std::vector<std::uint8_t>> sign_ed25519(std::span<const std::uint8_t> seed,
                                                      std::span<const std::uint8_t> message) {
  KeyPtr key = private_key_from_seed(seed);
  if (!key) return std::nullopt;
  ContextPtr context(EVP_MD_CTX_new());
  if (!context) return std::nullopt;
  if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return std::nullopt;
  }
  // Stands in for the null pointer an empty span may have; the length passed with it is zero, so
  // the byte is not read as message.
  static const std::uint8_t empty = 0;
  const std::uint8_t* data = message.empty() ? &empty : message.data();
  std::vector<std::uint8_t> signature(ed25519_signature_size);
  // Goes in as the room in the buffer and comes back as the bytes written, hence the second check
  // after the call.
  std::size_t length = signature.size();
  if (EVP_DigestSign(context.get(), signature.data(), &length, data, message.size()) != 1 ||
      length != ed25519_signature_size) {
    return std::nullopt;
  }
  return signature;
}

// The public key follows from the seed alone, so a signer need store only the seed.
std::optional<std::vector<std::uint8_t>> ed25519_public_key(std::span<const std::uint8_t> seed) {
  KeyPtr key = private_key_from_seed(seed);
  if (!key) return std::nullopt;
  std::vector<std::uint8_t> public_key(ed25519_public_key_size);
  std::size_t length = public_key.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &length) != 1 ||
      length != ed25519_public_key_size) {
    return std::nullopt;
  }
  return public_key;
}

}  // namespace orvel::core
