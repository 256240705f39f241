/*
 * Reads the receipts that update workers leave in their staged folders, picks the one with the
 * highest version and clears the folders that are done with. take_orvel_update_result walks the
 * update folder, receipt_of_entry filters each entry, and remove_finished_folder deletes a folder
 * once its receipt is in memory. A lock on the worker's file is the only sign used to tell a
 * running worker from a finished one.
 */
#include "launcher_updates/receipts.hpp"

#include <system_error>

#include "core/files/files.hpp"
#include "core/json/json_record.hpp"
#include "core/json/json_writer.hpp"
#include "launcher_updates/manifest.hpp"
#include "launcher_updates/staging.hpp"
#include "main/data_roots.hpp"
#include "modpacks/store.hpp"
#include "platform/file_lock.hpp"

namespace orvel::launcher_updates {
namespace fs = std::filesystem;
namespace {

constexpr core::JsonField<Receipt> kReceiptFields[] = {
    core::json_field<&Receipt::version>("version", core::JsonPresence::required),
    core::json_field<&Receipt::success>("success", core::JsonPresence::required),
};

// A finished folder goes, unless its worker still runs: the worker holds a shared lock on its
// own file for its whole run, so an exclusive lock that cannot be had means it is alive.
void remove_finished_folder(const fs::path& folder) {
  const fs::path worker = folder / kWorkerFileName;
  auto lock = platform::try_lock_existing_exclusive(worker);
  if (lock) {
    std::error_code ignored;
    fs::remove(worker, ignored);
  } else if (lock.error() == std::errc::too_many_symbolic_link_levels) {
    std::error_code ignored;
    fs::remove(worker, ignored);  // the link itself, never what it names
  } else if (lock.error() != std::errc::no_such_file_or_directory) {
    return;
  }
  std::error_code error;
  // If the worker file is still there, or its state cannot be read, the folder is left whole with
  // its receipt, and a later call can try again.
  if (fs::exists(worker, error) || error) return;
  remove_staged_update(folder);
}

std::optional<Receipt> receipt_of_entry(const fs::path& folder) {
  // The cheap name test comes first, and the folder must be a plain directory before anything
  // inside it is read.
  if (!is_uuid_folder_name(folder.filename().native())) return std::nullopt;
  auto plain = modpacks::plain_directory_exists(folder);
  if (!plain || !*plain) return std::nullopt;
  auto bytes = core::read_capped_regular_file(folder / kReceiptFileName, kReceiptCap);
  if (!bytes) return std::nullopt;
  auto receipt = parse_receipt(*bytes);
  // A receipt whose version does not parse is treated as no receipt, which lets the caller
  // dereference the parsed version without a check.
  if (!receipt || !parse_release_version(receipt->version)) return std::nullopt;
  return receipt;
}

}  // namespace

core::JsonResult<void> json_read_into(core::JsonCursor& c, Receipt& out) {
  return core::read_record(c, {.expecting = "struct Receipt", .fields = kReceiptFields}, out);
}

std::optional<Receipt> parse_receipt(std::string_view bytes) {
  auto receipt = core::read_json_document<Receipt>(bytes);
  if (!receipt) return std::nullopt;
  return std::move(*receipt);
}

std::string write_receipt(const Receipt& receipt) {
  std::string out = "{\"version\":";
  core::append_json_string(out, receipt.version);
  out += receipt.success ? ",\"success\":true}" : ",\"success\":false}";
  return out;
}

orvel::expected<std::optional<Receipt>, std::string> take_orvel_update_result(
    const fs::path& own_root) {
  const fs::path update_folder = own_root / kUpdateFolderName;
  auto exists = modpacks::plain_directory_exists(update_folder);
  if (!exists) return orvel::make_unexpected(std::string(app::kDataFolderUnavailable));
  if (!*exists) return std::optional<Receipt>{};

  std::error_code error;
  fs::directory_iterator entries(update_folder, error);
  if (error) return orvel::make_unexpected(std::string(kUpdateFolderUnavailable));
  std::optional<Receipt> best;
  std::optional<ReleaseVersion> best_version;
  // Every entry counts toward the limit, including those without a receipt, which bounds the work
  // in a crowded folder.
  for (std::size_t looked_at = 0; looked_at < kReceiptEntryLimit && entries != fs::end(entries);
       ++looked_at) {
    const fs::path folder = entries->path();
    auto receipt = receipt_of_entry(folder);
    if (receipt) {
      // The receipt is already held in memory, so it counts for the result whether or not the
      // folder can be removed.
      remove_finished_folder(folder);
      const ReleaseVersion version = *parse_release_version(receipt->version);
      // Versions compare as numbers, so 0.1.77 beats 0.1.9, which would win as text. Between equal
      // versions the first one listed stays.
      if (!best || version > *best_version) {
        best = std::move(*receipt);
        best_version = version;
      }
    }
    entries.increment(error);
    // A listing that fails midway ends the walk but keeps the best receipt so far, since the
    // folders already cleared could not be read again.
    if (error) break;
  }
  return best;
}

}  // namespace orvel::launcher_updates
