/*
 * Unpacks a whole zip archive into an existing folder, or reads one member into memory. Unpacking
 * depends on the order of its phases: a plan of all members is judged first, the planned files are
 * written into a staging folder inside the target, and then they are renamed into place. Staging
 * and the move both walk the same plan and skip what it marks as superseded. The move notes its
 * changes in a journal, which is undone on failure while the staging folder still holds the
 * replaced files. Both uses share the opening code and the size-bounded read loop.
 */
#include "core/zip/bounded_zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include <zip.h>

#include "platform/file_system.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::core {
namespace {

namespace fs = std::filesystem;
using Error = ZipExtractError;

// Closes the archive without writing anything back, which suits archives opened read-only. A
// member's stream has to be closed before its archive; the scopes below see to that, since each
// MemberFile is declared later than the archive it reads from.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct MemberCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using MemberFile = std::unique_ptr<zip_file_t, MemberCloser>;

orvel::unexpected<Error> fail(Error error) {
  return orvel::unexpected<Error>(error);
}

// One entry of the plan that plan_members makes and the staging and moving steps read. `parts` is
// not empty in a planned member, and both steps rely on it when they take parts.size() - 1 as the
// number of parent folders of a file.
struct Member {
  zip_uint64_t index = 0;
  std::vector<std::string> parts;  // none of them "", "." or ".."
  bool directory = false;
  std::uint64_t size = 0;   // declared, for files
  bool superseded = false;  // a later member of the same name wins
};

// The name's parts below the target folder, or nothing when it may not be written there.
std::optional<std::vector<std::string>> safe_parts(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Empty and "." parts are dropped, so "a//./b/" gives {a, b} and "./" gives an empty list, which
  // the caller skips. A ".." refuses the name wherever it stands, even in "a/../b", where it would
  // cancel out.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  // The staging folder lives among the members; a member may not reach into it.
  if (!parts.empty() && parts.front().starts_with(kUnpackStagingPrefix)) return std::nullopt;
  return parts;
}

bool is_link_member(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  if (system != ZIP_OPSYS_UNIX) return false;
  constexpr zip_uint32_t kTypeMask = 0170000;
  constexpr zip_uint32_t kLinkType = 0120000;
  // The upper 16 bits carry the Unix mode: 0120777 masked with 0170000 leaves 0120000, a link,
  // while 0100644 leaves 0100000, a regular file.
  return ((attributes >> 16) & kTypeMask) == kLinkType;
}

// Keeps libzip's own trouble apart from an archive that cannot be read. It serves both for opening
// the archive and for opening a single member.
Error open_error(int code) {
  return (code == ZIP_ER_MEMORY || code == ZIP_ER_INTERNAL) ? Error::archive_support
                                                            : Error::unreadable;
}

// Appends the first `count` parts, so {a, b, c} with 2 gives base/a/b. No part may be absolute,
// because operator/= would then drop the base; splitting names at "/" in safe_parts rules that
// out.
fs::path join(fs::path base, const std::vector<std::string>& parts, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) base /= parts[i];
  return base;
}

// What the move into the target did, so that a failure can take it back in reverse order.
class Journal {
 public:
  void made_folder(fs::path at) { steps_.push_back({Kind::made_folder, std::move(at), {}}); }
  void added_file(fs::path at) { steps_.push_back({Kind::added_file, std::move(at), {}}); }
  // `backup` must stay on disk for as long as undo may still run, so the staging folder has to
  // outlive the journal's use.
  void replaced_file(fs::path at, fs::path backup) {
    steps_.push_back({Kind::replaced_file, std::move(at), std::move(backup)});
  }

