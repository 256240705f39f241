/*
 * Decides whether a modpack's world can be hosted and fills the server's mods folder. A world name
 * becomes a path through validate_host_world, which list_host_worlds also applies to the entries
 * of "saves", so a listed world has passed the same checks as a chosen one. Before the start,
 * prepare_world_and_server_mods walks the world's files, tests the game's lock and, for Fabric,
 * copies the mods that are not client-only. Failures are fixed sentences returned to the caller,
 * and no state is kept between calls.
 */
#include "minecraft_host/world_checks.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "core/zip/bounded_zip.hpp"
#include "platform/file_lock.hpp"
#include "platform/file_system.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::minecraft_host {
namespace {

using Failure = orvel::unexpected<std::string>;

Failure fail(std::string_view sentence) {
  return orvel::make_unexpected(std::string(sentence));
}

// "saves" and the world folder are read the same way: missing is gone, anything else that is
// not a real folder is an unusable modpack folder.
orvel::expected<void, std::string> require_plain_folder(const std::filesystem::path& path) {
  const auto kind = platform::entry_kind(path);
  if (!kind) return fail(kFolderUnavailable);
  if (*kind == platform::EntryKind::missing) return fail(kWorldGone);
  if (*kind != platform::EntryKind::directory) return fail(kFolderUnavailable);
  return {};
}

// Covers the C0 controls, DEL and the C1 range: U+0085 is refused, U+00A0 is not.
bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// O_NOFOLLOW guards only the last component of `name`, which is why the world walk opens one level
// at a time. An absolute `name` makes `parent` irrelevant.
DirHandle open_folder_at(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  // fdopendir takes over the descriptor only when it succeeds; from then on closedir closes it.
  if (!dir) ::close(fd);
  return DirHandle(dir);
}

// Matches exactly "." and "..", not names such as ".x". Without this test the world walk would
// re-enter the same folder and climb to its parent.
bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The entry's own type: from the listing when the file system gives it, else from lstat.
enum class Kind { file, folder, link, other, error };
Kind entry_kind_at(int folder, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG:
      return Kind::file;
    case DT_DIR:
      return Kind::folder;
    case DT_LNK:
      return Kind::link;
    case DT_UNKNOWN:
      break;
    default:
      return Kind::other;
  }
  // Not following links makes this path agree with d_type, which also describes the link and not
  // its target.
  struct stat st {};
  if (::fstatat(folder, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::error;
  if (S_ISREG(st.st_mode)) return Kind::file;
  if (S_ISDIR(st.st_mode)) return Kind::folder;
  if (S_ISLNK(st.st_mode)) return Kind::link;
  return Kind::other;
}

}  // namespace

// Also false when the kind cannot be determined, so callers cannot tell that from a missing file.
bool is_regular_file(const std::filesystem::path& path) {
  const auto kind = platform::entry_kind(path);
  return kind && *kind == platform::EntryKind::regular;
}

bool is_valid_world_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxWorldNameBytes) return false;
  if (core::trim_white_space(name).empty()) return false;
  // The name follows "--world" on the server's command line, where a leading "-" could read as
  // another option. Refusing a leading "." also rules out "." and "..".
  if (name.front() == '-' || name.front() == '.') return false;
  if (name.back() == ' ' || name.back() == '.') return false;
  // Without separators the name stays a single component below "saves".
  if (name.find_first_of("\"/:\\") != std::string_view::npos) return false;
  // Tested per code point, since U+0085 is the bytes C2 85 in UTF-8 and the byte 85 also occurs
  // inside harmless characters.
  for (const char32_t c : core::decode_utf8_lossy(name)) {
    if (is_control(c)) return false;
  }
  return true;
}

