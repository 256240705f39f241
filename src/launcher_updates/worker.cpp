/*
 * Installs a staged update from a separate worker process and starts the launcher again.
 * run_update_worker_checked first settles the folders, the manifest and the installed executable;
 * a failure in that part returns with neither receipt nor restart. run_installer then waits for
 * the launcher, holds the folders, verifies the installer and runs it, and WorkerContext carries
 * paths, descriptors and the restart flag between the two. Whatever the installation's outcome,
 * control comes back for the receipt, the release of the folders and the restart, in that order.
 */
#include "launcher_updates/worker.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/crypto/hash.hpp"
#include "core/crypto/random.hpp"
#include "core/files/files.hpp"
#include "core/text/utf8.hpp"
#include "launcher_updates/install_record.hpp"
#include "launcher_updates/receipts.hpp"
#include "launcher_updates/staging.hpp"
#include "main/data_roots.hpp"
#include "modpacks/store.hpp"
#include "platform/file_system.hpp"
#include "platform/process.hpp"

namespace orvel::launcher_updates {
namespace fs = std::filesystem;
namespace {

// The result goes to poll as its timeout, so in a test build 0 gives up at once and a negative
// value waits without limit.
int launcher_wait_milliseconds() {
#ifdef ORVEL_TEST_HOOKS
  if (const char* value = std::getenv("ORVEL_TEST_LAUNCHER_WAIT_MS")) return std::atoi(value);
#endif
  return kLauncherWaitMilliseconds;
}

// Waits for the launcher through a process descriptor, so a recycled id is never waited for.
orvel::expected<void, std::string> wait_for_launcher(std::uint32_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) {
    // No process with this id means the launcher has ended already, which is the result wanted
    // here.
    if (errno == ESRCH) return {};
    return fail(kLauncherNotChecked);
  }
  platform::UniqueFd pidfd(fd);
  pollfd entry{pidfd.get(), POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&entry, 1, launcher_wait_milliseconds());
  } while (rc < 0 && errno == EINTR);
  // A process descriptor becomes readable when its process ends. Zero is the timeout and a
  // negative value a failed poll; both count as a launcher that is still open.
  if (rc <= 0) return fail(kLauncherDidNotClose);
  return {};
}

