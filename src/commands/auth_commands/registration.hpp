#pragma once
// Plugs the sign-in commands into the command table. They find the `SignInState` among the
// application's managed state (start-up registers it before the first call).
#include <string>

#include "base/expected.hpp"
#include "main/command_table.hpp"

namespace orvel::auth_commands {

// begin_microsoft_login, complete_microsoft_login, get_auth_status, sign_out (asynchronous) and
// load_preview_session, save_preview_session, clear_preview_session (synchronous).
orvel::expected<void, std::string> register_auth_commands(app::CommandTable& table);

}  // namespace orvel::auth_commands
