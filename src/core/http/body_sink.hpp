#pragma once
// Where a response body goes while it arrives, hashed on the way when asked.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/crypto/hash.hpp"

namespace orvel::core {

class BodySink {
 public:
  using Consumer = std::function<std::error_code(std::string_view piece)>;

  // Collects the body in memory (HttpResponse::body).
  static BodySink memory();
  // Creates or truncates `path` when the final response's body starts (not for a refused
  // response: a declared oversize or a redirect that was handed back creates nothing). The final
  // component is never followed when it is a link.
  static BodySink file(std::filesystem::path path, unsigned mode = 0666);
  // Writes at the current offset of a descriptor the caller owns and closes.
  static BodySink descriptor(int fd);
  // Hands every piece to `consumer`; a non-zero error code aborts the transfer.
  static BodySink callback(Consumer consumer);

  BodySink(BodySink&&) noexcept;
  BodySink& operator=(BodySink&&) noexcept;
  BodySink(const BodySink&) = delete;
  BodySink& operator=(const BodySink&) = delete;
  ~BodySink();

  // Each piece updates `hasher` before it is written; the hasher must outlive the transfer and is
  // finished by the caller.
  BodySink& hash_with(Hasher& hasher);

  // Driven by the client.
  std::error_code open();
  std::error_code write(std::string_view piece);
  std::error_code close();  // a file sink reports a failed close(2) here

  std::uint64_t bytes_written() const { return bytes_written_; }
  bool is_memory() const { return kind_ == Kind::memory; }
  std::string take_memory() { return std::move(memory_); }

 private:
  enum class Kind { memory, file, descriptor, callback };
  explicit BodySink(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::filesystem::path path_;
  unsigned mode_ = 0666;
  int fd_ = -1;
  bool owns_fd_ = false;
  Consumer consumer_;
  std::string memory_;
  std::vector<Hasher*> hashers_;
  std::uint64_t bytes_written_ = 0;
};

}  // namespace orvel::core
