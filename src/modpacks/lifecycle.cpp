/*
 * Changes modpack folders on disk and turns failures into sentences for the user. Input is checked
 * first; for an existing modpack the store then resolves the id to a folder under the own or the
 * sibling root, and only after that is anything written or moved. A create makes a folder with its
 * instance file, a rename swaps that file through replace_file, and trash and restore are the same
 * folder move in opposite directions. Apart from a test flag no state is kept between calls.
 */
#include "modpacks/lifecycle.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "core/files/random_name.hpp"
#include "core/json/json_writer.hpp"
#include "core/text/text.hpp"
#include "modpacks/replace_file.hpp"
#include "modpacks/store.hpp"
#include "platform/file_system.hpp"
#include "platform/opener.hpp"

namespace orvel::modpacks {
namespace {

namespace fs = std::filesystem;

bool is_version_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '.' || c == '_' || c == '-';
}

// Writes the new instance file; on any failure removes what it made and the new folder.
bool write_new_instance_file(const fs::path& folder, std::string_view bytes) {
  // The folder must be fresh from create_modpack's mkdir: the clean-up below deletes the file by
  // name and then the folder, and rmdir only succeeds on an empty one.
  const fs::path file = folder / kInstanceFileName;
  auto fd = platform::create_new_file(file);
  bool written = false;
  if (fd) {
    // The platform calls return an error that tests false on success, so each negation means the
    // step worked and the chain stops at the first failure. Closing is checked too, since a write
    // error may only show up there.
    written = !platform::write_all(fd->get(), bytes) && !platform::flush_file(fd->get()) &&
              !fd->close_checked();
  }
  if (!written) {
    ::unlink(file.c_str());
    ::rmdir(folder.c_str());
    return false;
  }
  // Flushes "instances", which holds the new folder's entry. The result is ignored because the
  // modpack already exists at this point.
  platform::flush_directory(folder.parent_path());
  return true;
}

#ifdef ORVEL_TEST_HOOKS
// Set by a test and cleared by the exchange in set_modpack_trashed, so one request fails exactly
// one move.
std::atomic<bool> failing_folder_move{false};
#endif

}  // namespace

#ifdef ORVEL_TEST_HOOKS
void testing::fail_next_folder_move() {
  failing_folder_move.store(true);
}
#endif

bool is_supported_loader(std::string_view loader) {
  return loader == "Fabric" || loader == "Forge" || loader == "NeoForge" || loader == "Quilt" ||
         loader == "Vanilla";
}

