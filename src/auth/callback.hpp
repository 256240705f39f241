#pragma once
// The loopback listener the browser returns to after the Microsoft sign-in page: 127.0.0.1 on a
// free port, answering only the one callback path, until the one callback has come, the deadline
// passes or the sign-in is abandoned.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "auth/mod.hpp"

namespace orvel::auth {

inline constexpr std::string_view kCallbackPath = "/callback";

// The query of the callback request, decoded. A parameter given twice keeps its first value.
struct CallbackParameters {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};

enum class CallbackOutcome { received, timed_out, abandoned };

class CallbackListener {
 public:
  // Listens at once (so a browser that is quick never finds the port closed) and serves on a
  // thread of its own until `deadline`. `expected_state` only chooses the page the browser sees.
  static AuthResult<std::shared_ptr<CallbackListener>> start(
      std::string expected_state, std::chrono::steady_clock::time_point deadline);
  ~CallbackListener();
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT/callback"
  std::string redirect_uri() const;

  // Blocks until the callback arrived (then `out` holds its parameters), the deadline passed, or
  // cancel() was called.
  CallbackOutcome wait(CallbackParameters& out);
  // Stops listening and wakes every waiter; safe to call more than once, from any thread.
  void cancel();

 private:
  CallbackListener() = default;
  void serve();
  // One connection: true when it was the callback.
  bool handle(int connection);
  void finish(CallbackOutcome outcome);

  int listen_fd_ = -1;
  int wake_fd_ = -1;  // an eventfd that cancel() signals
  int port_ = 0;
  std::string expected_state_;
  std::chrono::steady_clock::time_point deadline_;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable done_cv_;
  std::optional<CallbackOutcome> outcome_;
  CallbackParameters parameters_;
};

// Splits and decodes a query ("a=1&b=%20x+y"): "+" is a space, "%XX" a byte.
CallbackParameters parse_callback_query(std::string_view query);

}  // namespace orvel::auth
