#include "mod_install/content_recovery.hpp"

#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "main/guards.hpp"
#include "mod_install/change_transaction.hpp"
#include "mod_install/commit_record.hpp"
#include "mod_install/staging.hpp"
#include "modpacks/content_manifest.hpp"
#include "modpacks/store.hpp"
#include "platform/file_system.hpp"

namespace orvel::mod_install {
namespace {

namespace fs = std::filesystem;
using platform::EntryKind;

bool same_file(const platform::EntryStatus& a, const platform::EntryStatus& b) {
  return a.kind == EntryKind::regular && b.kind == EntryKind::regular && a.device == b.device &&
         a.inode == b.inode;
}

std::optional<platform::EntryStatus> status_of(const fs::path& path) {
  auto status = platform::entry_status(path);
  if (!status) return std::nullopt;
  return *status;
}

bool change_is_complete(const fs::path& modpack_folder, const CommitRecord& record) {
  // Without a manifest the one move was the commit point: before it nothing changed.
  if (!record.manifest) return true;
  auto in_place = status_of(modpack_folder / std::string(modpacks::kContentManifestName));
  return in_place && in_place->kind == EntryKind::regular &&
         in_place->device == record.manifest->device && in_place->inode == record.manifest->inode;
}

void undo(const fs::path& modpack_folder, const fs::path& staging, const CommitRecord& record) {
  const fs::path content = modpack_folder / record.content_folder;
  // Links put in place of our folders since are refused, never followed: then nothing there is
  // ours to remove or to put back.
  if (!platform::is_real_directory(content)) return;
  std::error_code ignored;
  for (const auto& placed : record.placed) {
    const fs::path target = content / placed.file_name;
    auto target_status = status_of(target);
    auto staged_status = status_of(staging / placed.staged_name);
    // A file someone else put there meanwhile is not ours to remove.
    if (target_status && staged_status && same_file(*target_status, *staged_status)) {
      fs::remove(target, ignored);
    }
  }
  if (record.created_content_folder) fs::remove(content, ignored);
  const bool backups_usable =
      platform::is_real_directory(modpack_folder / std::string(kBackupFolderName)) &&
      record.moved_aside &&
      platform::is_real_directory(modpack_folder / std::string(kBackupFolderName) /
                                  record.moved_aside->backup_id);
  if (backups_usable) {
    const fs::path backup = modpack_folder / std::string(kBackupFolderName) /
                            record.moved_aside->backup_id / record.moved_aside->file_name;
    const fs::path original = content / record.moved_aside->file_name;
    auto backup_status = status_of(backup);
    if (backup_status && backup_status->kind == EntryKind::regular) {
      auto original_status = status_of(original);
      if (original_status && original_status->kind == EntryKind::missing) {
        if (!platform::hard_link(backup, original)) {
          (void)platform::flush_directory(content);
          fs::remove(backup, ignored);
        }
      } else if (original_status && same_file(*original_status, *backup_status)) {
        // Linked back already by a run that was stopped before it removed the backup.
        fs::remove(backup, ignored);
      }
    }
  }
  (void)platform::flush_directory(content);
}

// Removes the regular files directly in the folder (the record first), then the folder.
void clear_staging(const fs::path& staging) {
  std::error_code ignored;
  fs::remove(staging / std::string(kCommitRecordName), ignored);
  auto names = platform::folder_entry_names(staging);
  if (names) {
    for (const std::string& name : *names) {
      auto status = status_of(staging / name);
      if (status && status->kind == EntryKind::regular) fs::remove(staging / name, ignored);
    }
  }
  fs::remove(staging, ignored);
}

// False when the folder was left in place (a record that cannot be read).
bool recover_staging_folder(const fs::path& modpack_folder, const fs::path& staging) {
  auto record = read_commit_record(staging);
  if (!record) return false;
  if (*record && !change_is_complete(modpack_folder, **record)) {
    undo(modpack_folder, staging, **record);
  }
  clear_staging(staging);
  return true;
}

}  // namespace

std::size_t recover_content_changes(const fs::path& modpack_folder) {
  auto names = platform::folder_entry_names(modpack_folder);
  if (!names) return 0;
  std::size_t recovered = 0;
  for (const std::string& name : *names) {
    if (!is_staging_folder_name(name)) continue;
    const fs::path staging = modpack_folder / name;
    if (!platform::is_real_directory(staging)) continue;
    if (recover_staging_folder(modpack_folder, staging)) ++recovered;
  }
  return recovered;
}

std::size_t recover_all_content_changes(const app::DataRoots& roots) {
  std::size_t recovered = 0;
  for (const fs::path& root : {roots.local, roots.existing}) {
    if (!platform::is_real_directory(root)) continue;
    for (std::string_view area : {modpacks::kInstancesFolder, modpacks::kTrashFolder}) {
      const fs::path area_folder = root / std::string(area);
      if (!platform::is_real_directory(area_folder)) continue;
      auto folders = platform::folder_entry_names(area_folder);
      if (!folders) continue;
      for (const std::string& name : *folders) {
        if (!modpacks::is_modpack_folder_name(name)) continue;
        const fs::path folder = area_folder / name;
        if (!platform::is_real_directory(folder)) continue;
        // Commands only try the lock; this sweep waits its turn between them.
        auto permit = app::modpack_change_lock().try_lock();
        while (!permit) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          permit = app::modpack_change_lock().try_lock();
        }
        recovered += recover_content_changes(folder);
      }
    }
  }
  return recovered;
}

}  // namespace orvel::mod_install
