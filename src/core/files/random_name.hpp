#pragma once
// Random parts of temporary names (private to this folder).
#include <optional>
#include <string>

namespace orvel::core {

// A random version-4 UUID, 36 lowercase characters with dashes; nothing when the system's
// random source fails.
std::optional<std::string> random_uuid_v4();

// The same UUID as 32 lowercase hexadecimal digits.
std::optional<std::string> random_uuid_v4_hex();

}  // namespace orvel::core
