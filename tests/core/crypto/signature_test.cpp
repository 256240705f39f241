/*
 * Checks Ed25519 key derivation, signing and verification. Hex vectors are decoded to bytes and
 * run through all three operations, since Ed25519 signatures are deterministic and can be compared
 * exactly. The third vector then serves as the valid starting point for refusals, and the first
 * one's seed signs a text message.
 */
#include "core/crypto/signature.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/bytes.hpp"
#include "from_hex.hpp"

namespace orvel::core {
namespace {

using testing::from_hex;

// Every field is hex text: 32 bytes each for seed and public key, 64 for the signature. The
// message may be empty, which from_hex turns into an empty vector.
struct Rfc8032Vector {
  const char* seed;
  const char* public_key;
  const char* message;
  const char* signature;
};

// RFC 8032 section 7.1, tests 1 to 3.
const Rfc8032Vector vectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "46bd"
     "25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d8"
     "c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc"
     "65"
     "94a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032VectorsVerifyAndSignDeterministically) {
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.public_key);
    auto seed = from_hex(v.seed);
    auto key = from_hex(v.public_key);
    auto message = from_hex(v.message);
    auto signature = from_hex(v.signature);
    EXPECT_TRUE(verify_ed25519(key, message, signature));
    EXPECT_EQ(ed25519_public_key(seed), key);
    EXPECT_EQ(sign_ed25519(seed, message), signature);
  }
}

TEST(Ed25519, RefusesAlteredInputsAndWrongLengths) {
  // This vector has a two-byte message, so its first byte can be altered below; the first vector's
  // message is empty and has none.
  const auto& v = vectors[2];
  auto key = from_hex(v.public_key);
  auto message = from_hex(v.message);
  auto signature = from_hex(v.signature);

  // Covers all 64 bytes, so both halves of the signature, the encoded point and the scalar, are
  // shown to matter.
  for (std::size_t i = 0; i < signature.size(); ++i) {
    auto altered = signature;
    altered[i] ^= 0x01;
    EXPECT_FALSE(verify_ed25519(key, message, altered)) << "signature byte " << i;
  }
  auto other_message = message;
  // Flips the top bit, turning 0xaf into 0x2f.
  other_message[0] ^= 0x80;
  EXPECT_FALSE(verify_ed25519(key, other_message, signature));
  // A well-formed key that belongs to another seed, so the refusal comes from the mismatch and not
  // from the length.
  EXPECT_FALSE(verify_ed25519(from_hex(vectors[1].public_key), message, signature));

  auto short_signature = signature;
  short_signature.pop_back();
  auto long_signature = signature;
  long_signature.push_back(0);
  EXPECT_FALSE(verify_ed25519(key, message, short_signature));
  EXPECT_FALSE(verify_ed25519(key, message, long_signature));
  auto short_key = key;
  short_key.pop_back();
  EXPECT_FALSE(verify_ed25519(short_key, message, signature));
  EXPECT_FALSE(verify_ed25519({}, message, {}));
  // The 31-byte key stands in as a seed here, since signing must refuse a seed of the wrong
  // length.
  EXPECT_FALSE(sign_ed25519(short_key, message).has_value());
}

TEST(Ed25519, TextMessageOverloadSignsTheUtf8Bytes) {
  auto seed = from_hex(vectors[0].seed);
  auto key = *ed25519_public_key(seed);
  std::string message = "orvel\n0.1.78\n12\nh\xC3\xA9";
  // Signing gets the bytes through as_bytes while verifying takes the string itself, so success
  // shows both see the same bytes, including the two-byte UTF-8 character.
  auto signature = *sign_ed25519(seed, as_bytes(message));
  EXPECT_TRUE(verify_ed25519(key, message, signature));
  // A single trailing newline counts as a different message; text is not trimmed before
  // verification.
  EXPECT_FALSE(verify_ed25519(key, message + "\n", signature));
}

}  // namespace
}  // namespace orvel::core
