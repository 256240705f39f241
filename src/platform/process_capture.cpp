// Running a child to the end while collecting its output (version probes and the like).
#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <unistd.h>

#include "platform/process.hpp"

namespace orvel::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Appends what is there; closes the descriptor at end of file or on a read error.
void read_available(UniqueFd& fd, std::string& sink) {
  char buffer[16384];
  ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
  if (got > 0) {
    sink.append(buffer, static_cast<std::size_t>(got));
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    fd.reset();
  }
}

int poll_timeout(std::optional<Clock::time_point> until, bool have_pidfd, bool exited) {
  int timeout = -1;
  if (until) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
    timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
  }
  // Without a pidfd the exit is noticed by asking now and then.
  if (!have_pidfd && !exited) timeout = timeout < 0 ? 50 : std::min(timeout, 50);
  return timeout;
}

}  // namespace

orvel::expected<CapturedRun, std::error_code> run_captured(
    SpawnOptions options, std::optional<std::chrono::milliseconds> time_limit,
    std::chrono::milliseconds drain_after_exit) {
  options.stdout_mode = OutputMode::pipe;
  options.stderr_mode = OutputMode::pipe;
  auto child = spawn(options);
  if (!child) return orvel::make_unexpected(child.error());

  CapturedRun run;
  std::optional<Clock::time_point> kill_at;
  if (time_limit) kill_at = Clock::now() + *time_limit;
  std::optional<Clock::time_point> drain_until;
  UniqueFd& out = child->stdout_pipe();
  UniqueFd& err = child->stderr_pipe();

  while (out || err) {
    bool exited = drain_until.has_value();
    if (exited && Clock::now() >= *drain_until) break;
    pollfd entries[3] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}, {-1, POLLIN, 0}};
    if (!exited) entries[2].fd = child->pidfd();
    int timeout = poll_timeout(exited ? drain_until : kill_at, child->pidfd() >= 0, exited);
    if (::poll(entries, 3, timeout) < 0 && errno != EINTR) {
      child->kill();
      return orvel::make_unexpected(last_error());
    }
    if (entries[0].revents != 0) read_available(out, run.out);
    if (entries[1].revents != 0) read_available(err, run.err);
    if (!exited && kill_at && Clock::now() >= *kill_at) {
      run.timed_out = true;
      child->kill();
      kill_at.reset();
    }
    if (!exited) {
      auto status = child->try_wait();
      if (!status) return orvel::make_unexpected(status.error());
      if (*status) drain_until = Clock::now() + drain_after_exit;
    }
  }
  // The pipes may close before the child ends (it closed them itself): the limit still holds.
  if (kill_at) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*kill_at - Clock::now());
    auto ended = child->wait_for(std::max(left, std::chrono::milliseconds(0)));
    if (!ended) return orvel::make_unexpected(ended.error());
    if (!*ended) {
      run.timed_out = true;
      child->kill();
    }
  }
  auto status = child->wait();
  if (!status) return orvel::make_unexpected(status.error());
  run.status = *status;
  return run;
}

}  // namespace orvel::platform
