#pragma once
// The end of a setup file: its own program image, then the launcher it installs, then this
// trailer saying which version that launcher is, how long it is and what its SHA-256 digest is.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::setup {

inline constexpr std::string_view kTrailerMagic = "ORVEL-SETUP-PAY1";  // 16 bytes
inline constexpr std::size_t kVersionField = 32;
inline constexpr std::size_t kTrailerSize = 16 + kVersionField + 8 + 32;

struct Trailer {
  std::string version;
  std::uint64_t length = 0;
  std::array<unsigned char, 32> sha256{};
};

inline std::string encode_trailer(const Trailer& trailer) {
  std::string out(kTrailerSize, '\0');
  std::memcpy(out.data(), kTrailerMagic.data(), kTrailerMagic.size());
  std::memcpy(out.data() + 16, trailer.version.data(),
              trailer.version.size() < kVersionField ? trailer.version.size() : kVersionField - 1);
  for (int i = 0; i < 8; ++i) {
    out[16 + kVersionField + i] = static_cast<char>((trailer.length >> (8 * i)) & 0xFF);
  }
  std::memcpy(out.data() + 16 + kVersionField + 8, trailer.sha256.data(), 32);
  return out;
}

inline std::optional<Trailer> decode_trailer(std::string_view bytes) {
  if (bytes.size() != kTrailerSize || bytes.substr(0, 16) != kTrailerMagic) return std::nullopt;
  Trailer trailer;
  const std::string_view version = bytes.substr(16, kVersionField);
  trailer.version = std::string(version.substr(0, version.find('\0')));
  if (trailer.version.empty() || trailer.version.size() >= kVersionField) return std::nullopt;
  for (int i = 0; i < 8; ++i) {
    trailer.length |= static_cast<std::uint64_t>(static_cast<unsigned char>(
                          bytes[16 + kVersionField + static_cast<std::size_t>(i)]))
                      << (8 * i);
  }
  std::memcpy(trailer.sha256.data(), bytes.data() + 16 + kVersionField + 8, 32);
  return trailer;
}

}  // namespace orvel::setup
