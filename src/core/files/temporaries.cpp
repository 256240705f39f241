/*
 * Recognises file names built around a version-4 UUID and unlinks the regular files that carry
 * them. A predicate made from the patterns is passed to one of two removal functions, which open a
 * folder without following a link and hand its descriptor to a shared sweep. The sweep works
 * relative to that descriptor, so renaming the folder meanwhile does not redirect it. Entries that
 * cannot be opened, examined or removed are skipped and simply not counted.
 */
#include "core/files/temporaries.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::core {
namespace {

using platform::UniqueFd;

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx
bool is_uuid_v4(std::string_view text) {
  // The fixed length also makes the direct reads of characters 14 and 19 valid.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_lower_hex(text[i])) return false;
  }
  const char variant = text[19];
  return text[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

UniqueFd open_directory_at(int parent, const char* name) {
  int fd;
  do {
    // The open fails on a link or a non-directory in the last component, and callers see that as
    // an empty UniqueFd.
    fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

std::size_t sweep_open_folder(int folder, const TemporaryNameTest& ours) {
  std::size_t removed = 0;
  for (const auto& name : platform::entry_names_at(folder).value_or(std::vector<std::string>{})) {
    if (!ours(name)) continue;
    struct stat info {};
    // Examines the entry itself, so a link to a regular file counts as a link and stays.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    // unlinkat never follows: at worst it removes a link put here since the look.
    if (::unlinkat(folder, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace

bool is_temporary_name(std::string_view name, std::string_view pattern) {
  const auto slot = pattern.find("{}");
  if (slot == std::string_view::npos) return false;
  const std::string_view prefix = pattern.substr(0, slot);
  const std::string_view suffix = pattern.substr(slot + 2);
  // An exact length keeps prefix, UUID and suffix from overlapping and the substr calls in range:
  // "a-{}.tmp" needs 2 + 36 + 4 = 42 characters.
  if (name.size() != prefix.size() + 36 + suffix.size()) return false;
  if (name.substr(0, prefix.size()) != prefix) return false;
  if (name.substr(name.size() - suffix.size()) != suffix) return false;
  return is_uuid_v4(name.substr(prefix.size(), 36));
}

TemporaryNameTest temporary_name_test(std::span<const std::string_view> patterns) {
  // The returned test owns copies, so it outlives the text behind the caller's views.
  std::vector<std::string> kept(patterns.begin(), patterns.end());
  return [kept = std::move(kept)](std::string_view name) {
    for (const auto& pattern : kept) {
      if (is_temporary_name(name, pattern)) return true;
    }
    return false;
  };
}

std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     const TemporaryNameTest& ours) {
  UniqueFd fd = open_directory_at(AT_FDCWD, folder.c_str());
  if (!fd) return 0;
  return sweep_open_folder(fd.get(), ours);
}

std::size_t remove_stale_temporaries_in_subfolders(const std::filesystem::path& parent,
                                                   const TemporaryNameTest& ours) {
  UniqueFd fd = open_directory_at(AT_FDCWD, parent.c_str());
  if (!fd) return 0;
  std::size_t removed = 0;
  for (const auto& name : platform::entry_names_at(fd.get()).value_or(std::vector<std::string>{})) {
    UniqueFd child = open_directory_at(fd.get(), name.c_str());
    if (child) removed += sweep_open_folder(child.get(), ours);
  }
  return removed;
}

}  // namespace orvel::core