  // Walks backwards so that a folder is removed after the files that were put into it: for a made
  // "mods" and an added "mods/a.jar" the unlink comes first and rmdir then finds the folder empty.
  // Failures are ignored, and rmdir leaves a folder alone that holds anything else. With the steps
  // cleared, a second call does nothing.
  void undo() {
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
      switch (step->kind) {
        case Kind::made_folder:
          ::rmdir(step->at.c_str());
          break;
        case Kind::added_file:
          ::unlink(step->at.c_str());
          break;
        case Kind::replaced_file:
          (void)platform::replace_move(step->backup, step->at);
          break;
      }
    }
    steps_.clear();
  }

 private:
  enum class Kind { made_folder, added_file, replaced_file };
  struct Step {
    Kind kind;
    fs::path at;
    fs::path backup;
  };
  std::vector<Step> steps_;
};

// Makes `folder` a real directory (never through a link); false when something else is there.
bool ensure_directory(const fs::path& folder, Journal* journal) {
  auto kind = platform::entry_kind(folder);
  if (!kind) return false;
  if (*kind == platform::EntryKind::directory) return true;
  if (*kind != platform::EntryKind::missing) return false;
  // mkdir also fails when something took the name since the look above. So the journal gets just
  // the folders this call made, and undo does not remove one that was there before.
  if (::mkdir(folder.c_str(), 0755) != 0) return false;
  if (journal != nullptr) journal->made_folder(folder);
  return true;
}

// The folders below `base` that members need, each looked at once per extraction: real jars put
// dozens of files in the same few folders.
class FolderMaker {
 public:
  FolderMaker(fs::path base, Journal* journal) : base_(std::move(base)), journal_(journal) {}

  // The first `count` parts of `parts`, made real folders one after another.
  bool ensure(const std::vector<std::string>& parts, std::size_t count) {
    fs::path at = base_;
    std::string key;
    for (std::size_t i = 0; i < count; ++i) {
      at /= parts[i];
      // For {a, b} the keys are "a/" and "a/b/". A key is stored once its folder is confirmed, and
      // a parent comes before its child, so mkdir finds the parent in place.
      key.append(parts[i]).push_back('/');
      if (known_.count(key) > 0) continue;
      if (!ensure_directory(at, journal_)) return false;
      known_.insert(key);
    }
    return true;
  }

 private:
  fs::path base_;
  Journal* journal_;
  std::set<std::string, std::less<>> known_;
};

// Why a member's stream stopped. The callers translate it into their own error types; a failed
// sink is kept apart because it says nothing about the archive.
enum class StreamFailure { archive_support, damaged, sink_failed };

// Hands the open member to `sink` a chunk at a time, never past its declared `size`: a stream that
// goes on is a damaged archive, found one byte past the declaration rather than after the whole
// stream. `sink` answers false to stop.
template <typename Sink>
std::optional<StreamFailure> stream_member(zip_file_t* in, std::uint64_t size, Sink&& sink) {
  std::array<char, 64 * 1024> buffer{};
  std::uint64_t remaining = size;
  for (;;) {
    // Asks for one byte more than is still allowed. With a declared size of 5 the first request is
    // 6 bytes: getting 5 leaves 0 remaining, the next request of 1 byte returns 0 and ends the
    // loop, while getting 6 is more than declared and fails. That last request is needed even at 0
    // remaining, since reaching the end is what brings out a CRC error.
    const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), remaining + 1);
    const zip_int64_t got = zip_fread(in, buffer.data(), want);
    if (got < 0) {
      // The CRC and the size against the headers are checked when the stream ends.
      const int code = zip_error_code_zip(zip_file_get_error(in));
      return code == ZIP_ER_MEMORY ? StreamFailure::archive_support : StreamFailure::damaged;
    }
    if (got == 0) break;
    if (static_cast<std::uint64_t>(got) > remaining) return StreamFailure::damaged;
    remaining -= static_cast<std::uint64_t>(got);
    if (!sink(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
      return StreamFailure::sink_failed;
    }
  }
  // The stream ended early, for example after 3 of 5 declared bytes.
  if (remaining != 0) return StreamFailure::damaged;
  return std::nullopt;
}