orvel::expected<std::filesystem::path, std::string> validate_host_world(
    const std::filesystem::path& modpack_folder, std::string_view name) {
  // Must come before the paths are built, because the name is joined to them unchanged.
  if (!is_valid_world_name(name)) return fail(kInvalidWorld);
  const std::filesystem::path saves = modpack_folder / "saves";
  std::filesystem::path world = saves / std::string(name);
  if (auto ok = require_plain_folder(saves); !ok) return orvel::make_unexpected(ok.error());
  if (auto ok = require_plain_folder(world); !ok) return orvel::make_unexpected(ok.error());
  // The qualification is needed: with a path argument, lookup also finds
  // std::filesystem::is_regular_file and the call would be ambiguous. A folder without level.dat
  // counts as a world that is gone.
  if (!minecraft_host::is_regular_file(world / "level.dat")) return fail(kWorldGone);
  return world;
}

orvel::expected<void, std::string> check_world_not_open(const std::filesystem::path& world_folder) {
  const std::filesystem::path lock = world_folder / "session.lock";
  struct stat followed {};
  // Without a lock file there is nothing a running game could hold, so the world counts as not
  // open.
  if (::stat(lock.c_str(), &followed) != 0) return {};
  const auto kind = platform::entry_kind(lock);
  if (!kind || *kind != platform::EntryKind::regular) return fail(kLockNotRegular);
  // The game holds an fcntl lock (Java's FileChannel lock), which only a record lock can see.
  if (platform::probe_record_lock(lock)) return fail(kWorldOpen);
  return {};
}

// Takes the loader version out of an id: "fabric-loader-0.15.7-1.20.4" with game version "1.20.4"
// leaves "0.15.7-1.20.4" after the prefix, and cutting the 7 characters of "-1.20.4" gives
// "0.15.7". An id for another game version gives nullopt.
std::optional<std::string> client_fabric_loader_version(std::string_view client_version_id,
                                                        std::string_view game_version) {
  constexpr std::string_view kPrefix = "fabric-loader-";
  if (client_version_id.size() < kPrefix.size() || !client_version_id.starts_with(kPrefix)) {
    return std::nullopt;
  }
  const std::string suffix = "-" + std::string(game_version);
  std::string_view rest = client_version_id.substr(kPrefix.size());
  if (rest.size() < suffix.size() || !rest.ends_with(suffix)) return std::nullopt;
  // Cut from the end by the known game version, not split at a "-", because both versions may
  // contain one.
  const std::string_view loader = rest.substr(0, rest.size() - suffix.size());
  // Same length limit as is_plain_installer_version, but the characters are narrower: "+" and "_"
  // are refused here.
  if (loader.empty() || loader.size() > 79) return std::nullopt;
  const bool plain = std::all_of(loader.begin(), loader.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  });
  if (!plain) return std::nullopt;
  return std::string(loader);
}

orvel::expected<std::vector<std::string>, std::string> list_host_worlds(
    const std::filesystem::path& modpack_folder) {
  const std::filesystem::path saves = modpack_folder / "saves";
  const auto kind = platform::entry_kind(saves);
  if (!kind) return fail(kFolderUnavailable);
  // No "saves" folder yet simply means no worlds, while validate_host_world reports the same state
  // as a world that is gone.
  if (*kind == platform::EntryKind::missing) return std::vector<std::string>{};
  if (*kind != platform::EntryKind::directory) return fail(kFolderUnavailable);

  DirHandle dir = open_folder_at(AT_FDCWD, saves.c_str());
  if (!dir) return fail(kWorldsUnreadable);
  std::vector<std::string> kept;
  std::size_t examined = 0;
  // Two separate limits: entries looked at, valid or not, and worlds kept. When either ends the
  // loop, the result is what the folder listed first, sorted afterwards.
  while (examined < kMaxSavesEntries && kept.size() < kMaxListedWorlds) {
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno == 0) break;
      continue;  // an unreadable entry is passed over and not counted
    }
    if (is_dot_entry(entry->d_name)) continue;
    ++examined;
    const std::string_view name = entry->d_name;
    // Needed besides the name check, whose lossy decoding replaces invalid bytes instead of
    // refusing them.
    if (!core::is_valid_utf8(name)) continue;
    if (validate_host_world(modpack_folder, name)) kept.emplace_back(name);
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(kept.size());
  // std::move is only a cast here; the name is moved inside the pair's constructor, after the
  // lower-case key has been computed from it.
  for (auto& name : kept) keyed.emplace_back(core::unicode_lowercase(name), std::move(name));
  // Names that differ only in case, such as "World" and "world", have equal keys and keep their
  // listing order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  names.reserve(keyed.size());
  for (auto& [key, name] : keyed) names.push_back(std::move(name));
  return names;
}

