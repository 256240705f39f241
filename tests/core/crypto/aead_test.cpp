/*
 * Checks AES-256-GCM sealing and opening, first against published vectors, then by round trips,
 * then by refusals. The vectors tie opening to a fixed layout of nonce, ciphertext and tag, so a
 * seal and open pair that merely agreed with each other would not pass. The later tests share one
 * constant key and copy it before changing a byte.
 */
#include "core/crypto/aead.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/bytes.hpp"
#include "from_hex.hpp"

namespace orvel::core {
namespace {

using testing::from_hex;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  auto view = as_bytes(text);
  return {view.begin(), view.end()};
}

// 32 characters give the 32 bytes AES-256 needs.
const std::vector<std::uint8_t> key = bytes_of("0123456789abcdef0123456789abcdef");

TEST(Aes256Gcm, OpensTheGcmSpecificationVectors) {
  // McGrew and Viega, "The Galois/Counter Mode of Operation", test cases 13 and 14: all-zero key
  // and nonce, no associated data.
  std::vector<std::uint8_t> zero_key(32, 0);
  // 28 bytes: a 12-byte nonce and a 16-byte tag, with no ciphertext between them.
  auto empty_sealed = from_hex("000000000000000000000000530f8afbc74536b9a963b4f1c4cb738b");
  EXPECT_EQ(aes256gcm_open(zero_key, empty_sealed, {}), std::vector<std::uint8_t>());
  auto block_sealed = from_hex(
      "000000000000000000000000cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
  EXPECT_EQ(aes256gcm_open(zero_key, block_sealed, {}), std::vector<std::uint8_t>(16, 0));
}

TEST(Aes256Gcm, SealsWithAFreshNonceAndOpensWithTheSameKeyAndData) {
  auto plaintext = bytes_of("account session {\"token\":\"x\"}");
  auto aad = bytes_of("entropy");
  auto first = aes256gcm_seal(key, plaintext, aad);
  auto second = aes256gcm_seal(key, plaintext, aad);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), plaintext.size() + aes256gcm_overhead);
  // Equal inputs must still seal differently, because reusing a nonce under one key breaks GCM.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(aes256gcm_open(key, *first, aad), plaintext);
  EXPECT_EQ(aes256gcm_open(key, *second, aad), plaintext);

  auto empty = aes256gcm_seal(key, {}, {});
  ASSERT_TRUE(empty);
  // Comparing with an empty vector tells a successful empty plaintext from a failed open.
  EXPECT_EQ(aes256gcm_open(key, *empty, {}), std::vector<std::uint8_t>());
}

TEST(Aes256Gcm, RefusesAnythingAlteredOrMismatched) {
  auto plaintext = bytes_of("protected");
  auto aad = bytes_of("entropy");
  auto sealed = aes256gcm_seal(key, plaintext, aad).value();

  // Walks the whole sealed text, so nonce, ciphertext and tag bytes are each altered once.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    auto altered = sealed;
    altered[i] ^= 0x01;
    EXPECT_FALSE(aes256gcm_open(key, altered, aad).has_value()) << "byte " << i;
  }
  auto other_key = key;
  other_key[31] ^= 1;
  EXPECT_FALSE(aes256gcm_open(other_key, sealed, aad).has_value());
  EXPECT_FALSE(aes256gcm_open(key, sealed, bytes_of("entropY")).has_value());
  EXPECT_FALSE(aes256gcm_open(key, sealed, {}).has_value());
  auto cut = sealed;
  cut.pop_back();
  EXPECT_FALSE(aes256gcm_open(key, cut, aad).has_value());
  // One byte too short to hold even an empty message's nonce and tag.
  EXPECT_FALSE(
      aes256gcm_open(key, std::vector<std::uint8_t>(aes256gcm_overhead - 1, 0), aad).has_value());

  // 16 bytes would suit AES-128, but is refused here.
  std::vector<std::uint8_t> short_key(16, 0);
  EXPECT_EQ(aes256gcm_seal(short_key, plaintext, aad).error(), CryptoError::invalid_key);
  EXPECT_FALSE(aes256gcm_open(short_key, sealed, aad).has_value());
}

}  // namespace
}  // namespace orvel::core
