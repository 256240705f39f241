/*
 * Passes an exit request to the shell's requester and remembers the code, or ends the process
 * itself when the request is not taken.
 */
#include "main/exit_request.hpp"

#include <cstdlib>
#include <mutex>

namespace orvel::app {
namespace {

struct ExitSlot {
  std::mutex mutex;
  ExitRequester requester;
  std::optional<int> code;
};

ExitSlot& slot() {
  static ExitSlot* instance = new ExitSlot;  // outlives every caller, exit handlers included
  return *instance;
}

}  // namespace

void set_exit_requester(ExitRequester requester) {
  std::lock_guard lock(slot().mutex);
  slot().requester = std::move(requester);
}

void request_application_exit(int code) {
  ExitRequester requester;
  {
    std::lock_guard lock(slot().mutex);
    // Copied so that it runs without the mutex, which the requester may need if it calls back into
    // these functions.
    requester = slot().requester;
  }
  if (requester && requester(code)) {
    std::lock_guard lock(slot().mutex);
    // Recorded only after the requester accepted: a refused code 3 goes to std::exit(3) instead
    // and is not stored.
    slot().code = code;
    return;
  }
  std::exit(code);
}

std::optional<int> requested_exit_code() {
  std::lock_guard lock(slot().mutex);
  return slot().code;
}

}  // namespace orvel::app
