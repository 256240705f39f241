#pragma once
// The Nexus Mods commands of the RDR2 workspace: connect and disconnect the user's key, search the
// catalogue, show one mod and install one of its files.
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "main/command_table.hpp"

namespace orvel::rdr2_nexus {

inline constexpr std::string_view kInvalidKey = "Enter a valid personal Nexus API key.";
inline constexpr std::string_view kKeyCheckUnreachable = "Could not validate the Nexus key.";
inline constexpr std::string_view kKeyNotEncrypted = "The Nexus key could not be encrypted.";
inline constexpr std::string_view kKeyNotRegular = "The Nexus key is not a regular file.";

// 20 to 512 bytes, each printable ASCII other than space; judged on the key already trimmed.
bool is_acceptable_nexus_key(std::string_view key);

orvel::expected<void, std::string> register_rdr2_nexus_commands(app::CommandTable& table);

}  // namespace orvel::rdr2_nexus
