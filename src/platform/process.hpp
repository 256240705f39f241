#pragma once
// Child processes: started without a shell, stdin from /dev/null unless the caller asks for a
// pipe to write into, no descriptor of ours leaking into them, and waited for through a pidfd so a
// time limit never needs a polling loop.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "base/expected.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::platform {

enum class OutputMode { pipe, inherit, null };
enum class InputMode { null, pipe };

// The number a passed descriptor has in the child (SpawnOptions::inherited_fd).
inline constexpr int kInheritedDescriptor = 3;

struct SpawnOptions {
  // A name without "/" is looked up in PATH; anything else is used as given.
  std::filesystem::path program;
  // argv[1..]; argv[0] is `program` as given.
  std::vector<std::string> args;
  std::optional<std::filesystem::path> working_dir;
  // Added to (or replacing entries of) this process's environment.
  std::vector<std::pair<std::string, std::string>> extra_env;
  // A pipe hands its write end out through Child::stdin_pipe(); the child reads EOF once every
  // copy of it is closed. Writing after the child has gone gives EPIPE (SIGPIPE is ignored).
  InputMode stdin_mode = InputMode::null;
  OutputMode stdout_mode = OutputMode::pipe;
  OutputMode stderr_mode = OutputMode::pipe;
  // Start the child in a session of its own (it outlives our terminal and process group).
  bool new_session = false;
  // One descriptor of ours the child gets as kInheritedDescriptor; every other one above the
  // standard three is still closed. -1 for none. The caller keeps its own copy.
  int inherited_fd = -1;
};

struct ExitStatus {
  enum class Kind { exited, signaled };
  Kind kind = Kind::exited;
  int value = 0;  // the exit code, or the signal number

  bool success() const noexcept { return kind == Kind::exited && value == 0; }
  // One signed number per outcome: the exit code, or minus the signal for a death by signal,
  // so a crash never reads as a normal exit code.
  int code() const noexcept { return kind == Kind::exited ? value : -value; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

class Child {
 public:
  Child(pid_t pid, UniqueFd pidfd, UniqueFd stdout_read, UniqueFd stderr_read,
        UniqueFd stdin_write = UniqueFd()) noexcept;
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  // An unreaped child is handed to a background reaper, never killed and never left a zombie.
  ~Child();

  pid_t pid() const noexcept { return pid_; }
  // Read ends of the pipes (invalid when that stream was not piped). Taking one hands it over.
  UniqueFd& stdout_pipe() noexcept { return stdout_; }
  UniqueFd& stderr_pipe() noexcept { return stderr_; }
  // The write end of the child's standard input (invalid unless InputMode::pipe was asked for).
  UniqueFd& stdin_pipe() noexcept { return stdin_; }

  orvel::expected<ExitStatus, std::error_code> wait();
  // Nothing when the child still runs after `timeout`.
  orvel::expected<std::optional<ExitStatus>, std::error_code> wait_for(
      std::chrono::milliseconds timeout);
  orvel::expected<std::optional<ExitStatus>, std::error_code> try_wait();
  // Sends `signal` unless the child was already reaped (then nothing happens). Signals go through
  // the pidfd, so a recycled process id is never hit.
  std::error_code kill(int signal = SIGKILL);
  // Reaps the child in the background; this handle no longer owns it.
  void detach() noexcept;
  // Readable once the child has exited (for callers that poll it beside the pipes); -1 when the
  // kernel gave no pidfd.
  int pidfd() const noexcept;

 private:
  struct Shared;
  orvel::expected<std::optional<ExitStatus>, std::error_code> reap_if_exited();
  orvel::expected<std::optional<ExitStatus>, std::error_code> wait_until(
      std::optional<std::chrono::steady_clock::time_point> deadline);

  pid_t pid_ = -1;
  std::unique_ptr<Shared> shared_;
  UniqueFd stdout_;
  UniqueFd stderr_;
  UniqueFd stdin_;
};

// Starts the child. Errors: the lookup in PATH (ENOENT), pipe creation, or posix_spawn's own
// error (including the exec failure, which posix_spawn reports synchronously on Linux).
orvel::expected<Child, std::error_code> spawn(const SpawnOptions& options);

struct CapturedRun {
  ExitStatus status;
  std::string out;
  std::string err;
  // The time limit passed and the child was killed; `status` then shows the kill.
  bool timed_out = false;
};

// Runs to completion, draining both pipes at once so neither can fill up and stall the child.
// With a time limit the child is killed (SIGKILL) when it passes. Once the child has exited,
// output still held open by a grandchild is read for at most `drain_after_exit`.
orvel::expected<CapturedRun, std::error_code> run_captured(
    SpawnOptions options, std::optional<std::chrono::milliseconds> time_limit = std::nullopt,
    std::chrono::milliseconds drain_after_exit = std::chrono::seconds(2));

// SIGPIPE is ignored in the whole process (a child that closed its stdin must not kill us);
// spawn() does it on first use, and start-up may call it earlier.
void ignore_sigpipe() noexcept;

}  // namespace orvel::platform