// The archive at `path` when it is a regular file; O_NONBLOCK, so that a FIFO in its place never
// holds the caller up. Fails with ZIP_ER_OPEN (no readable regular file) or libzip's own code.
orvel::expected<Archive, int> open_archive_fd(platform::UniqueFd fd) {
  if (!fd) return orvel::unexpected<int>(ZIP_ER_OPEN);
  struct stat st {};
  // The check looks at the open descriptor and not at the path, so it holds for the very file
  // libzip reads, even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return orvel::unexpected<int>(ZIP_ER_OPEN);
  }
  int error = 0;
  Archive archive(zip_fdopen(fd.get(), ZIP_RDONLY, &error));
  // ZIP_ER_OPEN is reserved for the two returns above, so that read_member_of can tell an
  // unreadable file from one that is no archive. When this fails, `fd` still owns the descriptor
  // and closes it.
  if (!archive) return orvel::unexpected<int>(error == ZIP_ER_OPEN ? ZIP_ER_NOZIP : error);
  fd.release();  // the archive owns the descriptor from here on
  return archive;
}

orvel::expected<Archive, int> open_archive(const fs::path& path) {
  return open_archive_fd(
      platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)));
}

// Lists the members to write in archive order, or refuses the whole archive at the first one that
// breaks a rule. Nothing touches the disk here, so a refusal needs no cleanup.
orvel::expected<std::vector<Member>, Error> plan_members(zip_t* archive,
                                                         const ZipExtractOptions& options) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return fail(Error::unreadable);
  if (static_cast<std::uint64_t>(count) > options.limits.max_entries) {
    return fail(Error::too_large);
  }
  std::vector<Member> plan;
  plan.reserve(static_cast<std::size_t>(count));
  std::map<std::string, std::size_t, std::less<>> files;  // joined name -> its place in the plan
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw = zip_get_name(archive, i, 0);
    if (raw == nullptr) return fail(Error::unreadable);
    const std::string_view name(raw);
    // Compared with the raw name and ahead of the other checks, so an excluded member may have an
    // unsafe name and adds nothing to the total. Empty prefixes are passed over because they would
    // match every name.
    const bool excluded = std::any_of(
        options.excluded_prefixes.begin(), options.excluded_prefixes.end(),
        [&](const std::string& prefix) { return !prefix.empty() && name.starts_with(prefix); });
    if (excluded) continue;
    auto parts = safe_parts(name);
    if (!parts || is_link_member(archive, i)) return fail(Error::unsafe_member);
    if (parts->empty()) continue;  // "./" and the like name the folder itself
    Member member{i, std::move(*parts), name.back() == '/'};
    if (!member.directory) {
      zip_stat_t stat;
      zip_stat_init(&stat);
      if (zip_stat_index(archive, i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
        return fail(Error::unreadable);
      }
      member.size = stat.size;
      // `total` never exceeds the cap, so the subtraction cannot wrap, whereas total + size could.
      // With a cap of 100 and 60 used, a size of 40 passes and 41 is refused. Superseded members
      // count as well.
      if (member.size > options.limits.max_total_bytes - total) return fail(Error::too_large);
      total += member.size;
      std::string key;
      // The key is built from the cleaned parts, so "a/b" and "a//b" meet as "a/b/" and count as
      // the same file.
      for (const auto& part : member.parts) key.append(part).push_back('/');
      auto [at, fresh] = files.try_emplace(std::move(key), plan.size());
      if (!fresh) {
        // The map moves on to the newest copy, whose place is the plan's current size because it
        // is pushed right below. Of three copies the first two end up superseded and the third is
        // written.
        plan[at->second].superseded = true;
        at->second = plan.size();
      }
    }
    plan.push_back(std::move(member));
  }
  return plan;
}

