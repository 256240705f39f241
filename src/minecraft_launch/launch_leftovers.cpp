/*
 * Deletes abandoned launch folders from the runtime and temporary folders. Each place is opened
 * and listed, names are filtered by pattern, and a matching folder must then pass checks on owner,
 * mode, age and contents before anything in it is deleted. The work goes through open folder
 * descriptors rather than full paths, so later steps stay with the folder that was checked. A
 * failed check or system call leaves that entry uncounted, and the sweep goes on to the next.
 */
#include "minecraft_launch/launch_leftovers.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::minecraft_launch {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

constexpr std::string_view kFolderPrefix = "orvel-launch-";
constexpr std::size_t kFolderSuffixLength = 6;  // mkdtemp's XXXXXX
constexpr char kArgumentFile[] = "game.args";

bool leftover_name(std::string_view name) {
  // The prefix has 13 characters, so only 19-character names pass: "orvel-launch-aB3x9Z" does, one
  // letter fewer does not. The exact length also keeps the iterator offset below within the name.
  if (name.size() != kFolderPrefix.size() + kFolderSuffixLength) return false;
  if (!name.starts_with(kFolderPrefix)) return false;
  return std::all_of(
      name.begin() + static_cast<std::ptrdiff_t>(kFolderPrefix.size()), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      });
}

bool quiet_since(const struct stat& info, Clock::time_point now) {
  const auto changed = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  // The limit is inclusive: a change 60 seconds before `now` counts as quiet, one 59 seconds
  // before does not. A time in the future is never quiet.
  return changed + kLeftoverQuietTime <= now;
}

// Whether the folder holds nothing but a regular argument file, and both have been quiet.
bool only_an_old_argument_file(int folder, Clock::time_point now, bool& has_file) {
  const auto names = platform::entry_names_at(folder);
  if (!names) return false;
  // An empty folder passes with has_file still false, so the caller skips the unlink and just
  // removes the folder.
  has_file = false;
  for (const std::string& name : *names) {
    if (name != kArgumentFile) return false;
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(info.st_mode) || !quiet_since(info, now)) return false;
    has_file = true;
  }
  return true;
}

bool remove_leftover(int parent, const char* name, Clock::time_point now) {
  struct stat seen {};
  if (::fstatat(parent, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // The mask includes the setuid, setgid and sticky bits, so a folder with mode 02700 is refused
  // too.
  if (!S_ISDIR(seen.st_mode) || seen.st_uid != ::geteuid() || (seen.st_mode & 07777) != 0700) {
    return false;
  }
  platform::UniqueFd folder(
      ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return false;
  struct stat opened {};
  // The folder looked at is the one opened, not one put in its place meanwhile.
  if (::fstat(folder.get(), &opened) != 0 || opened.st_dev != seen.st_dev ||
      opened.st_ino != seen.st_ino || !quiet_since(opened, now)) {
    return false;
  }
  bool has_file = false;
  if (!only_an_old_argument_file(folder.get(), now, has_file)) return false;
  // Deleting the file renews the folder's modification time, so the age check has to come before
  // this. If the removal below then fails, the folder must wait out the quiet time again.
  if (has_file && ::unlinkat(folder.get(), kArgumentFile, 0) != 0) return false;
  // AT_REMOVEDIR removes only an empty folder, so a file added since the listing makes this fail
  // and stays in place.
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

std::size_t remove_under(const fs::path& place, Clock::time_point now) {
  platform::UniqueFd parent(::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return 0;
  const auto names = platform::entry_names_at(parent.get());
  if (!names) return 0;
  std::size_t removed = 0;
  for (const std::string& name : *names) {
    if (!leftover_name(name)) continue;
    if (remove_leftover(parent.get(), name.c_str(), now)) ++removed;
  }
  return removed;
}

}  // namespace

std::vector<fs::path> launch_leftover_places() {
  std::vector<fs::path> places;
  std::error_code ec;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
    if (fs::is_directory(runtime, ec)) places.emplace_back(runtime);
  }
  const fs::path temp = fs::temp_directory_path(ec);
  if (!ec) {
    const bool known = std::any_of(places.begin(), places.end(), [&](const fs::path& place) {
      std::error_code same_ec;
      // Compares the actual folders rather than their spelling, so two paths to one folder count
      // once. If the comparison fails, the temporary folder is still added.
      return fs::equivalent(place, temp, same_ec);
    });
    if (!known) places.push_back(temp);
  }
  return places;
}

std::size_t remove_launch_leftovers(const std::vector<fs::path>& places, Clock::time_point now) {
  std::size_t removed = 0;
  // A place that cannot be opened or listed adds 0 and does not stop the others.
  for (const fs::path& place : places) removed += remove_under(place, now);
  return removed;
}

std::size_t remove_launch_leftovers() {
  return remove_launch_leftovers(launch_leftover_places(), Clock::now());
}

}  // namespace orvel::minecraft_launch
