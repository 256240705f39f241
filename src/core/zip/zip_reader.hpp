#pragma once
// Reading a zip archive entry by entry, for callers that judge every entry themselves before they
// write anything: its name, declared size, the Unix type and permission bits when the maker
// recorded them, and its data as a stream whose CRC-32 is checked when the stream reaches its end.
//
// Names flagged as UTF-8 are taken as they are; other names are taken as UTF-8 when they are
// valid UTF-8, else read as code page 437 and converted (libzip's guess). Callers that allow only
// ASCII names see the same verdict either way: a byte above 0x7F never turns into ASCII.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/expected.hpp"
#include "platform/unique_fd.hpp"

struct zip;
struct zip_file;

namespace orvel::core {

// libzip's own description of what went wrong ("CRC error", "Not a zip archive", ...).
struct ZipReadError {
  std::string message;
  bool too_many_entries = false;  // the archive declares more entries than the caller allows
};

template <class T>
using ZipReadResult = orvel::expected<T, ZipReadError>;

struct ZipEntryInfo {
  std::string name;
  std::uint64_t size = 0;                  // the declared uncompressed size
  std::optional<std::uint32_t> unix_mode;  // type and permission bits, when made on Unix
  bool directory = false;                  // the name ends in "/" or "\"
};

// One open entry. Reads hand out its uncompressed bytes; 0 means the end, which comes only after
// the CRC-32 matched (a mismatch is an error of the last read instead).
class ZipEntryStream {
 public:
  ZipEntryStream(ZipEntryStream&&) noexcept;
  ZipEntryStream& operator=(ZipEntryStream&&) noexcept;
  ~ZipEntryStream();

  const ZipEntryInfo& info() const { return info_; }
  ZipReadResult<std::size_t> read(std::span<char> buffer);

 private:
  friend class ZipReader;
  ZipEntryStream(zip_file* file, ZipEntryInfo info) : file_(file), info_(std::move(info)) {}
  zip_file* file_ = nullptr;
  ZipEntryInfo info_;
};

class ZipReader {
 public:
  // Takes over `fd` (a regular file, read from its start). The central directory is read here,
  // unless the archive's end record declares more than `max_entries` entries: libzip holds a
  // record of every entry in memory, so a count past the cap is refused before it looks.
  static ZipReadResult<ZipReader> open(platform::UniqueFd fd,
                                       std::optional<std::uint64_t> max_entries = std::nullopt);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  std::uint64_t entry_count() const;
  ZipReadResult<ZipEntryInfo> entry(std::uint64_t index) const;
  // The entry with its data stream; an entry libzip cannot decode (encrypted, another method)
  // fails here with libzip's description. The stream must not outlive the reader.
  ZipReadResult<ZipEntryStream> open_entry(std::uint64_t index) const;

 private:
  explicit ZipReader(zip* archive) : archive_(archive) {}
  zip* archive_ = nullptr;
};

}  // namespace orvel::core
