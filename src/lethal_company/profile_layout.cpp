/*
 * Works out where a profile lies and fills a staged profile folder with package files. For each
 * package, list_staged_files gives the relative paths, components cuts them into names, the rules
 * in install_package_into_profile choose a destination, StagedProfile::place settles its spelling
 * and makes its folders, and move_staged_file puts the file there. One StagedProfile has to serve
 * all packages of a profile, because its maps are the record of the spellings already taken. The
 * caller's counter rises by one for each file laid, and the first failure returns a message and
 * leaves what was laid before it.
 */
#include "lethal_company/profile_layout.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "lethal_company/library.hpp"
#include "main/data_roots.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::lethal_company {
namespace {

namespace fs = std::filesystem;
using Result = orvel::expected<void, std::string>;

constexpr std::string_view kStagedPathInvalid = "A staged package path is invalid.";
constexpr std::string_view kDestinationInvalid = "A package destination path is invalid.";

// Lowers ASCII letters and nothing else. Bytes of multi-byte UTF-8 characters pass unchanged, so
// "É" and "é" stay different names.
std::string fold(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string errno_text(int code) {
  return os_error_text(std::error_code(code, std::system_category()));
}

std::string install_failure(const fs::path& destination, const std::string& error) {
  return fmt::format("Could not install {}: {}", core::utf8_lossy(destination.native()), error);
}

std::error_code copy_regular_file(const fs::path& source, const fs::path& destination) {
  // O_NONBLOCK: a FIFO planted in the source tree fails below instead of waiting for a writer.
  platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  // The error code is built from errno before in is destroyed, so closing a descriptor cannot
  // overwrite it.
  if (!in) return {errno, std::system_category()};
  struct stat st {};
  // The checks look at the open descriptor, not the path, so the file judged here is the very file
  // read below.
  if (::fstat(in.get(), &st) != 0) return {errno, std::system_category()};
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  // Non-blocking mode was wanted for the open alone. It is taken off again for the reads, and a
  // failure to do so is ignored.
  const int flags = ::fcntl(in.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);
  // O_NOFOLLOW makes the open fail when the destination's last name is a link, instead of writing
  // through it. O_TRUNC empties an existing file first, so a copy that fails later leaves a
  // partial file behind.
  platform::UniqueFd out(
      ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) return {errno, std::system_category()};
  bool kernel_copy = true;
  for (;;) {
    ssize_t n = 0;
    if (kernel_copy) {
      // Null offsets make the call advance both descriptors' own positions. If a later round has
      // to fall back, read and write carry on where the kernel copy stopped. One call may copy
      // less than the 1 GiB asked for, hence the loop.
      n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
      // These errors say that this pair of files or this kernel does not support the call, so the
      // same range is tried again with read and write. Other errors end the copy.
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
        kernel_copy = false;
        continue;
      }
    } else {
      std::array<char, 1 << 16> buffer;
      n = ::read(in.get(), buffer.data(), buffer.size());
      if (n > 0) {
        std::string_view rest(buffer.data(), static_cast<std::size_t>(n));
        // write may take only part of the data. With 65536 bytes read and 4096 written, the
        // remaining 61440 go round again before the next read.
        while (!rest.empty()) {
          const ssize_t w = ::write(out.get(), rest.data(), rest.size());
          if (w < 0) {
            if (errno == EINTR) continue;
            return {errno, std::system_category()};
          }
          rest.remove_prefix(static_cast<std::size_t>(w));
        }
      }
    }
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
  }
  // Closed by hand because some file systems report a failed write only at close, and a destructor
  // could not pass that on. release gives up ownership first, so the descriptor is not closed
  // twice.
  if (::close(out.release()) != 0) return {errno, std::system_category()};
  return {};
}

// Moves a package file into place (replacing a file there); a copy when the two folders lie on
// different file systems.
Result move_staged_file(const fs::path& source, const fs::path& destination,
                        std::uint64_t& counter) {
  if (::rename(source.c_str(), destination.c_str()) != 0) {
    // Only a rename across file systems falls through to the copy, which leaves the source where
    // it was.
    if (errno != EXDEV) return orvel::fail(install_failure(destination, errno_text(errno)));
    if (auto error = copy_regular_file(source, destination)) {
      return orvel::fail(install_failure(destination, os_error_text(error)));
    }
  }
  ++counter;
  return {};
}

// The plain name components of a relative path, as text.
std::vector<std::string> components(const fs::path& relative) {
  std::vector<std::string> out;
  for (const fs::path& part : relative) {
    const std::string& text = part.native();
    // Dropping ".." and "/" keeps a destination built from these names below the profile root. For
    // example "./plugins/../a.dll" gives "plugins" and "a.dll".
    if (text.empty() || text == "." || text == ".." || text == "/") continue;
    out.push_back(core::utf8_lossy(text));
  }
  return out;
}

bool is_known_top(std::string_view folded) {
  return folded == "plugins" || folded == "patchers" || folded == "core" || folded == "monomod";
}

bool is_description_file(std::string_view folded) {
  return folded == "icon.png" || folded == "readme.md" || folded == "changelog.md" ||
         folded == "manifest.json";
}

}  // namespace

