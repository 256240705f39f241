/*
 * Hands the running launcher over to a copy of itself that carries out a staged update. The checks
 * run from cheap refusals to real effects: nothing else may be running, the launcher must be the
 * registered installation, and the staged release must match the last check. Only then is the
 * worker file written and started, and the exit requested. Being busy is an outcome, not an error,
 * so callers must handle both.
 */
#include "launcher_updates/apply.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "launcher_updates/install_record.hpp"
#include "launcher_updates/staging.hpp"
#include "main/exit_request.hpp"
#include "main/guards.hpp"
#include "minecraft_launch/launch_guards.hpp"
#include "modpacks/store.hpp"
#include "platform/file_system.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::launcher_updates {
namespace fs = std::filesystem;
namespace {

// Resolves links and needs the path to exist, so two results can be compared to tell whether they
// name the same file.
std::optional<fs::path> canonical_path(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    // A signal may interrupt the call before anything is written; that is no failure, so it tries
    // again.
    if (wrote < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure too, or the loop could spin without progress.
    if (wrote <= 0) return false;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

bool copy_all(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!write_all(to, buffer, static_cast<std::size_t>(got))) return false;
  }
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// A copy of the running executable as a new "worker.exe": created, never opened over a file or
// link that is there already, and on disk before anyone runs it.
orvel::expected<fs::path, std::string> prepare_worker(const fs::path& executable,
                                                      const fs::path& folder) {
  const auto refuse = [] { return orvel::make_unexpected(std::string(kWorkerNotPrepared)); };
  platform::UniqueFd source(::open(executable.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) return refuse();
  const fs::path worker = folder / kWorkerFileName;
  auto target = platform::create_new_file(worker, 0700);
  if (!target) return refuse();
  // The sync is part of success: a copy that did not reach the disk is treated like one that
  // failed.
  const bool copied = copy_all(source.get(), target->get()) && ::fsync(target->get()) == 0;
  // Closes the file before it is run, as Linux refuses to execute a file that is still open for
  // writing.
  target->reset();
  if (!copied) {
    // A partial file left here would make the next attempt fail, because the worker is only ever
    // created new.
    remove_quietly(worker);
    return refuse();
  }
  return worker;
}

}  // namespace

std::optional<StagedUpdate> staged_update_matches(const UpdateState& state,
                                                  std::string_view version) {
  if (!state.staged || state.staged->manifest.version != version) return std::nullopt;
  // If a later check offered a different manifest, or there is no check result, the staged release
  // no longer counts, even when its version is the one asked for.
  if (!state.checked || !(state.staged->manifest == *state.checked)) return std::nullopt;
  return state.staged;
}

bool host_session_is_live() {
  const auto session = minecraft_launch::read_host_session();
  if (!session) return true;
  // Without a session the answer is no; with one, its phase decides.
  return *session && minecraft_launch::is_live_host_phase((*session)->phase);
}

orvel::expected<ApplyOutcome, std::string> apply_orvel_update(LauncherUpdates& updates,
                                                              std::string_view version) {
  // The permit is held until this function returns, so modpack changes that take the same lock
  // cannot start between the checks and the hand-over.
  auto permit = app::modpack_change_lock().try_lock();
  if (!permit) return ApplyOutcome::busy;
  if (minecraft_launch::any_minecraft_run_active() || host_session_is_live() ||
      java_process_running()) {
    return ApplyOutcome::busy;
  }

  auto installed = find_installed_release(kOwnVersion);
  if (!installed) return orvel::make_unexpected(installed.error());
  const auto registered = canonical_path(*installed);
  const auto running = canonical_path("/proc/self/exe");
  // Both sides are resolved first, so a link in the recorded location does not matter. A launcher
  // started from anywhere but the registered installation is refused.
  if (!registered || !running || *registered != *running) {
    return orvel::make_unexpected(std::string(kInstallWithSetupFirst));
  }

  // This lock also lasts to the end, which keeps the staged release from being changed through it
  // while the worker is prepared.
  auto state = updates.state().lock();
  if (!state) return orvel::make_unexpected(std::string(kStateUnusable));
  if ((*state)->downloading) return ApplyOutcome::busy;
  const auto staged = staged_update_matches(**state, version);
  if (!staged) return orvel::make_unexpected(std::string(kDownloadFirst));
  auto folder = modpacks::plain_directory_exists(staged->folder);
  if (!folder) return orvel::make_unexpected(folder.error());
  if (!*folder) return orvel::make_unexpected(std::string(kUpdateFolderUnavailable));

  auto worker = prepare_worker(*running, staged->folder);
  if (!worker) return orvel::make_unexpected(worker.error());

  // Raised before the worker starts, so there is no moment when it runs with the flag down. Only a
  // failed start lowers it again; after success it stays up until the process ends.
  app::update_installing().store(true);
  platform::SpawnOptions options;
  options.program = *worker;
  options.args = {std::string(kWorkerSwitch), std::to_string(::getpid())};
  options.stdout_mode = platform::OutputMode::null;
  options.stderr_mode = platform::OutputMode::null;
  options.new_session = true;
  auto child = platform::spawn(options);
  if (!child) {
    app::update_installing().store(false);
    remove_quietly(*worker);
    return orvel::make_unexpected(std::string(kWorkerNotStarted));
  }
  child->detach();
  // The exit is only requested, so the caller still receives the outcome and can reply to the
  // window.
  app::request_application_exit(0);
  return ApplyOutcome::installing;
}

}  // namespace orvel::launcher_updates
