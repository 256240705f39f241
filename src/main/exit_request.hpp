#pragma once
// Ending the application with an exit code, asked by the command layer and carried out by the
// shell: the request is queued to the interface loop, which then ends without closing the window
// through its close guards.
#include <functional>
#include <optional>

namespace orvel::app {

// Queues the end of the loop with `code`; false when it cannot be queued (no loop runs).
using ExitRequester = std::function<bool(int code)>;

// Set by the shell while its loop can take the request; an empty one removes it.
void set_exit_requester(ExitRequester requester);

// Asks the shell to end the application with `code`. When nobody can take the request, the
// process ends at once with `code` (exit handlers run, as after a normal end).
void request_application_exit(int code);

// The code of the last request that was queued; start-up returns it once the loop has ended.
std::optional<int> requested_exit_code();

}  // namespace orvel::app
