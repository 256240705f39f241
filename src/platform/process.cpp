/*
 * Starts programs with posix_spawn and follows each one to its end through a Child handle. spawn()
 * resolves the program, makes the pipes asked for, prepares redirections and attributes, and moves
 * the parent's pipe ends and a pidfd into the Child. The waits of a Child go through
 * reap_if_exited(), which records the exit status in Shared under its mutex; kill() takes the same
 * mutex, so a signal cannot race with the reaping. A Child given up before it was reaped passes to
 * a detached thread that waits for the exit.
 */
#include "platform/process.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/path_search.hpp"

extern char** environ;

namespace orvel::platform {

// The mutex guards status. Once status is set the child has been reaped and its process id may be
// reused, so pid_ must not be waited for or signalled after that.
struct Child::Shared {
  std::mutex mutex;
  UniqueFd pidfd;
  std::optional<ExitStatus> status;
};

namespace {

using Clock = std::chrono::steady_clock;

// glibc 2.36's <sys/pidfd.h> declares these without C linkage, so they are called directly.
int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int send_through_pidfd(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

std::error_code from_errno(int value) {
  return {value, std::system_category()};
}

// si_status holds the exit code for CLD_EXITED and the signal number otherwise. The waits ask for
// WEXITED only, so the other cases are deaths by signal, with or without a core dump.
ExitStatus to_status(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return {ExitStatus::Kind::exited, info.si_status};
  return {ExitStatus::Kind::signaled, info.si_status};
}

// Blocks until the child has been reaped; used where nobody waits any more.
void reap_blocking(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
  }
}

// Owns the action list; ok_ keeps the destructor from destroying one whose init failed. Callers
// check ok() before they use get().
class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// O_CLOEXEC is set as the pipe is made, so a child started by another thread at that moment cannot
// keep an end open and delay the EOF. The copy dup2 makes in our own child does not carry the
// flag.
orvel::expected<Pipe, std::error_code> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return orvel::make_unexpected(last_error());
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Each rc is a posix_spawn_* result (an errno value, not -1).
int add_output(FileActions& actions, OutputMode mode, const Pipe* pipe, int target) {
  switch (mode) {
    case OutputMode::pipe:
      return ::posix_spawn_file_actions_adddup2(actions.get(), pipe->write.get(), target);
    case OutputMode::null:
      return ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", O_WRONLY, 0);
    case OutputMode::inherit:
      return 0;
  }
  return EINVAL;
}

// The child carries the actions out in the order they are added here: standard streams, passed
// descriptor, closing of the rest, change of folder. The closing must follow every dup2, since it
// would otherwise remove their sources. A non-zero result is an errno value.
int prepare_actions(FileActions& actions, const SpawnOptions& options, const Pipe* in,
                    const Pipe* out, const Pipe* err, int inherited) {
  if (!actions.ok()) return ENOMEM;
  if (in) {
    if (int rc = ::posix_spawn_file_actions_adddup2(actions.get(), in->read.get(), 0)) return rc;
  } else if (int rc =
                 ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0)) {
    return rc;
  }
  if (int rc = add_output(actions, options.stdout_mode, out, 1)) return rc;
  if (int rc = add_output(actions, options.stderr_mode, err, 2)) return rc;
  // With no passed descriptor everything from 3 up is closed; with one, 3 is kept and closing
  // starts at 4.
  int first_closed = kInheritedDescriptor;
  if (inherited >= 0) {
    // Placed after the standard three, so it can no longer overwrite one of their sources.
    if (int rc = ::posix_spawn_file_actions_adddup2(actions.get(), inherited, kInheritedDescriptor))
      return rc;
    first_closed = kInheritedDescriptor + 1;
  }
  // Descriptors opened without O_CLOEXEC by any library of ours must not reach the child.
  if (int rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), first_closed)) return rc;
  // The folder changes before the exec, so a relative program path holding a "/" is looked up from
  // working_dir, not from the parent's current folder.
  if (options.working_dir) {
    return ::posix_spawn_file_actions_addchdir_np(actions.get(), options.working_dir->c_str());
  }
  return 0;
}

// The child starts with no signal blocked, whatever the calling thread blocks, and with default
// handling for the signals.
int prepare_attributes(SpawnAttributes& attr, bool new_session) {
  if (!attr.ok()) return ENOMEM;
  sigset_t empty;
  sigset_t all;
  sigemptyset(&empty);
  sigfillset(&all);
  // Ignored signals survive exec: without resetting them the child would inherit our SIGPIPE.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  if (int rc = ::posix_spawnattr_setflags(attr.get(), flags)) return rc;
  if (int rc = ::posix_spawnattr_setsigmask(attr.get(), &empty)) return rc;
  return ::posix_spawnattr_setsigdefault(attr.get(), &all);
}

