#pragma once
// The Secret Service (through libsecret) as a place to keep the protection key. Every call is
// bounded in time: it runs on a helper thread and is cancelled when the deadline passes.
#include <chrono>
#include <memory>
#include <string>

namespace orvel::protected_store::secret_service {

enum class Answer {
  found,        // `value` holds the stored text
  absent,       // the service answered and holds no key
  unavailable,  // no session bus, no service, or an error answer
  no_answer,    // nothing in time: the service may still answer (a locked keyring prompting)
};

enum class StoreOutcome {
  stored,     // the service holds `value`
  refused,    // the service answered without storing it (or there is none to ask)
  no_answer,  // nothing in time: the value may yet land in the keyring
};

struct Lookup {
  Answer answer = Answer::unavailable;
  std::string value;
};

// False when there is no session bus to ask: then nothing may try to start one.
bool session_bus_present();

// While a call abandoned at its deadline is still running, later calls answer no_answer at once
// instead of adding another thread that would wait on the same stuck service.
Lookup lookup_key(std::chrono::milliseconds timeout);
// Stores `value` in the default collection. `held` stays alive until the service has really
// answered, also after the caller stopped waiting: a lock passed there keeps the next caller
// from deciding anything while a late store may still land.
StoreOutcome store_key(const std::string& value, std::chrono::milliseconds timeout,
                       std::shared_ptr<const void> held = nullptr);
// Removes the stored key (for tests); true when the service answered.
bool clear_key(std::chrono::milliseconds timeout);

#ifdef ORVEL_TEST_HOOKS
namespace testing {
// Holds every answer of the service back by these times after it arrived, as a slow or
// prompting keyring does: the call itself has already happened.
void delay_answers(std::chrono::milliseconds lookup, std::chrono::milliseconds store);
}  // namespace testing
#endif

}  // namespace orvel::protected_store::secret_service
