/*
 * Encrypts and decrypts byte strings with AES-256-GCM through OpenSSL's EVP calls. A sealed value
 * is one buffer holding nonce, ciphertext and tag in that order, which aes256gcm_open splits by
 * the same sizes aes256gcm_seal used to lay it out. The associated data is authenticated but not
 * stored, so the opener must supply the same bytes.
 */
#include "core/crypto/aead.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace orvel::core {
namespace {

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// EVP lengths are int, so a larger size would be changed by the casts below.
bool fits_int(std::size_t size) {
  return size <= static_cast<std::size_t>(INT_MAX);
}

}  // namespace

orvel::expected<std::vector<std::uint8_t>, CryptoError> aes256gcm_seal(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> plaintext,
    std::span<const std::uint8_t> associated_data) {
  if (key.size() != aes256gcm_key_size) return orvel::make_unexpected(CryptoError::invalid_key);
  if (!fits_int(plaintext.size()) || !fits_int(associated_data.size())) {
    return orvel::make_unexpected(CryptoError::cipher_failed);
  }
  std::vector<std::uint8_t> sealed(aes256gcm_overhead + plaintext.size());
  std::span<std::uint8_t> nonce(sealed.data(), aes256gcm_nonce_size);
  // Each call needs a fresh nonce, because repeating one under the same key breaks GCM. Sealing
  // the same text twice therefore gives different bytes.
  if (auto filled = fill_random(nonce); !filled) return orvel::make_unexpected(filled.error());
  std::uint8_t* ciphertext = sealed.data() + aes256gcm_nonce_size;
  std::uint8_t* tag = ciphertext + plaintext.size();

  CipherPtr context(EVP_CIPHER_CTX_new());
  int length = 0;
  // The order is fixed: associated data first, with a null output, then the text, and the tag only
  // after the final call. Empty inputs are skipped, as their pointers may be null.
  bool ok =
      context &&
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) ==
          1 &&
      (associated_data.empty() ||
       EVP_EncryptUpdate(context.get(), nullptr, &length, associated_data.data(),
                         static_cast<int>(associated_data.size())) == 1) &&
      (plaintext.empty() || EVP_EncryptUpdate(context.get(), ciphertext, &length, plaintext.data(),
                                              static_cast<int>(plaintext.size())) == 1) &&
      EVP_EncryptFinal_ex(context.get(), ciphertext + plaintext.size(), &length) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(aes256gcm_tag_size),
                          tag) == 1;
  if (!ok) return orvel::make_unexpected(CryptoError::cipher_failed);
  return sealed;
}

std::optional<std::vector<std::uint8_t>> aes256gcm_open(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> sealed,
    std::span<const std::uint8_t> associated_data) {
  // The length check also keeps the subtraction below from wrapping. A value of exactly
  // aes256gcm_overhead bytes is a sealed empty text and opens to an empty vector.
  if (key.size() != aes256gcm_key_size || sealed.size() < aes256gcm_overhead) return std::nullopt;
  std::size_t text_size = sealed.size() - aes256gcm_overhead;
  if (!fits_int(text_size) || !fits_int(associated_data.size())) return std::nullopt;
  const std::uint8_t* nonce = sealed.data();
  const std::uint8_t* ciphertext = nonce + aes256gcm_nonce_size;
  // The control call takes a non-const pointer but only reads the expected tag.
  std::uint8_t tag[aes256gcm_tag_size];
  std::copy_n(ciphertext + text_size, aes256gcm_tag_size, tag);

  std::vector<std::uint8_t> plaintext(text_size);
  CipherPtr context(EVP_CIPHER_CTX_new());
  int length = 0;
  // The expected tag must be set before the final call, which does the comparison. By then the
  // update has already written unverified plaintext, so nothing may be returned before ok is
  // known.
  bool ok = context &&
            EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
            (associated_data.empty() ||
             EVP_DecryptUpdate(context.get(), nullptr, &length, associated_data.data(),
                               static_cast<int>(associated_data.size())) == 1) &&
            (text_size == 0 || EVP_DecryptUpdate(context.get(), plaintext.data(), &length,
                                                 ciphertext, static_cast<int>(text_size)) == 1) &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG,
                                static_cast<int>(aes256gcm_tag_size), tag) == 1 &&
            EVP_DecryptFinal_ex(context.get(), plaintext.data() + text_size, &length) == 1;
  if (!ok) {
    // Never hand out bytes that failed authentication, not even by accident through a copy.
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    // Callers get the same empty result for a wrong key, altered data or an OpenSSL error.
    return std::nullopt;
  }
  return plaintext;
}

}  // namespace orvel::core
