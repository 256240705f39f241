/*
 * Downloads the checked release into a fresh UUID-named folder and records it as the staged
 * update. The work has three stages: start_download claims the single download slot under the
 * state lock, InstallerTransfer does the slow network and disk work without the lock, and
 * finish_download takes the lock again to release the slot and record the outcome. Once the slot
 * is claimed, every path must reach finish_download, or the downloading flag would block later
 * downloads. The folder is removed on failure, and a successful download replaces the previously
 * staged one.
 */
#include "launcher_updates/staging.hpp"

#include <optional>
#include <system_error>

#include "core/crypto/hash.hpp"
#include "core/crypto/random.hpp"
#include "core/files/files.hpp"
#include "core/text/utf8.hpp"
#include "main/data_roots.hpp"
#include "platform/file_system.hpp"

namespace orvel::launcher_updates {
namespace fs = std::filesystem;
namespace {

using platform::EntryKind;

// Steps of one download that run without the state lock; the first failure's sentence.
class InstallerTransfer {
 public:
  // The settings are held by reference and must outlive the transfer. The release and folder are
  // its own copies, so it never reads the shared state while the lock is free.
  InstallerTransfer(const UpdateSettings& settings, UpdateManifest release, fs::path folder)
      : settings_(settings), release_(std::move(release)), folder_(std::move(folder)) {}

  orvel::expected<void, std::string> run() {
    auto client = update_client(settings_, settings_.download_timeout);
    if (!client) return fail(client.error());
    auto url = core::Url::parse(release_.url);
    if (!url) return fail(kDownloadNotStarted);

    core::HttpRequest request;
    request.url = std::move(*url);
    request.accept_status = [](int status) { return status >= 200 && status <= 299; };
    // The file is made only once the answer's head promises the signed size, so an answer that
    // cannot be the release leaves no file.
    request.accept_length = [this](std::optional<std::uint64_t> declared) {
      // An answer that declares no length is let through; take_chunk then stops any excess, and
      // the final size comparison catches a short body.
      if (declared && *declared != release_.size) return false;
      return create_installer_file();
    };
    auto sink = core::BodySink::callback(
        [this](std::string_view chunk) -> std::error_code { return take_chunk(chunk); });
    auto response = client->send(request, sink);
    // A sentence set by one of the callbacks is checked first, because it names the cause more
    // exactly than the error send gives after a callback has stopped it.
    if (failure_) return orvel::make_unexpected(*failure_);
    // Whether the file was created tells a transfer that broke off from one that never got going.
    if (!response) return fail(file_ ? kDownloadInterrupted : kDownloadNotStarted);
    // A refused length sets no failure_, so when send still returns an answer, the empty file_ is
    // what reveals the mismatch.
    if (!response->ok() || !file_) return fail(kDownloadMismatch);

    if (platform::flush_file(file_.get())) return fail(kNotSaved);
    // Some write errors surface only at close, so its result counts as much as that of the flush.
    if (file_.close_checked()) return fail(kNotSaved);
    // The size is compared first, so the digest is finished only for a body of the right length.
    if (received_ != release_.size || hasher_.finish_hex() != release_.sha256) {
      return fail(kIntegrityFailed);
    }
    auto bytes = write_update_manifest(release_);
    if (!bytes) return fail(kNotPrepared);
    // The record is written last and atomically, so this transfer puts a manifest only beside an
    // installer that is saved and has passed its digest check.
    if (!core::write_file_atomic(folder_ / kManifestFileName, *bytes, ".manifest-{}.tmp")) {
      return fail(kNotPrepared);
    }
    return {};
  }

 private:
  orvel::unexpected<std::string> fail(std::string_view sentence) {
    return orvel::make_unexpected(std::string(sentence));
  }

  bool create_installer_file() {
    auto file = platform::create_new_file(folder_ / kInstallerFileName, 0644);
    if (!file) {
      failure_ = std::string(kFileNotCreated);
      return false;
    }
    file_ = std::move(*file);
    return true;
  }

  std::error_code take_chunk(std::string_view chunk) {
    // received_ never exceeds the signed size, so the subtraction cannot wrap. With size 100 and
    // 90 received, a chunk of 10 fits and one of 11 is refused before any of it is written.
    if (chunk.size() > release_.size - received_) {
      failure_ = std::string(kDownloadTooLarge);
      return std::make_error_code(std::errc::file_too_large);
    }
    received_ += chunk.size();
    hasher_.update(chunk);
    if (chunk.empty()) return {};
    if (platform::write_all(file_.get(), chunk)) {
      failure_ = std::string(kNotSaved);
      return std::make_error_code(std::errc::io_error);
    }
    return {};
  }

