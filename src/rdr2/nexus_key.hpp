#pragma once
// The user's Nexus Mods key, stored protected for the current user in "nexus-key.dpapi" in the
// workspace root.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "rdr2/errors.hpp"

namespace orvel::rdr2 {

inline constexpr std::string_view kNexusKeyFile = "nexus-key.dpapi";
inline constexpr std::size_t kNexusKeyCap = 4096;
// Bound into every protected key file: a blob made for another purpose never opens as a key.
// Writing and reading use this one value; changing it makes every stored key unreadable.
inline constexpr std::string_view kNexusKeyEntropy = "dev.orvel.design-preview.rdr2.nexus-key.v1";
static_assert(kNexusKeyEntropy.size() == 42);

inline constexpr std::string_view kNexusKeyUnreadable = "The local Nexus key could not be read.";
inline constexpr std::string_view kNexusKeyInvalid = "The local Nexus key is invalid.";

// No key when the file is not there; the key; or the sentence that refused it.
Rdr2Result<std::optional<std::string>> read_nexus_key(const std::filesystem::path& root);

}  // namespace orvel::rdr2
