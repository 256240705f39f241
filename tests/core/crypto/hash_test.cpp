/*
 * Checks one-shot digests, the streaming hasher and hex output. Known answers fix the one-shot
 * functions, and the streaming test then compares piecewise hashing with them for each of three
 * algorithms. The last tests cover a hasher's state after finishing and the hex text form.
 */
#include "core/crypto/hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvel::core {
namespace {

TEST(Hash, KnownAnswers) {
  EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha512_hex("abc"),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  // Binary input with a NUL and high bytes is hashed as bytes, not as a C string.
  EXPECT_EQ(sha256_hex(std::string("\0\xff", 2)),
            "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8");
}

TEST(Hash, StreamingInPiecesEqualsOneShot) {
  // FIPS 180 long-message vector: one million "a".
  std::string chunk(1000, 'a');
  // 1000 updates of 1000 bytes make the million, so input must carry over correctly between calls.
  Hasher hasher(HashAlgorithm::sha1);
  for (int i = 0; i < 1000; ++i) hasher.update(chunk);
  EXPECT_EQ(hasher.finish_hex(), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");

  std::string text = "The quick brown fox jumps over the lazy dog";
  for (HashAlgorithm algorithm :
       {HashAlgorithm::sha1, HashAlgorithm::sha256, HashAlgorithm::sha512}) {
    Hasher pieces(algorithm);
    for (char c : text) pieces.update(std::string_view(&c, 1));
    // An empty update between the data and the finish must leave the digest unchanged.
    pieces.update(std::string_view());
    EXPECT_EQ(pieces.finish(), digest(algorithm, text));
  }
  // The digest is raw bytes, 64 for SHA-512, where its hex form has 128 characters.
  EXPECT_EQ(digest(HashAlgorithm::sha512, text).size(), 64u);
}

TEST(Hash, FinishIsStableAndLaterUpdatesAreIgnored) {
  Hasher hasher(HashAlgorithm::sha256);
  hasher.update("abc");
  std::string first = hasher.finish_hex();
  hasher.update("more");
  EXPECT_EQ(hasher.finish_hex(), first);

  // Moving a finished hasher must carry its result along, so the new object still reports the
  // digest of "abc".
  Hasher moved = std::move(hasher);
  EXPECT_EQ(moved.finish_hex(), first);
}

TEST(Hash, ToHexIsLowercaseAndPadded) {
  // 0x00 and 0x0f lose a digit if the leading zero is dropped; four bytes must give eight
  // characters.
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(to_hex(bytes), "000fa0ff");
  EXPECT_EQ(to_hex({}), "");
}

}  // namespace
}  // namespace orvel::core
