/*
 * Moves a profile's textures into the mod loader's folder and back out. Activation plans the files
 * from the profile's records, checks the target, builds a complete folder in the backup folder,
 * repeats the checks and then swaps by rename; deactivation is only the move out. Both rely on
 * marker_in to decide whether the slot in "lml" belongs to this workspace, and both refuse to work
 * while the game runs. Open folder descriptors are handed from step to step, so a check and the
 * move that follows it act on the same "lml" folder.
 */
#include "rdr2/deployment.hpp"

#include <cerrno>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json/json_record.hpp"
#include "core/json/json_writer.hpp"
#include "core/text/text.hpp"
#include "platform/dir_fd.hpp"
#include "platform/file_system.hpp"
#include "rdr2/deployment_seams.hpp"
#include "rdr2/records.hpp"

namespace orvel::rdr2 {
namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::UniqueFd;

// Both fields are required, so a marker lacking either one fails to parse and marker_in reports
// the slot as not owned.
constexpr core::JsonField<Bundle> kBundleFields[] = {
    core::json_field<&Bundle::owner>("owner", core::JsonPresence::required),
    core::json_field<&Bundle::profile_id>("profile_id", core::JsonPresence::required),
};

// Kept as std::string because the helpers here take const std::string&, to which a string_view
// does not convert implicitly.
const std::string kSlot(kDeploymentFolder);
const std::string kMarker(kMarkerFile);

// What is at `name` in `parent`, in the workspace's terms: a link is refused, other failures are
// wrapped, a device or FIFO counts as a present entry that is neither folder nor file.
Rdr2Result<PlainMetadata> metadata_at(int parent, const std::string& name) {
  auto status = platform::entry_status_at(parent, name);
  if (!status) return fail_system(status.error());
  PlainMetadata meta;
  switch (status->kind) {
    case EntryKind::missing:
      // A missing entry is no error: the caller gets the default metadata and tests `present`.
      return meta;
    case EntryKind::symlink:
      return fail(kLinkedEntry);
    case EntryKind::directory:
      meta.directory = true;
      break;
    case EntryKind::regular:
      meta.regular = true;
      break;
    case EntryKind::other:
      break;
  }
  meta.present = true;
  meta.size = status->size;
  return meta;
}

// Why a folder would not open without following a link: a link or a file put in its place.
Rdr2Error refused_folder(int parent, const std::string& name, std::error_code error) {
  // Only these two codes leave the cause open, so the entry is looked at again to choose the
  // sentence. If it has vanished meanwhile, the system error is reported instead.
  if (error == std::errc::not_a_directory || error == std::errc::too_many_symbolic_link_levels) {
    auto status = platform::entry_status_at(parent, name);
    if (status && status->kind == EntryKind::symlink) return Rdr2Error::sentence(kLinkedEntry);
    if (status && status->kind != EntryKind::missing) return Rdr2Error::sentence(kFolderOccupied);
  }
  return Rdr2Error::system(error);
}

Rdr2Result<UniqueFd> open_folder_at(int parent, const std::string& name) {
  auto fd = platform::open_directory_at(parent, name);
  if (!fd) return orvel::make_unexpected(refused_folder(parent, name, fd.error()));
  return std::move(*fd);
}

Rdr2Result<UniqueFd> open_game_folder(const Rdr2Game& game) {
  auto fd = platform::open_directory(game.root);
  if (!fd) {
    // The link test runs only after the open has failed and serves to pick the clearer message; it
    // does not decide whether the folder is accepted.
    if (platform::is_link(game.root)) return fail(kLinkedEntry);
    return fail_system(fd.error());
  }
  return std::move(*fd);
}

// The folder `name` in `parent`, made when missing; a file or a link there is refused.
Rdr2Result<UniqueFd> ensure_folder_at(int parent, const std::string& name) {
  auto meta = metadata_at(parent, name);
  if (!meta) return orvel::make_unexpected(meta.error());
  if (meta->present && !meta->directory) return fail(kFolderOccupied);
  if (!meta->present) {
    // Another process may create the folder between the look and this call, so "exists" is
    // tolerated. The open below then judges what is really there and refuses a link or a file.
    if (auto error = platform::create_directory_at(parent, name);
        error && error != std::errc::file_exists) {
      return fail_system(error);
    }
  }
  return open_folder_at(parent, name);
}

// Reads the marker of the open deployment folder; any fault is "not ours".
std::optional<std::string> read_marker_bytes(int slot) {
  auto fd = platform::open_regular_file_at(slot, kMarker);
  if (!fd) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  while (true) {
    ssize_t got = ::read(fd->get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    // Tested after each chunk, so an oversized file is given up early and at most kRecordCap plus
    // one buffer of 4096 bytes is held.
    if (bytes.size() > kRecordCap) return std::nullopt;
  }
  return bytes;
}

// The slot's state, read relative to the open "lml".
Rdr2Result<std::optional<Bundle>> marker_in(int lml, std::string_view owner) {
  auto slot_meta = metadata_at(lml, kSlot);
  if (!slot_meta) return orvel::make_unexpected(slot_meta.error());
  // An empty slot is a success without a value, which callers must keep apart from an error: the
  // first means free to use, the second means hands off.
  if (!slot_meta->present) return std::optional<Bundle>{};
  if (!slot_meta->directory) return fail(kFolderOccupied);
  auto slot = open_folder_at(lml, kSlot);
  if (!slot) return orvel::make_unexpected(slot.error());
  auto bytes = read_marker_bytes(slot->get());
  if (!bytes) return fail(kSlotNotOurs);
  auto bundle = core::read_json_document<Bundle>(*bytes);
  if (!bundle) return fail(kSlotNotOurs);
  // A readable marker must name this owner and carry a well-formed profile id; otherwise the slot
  // counts as another workspace's and is left alone.
  if (bundle->owner != owner || !is_rdr2_id(bundle->profile_id)) return fail(kSlotForeign);
  return std::optional<Bundle>(std::move(*bundle));
}

// A folder found but not yet listed. Siblings share the parent's descriptor, which stays open
// until the last of them has been taken off the stack, so each can be opened relative to it.
struct PendingFolder {
  std::shared_ptr<UniqueFd> parent;  // empty for "lml" itself
  std::string name;
  std::size_t depth = 0;
};

// Walks the tree with an explicit stack instead of recursion. `names` must be lower case, since
// the entries are lowered before the lookup.
Rdr2Result<void> conflicts_in(int lml, const std::set<std::string>& names) {
  std::vector<PendingFolder> stack;
  stack.push_back({nullptr, {}, 0});
  std::size_t examined = 0;
  while (!stack.empty()) {
    PendingFolder next = std::move(stack.back());
    stack.pop_back();
    // "lml" itself has depth 0 and "lml/a" depth 1, so a folder at depth 24 is still listed and
    // one at depth 25 ends the check with a refusal.
    if (next.depth > kMaxLmlDepth) return fail(kLmlTooDeep);
    std::shared_ptr<UniqueFd> folder;
    if (next.parent) {
      auto opened = platform::open_directory_at(next.parent->get(), next.name);
      if (!opened) {
        // Gone since it was listed: nothing left in it to conflict.
        if (opened.error() == std::errc::no_such_file_or_directory) continue;
        return orvel::make_unexpected(
            refused_folder(next.parent->get(), next.name, opened.error()));
      }
      folder = std::make_shared<UniqueFd>(std::move(*opened));
    }
    int fd = folder ? folder->get() : lml;
    auto entries = platform::list_directory(fd);
    if (!entries) return fail_system(entries.error());
    for (auto& entry : *entries) {
      // The count runs over the whole tree and includes folders and the own slot: the 30,000th
      // entry passes, the 30,001st is refused.
      if (++examined > kMaxLmlEntries) return fail(kLmlTooLarge);
      // Only the exact own name is skipped: on a case-sensitive system another spelling is some
      // other mod's folder.
      if (next.depth == 0 && entry.name == kDeploymentFolder) continue;
      EntryKind kind = entry.kind;
      // A listed entry whose kind reads as missing is asked for its status; only if that also says
      // missing has it gone, and then it cannot conflict.
      if (kind == EntryKind::missing) {
        auto status = platform::entry_status_at(fd, entry.name);
        if (!status) return fail_system(status.error());
        kind = status->kind;
        if (kind == EntryKind::missing) continue;
      }
      if (kind == EntryKind::symlink) return fail(kLinkedEntry);
      if (kind == EntryKind::directory) {
        // `lml` belongs to the caller, while UniqueFd closes what it holds, so the top level
        // shares a duplicate. It is made at the first subfolder and reused for the others.
        if (!folder) folder = std::make_shared<UniqueFd>(::dup(lml));
        stack.push_back({folder, std::move(entry.name), next.depth + 1});
        continue;
      }
      // With "horse.ytd" in `names`, an existing "Horse.YTD" conflicts too. Only ASCII letters are
      // folded, the same way activation builds its keys.
      std::string lower = core::ascii_lowercase(entry.name);
      if (names.count(lower) != 0) {
        return fail(fmt::format(
            "Conflict: an existing LML mod already has {}. Orvel has not changed it.", lower));
      }
    }
  }
  return {};
}

Rdr2Result<void> read_exact_header(int fd, char* out, std::size_t size) {
  std::size_t have = 0;
  // read may deliver fewer bytes than asked for, so the loop goes on until the buffer is full;
  // reaching the end of the file first is an error.
  while (have < size) {
    ssize_t got = ::read(fd, out + have, size - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail_system({errno, std::system_category()});
    }
    if (got == 0) return orvel::make_unexpected(Rdr2Error::wrapped("failed to fill whole buffer"));
    have += static_cast<std::size_t>(got);
  }
  return {};
}

// Flushed with the staging folder's file system before the swap.
Rdr2Result<void> write_new_file_at(int folder, const std::string& name, std::string_view bytes) {
  auto fd = platform::create_file_at(folder, name);
  if (!fd) return fail_system(fd.error());
  if (auto error = platform::write_all(fd->get(), bytes)) return fail_system(error);
  // Closing is checked as well, because some file systems report a failed write only then.
  if (auto error = fd->close_checked()) return fail_system(error);
  return {};
}

// Deletes its staging folder inside the open backup folder when the activation ends.
class StageAtGuard {
 public:
  StageAtGuard(int parent, std::string name) : parent_(parent), name_(std::move(name)) {}
  // After a successful swap the folder no longer has this name here, so there is nothing left to
  // delete; on an early return this clears the half-built copy.
  ~StageAtGuard() { platform::remove_tree_at(parent_, name_); }
  StageAtGuard(const StageAtGuard&) = delete;
  StageAtGuard& operator=(const StageAtGuard&) = delete;

 private:
  // Borrowed, not owned: the backup folder's descriptor must outlive the guard, so activation
  // declares it first.
  int parent_;
  std::string name_;
};

// Where a texture comes from and the size its record gives; the name it is deployed under is the
// key in the plan.
struct Planned {
  fs::path source;
  std::uint64_t bytes = 0;
};

}  // namespace

core::JsonResult<void> json_read_into(core::JsonCursor& c, Bundle& out) {
  return core::read_record(c, {.expecting = "struct Bundle", .fields = kBundleFields}, out);
}

// The keys must match kBundleFields, as this text is what marker_in parses later. The values are
// escaped by the JSON writer.
std::string bundle_json(const Bundle& bundle) {
  std::string out = "{\"owner\":";
  core::append_json_string(out, bundle.owner);
  out += ",\"profile_id\":";
  core::append_json_string(out, bundle.profile_id);
  out.push_back('}');
  return out;
}

Rdr2Result<void> ensure_rdr2_closed() {
  auto running = rdr2_game_running();
  // Not being able to tell is passed on as an error, so it does not count as the game being
  // closed.
  if (!running) return orvel::make_unexpected(running.error());
  if (*running) return fail(kGameRunning);
  return {};
}

Rdr2Result<std::optional<Bundle>> read_deployment_marker(const Rdr2Game& game,
                                                         std::string_view owner) {
  auto game_fd = open_game_folder(game);
  if (!game_fd) return orvel::make_unexpected(game_fd.error());
  auto lml_meta = metadata_at(game_fd->get(), "lml");
  if (!lml_meta) return orvel::make_unexpected(lml_meta.error());
  // Without "lml" there can be no deployment, so this reads as an empty slot, not as a failure.
  if (!lml_meta->present) return std::optional<Bundle>{};
  if (!lml_meta->directory) return fail(kFolderOccupied);
  auto lml = open_folder_at(game_fd->get(), "lml");
  if (!lml) return orvel::make_unexpected(lml.error());
  return marker_in(lml->get(), owner);
}

Rdr2Result<fs::path> rdr2_backup_dir(const fs::path& game_root, std::string_view owner) {
  auto game_fd = platform::open_directory(game_root);
  if (!game_fd) return fail_system(game_fd.error());
  std::string name = std::string(kBackupPrefix) + std::string(owner);
  auto folder = ensure_folder_at(game_fd->get(), name);
  if (!folder) return orvel::make_unexpected(folder.error());
  // Only the path is returned and the descriptor closes here. An owner "abc" gives the folder
  // ".orvel-rdr2-abc" in the game's root.
  return game_root / name;
}

Rdr2Result<void> check_lml_conflicts(const fs::path& lml, const std::set<std::string>& names) {
  auto fd = platform::open_directory(lml);
  if (!fd) {
    if (platform::is_link(lml)) return fail(kLinkedEntry);
    return fail_system(fd.error());
  }
  return conflicts_in(fd->get(), names);
}

// Checks the recorded size and the first four bytes before creating the target. A later failure
// leaves a partial file behind, which activation removes together with its staging folder.
Rdr2Result<void> copy_ytd_texture(UniqueFd source, std::uint64_t recorded, int target_folder,
                                  const std::string& name) {
  if (recorded < kMinTextureBytes || recorded > kMaxTextureBytes) return fail(kTextureSizeRefused);
  char header[16];
  if (auto read = read_exact_header(source.get(), header, sizeof header); !read) return read;
  if (std::string_view(header, 4) != "RSC8") return fail(kNotATexture);
  auto target = platform::create_file_at(target_folder, name);
  if (!target) return fail_system(target.error());
  if (auto error = platform::write_all(target->get(), std::string_view(header, sizeof header))) {
    return fail_system(error);
  }
  // The rest, never more than one byte past the recorded size, copied inside the kernel.
  std::uint64_t limit = recorded + 1 - sizeof header;
  // The limit leaves room for one surplus byte, so a longer source shows up. With 4096 recorded it
  // is 4081: a matching source gives 4080 more bytes, 16 + 4080 = 4096, while a longer one gives
  // 4081 and fails the comparison below.
  std::uint64_t copied = 0;
  bool plain_copy = false;
  while (copied < limit) {
    ssize_t got = 0;
    if (!plain_copy) {
      // Null offsets make the kernel use and advance both files' own positions, which already
      // stand after the 16 header bytes.
      got = ::copy_file_range(source.get(), nullptr, target->get(), nullptr,
                              static_cast<std::size_t>(limit - copied), 0);
      // These errors say that the kernel cannot copy between these two files, so the rest goes
      // through read and write. Nothing is lost in the change, since the file positions and
      // `copied` still agree.
      if (got < 0 &&
          (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        plain_copy = true;
        continue;
      }
    } else {
      char buffer[1 << 16];
      std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, limit - copied));
      got = ::read(source.get(), buffer, want);
      if (got > 0) {
        if (auto error = platform::write_all(
                target->get(), std::string_view(buffer, static_cast<std::size_t>(got)))) {
          return fail_system(error);
        }
      }
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail_system({errno, std::system_category()});
    }
    if (got == 0) break;
    copied += static_cast<std::uint64_t>(got);
  }
  // Catches both a source that ended early and one that is longer than recorded.
  if (sizeof header + copied != recorded) return fail(kTextureLengthMismatch);
  // Writeback starts now, overlapping the next copies; the caller's one flush of the file system
  // waits for it before the swap (one flush per file costs a journal commit each).
  if (auto error = platform::start_writeback(target->get())) return fail_system(error);
  if (auto error = target->close_checked()) return fail_system(error);
  return {};
}

