#pragma once
// Opening a folder or a URL with the desktop's default handler.
#include <string>
#include <system_error>

namespace orvel::platform {

// Starts `xdg-open <target>` (no shell; the target is one argument) and returns once it has
// started; a background thread reaps it. Only a failed start is reported (ENOENT when xdg-open
// is not installed); what the handler does later is not. In builds with test hooks the variable
// ORVEL_TEST_OPENER names a program to start instead, with the target as its last argument.
std::error_code open_with_default_handler(const std::string& target);

}  // namespace orvel::platform
