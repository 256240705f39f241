/*
 * Passes the pieces of a body to memory, a file, a borrowed descriptor or a callback, chosen by
 * the factory that made the sink. A transfer calls open, then write for each piece, then close;
 * hashers attached beforehand see the pieces in the same order. Only a descriptor the sink opened
 * itself is closed by it, which owns_fd_ records through moves, reopening and destruction.
 */
#include "core/http/body_sink.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace orvel::core {

BodySink BodySink::memory() {
  return BodySink(Kind::memory);
}

BodySink BodySink::file(std::filesystem::path path, unsigned mode) {
  BodySink sink(Kind::file);
  sink.path_ = std::move(path);
  sink.mode_ = mode;
  return sink;
}

BodySink BodySink::descriptor(int fd) {
  BodySink sink(Kind::descriptor);
  // owns_fd_ stays false, so close() and the destructor leave this descriptor open.
  sink.fd_ = fd;
  return sink;
}

BodySink BodySink::callback(Consumer consumer) {
  BodySink sink(Kind::callback);
  sink.consumer_ = std::move(consumer);
  return sink;
}

// The source gives up its descriptor and ownership, so two sinks cannot close the same one.
BodySink::BodySink(BodySink&& other) noexcept
    : kind_(other.kind_),
      path_(std::move(other.path_)),
      mode_(other.mode_),
      fd_(std::exchange(other.fd_, -1)),
      owns_fd_(std::exchange(other.owns_fd_, false)),
      consumer_(std::move(other.consumer_)),
      memory_(std::move(other.memory_)),
      hashers_(std::move(other.hashers_)),
      bytes_written_(other.bytes_written_) {}

BodySink& BodySink::operator=(BodySink&& other) noexcept {
  if (this != &other) {
    if (owns_fd_ && fd_ >= 0) ::close(fd_);
    kind_ = other.kind_;
    path_ = std::move(other.path_);
    mode_ = other.mode_;
    fd_ = std::exchange(other.fd_, -1);
    owns_fd_ = std::exchange(other.owns_fd_, false);
    consumer_ = std::move(other.consumer_);
    memory_ = std::move(other.memory_);
    hashers_ = std::move(other.hashers_);
    bytes_written_ = other.bytes_written_;
  }
  return *this;
}

BodySink::~BodySink() {
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

BodySink& BodySink::hash_with(Hasher& hasher) {
  hashers_.push_back(&hasher);
  return *this;
}

std::error_code BodySink::open() {
  bytes_written_ = 0;
  switch (kind_) {
    case Kind::memory:
      memory_.clear();
      return {};
    case Kind::file: {
      if (owns_fd_ && fd_ >= 0) ::close(fd_);
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                   static_cast<mode_t>(mode_));
      owns_fd_ = fd_ >= 0;
      if (fd_ < 0) return {errno, std::system_category()};
      return {};
    }
    case Kind::descriptor:
      if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
      return {};
    case Kind::callback:
      return {};
  }
  return {};
}

std::error_code BodySink::write(std::string_view piece) {
  // Hashers take the whole piece even if writing it then fails, so a digest is meaningful only
  // after a successful transfer.
  for (Hasher* hasher : hashers_) hasher->update(piece);
  switch (kind_) {
    case Kind::memory:
      memory_.append(piece);
      break;
    case Kind::file:
    case Kind::descriptor:
      // One call may accept part of a piece: if 4 of 10 bytes are taken, the loop retries with 6.
      // The count grows here, so this case returns instead of reaching the shared addition below.
      while (!piece.empty()) {
        ssize_t n = ::write(fd_, piece.data(), piece.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          return {errno, std::system_category()};
        }
        piece.remove_prefix(static_cast<std::size_t>(n));
        bytes_written_ += static_cast<std::uint64_t>(n);
      }
      return {};
    case Kind::callback:
      if (consumer_) {
        if (std::error_code ec = consumer_(piece)) return ec;
      }
      break;
  }
  bytes_written_ += piece.size();
  return {};
}

std::error_code BodySink::close() {
  if (!owns_fd_ || fd_ < 0) return {};
  // Ownership and the number are dropped before the result is examined, so a later close or the
  // destructor cannot hit a reused descriptor number.
  owns_fd_ = false;
  int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0 && errno != EINTR) return {errno, std::system_category()};
  return {};
}

}  // namespace orvel::core