  const UpdateSettings& settings_;
  UpdateManifest release_;
  fs::path folder_;
  platform::UniqueFd file_;
  core::Hasher hasher_{core::HashAlgorithm::sha256};
  std::uint64_t received_ = 0;
  // The callbacks can hand back only a bool or an error code, so they leave their sentence here
  // for run to report.
  std::optional<std::string> failure_;
};

// Steps 5 to 10: under the lock, the release to download and its new folder.
struct StartedDownload {
  UpdateManifest release;
  // When true, no folder was made and the downloading flag was not set, so finish_download must
  // not be called.
  bool already_staged = false;
};

orvel::expected<StartedDownload, std::string> start_download(LauncherUpdates& updates,
                                                             std::string_view version,
                                                             const fs::path& folder) {
  auto state = updates.state().lock();
  if (!state) return orvel::make_unexpected(std::string(kStateUnusable));
  UpdateState& s = **state;
  if (!s.checked || s.checked->version != version) {
    return orvel::make_unexpected(std::string(kCheckFirst));
  }
  // This comes before the test for a running download, so asking for a release that is already
  // staged succeeds even while another one downloads. The comparison covers all fields, the
  // signature included.
  if (s.staged && s.staged->manifest == *s.checked) return StartedDownload{*s.checked, true};
  if (s.downloading) return orvel::make_unexpected(std::string(kDownloadRunning));
  // The folder is made before the flag is set, so a failure here leaves the slot free.
  if (platform::create_directory(folder)) {
    return orvel::make_unexpected(std::string(kUpdateFolderUnavailable));
  }
  s.downloading = true;
  return StartedDownload{*s.checked, false};
}

// Step 20: the flag is cleared and the outcome recorded under one lock.
orvel::expected<void, std::string> finish_download(LauncherUpdates& updates,
                                                   orvel::expected<void, std::string> outcome,
                                                   UpdateManifest release, const fs::path& folder) {
  auto state = updates.state().lock();
  if (!state) {
    // Nothing can record this folder any more, so nothing would ever use or remove it.
    remove_staged_update(folder);
    return orvel::make_unexpected(std::string(kStateUnusable));
  }
  UpdateState& s = **state;
  s.downloading = false;
  if (!outcome) {
    remove_staged_update(folder);
    return outcome;
  }
  std::optional<StagedUpdate> previous = std::move(s.staged);
  s.staged = StagedUpdate{std::move(release), folder};
  // The old folder goes only after the new one is recorded, and the comparison keeps the folder
  // just recorded from being deleted.
  if (previous && previous->folder != folder) remove_staged_update(previous->folder);
  return {};
}

}  // namespace

bool is_uuid_folder_name(std::string_view name) {
  return core::is_valid_utf8(name) && core::parse_uuid_text(name).has_value();
}

orvel::expected<fs::path, std::string> ensure_update_folder(const fs::path& own_root) {
  // A missing root is reported as an unavailable update folder; a root that cannot be examined or
  // is not a plain directory is reported as an unavailable data folder.
  auto root = platform::entry_kind(own_root);
  if (root && *root == EntryKind::missing) {
    return orvel::make_unexpected(std::string(kUpdateFolderUnavailable));
  }
  if (!root || *root != EntryKind::directory) {
    return orvel::make_unexpected(std::string(app::kDataFolderUnavailable));
  }
  const fs::path folder = own_root / kUpdateFolderName;
  auto kind = platform::entry_kind(folder);
  if (kind && *kind == EntryKind::missing) {
    // Another caller may have made it in the meantime; what counts is what is there now.
    if (platform::create_directory(folder)) {
      kind = platform::entry_kind(folder);
      if (!kind || *kind != EntryKind::directory) {
        return orvel::make_unexpected(std::string(kUpdateFolderUnavailable));
      }
    }
    return folder;
  }
  if (!kind || *kind != EntryKind::directory) {
    return orvel::make_unexpected(std::string(app::kDataFolderUnavailable));
  }
  return folder;
}

void remove_staged_update(const fs::path& folder) {
  // The name test keeps a wrong path, such as the update folder itself, from losing files.
  if (!is_uuid_folder_name(folder.filename().native())) return;
  auto kind = platform::entry_kind(folder);
  if (!kind || *kind != EntryKind::directory) return;
  for (std::string_view name :
       {kInstallerFileName, kWorkerFileName, kManifestFileName, kReceiptFileName}) {
    std::error_code ignored;
    fs::remove(folder / name, ignored);
  }
  std::error_code ignored;
  // fs::remove deletes only an empty directory, so a folder that holds any other file stays, and
  // the error is dropped.
  fs::remove(folder, ignored);
}

orvel::expected<void, std::string> download_orvel_update(LauncherUpdates& updates,
                                                         const fs::path& own_root,
                                                         std::string_view version) {
  auto update_folder = ensure_update_folder(own_root);
  if (!update_folder) return orvel::make_unexpected(std::move(update_folder).error());
  // Each attempt gets a new name, so it never writes into the folder of the update that is already
  // staged.
  auto name = core::uuid_v4();
  if (!name) return orvel::make_unexpected(std::string(kUpdateFolderUnavailable));
  const fs::path folder = *update_folder / *name;

  auto started = start_download(updates, version, folder);
  if (!started) return orvel::make_unexpected(std::move(started).error());
  if (started->already_staged) return {};

  orvel::expected<void, std::string> outcome;
  try {
    // The release is copied in because finish_download still needs it. The transfer object ends
    // with this statement, before the folder may be deleted.
    outcome = InstallerTransfer(updates.settings(), started->release, folder).run();
  } catch (...) {
    // Whatever broke, the flag must come down and the folder go, or no download could run again.
    outcome = orvel::make_unexpected(std::string(kDownloadInterrupted));
  }
  return finish_download(updates, std::move(outcome), std::move(started->release), folder);
}

}  // namespace orvel::launcher_updates
