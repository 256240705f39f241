/*
 * Opens the on-disk workspace and gives the rest of the program the file operations it is built
 * on. Opening runs in a fixed order: find the root folder, take its lock, then create or read the
 * owner id; the resulting handle carries root, id and lock, and profile ids are resolved against
 * it. The helpers below turn platform failures into Rdr2Error. A new owner file is prepared in a
 * stage folder and then renamed into place, so it never appears under its final name half written.
 */
#include "rdr2/workspace.hpp"

#include <array>
#include <cstdint>
#include <span>

#include "core/crypto/random.hpp"
#include "core/files/workspace_file.hpp"
#include "core/text/utf8.hpp"
#include "main/data_roots.hpp"
#include "platform/file_system.hpp"
#include "platform/known_folders.hpp"

namespace orvel::rdr2 {
namespace {

namespace fs = std::filesystem;

// not_a_directory counts too: when a parent in the path is a regular file, nothing can exist below
// it.
bool is_not_found(std::error_code error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// Component by component, as paths (a trailing separator does not count).
bool same_path(const fs::path& a, const fs::path& b) {
  // "/x/data" and "/x/data/" stay different after normalizing, since the trailing separator is
  // kept; appending an empty piece turns both into "/x/data/". The comparison is on text only and
  // resolves no links.
  return a.lexically_normal() == b.lexically_normal() ||
         (a / "").lexically_normal() == (b / "").lexically_normal();
}

// Only `failed` leaves the switch and passes on the system's error code. Missing, irregular and
// oversized files share one sentence, so callers can't tell them apart by it.
Rdr2Error capped_error(const platform::CappedReadError& error) {
  switch (error.fault) {
    case platform::CappedReadFault::link:
      return Rdr2Error::sentence(kLinkedEntry);
    case platform::CappedReadFault::missing:
    case platform::CappedReadFault::not_regular:
    case platform::CappedReadFault::too_large:
      return Rdr2Error::sentence(kCappedFileRefused);
    case platform::CappedReadFault::grew:
      return Rdr2Error::sentence(kFileGrewPastCap);
    case platform::CappedReadFault::failed:
      break;
  }
  return Rdr2Error::system(error.error);
}

bool is_owner_text(std::string_view text) {
  return is_rdr2_id(text);
}

// The guard removes the stage folder on every return, including after a successful move, when the
// folder is merely empty.
Rdr2Result<void> create_owner(const fs::path& root) {
  auto stage = create_stage_dir(root);
  if (!stage) return orvel::make_unexpected(stage.error());
  StageDirGuard guard(*stage);
  auto id = new_rdr2_id();
  if (!id) return orvel::make_unexpected(id.error());
  if (auto written = write_new_file(*stage / "owner", *id); !written) return written;
  return move_path(*stage / "owner", root / "owner");
}

}  // namespace

// A missing entry is a success with `present` unset, while a link is an error. An entry that is
// neither file nor folder comes back present with neither kind set, so callers must test the kind
// they need.
Rdr2Result<PlainMetadata> plain_metadata(const fs::path& path) {
  auto status = platform::entry_status(path);
  if (!status) {
    if (is_not_found(status.error())) return PlainMetadata{};
    return fail_system(status.error());
  }
  PlainMetadata out;
  switch (status->kind) {
    case platform::EntryKind::missing:
      return out;
    case platform::EntryKind::symlink:
      return fail(kLinkedEntry);
    case platform::EntryKind::directory:
      out.directory = true;
      break;
    case platform::EntryKind::regular:
      out.regular = true;
      break;
    case platform::EntryKind::other:
      break;
  }
  out.present = true;
  out.size = status->size;
  return out;
}

// A link at `path` already fails in plain_metadata, even one that leads to a folder, so only a
// real directory is accepted as existing.
Rdr2Result<void> ensure_rdr2_dir(const fs::path& path) {
  auto meta = plain_metadata(path);
  if (!meta) return orvel::make_unexpected(meta.error());
  if (meta->present) {
    if (meta->directory) return {};
    return fail(kFolderOccupied);
  }
  if (auto error = platform::create_directory(path)) return fail_system(error);
  return {};
}

Rdr2Result<platform::UniqueFd> open_capped_file(const fs::path& path, std::size_t cap) {
  auto opened = platform::open_capped_file(path, cap);
  if (!opened) return orvel::make_unexpected(capped_error(opened.error()));
  return std::move(opened->fd);
}

Rdr2Result<std::string> read_capped_file(const fs::path& path, std::size_t cap) {
  auto bytes = platform::read_capped_file(path, cap);
  if (!bytes) return orvel::make_unexpected(capped_error(bytes.error()));
  return std::move(*bytes);
}

Rdr2Result<std::string> read_capped_text(const fs::path& path, std::size_t cap) {
  auto bytes = read_capped_file(path, cap);
  if (!bytes) return bytes;
  if (!core::is_valid_utf8(*bytes)) {
    return orvel::make_unexpected(Rdr2Error::wrapped("stream did not contain valid UTF-8"));
  }
  return bytes;
}

// The flush comes before the close, so that a later move_path publishes a name whose content was
// already flushed. A failure after creation leaves the partial file behind; create_owner relies on
// its stage guard to clear it.
Rdr2Result<void> write_new_file(const fs::path& path, std::string_view bytes) {
  auto fd = platform::create_new_file(path);
  if (!fd) return fail_system(fd.error());
  if (auto error = platform::write_all(fd->get(), bytes)) return fail_system(error);
  if (auto error = platform::flush_file(fd->get())) return fail_system(error);
  if (auto error = fd->close_checked()) return fail_system(error);
  return {};
}

// Fails when `to` already exists. A bare name such as "owner" has no parent path, so the current
// directory is flushed instead.
Rdr2Result<void> move_path(const fs::path& from, const fs::path& to) {
  if (auto error = platform::move_no_replace(from, to)) return fail_system(error);
  // The rename is done; a failed flush of the folder only weakens durability.
  platform::flush_directory(to.has_parent_path() ? to.parent_path() : fs::path("."));
  return {};
}

// The stage lies inside the target's own folder, which keeps the later rename within one directory
// tree. Its ".stage-" prefix can't pass is_rdr2_id, so resolve_rdr2_profile never takes it for a
// profile. The caller must hand the path to a StageDirGuard to have it removed.
Rdr2Result<fs::path> create_stage_dir(const fs::path& folder) {
  auto id = new_rdr2_id();
  if (!id) return orvel::make_unexpected(id.error());
  fs::path stage = folder / (".stage-" + *id);
  if (auto error = platform::create_directory(stage)) return fail_system(error);
  return stage;
}

namespace {
// An empty path is what a moved-from guard holds. Errors are dropped because the callers, a
// destructor and a noexcept assignment, can't report them.
void remove_stage_dir(const fs::path& path) {
  if (path.empty() || !platform::is_real_directory(path)) return;
  std::error_code ignored;
  // remove_all deletes links inside as names; it never follows them.
  fs::remove_all(path, ignored);
}
}  // namespace

StageDirGuard::~StageDirGuard() {
  remove_stage_dir(path_);
}

StageDirGuard& StageDirGuard::operator=(StageDirGuard&& other) noexcept {
  // Without this test, self-assignment would delete the folder the guard still owns.
  if (this != &other) {
    remove_stage_dir(path_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

Rdr2Result<std::string> new_rdr2_id() {
  std::array<std::uint8_t, 16> bytes{};
  if (!core::fill_random(std::span<std::uint8_t>(bytes))) {
    return orvel::make_unexpected(Rdr2Error::wrapped("the system's random source failed"));
  }
  // These two lines set the version and variant bits of a random (version 4) UUID: byte 6 0xab
  // becomes 0x4b and byte 8 0xff becomes 0xbf. The thirteenth digit is therefore always '4'.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (auto byte : bytes) {
    id.push_back(kHex[byte >> 4]);
    id.push_back(kHex[byte & 0x0f]);
  }
  return id;
}

// Upper-case digits are refused, so an id has one spelling even where file names ignore case. The
// version and variant bits are not checked.
bool is_rdr2_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

namespace {

// The characters of a safe file name, as a table: this check runs for every stored texture.
constexpr std::array<bool, 256> kSafeNameCharacters = [] {
  // Bytes from 128 up stay false, which refuses all non-ASCII names, as do separators, colons and
  // control characters.
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (char c : std::string_view(" _-.+()[]")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Matches the names Windows reserves for devices. "com1" becomes "COM1": the word is "COM" and the
// fourth character a digit, so it matches; "comx" does not.
bool is_device_stem(std::string_view stem) {
  if (stem.size() != 3 && stem.size() != 4) return false;
  char upper[4] = {};
  for (std::size_t i = 0; i < stem.size(); ++i) upper[i] = ascii_upper(stem[i]);
  std::string_view word(upper, 3);
  if (stem.size() == 3) return word == "CON" || word == "PRN" || word == "AUX" || word == "NUL";
  return (word == "COM" || word == "LPT") && upper[3] >= '0' && upper[3] <= '9';
}

}  // namespace

bool is_safe_file_name(std::string_view name) {
  if (name.empty() || name.size() > 140) return false;
  const auto edge = [](char c) { return c == ' ' || c == '.'; };
  // This also refuses "." and "..", whose characters the table allows.
  if (edge(name.front()) || edge(name.back())) return false;
  for (char c : name) {
    // The cast matters where char is signed: a byte above 127 would otherwise give a wrong index.
    if (!kSafeNameCharacters[static_cast<unsigned char>(c)]) return false;
  }
  // The stem ends at the first dot, so "nul.tar.ytd" is judged as "nul" and refused. Without a dot
  // the whole name is the stem.
  return !is_device_stem(name.substr(0, name.find('.')));
}

Rdr2Result<fs::path> rdr2_workspace_root() {
  auto known = platform::local_app_data_dir();
  if (!known) return fail(kAppDataUnavailable);
  // The application's own data root stands where the shell's resolver would put it.
  fs::path app_folder = app::data_roots_under(*known).local;
  // Checked before anything is created: the application folder must be a direct child of the known
  // folder.
  if (!app_folder.has_parent_path() || !same_path(app_folder.parent_path(), *known)) {
    return fail(kUnexpectedDataDirectory);
  }
  if (auto made = ensure_rdr2_dir(app_folder); !made) return orvel::make_unexpected(made.error());
  fs::path root = app_folder / "rdr2";
  if (auto made = ensure_rdr2_dir(root); !made) return orvel::make_unexpected(made.error());
  return root;
}

Rdr2Result<Rdr2WorkspaceHandle> open_rdr2_workspace() {
  auto root = rdr2_workspace_root();
  if (!root) return orvel::make_unexpected(root.error());
  auto lock_meta = plain_metadata(*root / "workspace.lock");
  if (!lock_meta) return orvel::make_unexpected(lock_meta.error());
  if (lock_meta->present && lock_meta->directory) return fail(kLockInvalid);
  // The lock is taken before the owner file is looked at; otherwise two processes starting on a
  // fresh root could both find no owner and both try to create one.
  auto lock = platform::lock_file_exclusive(*root / "workspace.lock");
  if (!lock) return fail(kWorkspaceBusy);
  // From here on every return closes the lock file, with `lock` going out of scope.
  auto owner_meta = plain_metadata(*root / "owner");
  if (!owner_meta) return orvel::make_unexpected(owner_meta.error());
  if (!owner_meta->present) {
    if (auto made = create_owner(*root); !made) return orvel::make_unexpected(made.error());
  }
  // Read back even when just created, so a new owner passes the same checks as an old one.
  auto owner = read_capped_text(*root / "owner", kOwnerCap);
  if (!owner) return orvel::make_unexpected(owner.error());
  // Nothing is trimmed, so an id followed by a newline is refused.
  if (!is_owner_text(*owner)) return fail(kOwnerInvalid);
  return Rdr2WorkspaceHandle{std::move(*root), std::move(*owner), std::move(*lock)};
}

Rdr2Result<fs::path> resolve_rdr2_profile(const Rdr2WorkspaceHandle& workspace,
                                          std::string_view id) {
  // Must precede the join below: 32 hex digits can't hold a separator or "..", so the path stays
  // directly under the root.
  if (!is_rdr2_id(id)) return fail(kInvalidProfileId);
  fs::path folder = workspace.root / std::string(id);
  auto meta = plain_metadata(folder);
  if (!meta) return orvel::make_unexpected(meta.error());
  if (!meta->present) return fail(kProfileGone);
  if (!meta->directory) return fail(kFolderOccupied);
  return folder;
}

Rdr2Result<void> write_workspace_file(const fs::path& folder, std::string_view name,
                                      std::string_view bytes) {
  auto written = core::write_workspace_file(folder, name, bytes);
  if (written) return {};
  // Links and irregular files get their own sentences; a system failure leaves the switch and
  // keeps its error code.
  switch (written.error().kind) {
    case core::WorkspaceWriteError::Kind::linked:
      return fail(kLinkedEntry);
    case core::WorkspaceWriteError::Kind::not_regular:
      return fail(kWorkspaceFileNotRegular);
    case core::WorkspaceWriteError::Kind::system:
      break;
  }
  return fail_system(written.error().error);
}

}  // namespace orvel::rdr2