Rdr2Result<void> activate_rdr2_profile(const Rdr2Game& game, std::string_view profile_id,
                                       const Rdr2WorkspaceHandle& workspace) {
  if (!game.loaderFound) return fail(kLoaderMissing);
  if (auto closed = ensure_rdr2_closed(); !closed) return closed;
  auto folder = resolve_rdr2_profile(workspace, profile_id);
  if (!folder) return orvel::make_unexpected(folder.error());
  auto profile = load_rdr2_profile(*folder, profile_id);
  if (!profile) return orvel::make_unexpected(profile.error());

  // Keyed by the lower-case name, so "A.ytd" and "a.ytd" count as the same texture and the second
  // is refused instead of replacing the first.
  std::map<std::string, Planned> plan;
  std::uint64_t total = 0;
  for (const auto& import : profile->imports) {
    for (const auto& texture : import.textures) {
      std::string key = core::ascii_lowercase(texture.name);
      auto [at, inserted] =
          plan.emplace(key, Planned{*folder / import.id / texture.name, texture.bytes});
      if (!inserted) return fail(fmt::format("Conflict: more than one ZIP supplies {}.", key));
      // The sum stops at the largest value instead of wrapping round: if 10 is left below the
      // maximum and a texture claims 20, the total becomes the maximum and fails the size limit
      // below.
      total = texture.bytes > std::numeric_limits<std::uint64_t>::max() - total
                  ? std::numeric_limits<std::uint64_t>::max()
                  : total + texture.bytes;
    }
  }
  if (plan.empty()) return fail(kNoImportedTextures);
  if (plan.size() > kMaxDeployedTextures || total > kMaxDeployedBytes)
    return fail(kProfileTooLarge);

  auto game_fd = open_game_folder(game);
  if (!game_fd) return orvel::make_unexpected(game_fd.error());
  auto lml_meta = metadata_at(game_fd->get(), "lml");
  if (!lml_meta) return orvel::make_unexpected(lml_meta.error());
  if (!lml_meta->present) return fail(kLmlMissing);
  if (!lml_meta->directory) return fail(kFolderOccupied);
  auto lml = open_folder_at(game_fd->get(), "lml");
  if (!lml) return orvel::make_unexpected(lml.error());
  // Read here only to refuse a foreign slot before anything is written; the value is dropped,
  // because it is read afresh just before the swap.
  if (auto marker = marker_in(lml->get(), workspace.owner); !marker) {
    return orvel::make_unexpected(marker.error());
  }
  std::set<std::string> names;
  for (const auto& [key, planned] : plan) names.insert(key);
  if (auto clear = conflicts_in(lml->get(), names); !clear) return clear;

  // The staging folder is built here, inside the game folder next to "lml", so that it can be
  // moved into place by a rename, which does not work across file systems.
  auto backup = ensure_folder_at(game_fd->get(), std::string(kBackupPrefix) + workspace.owner);
  if (!backup) return orvel::make_unexpected(backup.error());
  auto stage_id = new_rdr2_id();
  if (!stage_id) return orvel::make_unexpected(stage_id.error());
  const std::string stage_name = ".stage-" + *stage_id;
  if (auto error = platform::create_directory_at(backup->get(), stage_name))
    return fail_system(error);
  // Set as soon as the folder exists, so each later return cleans up. Being declared after
  // `backup`, it is destroyed before that descriptor closes.
  StageAtGuard guard(backup->get(), stage_name);
  auto stage = open_folder_at(backup->get(), stage_name);
  if (!stage) return orvel::make_unexpected(stage.error());
  if (auto error = platform::create_directory_at(stage->get(), "stream")) return fail_system(error);
  auto stream = open_folder_at(stage->get(), "stream");
  if (!stream) return orvel::make_unexpected(stream.error());

  for (const auto& [key, planned] : plan) {
    // The recorded size serves as the cap for opening, and the copy is stored under the lower-case
    // key, not under the source's spelling.
    auto source = open_capped_file(planned.source, planned.bytes);
    if (!source) return orvel::make_unexpected(source.error());
    if (auto copied = copy_ytd_texture(std::move(*source), planned.bytes, stream->get(), key);
        !copied) {
      return copied;
    }
  }
  if (auto written = write_new_file_at(stage->get(), "install.xml", kInstallXml); !written) {
    return written;
  }
  // The marker is written inside the staging folder, so the deployment and its proof of ownership
  // appear in "lml" with the same rename.
  if (auto written = write_new_file_at(stage->get(), kMarker,
                                       bundle_json({workspace.owner, std::string(profile_id)}));
      !written) {
    return written;
  }
  // Every copied byte and every name inside the new folder reaches the disk before it is swapped
  // in: one flush of the whole file system, which also reports a failed writeback of any file.
  if (auto error = platform::flush_file_system(stage->get())) return fail_system(error);
  testing_seams::before_second_check();

  // Copying can take a while, during which the game may have been started or another mod added, so
  // the closed, conflict and ownership checks are repeated right before the swap.
  if (auto closed = ensure_rdr2_closed(); !closed) return closed;
  if (auto clear = conflicts_in(lml->get(), names); !clear) return clear;
  auto marker = marker_in(lml->get(), workspace.owner);
  if (!marker) return orvel::make_unexpected(marker.error());

  // Holds the backup name of the former deployment, or nothing if the slot was empty; the failure
  // path below uses it to know whether there is something to put back.
  std::optional<std::string> inactive;
  if (*marker) {
    auto id = new_rdr2_id();
    if (!id) return orvel::make_unexpected(id.error());
    inactive = "inactive-" + *id;
    if (auto error = platform::move_no_replace_at(lml->get(), kSlot, backup->get(), *inactive)) {
      return fail_system(error);
    }
  }
  // Between the two renames the slot is empty. If this one fails, the former deployment is moved
  // back and the original error returned; only if that fails too does the caller get
  // kActivationLost, and the old folder stays in the backup folder.
  if (auto error = platform::move_no_replace_at(backup->get(), stage_name, lml->get(), kSlot)) {
    if (!inactive) return fail_system(error);
    if (platform::move_no_replace_at(backup->get(), *inactive, lml->get(), kSlot)) {
      return fail(kActivationLost);
    }
    return fail_system(error);
  }
  ::fsync(lml->get());
  ::fsync(backup->get());
  return {};
}