// One write may take only part of the data: if 6 of 10 bytes go out, the loop goes on at offset 6
// with 4 left. An interrupted call is repeated; any other failure ends the loop with false.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// Replaces "receipt.json" in the held staged folder: a new sibling, flushed, renamed over it.
void write_receipt_at(int staged_fd, const Receipt& receipt) {
  // The receipt is best effort: each failure returns silently, and one before the rename leaves an
  // earlier receipt as it was.
  auto id = core::uuid_v4();
  if (!id) return;
  const std::string temporary = ".orvel-receipt-" + *id + ".tmp";
  platform::UniqueFd file(::openat(staged_fd, temporary.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file) return;
  const std::string text = write_receipt(receipt);
  // The content is flushed before the rename, so that after a crash the final name does not stand
  // for a file whose data never reached the disk.
  const bool written = write_all(file.get(), text.data(), text.size()) && ::fsync(file.get()) == 0;
  file.reset();
  if (!written || ::renameat(staged_fd, temporary.c_str(), staged_fd,
                             std::string(kReceiptFileName).c_str()) != 0) {
    ::unlinkat(staged_fd, temporary.c_str(), 0);
    return;
  }
  // The held folder descriptor is opened with O_PATH, which fsync does not accept. The folder is
  // opened again for reading through it, so that the rename itself can be flushed.
  platform::UniqueFd folder(::openat(staged_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
}

// Holds the running "worker.exe" against removal by the result command for the whole run.
platform::UniqueFd hold_own_executable() {
  platform::UniqueFd self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  // The lock belongs to this open file, so it lasts as long as the returned descriptor, and
  // O_CLOEXEC keeps it out of started programs. A lock that cannot be had at once is not an error;
  // the run goes on without it.
  if (self) ::flock(self.get(), LOCK_SH | LOCK_NB);
  return self;
}

// Does nothing unless the path leads to a regular file, links followed. The launcher gets its own
// session and is detached, because the worker ends without waiting for it.
void restart_launcher(const fs::path& executable) {
  struct stat status {};
  if (::stat(executable.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  platform::SpawnOptions options;
  options.program = executable;
  options.stdout_mode = platform::OutputMode::null;
  options.stderr_mode = platform::OutputMode::null;
  options.new_session = true;
  if (auto child = platform::spawn(options)) child->detach();
}

#ifdef ORVEL_TEST_HOOKS
// Lets a test make "installer.exe" longer between the look at its size and its reading.
void test_grow_after_size_read(int staged_fd) {
  const char* grow = std::getenv("ORVEL_TEST_GROW_INSTALLER");
  if (grow == nullptr || *grow != '1') return;
  platform::UniqueFd file(::openat(staged_fd, std::string(kInstallerFileName).c_str(),
                                   O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (file) (void)!::write(file.get(), "+", 1);
}

// Lets a test put other bytes at "installer.exe" the moment its check has ended.
void test_swap_after_check(int staged_fd) {
  const char* replacement = std::getenv("ORVEL_TEST_SWAP_INSTALLER_FROM");
  if (replacement == nullptr || *replacement == '\0') return;
  ::renameat(AT_FDCWD, replacement, staged_fd, std::string(kInstallerFileName).c_str());
}
#endif

}  // namespace

// No text in gives no text out. A path such as /opt/my games passes, since spaces are allowed; one
// with a double quote or a line break gives none.
std::optional<std::string> is_command_line_safe_path(std::optional<std::string> text) {
  if (!text || text->find_first_of("\"\r\n") != std::string::npos) return std::nullopt;
  return text;
}

orvel::expected<platform::UniqueFd, std::string> open_plain_directory(const fs::path& name,
                                                                      int folder_fd) {
  // O_NOFOLLOW covers just the last component of the name, which is why run_installer opens the
  // folders one below the other, each by its bare name. O_PATH holds the folder without needing
  // permission to read it.
  platform::UniqueFd fd(
      ::openat(folder_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return fail(kUpdateFolderUnavailable);
  }
  return fd;
}

orvel::expected<platform::UniqueFd, std::string> verify_staged_installer(
    int staged_fd, const UpdateManifest& manifest) {
  const std::string name(kInstallerFileName);
  struct stat seen {};
  if (::fstatat(staged_fd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(kInstallerMissing);
  }
  // The cheap checks come first: a link, a folder or a wrong size is refused before anything is
  // opened or hashed.
  if (S_ISDIR(seen.st_mode) || S_ISLNK(seen.st_mode) ||
      static_cast<std::uint64_t>(seen.st_size) != manifest.size) {
    return fail(kInstallerMismatch);
  }
#ifdef ORVEL_TEST_HOOKS
  test_grow_after_size_read(staged_fd);
#endif
  // The name may lead to something else by now. O_NOFOLLOW refuses a link put there since, and
  // O_NONBLOCK keeps the open from waiting on a FIFO; the type is then checked again on the opened
  // file.
  platform::UniqueFd file(
      ::openat(staged_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return fail(kInstallerLocked);
  struct stat held {};
  if (::fstat(file.get(), &held) != 0) return fail(kInstallerNotChecked);
  if (!S_ISREG(held.st_mode)) return fail(kInstallerNotPlain);

  // Sealing has to be allowed at creation, otherwise adding the seals below would fail.
  platform::UniqueFd copy(::memfd_create("installer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!copy) return fail(kInstallerNotChecked);
  const auto expected_size = static_cast<std::uint64_t>(seen.st_size);
  core::Hasher hasher(core::HashAlgorithm::sha256);
  std::string buffer(kInstallerReadSize, '\0');
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(kInstallerNotRead);
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    // Stops a file that grows while it is read. With an expected 100,000 bytes, the first chunk
    // may bring 65,536; if the second brings 34,465, the total of 100,001 ends the copy. A file
    // that became shorter is caught after the loop.
    if (total > expected_size) return fail(kInstallerMismatch);
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
    // The same buffer is hashed and copied, so the digest describes the bytes in the memory file
    // and not what a second read of the folder might give.
    hasher.update(chunk);
    if (!write_all(copy.get(), chunk.data(), chunk.size())) return fail(kInstallerNotChecked);
  }
  if (total != expected_size || hasher.finish_hex() != manifest.sha256) {
    return fail(kInstallerFailedVerification);
  }
  // Sealed only after the last write, since these seals forbid writing and resizing; F_SEAL_SEAL
  // also fixes the set of seals. Without them the copy could still change between this check and
  // its start.
  if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
      0) {
    return fail(kInstallerNotChecked);
  }
  return copy;
}

orvel::expected<void, std::string> run_installer(WorkerContext& context) {
  if (auto gone = wait_for_launcher(context.launcher_pid); !gone) return gone;
  // Set only once the launcher is known to be gone. A timeout above leaves it false, so no second
  // launcher is started beside one still running, while each later failure still brings the
  // launcher back.
  context.restart = true;

  // Each folder is opened relative to the descriptor of the one above it, so a parent renamed or
  // replaced meanwhile does not redirect the next step. The descriptors go into the context
  // because the caller writes the receipt through the staged one, even after a failure here.
  auto root = open_plain_directory(context.root_folder);
  if (!root) return orvel::make_unexpected(root.error());
  context.root_fd = std::move(*root);
  auto update = open_plain_directory(context.update_folder.filename(), context.root_fd.get());
  if (!update) return orvel::make_unexpected(update.error());
  context.update_fd = std::move(*update);
  auto staged = open_plain_directory(context.staged_folder.filename(), context.update_fd.get());
  if (!staged) return orvel::make_unexpected(staged.error());
  context.staged_fd = std::move(*staged);

  if (java_process_running()) return fail(kStateUnusable);

  const fs::path install_folder = context.installed_executable.parent_path();
  // The folder becomes part of an installer argument, so it must be non-empty, valid UTF-8 and
  // free of quotes and line breaks.
  if (install_folder.empty() || !core::is_valid_utf8(install_folder.native()) ||
      !is_command_line_safe_path(install_folder.native())) {
    return fail(kInstallWithSetupFirst);
  }

  auto installer = verify_staged_installer(context.staged_fd.get(), context.manifest);
  if (!installer) return orvel::make_unexpected(installer.error());
#ifdef ORVEL_TEST_HOOKS
  test_swap_after_check(context.staged_fd.get());
#endif

  // The verified copy runs, through its descriptor: the file in the folder may change meanwhile.
  platform::SpawnOptions options;
  // The path names the descriptor number the child sees, not the one held here, so it has to go
  // together with inherited_fd. The installer variable must stay alive until spawn has returned.
  options.program = "/proc/self/fd/" + std::to_string(platform::kInheritedDescriptor);
  options.inherited_fd = installer->get();
  // The folder is one argument with its prefix: an executable /opt/my games/orvel gives
  // "/D=/opt/my games", spaces included.
  options.args = {"/S", "/UPDATE", "/D=" + install_folder.native()};
  options.stdout_mode = platform::OutputMode::null;
  options.stderr_mode = platform::OutputMode::null;
  auto child = platform::spawn(options);
  if (!child) return fail(kInstallerNotStarted);
  auto status = child->wait();
  if (!status || !status->success()) return fail(kInstallerDidNotFinish);

  // A successful exit is not enough: the new version must now be found installed, and at the same
  // executable that was found before the update.
  auto now = find_installed_release(context.manifest.version);
  if (!now || *now != context.installed_executable) return fail(kInstallerDidNotFinish);
  return {};
}

orvel::expected<void, std::string> run_update_worker_checked(std::uint32_t launcher_pid) {
  // Kept in a variable so that the lock lasts until this function returns, past the receipt and
  // the restart.
  const platform::UniqueFd own_lock = hold_own_executable();

  const auto roots = app::resolve_data_roots();
  if (!roots) return fail(kUpdateFolderUnavailable);
  WorkerContext context;
  context.launcher_pid = launcher_pid;
  context.root_folder = roots->local;
  context.update_folder = roots->local / kUpdateFolderName;
  for (const auto& folder : {context.root_folder, context.update_folder}) {
    const auto kind = platform::entry_kind(folder);
    // A missing folder and one that cannot be examined or is no directory give different messages.
    if (kind && *kind == platform::EntryKind::missing) return fail(kUpdateFolderUnavailable);
    if (!kind || *kind != platform::EntryKind::directory) return fail(kModpackFolderUnavailable);
  }

  // The system's path of the running file has its links resolved already; the update folder is
  // compared in the same form (neither it nor the root is a link, as just checked).
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return fail(kUpdateFolderUnavailable);
  const fs::path update_canonical = fs::canonical(context.update_folder, error);
  if (error) return fail(kUpdateFolderUnavailable);
  context.staged_folder = self.parent_path();
  // The running file must lie exactly one folder below the update folder. With an update folder
  // /data/u, /data/u/f/worker.exe passes this test, but /data/u/f/x/worker.exe does not, as its
  // grandparent is /data/u/f.
  if (context.staged_folder.empty() || context.staged_folder == self ||
      context.staged_folder.parent_path() != update_canonical) {
    return fail(kUpdateFolderUnavailable);
  }
  if (!is_uuid_folder_name(context.staged_folder.filename().native())) {
    return fail(kUpdateFolderUnavailable);
  }
  auto plain = modpacks::plain_directory_exists(context.staged_folder);
  if (!plain) return orvel::make_unexpected(plain.error());
  if (!*plain) return fail(kUpdateFolderUnavailable);
  if (self.filename() != kWorkerFileName) return fail(kUpdateFolderUnavailable);

  const auto bytes =
      core::read_capped_regular_file(context.staged_folder / kManifestFileName, kManifestCap);
  if (!bytes) return fail(kUpdateFolderUnavailable);
  auto manifest = parse_update_manifest(*bytes);
  if (!manifest) return fail(kManifestInvalid);
  // The manifest is read from disk again and checked against the settings built into this program,
  // so nothing depends on what the launcher concluded when it staged the update.
  auto release = verify_release(*manifest, built_in_update_settings());
  if (!release) return orvel::make_unexpected(release.error());
  // An equal version is refused as well as an older one, so a staged folder left from a finished
  // update does not install again.
  if (!(*release > own_release_version())) return fail(kNotNewer);
  // Looked up before the installer runs: this path gives the folder to install into, the value the
  // result is compared with, and the program to restart.
  auto installed = find_installed_release(kOwnVersion);
  if (!installed) return orvel::make_unexpected(installed.error());
  context.installed_executable = std::move(*installed);
  context.manifest = std::move(*manifest);

  auto outcome = run_installer(context);

  const Receipt receipt{context.manifest.version, outcome.has_value()};
  // The held folder is preferred. It is not set when run_installer failed before opening it, for
  // example on a launcher that did not close; the folder is then opened by its path.
  if (context.staged_fd) {
    write_receipt_at(context.staged_fd.get(), receipt);
  } else if (auto staged = open_plain_directory(context.staged_folder)) {
    write_receipt_at(staged->get(), receipt);
  }
  context.staged_fd.reset();
  context.update_fd.reset();
  context.root_fd.reset();

  // Runs after a failed installation too, once the launcher was seen to end; the receipt is
  // already written by then.
  if (context.restart) restart_launcher(context.installed_executable);
  return outcome;
}

bool run_update_worker(std::uint32_t launcher_pid) {
  return run_update_worker_checked(launcher_pid).has_value();
}

}  // namespace orvel::launcher_updates
