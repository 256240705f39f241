/*
 * Changes a modpack's content folder as one transaction: an installed mod leaves, planned files
 * arrive and the manifest is rewritten. commit_content_change drives it: it checks the folders and
 * the remembered state, stages the new manifest, writes the commit record, then hands a
 * FileChangeSet to apply_file_changes. That function notes each finished step in the set, and the
 * commit reads those notes to undo a failure. Until the record is written only the staging folder
 * is touched, so the order of these stages matters. The smaller checks are shared between the
 * early validation and the repeat just before the files move.
 */
#include "mod_install/change_transaction.hpp"

#include <system_error>

#include "core/crypto/random.hpp"
#include "core/text/text.hpp"
#include "mod_install/commit_record.hpp"
#include "mod_install/file_names.hpp"
#include "modpacks/content_manifest.hpp"
#include "modpacks/store.hpp"
#include "platform/file_system.hpp"

namespace orvel::mod_install {
namespace {

namespace fs = std::filesystem;
using modpacks::kFolderUnavailable;
using modpacks::kModpackNotWritable;
using platform::EntryKind;

// The entries of `folder` equal to `name` ignoring ASCII case.
std::vector<std::string> entries_named(const std::vector<std::string>& entries,
                                       std::string_view name) {
  // Returns every match, not just the first: a case-sensitive folder can hold "mod.jar" and
  // "Mod.jar" together, and the conflict check must see both to excuse only the installed one.
  std::vector<std::string> found;
  for (const auto& entry : entries) {
    if (same_name_ignore_case(entry, name)) found.push_back(entry);
  }
  return found;
}

orvel::expected<std::vector<std::string>, std::string> list_folder(const fs::path& folder) {
  auto names = platform::folder_entry_names(folder);
  if (!names) return fail(kModpackNotWritable);
  return std::move(*names);
}

// The plain-directory check of the modpack and staging folders at the commit's start.
orvel::expected<void, std::string> check_commit_folder(const fs::path& folder) {
  auto kind = platform::entry_kind(folder);
  if (kind && *kind == EntryKind::missing) return fail(kModpackNotWritable);
  if (!kind || *kind != EntryKind::directory) return fail(kFolderUnavailable);
  return {};
}

// Carries the inputs of apply_file_changes in and its progress out. The spans and the two pointers
// borrow the commit's own arguments, so the set must not outlive that call. Both pointers must be
// set before use, since they are dereferenced without a test.
struct FileChangeSet {
  // Empty when the change leaves the manifest alone; the last step is then skipped.
  std::optional<fs::path> staged_manifest;
  // The pointer is required; the optional behind it says whether a mod leaves.
  const std::optional<InstalledModFile>* installed = nullptr;
  fs::path content_folder;
  std::span<const PlannedFile> planned;
  fs::path modpack_folder;
  std::optional<std::string> backup_id;                      // drawn before the record is written
  std::optional<std::pair<fs::path, fs::path>> moved_aside;  // out: backup path, content path
  // Paired with `planned` by index, so both spans need the same length; the commit checks that
  // first.
  std::span<const fs::path> staged_paths;
  std::vector<fs::path> placed;  // out
  const ManifestSnapshot* snapshot = nullptr;
  fs::path manifest_path;
};

// Stops at the first failure and undoes nothing itself. `moved_aside` and `placed` then hold
// exactly the steps that took effect, which is what the caller reverses.
orvel::expected<void, std::string> apply_file_changes(FileChangeSet& set) {
  const auto& installed = *set.installed;
  if (installed) {
    // Repeated here although the commit looked at the installed file earlier: staging the manifest
    // and writing the record took time, and the folder may have changed since. Without an
    // installed file, the loop below does the name check for each planned file.
    if (auto check = check_no_conflicting_files(set.content_folder, set.planned, installed);
        !check) {
      return check;
    }
    if (auto same = installed_file_unchanged(*installed, set.content_folder); !same) return same;

    const fs::path backup_root = set.modpack_folder / std::string(kBackupFolderName);
    auto root_kind = platform::entry_kind(backup_root);
    bool created_root = false;
    if (root_kind && *root_kind == EntryKind::missing) {
      if (platform::create_directory(backup_root)) return fail(kModpackNotWritable);
      // Remembered because a new backup root is itself a new entry in the modpack folder, which
      // then needs its own flush.
      created_root = true;
    } else if (!root_kind || *root_kind != EntryKind::directory) {
      return fail(kFolderUnavailable);
    }
    const fs::path id_folder = backup_root / *set.backup_id;
    if (platform::create_directory(id_folder)) return fail(kModpackNotWritable);
    const fs::path from = set.content_folder / installed->file_name;
    const fs::path to = id_folder / installed->file_name;
    // The id folder is new and empty: a move that finds anything there is not ours to make.
    if (platform::move_no_replace(from, to)) return fail(kModpackNotWritable);
    // Noted before the flushes, so that a failed flush still leads to the mod being put back.
    set.moved_aside.emplace(to, from);
    // The old mod's new name must outlast a crash before anything else changes.
    if (platform::flush_directory(id_folder) || platform::flush_directory(backup_root) ||
        (created_root && platform::flush_directory(set.modpack_folder)) ||
        platform::flush_directory(set.content_folder)) {
      return fail(kModpackNotWritable);
    }
  }

  for (std::size_t i = 0; i < set.planned.size(); ++i) {
    const std::string& name = set.planned[i].file_name;
    // Listed afresh for each file, so names placed by earlier rounds count too. With "a.jar" and
    // "A.jar" both planned, the first is linked, the second round finds "a.jar" and the change
    // fails as a conflict.
    auto entries = list_folder(set.content_folder);
    if (!entries) return orvel::make_unexpected(std::move(entries).error());
    for (const std::string& candidate : {name, name + std::string(kDisabledSuffix)}) {
      auto taken = entries_named(*entries, candidate);
      if (!taken.empty()) return fail(kConflictingRelease);
    }
    const fs::path target = set.content_folder / name;
    // The link fails if the name appeared after the listing, which closes the gap between check
    // and placement. The staged file stays where it is and shares its inode with the target;
    // recovery relies on that to recognise the files it may remove.
    if (auto linked = platform::hard_link(set.staged_paths[i], target)) {
      return fail(linked == std::errc::file_exists ? kConflictingRelease : kModpackNotWritable);
    }
    // Added only after the link succeeded, so the undo cannot delete a file that was there before.
    set.placed.push_back(target);
  }
  // The new names must reach the disk before a manifest that lists them does.
  if (!set.placed.empty() && platform::flush_directory(set.content_folder)) {
    return fail(kModpackNotWritable);
  }

  if (set.staged_manifest) {
    // With a snapshot there is an earlier manifest to replace. Without one a hard link is used, so
    // a manifest that turned up meanwhile makes the step fail instead of being overwritten. Either
    // way the placed file keeps the staged file's inode, which the record holds.
    const std::error_code placed =
        *set.snapshot ? platform::replace_move(*set.staged_manifest, set.manifest_path)
                      : platform::hard_link(*set.staged_manifest, set.manifest_path);
    if (placed) return fail(kModpackNotWritable);
    // The change is committed: a lost flush can no longer be answered with an undo.
    (void)platform::flush_directory(set.modpack_folder);
  }
  return {};
}

}  // namespace

orvel::expected<InstalledModFile, std::string> installed_file_identity(
    const fs::path& content_folder, std::string_view file_name) {
  // The name is checked before it is joined to the folder path. Just one suffix is taken off:
  // "mod.jar.disabled" is judged as "mod.jar".
  if (!is_safe_content_file_name(strip_one_disabled_suffix(file_name), "jar")) {
    return fail(kInstalledModChanged);
  }
  auto folder = platform::entry_kind(content_folder);
  if (folder && *folder == EntryKind::missing) return fail(kInstalledModChanged);
  if (!folder || *folder != EntryKind::directory) return fail(kFolderUnavailable);
  auto status = platform::entry_status(content_folder / std::string(file_name));
  if (!status || status->kind != EntryKind::regular) return fail(kInstalledModChanged);
  return InstalledModFile{std::string(file_name), status->size,
                          FileTime{status->modified_seconds, status->modified_nanoseconds}};
}

orvel::expected<void, std::string> installed_file_unchanged(const InstalledModFile& remembered,
                                                            const fs::path& content_folder) {
  auto now = installed_file_identity(content_folder, remembered.file_name);
  if (!now) return orvel::make_unexpected(std::move(now).error());
  // The fresh identity has a modification time, so a remembered file without one counts as
  // changed.
  if (now->size != remembered.size || now->modified != remembered.modified) {
    return fail(kInstalledModChanged);
  }
  return {};
}

orvel::expected<void, std::string> check_no_conflicting_files(
    const fs::path& content_folder, std::span<const PlannedFile> planned,
    const std::optional<InstalledModFile>& installed) {
  auto folder = platform::entry_kind(content_folder);
  // A folder that does not exist holds no conflicting names; the commit creates it later.
  if (folder && *folder == EntryKind::missing) return {};
  if (!folder || *folder != EntryKind::directory) return fail(kFolderUnavailable);
  auto entries = list_folder(content_folder);
  if (!entries) return orvel::make_unexpected(std::move(entries).error());
  for (const PlannedFile& file : planned) {
    // Both forms count: a planned "mod.jar" is also blocked by an existing "mod.jar.disabled",
    // even while the installed "mod.jar" is being replaced.
    for (const std::string& candidate :
         {file.file_name, file.file_name + std::string(kDisabledSuffix)}) {
      for (const std::string& entry : entries_named(*entries, candidate)) {
        // The installed file itself may carry the name: it leaves before the new one arrives.
        if (installed && entry == installed->file_name) continue;
        return fail(kConflictingRelease);
      }
    }
  }
  return {};
}

orvel::expected<bool, std::string> path_exists_checked(const fs::path& path) {
  auto kind = platform::entry_kind(path);
  if (!kind) return fail(kModpackNotWritable);
  return *kind != EntryKind::missing;
}

orvel::expected<bool, std::string> name_taken_ignoring_case(const fs::path& folder,
                                                            std::string_view name) {
  auto entries = list_folder(folder);
  if (!entries) return orvel::make_unexpected(std::move(entries).error());
  return !entries_named(*entries, name).empty();
}

orvel::expected<void, std::string> commit_content_change(
    const fs::path& modpack_folder, const fs::path& content_folder,
    std::span<const PlannedFile> planned, std::span<const fs::path> staged_paths,
    StagingFolder& staging, const ManifestSnapshot& snapshot,
    const std::optional<InstalledModFile>& installed) {
  // 1–3: the folders and the lists.
  if (auto ok = check_commit_folder(modpack_folder); !ok) return ok;
  if (auto ok = check_commit_folder(staging.path()); !ok) return ok;
  // Later loops index both spans with one counter, so unequal lengths would read past the end of
  // one.
  if (planned.size() != staged_paths.size()) return fail(kModpackNotWritable);
  // The record names places relative to the modpack and staging folders.
  if (content_folder.parent_path() != modpack_folder) return fail(kModpackNotWritable);
  for (const fs::path& staged : staged_paths) {
    if (staged.parent_path() != staging.path()) return fail(kModpackNotWritable);
  }

  // 4: the manifest as it was when the operation began.
  const fs::path manifest_path = modpack_folder / std::string(modpacks::kContentManifestName);
  auto opened = open_manifest_for_update(manifest_path, snapshot);
  if (!opened) return orvel::make_unexpected(std::move(opened).error());

  // 5: the installed file and its twin.
  std::optional<std::string> removed_base;
  if (installed) {
    const std::string base(strip_disabled_suffixes(installed->file_name));
    if (auto same = installed_file_unchanged(*installed, content_folder); !same) return same;
    // The twin is the same mod in its other state: for "mod.jar" it is "mod.jar.disabled", and for
    // "mod.jar.disabled" it is "mod.jar". If the twin is present, `removed_base` stays empty,
    // because the base name is still in use after the installed file leaves.
    const std::string twin =
        installed->file_name != base ? base : base + std::string(kDisabledSuffix);
    auto twin_exists = name_taken_ignoring_case(content_folder, twin);
    if (!twin_exists) return orvel::make_unexpected(std::move(twin_exists).error());
    if (!*twin_exists) removed_base = base;
  }

  // 6–8: the new manifest, staged.
  apply_manifest_item_changes(opened->document, removed_base, planned);
  auto bytes = serialize_manifest(opened->document);
  if (!bytes) return orvel::make_unexpected(std::move(bytes).error());
  FileChangeSet set;
  set.installed = &installed;
  set.content_folder = content_folder;
  set.planned = planned;
  set.modpack_folder = modpack_folder;
  set.staged_paths = staged_paths;
  set.snapshot = &snapshot;
  set.manifest_path = manifest_path;
  CommitRecord record;
  record.content_folder = content_folder.filename().string();
  // Skipped only for a removal with nothing planned where the opened manifest is marked as
  // created: no manifest is placed just to record that a mod left.
  if (!(planned.empty() && opened->created)) {
    auto file = create_staged_file(staging, kStagedManifestName);
    if (!file) return orvel::make_unexpected(std::move(file).error());
    // The bytes are flushed before the file can take the manifest's name; otherwise a crash could
    // leave that name on incomplete content.
    if (platform::write_all(file->fd.get(), *bytes) || platform::flush_file(file->fd.get())) {
      return fail(kModpackNotWritable);
    }
    file->fd.reset();
    auto identity = platform::entry_status(file->path);
    if (!identity || identity->kind != EntryKind::regular) return fail(kModpackNotWritable);
    // Device and inode survive both ways of placing the file, so recovery can compare them with
    // the manifest in place to see whether the commit point was reached.
    record.manifest = CommitRecord::ManifestIdentity{identity->device, identity->inode};
    set.staged_manifest = file->path;
  }

  // 9: the content folder.
  auto folder_exists = modpacks::plain_directory_exists(content_folder);
  if (!folder_exists) return orvel::make_unexpected(std::move(folder_exists).error());
  // Only a folder this commit makes may be removed again by an undo.
  record.created_content_folder = !*folder_exists;

  // The record, before the first change.
  if (installed) {
    // Drawn now because the record must name the backup folder before the mod is moved there.
    auto id = core::uuid_v4();
    if (!id) return fail(kModpackNotWritable);
    set.backup_id = *id;
    record.moved_aside = CommitRecord::MovedAside{*id, installed->file_name};
  }
  for (std::size_t i = 0; i < planned.size(); ++i) {
    record.placed.push_back({planned[i].file_name, staged_paths[i].filename().string()});
  }
  if (auto written = write_commit_record(staging, record); !written) return written;

  if (record.created_content_folder && platform::create_directory(content_folder)) {
    return fail(kModpackNotWritable);
  }

  // 10–11: the changes, undone on failure.
  auto applied = apply_file_changes(set);
  if (applied) return {};
  std::error_code ignored;
  // New files go first: a replacement may use the same name as the original, and the link that
  // restores it needs that name free.
  for (const fs::path& target : set.placed) fs::remove(target, ignored);
  // fs::remove deletes a directory only when it is empty, so anything another program put there
  // keeps the folder alive.
  if (record.created_content_folder) fs::remove(content_folder, ignored);
  if (set.moved_aside) {
    const auto& [backup, original] = *set.moved_aside;
    // Linked back before the backup is removed, so the mod has a name on disk throughout. If the
    // link fails, the backup stays and this message replaces the first error, since the user must
    // know where the mod is.
    if (platform::hard_link(backup, original)) return fail(kRestoreFailed);
    fs::remove(backup, ignored);
  }
  return applied;
}

}  // namespace orvel::mod_install