// The staging folder, removed with everything in it when the extraction ends either way.
class Staging {
 public:
  // Makes the staging folder inside the target, which keeps it on the target's own filesystem as
  // renames and hard links need. mkdtemp puts the random characters into `pattern` itself.
  static std::optional<Staging> create(const fs::path& target_folder) {
    std::string pattern = (target_folder / kUnpackStagingPrefix).string() + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    // From here on the destructor answers for the folder, so the two failing returns below remove
    // it again.
    Staging staging(pattern);
    if (::mkdir(staging.members().c_str(), 0700) != 0) return std::nullopt;
    if (::mkdir(staging.replaced().c_str(), 0700) != 0) return std::nullopt;
    return staging;
  }
  // Leaves the source with an empty root, which its destructor takes as nothing to remove.
  // Otherwise returning from create would delete the folder just made.
  Staging(Staging&& other) noexcept : root_(std::exchange(other.root_, {})) {}
  Staging& operator=(Staging&&) = delete;
  ~Staging() {
    if (root_.empty()) return;
    std::error_code ignored;
    fs::remove_all(root_, ignored);  // remove_all never follows a link it meets
  }

  fs::path members() const { return root_ / "m"; }
  fs::path replaced() const { return root_ / "r"; }

 private:
  explicit Staging(fs::path root) : root_(std::move(root)) {}
  fs::path root_;
};

// Writes the data of each planned file below the staging folder, so damaged data or a full disk
// shows up before the target's own files are touched. On failure the partial files stay until the
// Staging object removes them.
orvel::expected<void, Error> stage_members(zip_t* archive, const std::vector<Member>& plan,
                                           const Staging& staging) {
  // No journal is needed here, because the staging folder is removed as a whole.
  FolderMaker folders(staging.members(), nullptr);
  for (const Member& member : plan) {
    if (member.directory || member.superseded) continue;
    if (!folders.ensure(member.parts, member.parts.size() - 1)) return fail(Error::write_failed);
    auto out =
        platform::create_new_file(join(staging.members(), member.parts, member.parts.size()), 0644);
    if (!out) return fail(Error::write_failed);
    MemberFile in(zip_fopen_index(archive, member.index, 0));
    if (!in) return fail(open_error(zip_error_code_zip(zip_get_error(archive))));
    const auto failure = stream_member(in.get(), member.size, [&](std::string_view chunk) {
      // write_all gives a true value on failure and the sink answers true to go on, hence the
      // negation.
      return !platform::write_all(out->get(), chunk);
    });
    if (failure) {
      return fail(*failure == StreamFailure::archive_support ? Error::archive_support
                  : *failure == StreamFailure::damaged       ? Error::damaged
                                                             : Error::write_failed);
    }
    // Closing can report a write error that the writes themselves did not, so the file counts as
    // staged only after this.
    if (out->close_checked()) return fail(Error::write_failed);
  }
  return {};
}

// Walks the plan in order and stops at the first failure, leaving earlier moves in place; the
// caller then has to run journal.undo(). Each step is journaled after it succeeded, so undo meets
// no step that did not happen.
bool move_into_place(const std::vector<Member>& plan, const Staging& staging,
                     const fs::path& target_folder, Journal& journal) {
  std::size_t backups = 0;
  FolderMaker folders(target_folder, &journal);
  for (const Member& member : plan) {
    if (member.superseded) continue;
    // A directory member needs its own last part as a folder too: "a/b/" makes a and a/b, while
    // the file "a/b" makes only a.
    const std::size_t count = member.directory ? member.parts.size() : member.parts.size() - 1;
    if (!folders.ensure(member.parts, count)) return false;
    if (member.directory) continue;
    const fs::path staged = join(staging.members(), member.parts, member.parts.size());
    const fs::path at = join(target_folder, member.parts, member.parts.size());
    auto kind = platform::entry_kind(at);
    if (!kind) return false;
    if (*kind == platform::EntryKind::missing) {
      if (platform::move_no_replace(staged, at)) return false;
      journal.added_file(at);
    } else if (*kind == platform::EntryKind::regular) {
      // The old file keeps a second name until the whole archive is in.
      const fs::path backup = staging.replaced() / std::to_string(backups++);
      // The order matters: with the backup linked first, the old content has a name throughout,
      // and a failed link leaves the target as it was. The counter names the backups 0, 1, 2, so
      // equal file names from different folders do not collide.
      if (platform::hard_link(at, backup)) return false;
      if (platform::replace_move(staged, at)) return false;
      journal.replaced_file(at, backup);
    } else {
      // A folder, a link or another special entry stands where the file should go; it is left
      // alone and the whole extraction fails.
      return false;
    }
  }
  return true;
}

}  // namespace

