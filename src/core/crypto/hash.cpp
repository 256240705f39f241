/*
 * Computes SHA-1, SHA-256 and SHA-512 digests through OpenSSL. A Hasher owns one digest context:
 * the constructor starts it, update() feeds it in order and finish() closes it and stores the
 * result. The one-shot functions run that same sequence, and the hex helpers format its output. An
 * OpenSSL failure aborts the process, so callers have no error result to check.
 */
#include "core/crypto/hash.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace orvel::core {
namespace {

const EVP_MD* message_digest(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::sha1:
      return EVP_sha1();
    case HashAlgorithm::sha256:
      return EVP_sha256();
    case HashAlgorithm::sha512:
      return EVP_sha512();
  }
  // Reached only by a value outside the three enumerators, such as one made by a cast.
  return EVP_sha256();
}

// A digest context only fails to work when OpenSSL itself is out of memory or broken; there is no
// sensible value to hand back then, and a wrong digest would be worse than stopping.
[[noreturn]] void digest_failure() {
  std::abort();
}

}  // namespace

// Holds the OpenSSL types out of the header. The destructor frees the context, so a State must not
// be copied: two copies would free it twice.
struct Hasher::State {
  EVP_MD_CTX* context = nullptr;
  bool finished = false;
  std::vector<std::uint8_t> result;
  ~State() { EVP_MD_CTX_free(context); }
};

Hasher::Hasher(HashAlgorithm algorithm) : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr ||
      EVP_DigestInit_ex(state_->context, message_digest(algorithm), nullptr) != 1) {
    digest_failure();
  }
}

// Defaulted here because unique_ptr needs the complete State to delete it. A moved-from hasher has
// a null `state_`, which update() and finish() check for.
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(std::span<const std::uint8_t> bytes) {
  // Updating after finish() is a caller fault; ignoring it keeps the finished digest intact.
  if (!state_ || state_->finished || bytes.empty()) return;
  if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) digest_failure();
}

void Hasher::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The context can be finalised only once, so the first call stores the digest and later calls
// return a copy of it. A moved-from hasher gives an empty vector.
std::vector<std::uint8_t> Hasher::finish() {
  if (!state_) return {};
  if (!state_->finished) {
    // Sized for the longest digest OpenSSL produces, then cut to the real length, 20 bytes for
    // SHA-1.
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context, out.data(), &length) != 1) digest_failure();
    out.resize(length);
    state_->result = std::move(out);
    state_->finished = true;
  }
  return state_->result;
}

std::string Hasher::finish_hex() {
  return to_hex(finish());
}

// Writes the high half of each byte first and keeps leading zeros, so 0x0a becomes "0a" and the
// text is exactly twice as long as the input.
std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0f]);
  }
  return text;
}

std::vector<std::uint8_t> digest(HashAlgorithm algorithm, std::span<const std::uint8_t> bytes) {
  Hasher hasher(algorithm);
  hasher.update(bytes);
  return hasher.finish();
}

std::vector<std::uint8_t> digest(HashAlgorithm algorithm, std::string_view bytes) {
  Hasher hasher(algorithm);
  hasher.update(bytes);
  return hasher.finish();
}

std::string sha1_hex(std::string_view bytes) {
  return to_hex(digest(HashAlgorithm::sha1, bytes));
}
std::string sha256_hex(std::string_view bytes) {
  return to_hex(digest(HashAlgorithm::sha256, bytes));
}
std::string sha512_hex(std::string_view bytes) {
  return to_hex(digest(HashAlgorithm::sha512, bytes));
}

}  // namespace orvel::core
