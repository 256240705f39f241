#pragma once
// The Secret Service (through libsecret) as a place to keep the protection key. Every call is
// bounded in time: it runs on a helper thread and is cancelled when the deadline passes.
#include <chrono>
#include <string>

namespace orvel::protected_store::secret_service {

enum class Answer {
  found,        // `value` holds the stored text
  absent,       // the service answered and holds no key
  unavailable,  // no session bus, no service, an error, or no answer in time
};

struct Lookup {
  Answer answer = Answer::unavailable;
  std::string value;
};

// False when there is no session bus to ask: then nothing may try to start one.
bool session_bus_present();

Lookup lookup_key(std::chrono::milliseconds timeout);
// True once the service has stored `value` in its default collection.
bool store_key(const std::string& value, std::chrono::milliseconds timeout);
// Removes the stored key (for tests); true when the service answered.
bool clear_key(std::chrono::milliseconds timeout);

}  // namespace orvel::protected_store::secret_service
