/*
 * Runs a one-shot HTTP server on the loopback address that catches the browser's return from
 * sign-in and hands its query to a waiting thread. start() opens the socket and launches serve(),
 * which takes one connection at a time and passes it to handle(); handle() answers with a page and
 * publishes the parameters. The first outcome set under mutex_ wins and releases wait(). cancel()
 * reaches the serving thread through an eventfd that both poll calls watch. What the thread reads
 * without the lock is set before it starts.
 */
#include "auth/callback.hpp"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/crypto/random.hpp"

namespace orvel::auth {
namespace {

using Clock = std::chrono::steady_clock;

// A browser's request head fits easily; anything longer is not our callback.
constexpr std::size_t kMaxRequestHead = 16 * 1024;
// One connection may not hold the listener longer than this.
constexpr std::chrono::seconds kConnectionTimeout{10};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A malformed escape is kept as it stands rather than refused: "%4A+b" becomes "J b" (4 * 16 + 10
// = 74), while "100%" and "%zz" come out unchanged.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Turns the time left into a poll timeout. A past moment gives 0, because poll takes a negative
// number as no limit. The cap of 60,000 ms only makes serve() wake, find nothing and compute the
// rest anew.
int milliseconds_until(Clock::time_point when) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
  if (left.count() <= 0) return 0;
  if (left.count() > 60'000) return 60'000;
  return static_cast<int>(left.count());
}

// MSG_NOSIGNAL keeps a browser that has already hung up from ending the process with SIGPIPE. A
// short send continues with the rest, and an error other than an interruption drops the remaining
// text without a report.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void answer(int fd, int status, std::string_view reason, std::string_view text) {
  const std::string body =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Orvel</title></head>"
      "<body style=\"font-family:sans-serif;margin:3em\"><p>" +
      std::string(text) + "</p></body></html>";
  const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                           std::to_string(body.size()) +
                           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  send_all(fd, head + body);
}

}  // namespace

CallbackParameters parse_callback_query(std::string_view query) {
  CallbackParameters out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The test for npos matters: npos + 1 wraps to 0, so the last pair would hand back the whole
    // query and the loop would not end.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    const std::string name = percent_decode(pair.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    std::optional<std::string>* slot = nullptr;
    if (name == "code") slot = &out.code;
    if (name == "state") slot = &out.state;
    if (name == "error") slot = &out.error;
    if (slot && !*slot) *slot = std::move(value);
  }
  return out;
}

AuthResult<std::shared_ptr<CallbackListener>> CallbackListener::start(std::string expected_state,
                                                                      Clock::time_point deadline) {
  // The failure returns below need no cleanup of their own: releasing this pointer runs the
  // destructor, which closes whichever descriptors were opened.
  std::shared_ptr<CallbackListener> listener(new CallbackListener());
  listener->expected_state_ = std::move(expected_state);
  listener->deadline_ = deadline;
  listener->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  listener->wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listener->listen_fd_ < 0 || listener->wake_fd_ < 0) {
    return fail(AuthErrorKind::callback_listener_failed);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (::bind(listener->listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener->listen_fd_, 4) != 0 ||
      ::getsockname(listener->listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(AuthErrorKind::callback_listener_failed);
  }
  listener->port_ = ntohs(address.sin_port);
  try {
    // A shared pointer captured here would keep the listener alive for as long as it serves, and
    // dropping the last outside reference would no longer stop it.
    listener->thread_ = std::thread([raw = listener.get()] { raw->serve(); });
  } catch (const std::system_error&) {
    return fail(AuthErrorKind::callback_listener_failed);
  }
  return listener;
}

CallbackListener::~CallbackListener() {
  cancel();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  // Closing comes after the join, as serve() may still be polling these descriptors until then. If
  // serve() closed the listening socket itself it left -1, which prevents a second close.
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::string CallbackListener::redirect_uri() const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(kCallbackPath);
}

CallbackOutcome CallbackListener::wait(CallbackParameters& out) {
  std::unique_lock lock(mutex_);
  done_cv_.wait(lock, [&] { return outcome_.has_value(); });
  if (*outcome_ == CallbackOutcome::received) out = parameters_;
  return *outcome_;
}

void CallbackListener::cancel() {
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    // An eventfd takes an 8-byte count. Nothing here reads it back, so it stays readable and stops
    // the poll in handle() as well as the one in serve().
    [[maybe_unused]] const ssize_t ignored = ::write(wake_fd_, &one, sizeof(one));
  }
  finish(CallbackOutcome::abandoned);
}

