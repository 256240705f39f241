#pragma once
// A script's entry in the page policy, computed here on its own: "'sha256-<base64>'".
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <string>

namespace orvel::testing {

inline std::string csp_hash(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

}  // namespace orvel::testing