// With neither "/" nor "." allowed, a valid id is exactly one path component and can never be
// "..", which profile_dir relies on when it appends the id.
bool is_valid_profile_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxProfileIdBytes) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

orvel::expected<fs::path, std::string> profile_dir(const BepInExGame& game, std::string_view id) {
  if (!is_valid_profile_id(id)) return orvel::fail(std::string(kInvalidProfileId));
  const auto roots = app::resolve_data_roots();
  if (!roots) return orvel::fail(std::string("unknown path"));
  return roots->local / std::string(game.profiles_key) / "profiles" / std::string(id);
}

void slugify(std::string_view text, std::string& out) {
  // Works on decoded characters, not bytes, so a two-byte "é" gives one "_" and "Été 2" becomes
  // "_t__2". The text is appended to whatever out already holds.
  for (char32_t c : core::decode_utf8_lossy(text)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_';
    out += keep ? static_cast<char>(c) : '_';
  }
}

std::string slugify(std::string_view text) {
  std::string out;
  slugify(text, out);
  return out;
}

Result list_staged_files(const fs::path& root, const fs::path& folder, std::vector<fs::path>& out) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return orvel::fail(os_error_text(error));
  for (; it != fs::directory_iterator(); it.increment(error)) {
    const fs::path path = it->path();
    // The status is taken without following links, so a link to a folder is listed as an entry and
    // never walked into. A link back to a parent therefore cannot cause endless recursion.
    const fs::file_status status = it->symlink_status(error);
    if (error) return orvel::fail(os_error_text(error));
    if (fs::is_directory(status)) {
      if (auto inner = list_staged_files(root, path, out); !inner) return inner;
      continue;
    }
    auto r = root.begin();
    auto p = path.begin();
    // Steps over the components path shares with root. If root is not used up, the path does not
    // lie below it and the listing fails; otherwise the components left form the relative path.
    for (; r != root.end() && p != path.end() && *r == *p; ++r, ++p) {
    }
    if (r != root.end()) return orvel::fail(std::string(kStagedPathInvalid));
    fs::path rest;
    for (; p != path.end(); ++p) rest /= *p;
    out.push_back(std::move(rest));
  }
  // A failed increment turns the iterator into the end iterator, so the loop ends as if it were
  // done. This check tells the two apart.
  if (error) return orvel::fail(os_error_text(error));
  return {};
}

StagedProfile::StagedProfile(fs::path root) : root_(std::move(root)) {
  // The root folder exists from the start under the empty key, which lets place call at for its
  // first component without a check.
  folders_.emplace(std::string(), Folder{});
}

orvel::expected<fs::path, std::string> StagedProfile::place(
    const std::vector<std::string>& relative) {
  if (relative.empty()) return orvel::fail(std::string(kDestinationInvalid));
  fs::path at = root_;
  std::string key;
  for (std::size_t i = 0; i < relative.size(); ++i) {
    const std::string folded = fold(relative[i]);
    // This reference stays valid while folders_ gains or loses other keys, as std::map does not
    // move its elements. The rollback below depends on that.
    auto& names = folders_.at(key).names;
    // emplace keeps an existing spelling. After "BepInEx/Plugins/A.dll", a request for
    // "bepinex/plugins/a.DLL" finds the keys "", "bepinex/" and "bepinex/plugins/" and returns the
    // first path again.
    auto [found, added] = names.emplace(folded, relative[i]);
    at /= found->second;
    // The last component is the file itself: its name is recorded, but creating it is left to the
    // caller.
    if (i + 1 == relative.size()) break;
    key += folded;
    key += '/';
    if (folders_.emplace(key, Folder{}).second) {
      if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
        const int code = errno;
        // Undoes this step so that a later call tries mkdir again. The name goes only if this call
        // added it, since otherwise it belongs to an earlier entry.
        folders_.erase(key);
        if (added) names.erase(found);
        return orvel::fail(errno_text(code));
      }
    }
  }
  return at;
}

