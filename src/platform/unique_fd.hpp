#pragma once
// One owner per descriptor, so every early return closes what it opened.
#include <cerrno>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace orvel::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  int release() noexcept { return std::exchange(fd_, -1); }
  // close(2) errors are dropped here; use close_checked where a lost write must be seen.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Linux releases the descriptor even when close fails, so it is never retried (EINTR included).
  std::error_code close_checked() noexcept {
    if (fd_ < 0) return {};
    int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0 && errno != EINTR) return {errno, std::system_category()};
    return {};
  }

 private:
  int fd_ = -1;
};

inline std::error_code last_error() noexcept {
  return {errno, std::system_category()};
}

}  // namespace orvel::platform
