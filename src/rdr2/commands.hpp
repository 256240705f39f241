#pragma once
// The RDR2 workspace commands of the command table.
#include <string>

#include "base/expected.hpp"
#include "main/command_table.hpp"

namespace orvel::rdr2 {

orvel::expected<void, std::string> register_rdr2_commands(app::CommandTable& table);

}  // namespace orvel::rdr2