// Walks the same folded keys as place but reads only the maps, never the disk. An empty list gives
// the root.
std::optional<fs::path> StagedProfile::find(const std::vector<std::string>& relative) const {
  fs::path at = root_;
  std::string key;
  for (const std::string& part : relative) {
    auto folder = folders_.find(key);
    if (folder == folders_.end()) return std::nullopt;
    const std::string folded = fold(part);
    auto name = folder->second.names.find(folded);
    if (name == folder->second.names.end()) return std::nullopt;
    at /= name->second;
    key += folded;
    key += '/';
  }
  return at;
}

Result install_staged_file(const fs::path& source, const fs::path& destination,
                           std::uint64_t& counter) {
  const fs::path parent = destination.parent_path();
  if (parent.empty() || !destination.has_filename()) {
    return orvel::fail(std::string(kDestinationInvalid));
  }
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return orvel::fail(os_error_text(error));
  if (auto copied = copy_regular_file(source, destination)) {
    return orvel::fail(install_failure(destination, os_error_text(copied)));
  }
  ++counter;
  return {};
}

Result install_package_into_profile(const fs::path& extracted, StagedProfile& profile,
                                    const ResolvedPackage& package, const BepInExGame& game,
                                    std::uint64_t& counter) {
  const fs::path pack_root = extracted / std::string(game.bepinex_folder);
  std::error_code error;
  // The game's own pack loses its wrapping folder and lands at the profile root. If that folder is
  // absent or is a link, the pack goes through the general rules below.
  if (fold(package.full_name) == fold(game.bepinex_package) &&
      fs::is_directory(fs::symlink_status(pack_root, error))) {
    std::vector<fs::path> files;
    if (auto listed = list_staged_files(pack_root, pack_root, files); !listed) return listed;
    for (const fs::path& r : files) {
      auto destination = profile.place(components(r));
      if (!destination) return orvel::make_unexpected(std::move(destination).error());
      if (auto moved = move_staged_file(pack_root / r, *destination, counter); !moved) return moved;
    }
    return {};
  }

  const std::string slug = slugify(fmt::format("{}-{}", package.owner, package.name));
  std::vector<fs::path> files;
  if (auto listed = list_staged_files(extracted, extracted, files); !listed) return listed;
  for (const fs::path& r : files) {
    std::vector<std::string> p = components(r);
    if (p.empty()) continue;
    // Only files at the package's top level are dropped here; "plugins/readme.md" is still
    // installed.
    if (p.size() == 1 && is_description_file(fold(p[0]))) continue;
    // The size test leaves at least one name after the erase, so front and back below have
    // something to return.
    if (p.size() >= 2 && fold(p[0]) == "bepinex") p.erase(p.begin());
    const std::string top = fold(p.front());
    std::vector<std::string> destination{"BepInEx"};
    // For slug "Foo-Bar", "plugins/sub/a.dll" goes to "BepInEx/plugins/Foo-Bar/sub/a.dll", while
    // "config/a.cfg" goes to "BepInEx/config/a.cfg" without a slug. Anything else keeps just its
    // file name: "x/b.mm.dll" ends in "BepInEx/monomod/Foo-Bar/b.mm.dll" and "x/c.dll" in
    // "BepInEx/plugins/Foo-Bar/c.dll".
    if (p.size() >= 2 && is_known_top(top)) {
      destination.push_back(p.front());
      destination.push_back(slug);
      destination.insert(destination.end(), p.begin() + 1, p.end());
    } else if (p.size() >= 2 && top == "config") {
      destination.push_back("config");
      destination.insert(destination.end(), p.begin() + 1, p.end());
    } else if (p.back().ends_with(".mm.dll")) {
      destination.insert(destination.end(), {"monomod", slug, p.back()});
    } else {
      destination.insert(destination.end(), {"plugins", slug, p.back()});
    }
    auto placed = profile.place(destination);
    if (!placed) return orvel::make_unexpected(std::move(placed).error());
    // The source uses the raw listed path r, because the names in p may have been altered by the
    // lossy UTF-8 conversion.
    if (auto moved = move_staged_file(extracted / r, *placed, counter); !moved) return moved;
  }
  return {};
}

}  // namespace orvel::lethal_company