orvel::expected<void, std::string> scan_world_files(const std::filesystem::path& world_folder) {
  // Folders are opened relative to their parent and never through a link, so a folder swapped
  // for a link during the walk is refused instead of followed.
  struct Pending {
    platform::UniqueFd parent;  // -1 for the world folder itself
    std::string name;
  };
  std::vector<Pending> stack;
  // The first entry has no parent descriptor, so its full path is opened against AT_FDCWD; later
  // ones hold a bare name and their parent.
  stack.push_back({platform::UniqueFd(), world_folder.string()});
  std::uint64_t counter = 0;
  while (!stack.empty()) {
    // Moved out before the pop, so that the parent descriptor stays open until the folder has been
    // opened through it.
    Pending next = std::move(stack.back());
    stack.pop_back();
    const int parent = next.parent ? next.parent.get() : AT_FDCWD;
    DirHandle dir = open_folder_at(parent, next.name.c_str());
    if (!dir) return fail(kWorldFolderUnreadable);
    const int folder = ::dirfd(dir.get());
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (!entry) {
        if (errno != 0) return fail(kWorldFileUnreadable);
        break;
      }
      if (is_dot_entry(entry->d_name)) continue;
      const Kind kind = entry_kind_at(folder, *entry);
      if (kind == Kind::error) return fail(kWorldFileUnchecked);
      // The counter runs over the whole walk, not per folder, and exactly kMaxWorldEntries entries
      // still pass.
      if (++counter > kMaxWorldEntries || kind == Kind::link) return fail(kWorldUnsupported);
      if (kind == Kind::folder) {
        // `folder` belongs to `dir` and closes with it at the end of this round, while the
        // subfolder waits on the stack. Each waiting subfolder therefore owns a duplicate.
        const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return fail(kWorldFolderUnreadable);
        stack.push_back({platform::UniqueFd(copy), entry->d_name});
      }
    }
  }
  return {};
}

// Three answers: nullopt for text that is not JSON, true for a client-only mod, false for the
// rest, including valid JSON that is not an object.
std::optional<bool> is_client_only_metadata(std::string_view json) {
  // The final false turns exceptions off, so bad input comes back as a discarded value.
  const auto value = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  if (!value.is_object()) return false;
  const auto environment = value.find("environment");
  if (environment != value.end() && environment->is_string() &&
      environment->get_ref<const std::string&>() == "client") {
    return true;
  }
  const auto id = value.find("id");
  if (id != value.end() && id->is_string()) {
    const auto& text = id->get_ref<const std::string&>();
    if (text == "orvel-client" || text == "orvel_client") return true;
  }
  return false;
}

namespace {

// Only the last extension counts: "a.JAR" passes, "a.jar.disabled" does not.
bool has_jar_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  return core::ascii_equals_ignore_case(name.substr(dot + 1), "jar");
}

// Copies `source` into `target` (created new) with the kernel's own copy, reading through our
// open handle so the file that was checked is the file that is copied. Offsets are explicit: the
// archive reader moved the shared file offset.
bool copy_mod(int source, const std::filesystem::path& target) {
  auto out = platform::create_new_file(target, 0644);
  if (!out) return false;
  loff_t in_offset = 0;
  while (true) {
    // The kernel advances in_offset by what it copied, which may be less than the 1 GiB asked for,
    // so the loop runs until a call copies 0 bytes.
    const ssize_t copied =
        ::copy_file_range(source, &in_offset, out->get(), nullptr, std::size_t{1} << 30, 0);
    if (copied == 0) return true;
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    // The fallback below starts again at offset 0, so it is allowed only while nothing has been
    // copied; otherwise the target would hold the first part twice.
    if (in_offset != 0) return false;
    break;
  }
  // A file system that cannot copy in the kernel gets a plain read and write loop.
  std::string buffer(std::size_t{1} << 16, '\0');
  off_t offset = 0;
  while (true) {
    const ssize_t got = ::pread(source, buffer.data(), buffer.size(), offset);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    offset += got;
    // A true result means the write failed, as with create_directory in prepare_server_mods.
    if (platform::write_all(out->get(), std::string_view(buffer.data(), std::size_t(got)))) {
      return false;
    }
  }
}

}  // namespace