orvel::expected<std::string, std::string> validate_new_version(std::string_view entered) {
  std::string version = core::trim_white_space(entered);
  if (version.empty() || version.size() > 40) return fail(kBadVersion);
  if (!std::all_of(version.begin(), version.end(), is_version_char)) return fail(kBadVersion);
  // The allowed characters alone would let a word such as "latest" through; a version needs a
  // digit somewhere.
  if (std::none_of(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fail(kBadVersion);
  }
  return version;
}

// All three inputs are checked before the disk is touched, so a refused request leaves no folder
// behind.
orvel::expected<void, std::string> create_modpack(const fs::path& own_root, std::string_view name,
                                                  std::string_view version,
                                                  std::string_view loader) {
  auto trimmed_name = validate_modpack_name(name);
  if (!trimmed_name) return fail(kBadModpackName);
  auto trimmed_version = validate_new_version(version);
  if (!trimmed_version) return orvel::make_unexpected(std::move(trimmed_version).error());
  if (!is_supported_loader(loader)) return fail(kBadLoader);

  const fs::path instances = own_root / kInstancesFolder;
  // The order matters: ensure_plain_folder creates one level only, so the own root has to exist
  // before "instances" can be made in it.
  if (!ensure_plain_folder(own_root) || !ensure_plain_folder(instances)) {
    return fail(kFolderUnavailable);
  }
  // The one entered version fills both "version" and "gameVersion". Encoding before the mkdir
  // leaves only the file write to be undone on failure.
  const std::string bytes = encode_metadata_file(
      {*trimmed_name, *trimmed_version, *trimmed_version, std::string(loader)});

  auto uuid = core::random_uuid_v4();
  if (!uuid) return fail(kFolderUnavailable);
  const fs::path folder = instances / ("pack-" + *uuid);
  // mkdir never reuses a folder: an existing one of that name is a failure.
  if (::mkdir(folder.c_str(), 0777) != 0) return fail(kFolderUnavailable);
  if (!write_new_instance_file(folder, bytes)) return fail(kFolderUnavailable);
  return {};
}

orvel::expected<void, std::string> rename_modpack(const fs::path& own_root,
                                                  const fs::path& sibling_root, std::string_view id,
                                                  std::string_view name) {
  auto new_name = validate_modpack_name(name);
  if (!new_name) return fail(kBadModpackName);
  auto loaded = load_modpack(own_root, sibling_root, id);
  if (!loaded) return orvel::make_unexpected(std::move(loaded).error());
  // The comparison is with the cleaned name the listing shows, so a stored name that differs only
  // by outer spaces is left as it is in the file.
  if (*new_name == loaded->summary.name) return {};

  const fs::path file = loaded->folder / kInstanceFileName;
  auto kind = platform::entry_kind(file);
  if (!kind) return fail(kNameNotSaved);
  nlohmann::json document;
  if (*kind == platform::EntryKind::missing) {
    // The legacy folder (or a file removed meanwhile) gets its file from the values shown.
    document = nlohmann::json::object();
    // The summary carries a single version, already cleaned and cut to 28 characters, so both
    // members receive the same text.
    document["version"] = loaded->summary.game_version;
    document["gameVersion"] = loaded->summary.game_version;
    document["loader"] = loaded->summary.loader;
  } else {
    auto bytes = read_capped_regular_file(file, kInstanceFileCap);
    if (!bytes) return fail(kNameNotSaved);
    // The listing's own reader, so a modpack that loaded above reads back the same way here.
    auto parsed = parse_instance_object(*bytes);
    if (!parsed) return fail(kNameNotSaved);
    document = std::move(*parsed);
  }
  document["name"] = *new_name;
  // nlohmann::json keeps every object's keys in byte order, so the file comes out sorted.
  const std::string encoded = core::dump_json_indented(document);
  // The new name or the indentation can push a file that was just under the cap over it. The
  // reader would then refuse it and the modpack would drop out of the listing, so the old file is
  // kept instead.
  if (encoded.size() > kInstanceFileCap) return fail(kNameNotSaved);
  if (!replace_file(file, encoded, ".orvel-name-{}.tmp")) return fail(kNameNotSaved);
  return {};
}

orvel::expected<void, std::string> set_modpack_trashed(const fs::path& own_root,
                                                       const fs::path& sibling_root,
                                                       std::string_view id, bool trashed) {
  // Trashing looks the id up in "instances" and restoring looks it up in the trash, so repeating a
  // finished move ends in kModpackGone.
  const Area from = trashed ? Area::instances : Area::trash;
  const Area to = trashed ? Area::trash : Area::instances;
  auto resolved = resolve_modpack_folder(own_root, sibling_root, id, from);
  if (!resolved) return orvel::make_unexpected(std::move(resolved).error());
  const fs::path& folder = resolved->folder;
  const std::string folder_name = folder.filename().string();
  // The summary itself is not used: a folder that the listing would not show as a modpack is not
  // moved either.
  if (!read_modpack_summary(own_root, folder, folder_name, resolved->local)) {
    return fail(kModpackGone);
  }
  // Two levels up from the modpack is its own data root: "root/instances/pack-1" leads to
  // "root/modpack-trash", so a sibling modpack stays under the sibling root.
  const fs::path to_area = folder.parent_path().parent_path() / area_folder_name(to);
  if (!ensure_plain_folder(to_area)) return fail(kFolderUnavailable);
  const fs::path target = to_area / folder_name;
  auto existing = platform::entry_kind(target);
  if (!existing) return fail(kFolderUnavailable);
  if (*existing != platform::EntryKind::missing) return fail(kTargetExists);
  // The kernel refuses to move onto anything that appeared since the check (an empty folder
  // included), so nothing is ever replaced or merged.
  std::error_code error;
#ifdef ORVEL_TEST_HOOKS
  if (failing_folder_move.exchange(false)) {
    error = std::make_error_code(std::errc::device_or_resource_busy);
  }
#endif
  // An injected error skips the real move, leaving the folder where it was, as a genuine failure
  // would.
  if (!error) error = platform::move_no_replace(folder, target);
  if (error) {
    if (error == std::errc::file_exists) return fail(kTargetExists);
    return fail(trashed ? kTrashMoveFailed : kRestoreMoveFailed);
  }
  return {};
}

orvel::expected<void, std::string> open_modpack_folder(const fs::path& own_root,
                                                       const fs::path& sibling_root,
                                                       std::string_view id) {
  // load_modpack searches "instances" only, so a trashed modpack gives kModpackGone instead of
  // being opened.
  auto loaded = load_modpack(own_root, sibling_root, id);
  if (!loaded) return orvel::make_unexpected(std::move(loaded).error());
  if (platform::open_with_default_handler(loaded->folder.string())) return fail(kFolderNotOpened);
  return {};
}

}  // namespace orvel::modpacks