orvel::expected<void, ZipExtractError> extract_zip(const fs::path& archive_path,
                                                   const fs::path& target_folder,
                                                   const ZipExtractOptions& options) {
  auto archive = open_archive(archive_path);
  if (!archive) return fail(open_error(archive.error()));
  if (!platform::is_real_directory(target_folder)) return fail(Error::write_failed);

  // Every name and every size is judged before the first byte is written.
  auto plan = plan_members(archive->get(), options);
  if (!plan) return fail(plan.error());

  // Declared outside the steps below so that it is destroyed on return, after undo has moved the
  // backups out of it.
  auto staging = Staging::create(target_folder);
  if (!staging) return fail(Error::write_failed);
  auto staged = stage_members(archive->get(), *plan, *staging);
  if (!staged) return staged;
  Journal journal;
  if (!move_into_place(*plan, *staging, target_folder, journal)) {
    journal.undo();
    return fail(Error::write_failed);
  }
  return {};
}

namespace {

// Takes the result of either way of opening, so path and descriptor callers get the same error
// mapping. The archive is held by value and closes on return, after the member's stream.
orvel::expected<std::string, ZipMemberError> read_member_of(orvel::expected<Archive, int> archive,
                                                            std::string_view name,
                                                            std::uint64_t cap) {
  using E = ZipMemberError;
  if (!archive) {
    const int code = archive.error();
    if (code == ZIP_ER_OPEN) return orvel::unexpected<E>(E::file_unreadable);
    if (code == ZIP_ER_MEMORY || code == ZIP_ER_INTERNAL) {
      return orvel::unexpected<E>(E::archive_support);
    }
    return orvel::unexpected<E>(E::not_archive);
  }
  // A string_view need not end in a null byte, which libzip's lookup relies on, hence the copy.
  const std::string wanted(name);
  const zip_int64_t index = zip_name_locate(archive->get(), wanted.c_str(), 0);
  if (index < 0) return orvel::unexpected<E>(E::missing);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive->get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
      !(stat.valid & ZIP_STAT_SIZE)) {
    return orvel::unexpected<E>(E::missing);
  }
  // Checked ahead of the reserve below, so the declared size cannot make the buffer larger than
  // `cap`. A size equal to the cap is accepted.
  if (stat.size > cap) return orvel::unexpected<E>(E::too_large);
  MemberFile in(zip_fopen_index(archive->get(), static_cast<zip_uint64_t>(index), 0));
  if (!in) return orvel::unexpected<E>(E::missing);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(stat.size));
  const auto failure = stream_member(in.get(), stat.size, [&](std::string_view chunk) {
    bytes.append(chunk);
    return true;
  });
  // This sink never stops the stream, so what is not archive_support is damaged data.
  if (failure) {
    return orvel::unexpected<E>(*failure == StreamFailure::archive_support ? E::archive_support
                                                                           : E::damaged);
  }
  return bytes;
}

}  // namespace

orvel::expected<std::string, ZipMemberError> read_zip_member(const fs::path& archive_path,
                                                             std::string_view name,
                                                             std::uint64_t cap) {
  return read_member_of(open_archive(archive_path), name, cap);
}

// Works on a duplicate, so the caller's descriptor stays open when the archive closes its own. If
// duplicating fails, the result is file_unreadable.
orvel::expected<std::string, ZipMemberError> read_zip_member_fd(int fd, std::string_view name,
                                                                std::uint64_t cap) {
  return read_member_of(open_archive_fd(platform::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0))), name,
                        cap);
}

}  // namespace orvel::core
