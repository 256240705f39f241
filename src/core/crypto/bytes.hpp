#pragma once
// Byte views over text, so string data can go where the crypto functions take bytes.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::core {

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string bytes_to_string(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace orvel::core