void CallbackListener::finish(CallbackOutcome outcome) {
  std::lock_guard lock(mutex_);
  // The first outcome stays, so the cancel() in the destructor does not turn a received callback
  // into an abandoned one.
  if (outcome_) return;
  outcome_ = outcome;
  done_cv_.notify_all();
}

void CallbackListener::serve() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (outcome_) break;
    }
    if (Clock::now() >= deadline_) {
      finish(CallbackOutcome::timed_out);
      break;
    }
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, milliseconds_until(deadline_));
    if (ready < 0 && errno != EINTR) {
      finish(CallbackOutcome::abandoned);
      break;
    }
    if (fds[1].revents) break;
    // After an interrupted poll both revents are still 0, so this line also sends that case round
    // the loop.
    if (!(fds[0].revents & POLLIN)) continue;
    const int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) continue;
    const bool was_callback = handle(connection);
    ::close(connection);
    if (was_callback) break;
  }
  // No further connection is accepted once the callback came or the wait ended: the port closes.
  ::close(listen_fd_);
  listen_fd_ = -1;
}

bool CallbackListener::handle(int connection) {
  std::string head;
  const auto until = std::min(deadline_, Clock::now() + kConnectionTimeout);
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
    pollfd fds[2] = {{connection, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, milliseconds_until(until));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents) return false;
    const ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  // A head with no line break can only come from the size limit, as the loop's other normal exit
  // has already found one.
  const auto line_end = head.find("\r\n");
  if (line_end == std::string::npos) {
    answer(connection, 400, "Bad Request", "This address only serves the Orvel sign-in.");
    return false;
  }
  const std::string_view line(head.data(), line_end);
  const auto first_space = line.find(' ');
  const auto last_space = line.rfind(' ');
  if (first_space == std::string_view::npos || last_space == first_space ||
      line.substr(0, first_space) != "GET") {
    answer(connection, 405, "Method Not Allowed", "This address only serves the Orvel sign-in.");
    return false;
  }
  // For "GET /callback?code=a&state=b HTTP/1.1" the spaces are at 3 and 28, so the target is the
  // 24 characters from position 4.
  const std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
  const auto question = target.find('?');
  if (target.substr(0, question) != kCallbackPath) {
    answer(connection, 404, "Not Found", "This address only serves the Orvel sign-in.");
    return false;
  }
  CallbackParameters parameters = parse_callback_query(
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1));

  const bool state_ok =
      parameters.state && core::constant_time_equals(*parameters.state, expected_state_);
  if (!state_ok) {
    answer(connection, 400, "Bad Request",
           "This sign-in response could not be verified. Return to Orvel and try again.");
  } else if (parameters.error || !parameters.code) {
    answer(connection, 200, "OK", "Sign-in was cancelled. You can close this window.");
  } else {
    answer(connection, 200, "OK",
           "You are signed in. You can close this window and return to Orvel.");
  }
  {
    // Parameters and outcome are set under one lock, so a woken wait() sees both. A wrong state is
    // published as received too; only the page differs, and the caller of wait() has to compare
    // the state itself.
    std::lock_guard lock(mutex_);
    if (!outcome_) {
      parameters_ = std::move(parameters);
      outcome_ = CallbackOutcome::received;
      done_cv_.notify_all();
    }
  }
  return true;
}

}  // namespace orvel::auth