Rdr2Result<void> deactivate_rdr2_profile(const Rdr2Game& game, std::string_view owner) {
  if (auto closed = ensure_rdr2_closed(); !closed) return closed;
  auto game_fd = open_game_folder(game);
  if (!game_fd) return orvel::make_unexpected(game_fd.error());
  auto lml_meta = metadata_at(game_fd->get(), "lml");
  if (!lml_meta) return orvel::make_unexpected(lml_meta.error());
  // Nothing deployed is a success, here and for an empty slot below, so deactivating twice does no
  // harm.
  if (!lml_meta->present) return {};
  if (!lml_meta->directory) return fail(kFolderOccupied);
  // The folder whose marker was read is the one the deployment moves out of.
  auto lml = open_folder_at(game_fd->get(), "lml");
  if (!lml) return orvel::make_unexpected(lml.error());
  auto marker = marker_in(lml->get(), owner);
  if (!marker) return orvel::make_unexpected(marker.error());
  if (!*marker) return {};
  // The backup folder is made only now, once there is something to move into it.
  auto backup = ensure_folder_at(game_fd->get(), std::string(kBackupPrefix) + std::string(owner));
  if (!backup) return orvel::make_unexpected(backup.error());
  auto id = new_rdr2_id();
  if (!id) return orvel::make_unexpected(id.error());
  // One rename takes the whole deployment out. Nothing is deleted, and the fresh id keeps earlier
  // "inactive-" folders from clashing with it.
  if (auto error =
          platform::move_no_replace_at(lml->get(), kSlot, backup->get(), "inactive-" + *id)) {
    return fail_system(error);
  }
  ::fsync(lml->get());
  ::fsync(backup->get());
  return {};
}

}  // namespace orvel::rdr2