// Inherited entries whose name appears in extra_env are left out first, because a name listed
// twice would leave the choice to the child. With PATH=/bin inherited and {"PATH", "/x"} given,
// only PATH=/x remains.
std::vector<std::string> build_environment(const SpawnOptions& options) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    bool overridden = false;
    for (const auto& [key, value] : options.extra_env) overridden = overridden || key == name;
    if (!overridden) entries.emplace_back(text);
  }
  for (const auto& [key, value] : options.extra_env) entries.push_back(key + "=" + value);
  return entries;
}

// The pointers borrow from the strings, so the vector must outlive the result and stay unchanged
// while it is in use. The null at the end is the terminator posix_spawn expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

std::optional<std::filesystem::path> resolve_program(const std::filesystem::path& program) {
  const std::string& text = program.native();
  if (text.find('/') != std::string::npos) return program;
  return find_in_path(text);
}

// An empty optional means that no pipe was wanted, which is a success; only a failed pipe2 gives
// an error.
orvel::expected<std::optional<Pipe>, std::error_code> pipe_if(OutputMode mode) {
  if (mode != OutputMode::pipe) return std::optional<Pipe>{};
  auto made = make_pipe();
  if (!made) return orvel::make_unexpected(made.error());
  return std::optional<Pipe>(std::move(*made));
}

}  // namespace

void ignore_sigpipe() noexcept {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

orvel::expected<Child, std::error_code> spawn(const SpawnOptions& options) {
  ignore_sigpipe();
  auto program = resolve_program(options.program);
  if (!program) return orvel::make_unexpected(from_errno(ENOENT));
  // InputMode is mapped to the output enum just to share pipe_if(); any mode but pipe makes none
  // here, and prepare_actions() then opens /dev/null for stdin.
  auto in = pipe_if(options.stdin_mode == InputMode::pipe ? OutputMode::pipe : OutputMode::null);
  if (!in) return orvel::make_unexpected(in.error());
  auto out = pipe_if(options.stdout_mode);
  if (!out) return orvel::make_unexpected(out.error());
  auto err = pipe_if(options.stderr_mode);
  if (!err) return orvel::make_unexpected(err.error());

  // A source among the standard three would be replaced by the redirections before its turn.
  UniqueFd inherited_copy;
  int inherited = options.inherited_fd;
  if (inherited >= 0 && inherited < kInheritedDescriptor) {
    // The copy gets the lowest free number from 3 up: an inherited_fd of 1 may become 7, which the
    // child then receives as 3. inherited_copy owns it and closes it when spawn() returns.
    inherited_copy.reset(::fcntl(inherited, F_DUPFD_CLOEXEC, kInheritedDescriptor));
    if (!inherited_copy) return orvel::make_unexpected(last_error());
    inherited = inherited_copy.get();
  }

  FileActions actions;
  SpawnAttributes attr;
  const Pipe* in_pipe = *in ? &**in : nullptr;
  const Pipe* out_pipe = *out ? &**out : nullptr;
  const Pipe* err_pipe = *err ? &**err : nullptr;
  if (int rc = prepare_actions(actions, options, in_pipe, out_pipe, err_pipe, inherited))
    return orvel::make_unexpected(from_errno(rc));
  if (int rc = prepare_attributes(attr, options.new_session))
    return orvel::make_unexpected(from_errno(rc));

  // argv[0] keeps the name as the caller wrote it, while the path found for it goes to posix_spawn
  // separately.
  std::vector<std::string> argv_strings{options.program.native()};
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_strings = build_environment(options);
  auto argv = pointers(argv_strings);
  auto envp = pointers(env_strings);

  pid_t pid = -1;
  int rc =
      ::posix_spawn(&pid, program->c_str(), actions.get(), attr.get(), argv.data(), envp.data());
  if (rc != 0) return orvel::make_unexpected(from_errno(rc));

  // Without a pidfd (an old kernel) the waits fall back to short sleeps.
  UniqueFd pidfd(open_pidfd(pid));
  // Only the parent's ends move into the Child. The child's ends close here with the local pipes;
  // an output write end left open in this process would keep the reader from ever seeing EOF.
  return Child(pid, std::move(pidfd), *out ? std::move((*out)->read) : UniqueFd(),
               *err ? std::move((*err)->read) : UniqueFd(),
               *in ? std::move((*in)->write) : UniqueFd());
}

Child::Child(pid_t pid, UniqueFd pidfd, UniqueFd stdout_read, UniqueFd stderr_read,
             UniqueFd stdin_write) noexcept
    : pid_(pid),
      shared_(new (std::nothrow) Shared),
      stdout_(std::move(stdout_read)),
      stderr_(std::move(stderr_read)),
      stdin_(std::move(stdin_write)) {
  // The nothrow allocation may give null, as this constructor is noexcept. The other methods treat
  // a null shared_ as having no child, the same state a move or detach() leaves.
  if (shared_) shared_->pidfd = std::move(pidfd);
}

Child::Child(Child&&) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // This must come before pid_ is overwritten, because detach() reads it to hand the current
    // child to the reaper.
    detach();
    pid_ = other.pid_;
    shared_ = std::move(other.shared_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    stdin_ = std::move(other.stdin_);
  }
  return *this;
}