orvel::expected<std::uint32_t, std::string> prepare_server_mods(
    const std::filesystem::path& modpack_folder, const std::filesystem::path& server_mods) {
  const std::filesystem::path client_mods = modpack_folder / "mods";
  const auto kind = platform::entry_kind(client_mods);
  // Returns before server_mods is created, so a modpack without mods leaves no folder behind.
  if (kind && *kind == platform::EntryKind::missing) return std::uint32_t{0};
  if (!kind || *kind != platform::EntryKind::directory) return fail(kFolderUnavailable);
  if (platform::create_directory(server_mods)) return fail(kServerModsNotPrepared);

  DirHandle dir = open_folder_at(AT_FDCWD, client_mods.c_str());
  if (!dir) return fail(kModsNotListed);
  const int folder = ::dirfd(dir.get());
  std::uint64_t counter = 0;
  std::uint32_t left_out = 0;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry && errno == 0) break;
    if (entry && is_dot_entry(entry->d_name)) continue;
    // Counts files that are not jars too, and an unreadable entry before it is reported.
    if (++counter > kMaxModEntries) return fail(kTooManyMods);
    if (!entry) return fail(kModEntryUnreadable);
    const std::string name = entry->d_name;
    if (!has_jar_extension(name)) continue;
    // Tested after the extension, so a link or folder stops the preparation only when it is named
    // like a jar.
    if (entry_kind_at(folder, *entry) != Kind::file) return fail(kLinkedMod);

    platform::UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return fail(kModUnreadable);
    auto metadata =
        core::read_zip_member_fd(file.get(), "fabric.mod.json", kMaxFabricMetadataBytes);
    bool client_only = false;
    if (metadata) {
      const auto rule = is_client_only_metadata(*metadata);
      if (!rule) return fail(kModMetadataInvalid);
      client_only = *rule;
    } else {
      switch (metadata.error()) {
        // A jar without fabric.mod.json is not known to be client-only and is copied.
        case core::ZipMemberError::missing:
          break;
        case core::ZipMemberError::too_large:
          return fail(kModMetadataOversized);
        case core::ZipMemberError::damaged:
        case core::ZipMemberError::archive_support:
          return fail(kModMetadataUnchecked);
        case core::ZipMemberError::file_unreadable:
          return fail(kModUnreadable);
        case core::ZipMemberError::not_archive:
          return fail(kModNotJar);
      }
    }
    if (client_only) {
      ++left_out;
      continue;
    }
    if (!copy_mod(file.get(), server_mods / name)) return fail(kModNotCopied);
  }
  return left_out;
}

// Both world checks come before the mods, so a refused world leaves server_mods untouched. Without
// Fabric the count is 0 and the modpack's mods are not read.
orvel::expected<std::uint32_t, std::string> prepare_world_and_server_mods(
    const std::filesystem::path& world_folder, const std::filesystem::path& modpack_folder,
    const std::filesystem::path& server_mods, bool fabric) {
  if (auto scanned = scan_world_files(world_folder); !scanned) {
    return orvel::make_unexpected(scanned.error());
  }
  if (auto open = check_world_not_open(world_folder); !open) {
    return orvel::make_unexpected(open.error());
  }
  if (!fabric) return std::uint32_t{0};
  return prepare_server_mods(modpack_folder, server_mods);
}

}  // namespace orvel::minecraft_host
