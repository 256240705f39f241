#include "core/files/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/random_name.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::core {
namespace {

using platform::UniqueFd;

UniqueFd open_for_capped_read(int folder_fd, const char* path) {
  int fd;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
  do {
    fd = ::openat(folder_fd, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

// Reads until end of file, but never more than `limit` bytes. `expected` is the size fstat gave:
// a read that asks for one byte more than that and brings exactly that size has met the end,
// which spares the read that would only confirm it. Any other count (a pseudo file whose size says
// nothing, a file that changed meanwhile) goes on reading until the end.
std::optional<std::string> read_up_to(int fd, std::size_t limit, std::size_t expected) {
  std::string bytes;
  if (expected < limit && expected < 65536) {
    bytes.resize(expected + 1);
    ssize_t got;
    do {
      got = ::read(fd, bytes.data(), bytes.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(got));
    if (bytes.size() == expected) return bytes;
  }
  char buffer[65536];
  while (bytes.size() < limit) {
    std::size_t want = std::min(sizeof buffer, limit - bytes.size());
    ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

std::error_code make_error(int value) {
  return {value, std::system_category()};
}

// Nothing for a malformed pattern or when no random bytes can be had.
std::optional<std::string> temp_name(std::string_view pattern) {
  auto slot = pattern.find("{}");
  if (slot == std::string_view::npos || pattern.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  auto uuid = random_uuid_v4();
  if (!uuid) return std::nullopt;
  std::string name(pattern.substr(0, slot));
  name += *uuid;
  name += pattern.substr(slot + 2);
  return name;
}

std::error_code write_and_flush(UniqueFd fd, std::string_view bytes) {
  if (auto error = platform::write_all(fd.get(), bytes)) return error;
  if (auto error = platform::flush_file(fd.get())) return error;
  return fd.close_checked();
}

}  // namespace

std::optional<std::string> read_capped_regular_file(const std::filesystem::path& path,
                                                    std::size_t cap) {
  // The platform's capped read, whose reasons this caller does not need.
  auto bytes = platform::read_capped_file(path, cap);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> read_capped_regular_file_at(int folder_fd, const char* path,
                                                       std::size_t cap) {
  UniqueFd fd = open_for_capped_read(folder_fd, path);
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(info.st_size) > cap) return std::nullopt;
  // One byte past the cap shows a file that grew after fstat.
  std::size_t limit = cap == SIZE_MAX ? cap : cap + 1;
  auto bytes = read_up_to(fd.get(), limit, static_cast<std::size_t>(info.st_size));
  if (!bytes || bytes->size() > cap) return std::nullopt;
  return bytes;
}

bool is_plain_directory(const std::filesystem::path& path) {
  return classify_directory(path) == DirectoryState::plain;
}

DirectoryState classify_directory(const std::filesystem::path& path) {
  auto kind = platform::entry_kind(path);
  if (!kind) return DirectoryState::other;
  if (*kind == platform::EntryKind::missing) return DirectoryState::missing;
  if (*kind == platform::EntryKind::directory) return DirectoryState::plain;
  return DirectoryState::other;
}

orvel::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& target,
                                                         std::string_view bytes,
                                                         std::string_view temp_name_pattern,
                                                         unsigned mode) {
  auto name = temp_name(temp_name_pattern);
  if (!name) return orvel::make_unexpected(make_error(EINVAL));
  std::filesystem::path folder = target.parent_path();
  std::filesystem::path temporary = folder / *name;

  auto fd = platform::create_new_file(temporary, mode);
  if (!fd) return orvel::make_unexpected(fd.error());
  std::error_code error = write_and_flush(std::move(*fd), bytes);
  if (!error) error = platform::replace_move(temporary, target);
  if (error) {
    ::unlink(temporary.c_str());
    return orvel::make_unexpected(error);
  }
  // The target already holds the new bytes; a failed folder flush only weakens durability and
  // must not read as "nothing was replaced".
  platform::flush_directory(folder.empty() ? std::filesystem::path(".") : folder);
  return {};
}

}  // namespace orvel::core
