#pragma once
// Streaming digests (OpenSSL EVP). The interface other modules rely on; keep it stable.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::core {

enum class HashAlgorithm { sha1, sha256, sha512 };

class Hasher {
 public:
  explicit Hasher(HashAlgorithm algorithm);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // Finishes the digest; the hasher must not be updated afterwards.
  std::vector<std::uint8_t> finish();
  std::string finish_hex();  // lowercase hexadecimal

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string sha1_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string sha512_hex(std::string_view bytes);
std::string to_hex(std::span<const std::uint8_t> bytes);

// One-shot digest as raw bytes (20, 32 or 64 of them).
std::vector<std::uint8_t> digest(HashAlgorithm algorithm, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> digest(HashAlgorithm algorithm, std::string_view bytes);

}  // namespace orvel::core