Child::~Child() {
  detach();
}

int Child::pidfd() const noexcept {
  return shared_ ? shared_->pidfd.get() : -1;
}

// Taking shared_ out first means later waits and kills on this handle answer ECHILD. A child
// already reaped needs no thread, and waiting for its id again could hit an unrelated child.
void Child::detach() noexcept {
  if (!shared_) return;
  std::unique_ptr<Shared> shared = std::move(shared_);
  {
    // The inner block releases the mutex before shared can be destroyed or moved into the thread.
    std::lock_guard lock(shared->mutex);
    if (shared->status) return;
  }
  pid_t pid = pid_;
  try {
    std::thread([pid, owned = std::move(shared)] { reap_blocking(pid); }).detach();
  } catch (...) {
    // No thread to spare: the child stays a zombie until we exit, which is harmless.
  }
}

// The only place where a Child reaps and stores status. Later calls return the stored value, so
// asking again after the exit is allowed.
orvel::expected<std::optional<ExitStatus>, std::error_code> Child::reap_if_exited() {
  if (!shared_) return orvel::make_unexpected(from_errno(ECHILD));
  std::lock_guard lock(shared_->mutex);
  if (shared_->status) return shared_->status;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG) != 0) {
    if (errno != EINTR) return orvel::make_unexpected(last_error());
  }
  // With WNOHANG, waitid also returns 0 when the child still runs and leaves si_pid at 0, which is
  // why info is zeroed first.
  if (info.si_pid == 0) return std::optional<ExitStatus>{};
  shared_->status = to_status(info);
  return shared_->status;
}

// Returns the status, an empty optional once the deadline has passed, or an error; without a
// deadline it never returns empty. The child is asked before the clock, so an exit at the last
// moment is still reported.
orvel::expected<std::optional<ExitStatus>, std::error_code> Child::wait_until(
    std::optional<Clock::time_point> deadline) {
  while (true) {
    auto reaped = reap_if_exited();
    if (!reaped || *reaped) return reaped;
    int timeout_ms = -1;
    if (deadline) {
      // Rounding up turns 0.4 ms left into a 1 ms wait, where 0 would make the loop spin. The cap
      // of 1 << 30 ms, about 12 days, keeps the value within int; a longer wait simply goes round
      // again.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return std::optional<ExitStatus>{};
      timeout_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    int fd = pidfd();
    if (fd < 0) {
      // Sleeps 10 ms at a time, or less near the deadline: with 4 ms left the step is 4.
      int step = timeout_ms < 0 ? 10 : std::min(timeout_ms, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(step));
      continue;
    }
    pollfd entry{fd, POLLIN, 0};
    // Readiness, timeout and EINTR all lead back to the top, where reap_if_exited() and the
    // deadline decide.
    if (::poll(&entry, 1, timeout_ms) < 0 && errno != EINTR) {
      return orvel::make_unexpected(last_error());
    }
  }
}

orvel::expected<ExitStatus, std::error_code> Child::wait() {
  auto result = wait_until(std::nullopt);
  if (!result) return orvel::make_unexpected(result.error());
  // The second dereference holds because a wait without a deadline ends only with a status or an
  // error.
  return **result;
}

orvel::expected<std::optional<ExitStatus>, std::error_code> Child::wait_for(
    std::chrono::milliseconds timeout) {
  // A zero or negative timeout still asks once before the deadline counts as passed.
  return wait_until(Clock::now() + timeout);
}

orvel::expected<std::optional<ExitStatus>, std::error_code> Child::try_wait() {
  return reap_if_exited();
}

std::error_code Child::kill(int signal) {
  if (!shared_) return from_errno(ECHILD);
  // Holding the lock keeps a concurrent wait from reaping (and freeing the id) mid-signal.
  std::lock_guard lock(shared_->mutex);
  if (shared_->status) return {};
  int rc = shared_->pidfd ? send_through_pidfd(shared_->pidfd.get(), signal) : ::kill(pid_, signal);
  // ESRCH means the target is already gone, which counts as success just like a child reaped
  // earlier.
  if (rc != 0 && errno != ESRCH) return last_error();
  return {};
}

}  // namespace orvel::platform
