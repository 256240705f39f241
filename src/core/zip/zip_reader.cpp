/*
 * Wraps a libzip archive and its open entries in move-only owners and turns libzip's errors into
 * messages. Opening checks the file, compares the declared entry count with the caller's cap,
 * rewinds, and only then lets libzip load the directory. After that, entries are looked up by
 * index, and opening one yields a stream that carries the entry's details with it. A stream reads
 * through the reader's archive, so it has to go first.
 */
#include "core/zip/zip_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <utility>

#include <zip.h>

namespace orvel::core {
namespace {

// The text is copied into the result's string, so the message outlives the libzip error it came
// from.
orvel::unexpected<ZipReadError> fail_with(zip_error_t* error) {
  return orvel::make_unexpected(ZipReadError{zip_error_strerror(error)});
}

// Builds a temporary libzip error to get its wording for a bare code. The message has to be taken
// before zip_error_fini, which frees what the error holds.
orvel::unexpected<ZipReadError> fail_code(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  auto out = fail_with(&error);
  zip_error_fini(&error);
  return out;
}

// The entry count the archive's end record declares (the zip64 record's when the classic one
// defers to it), read before libzip builds its table of every entry; nothing when no end record
// is found, which libzip then reports in its own words.
std::optional<std::uint64_t> declared_entry_count(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 22) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The end record is 22 bytes plus a comment whose length is a 16-bit number, so it starts within
  // the last 22 + 65535 = 65557 bytes. A smaller file is read whole.
  const std::uint64_t window = std::min<std::uint64_t>(size, 22 + 0xFFFF);
  std::vector<unsigned char> tail(window);
  if (::pread(fd, tail.data(), tail.size(), static_cast<off_t>(size - window)) !=
      static_cast<ssize_t>(tail.size())) {
    return std::nullopt;
  }
  // Little-endian readers that go byte by byte, so alignment and the machine's byte order do not
  // matter: 02 01 gives 0x0102, or 258. Widening to 64 bits first keeps the shifts from
  // overflowing.
  auto u16 = [](const unsigned char* p) { return std::uint64_t(p[0]) | std::uint64_t(p[1]) << 8; };
  auto u32 = [&](const unsigned char* p) { return u16(p) | u16(p + 2) << 16; };
  auto u64 = [&](const unsigned char* p) { return u32(p) | u32(p + 4) << 32; };
  // Searches from the end backwards. For a tail of 100 bytes `at` starts at 79 and the first pass
  // sees 78, the last place where 22 bytes fit.
  for (std::size_t at = tail.size() - 22 + 1; at-- > 0;) {
    const unsigned char* eocd = tail.data() + at;
    // The comment length must lead exactly to the end of the file, so signature bytes that merely
    // occur inside a comment are normally passed over.
    if (u32(eocd) != 0x06054b50 || at + 22 + u16(eocd + 20) != tail.size()) continue;
    const std::uint64_t classic = u16(eocd + 10);
    // 0xFFFF says that the real count is in the zip64 record. Without a locator in front it is
    // taken literally, as 65535 entries.
    if (classic != 0xFFFF) return classic;
    // The zip64 locator sits right before the classic record and names the zip64 record.
    const std::uint64_t eocd_offset = size - window + at;
    if (eocd_offset < 20) return classic;
    unsigned char locator[20];
    if (::pread(fd, locator, sizeof locator, static_cast<off_t>(eocd_offset - 20)) != 20 ||
        u32(locator) != 0x07064b50) {
      return classic;
    }
    unsigned char record[40];
    const std::uint64_t record_offset = u64(locator + 8);
    // The size is at least 42 here, 20 bytes before the end record and its own 22, so the
    // subtraction cannot wrap. Adding 40 to an offset taken from the file could.
    if (record_offset > size - sizeof record ||
        ::pread(fd, record, sizeof record, static_cast<off_t>(record_offset)) != 40 ||
        u32(record) != 0x06064b50) {
      return std::nullopt;
    }
    return u64(record + 32);
  }
  return std::nullopt;
}

}  // namespace

ZipEntryStream::ZipEntryStream(ZipEntryStream&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), info_(std::move(other.info_)) {}

// Closes the stream held so far before taking the other one. Without the self check, assigning a
// stream to itself would close the file it goes on using.
ZipEntryStream& ZipEntryStream::operator=(ZipEntryStream&& other) noexcept {
  if (this != &other) {
    if (file_ != nullptr) zip_fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    info_ = std::move(other.info_);
  }
  return *this;
}

ZipEntryStream::~ZipEntryStream() {
  if (file_ != nullptr) zip_fclose(file_);
}

// Returns how many bytes were placed in `buffer`, which may be fewer than it holds. The buffer
// must not be empty, since a result of 0 stands for the end.
ZipReadResult<std::size_t> ZipEntryStream::read(std::span<char> buffer) {
  const zip_int64_t got = zip_fread(file_, buffer.data(), buffer.size());
  // The entry's own error holds the CRC verdict; the archive's error says nothing of it.
  if (got < 0) return fail_with(zip_file_get_error(file_));
  return static_cast<std::size_t>(got);
}

ZipReadResult<ZipReader> ZipReader::open(platform::UniqueFd fd,
                                         std::optional<std::uint64_t> max_entries) {
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail_code(ZIP_ER_OPEN);
  if (max_entries) {
    auto declared = declared_entry_count(fd.get());
    // A count equal to the cap passes. When no count was found, opening goes on and libzip judges
    // the file.
    if (declared && *declared > *max_entries) {
      return orvel::make_unexpected(ZipReadError{"too many entries", true});
    }
  }
  // zip_fdopen reads from the descriptor's current offset.
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return fail_code(ZIP_ER_SEEK);
  int code = 0;
  // Until this succeeds `fd` owns the descriptor, so each failing return closes it.
  zip_t* archive = zip_fdopen(fd.get(), ZIP_RDONLY, &code);
  if (archive == nullptr) return fail_code(code);
  fd.release();  // libzip closes it with the archive
  return ZipReader(archive);
}

ZipReader::ZipReader(ZipReader&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)) {}

ZipReader& ZipReader::operator=(ZipReader&& other) noexcept {
  if (this != &other) {
    if (archive_ != nullptr) zip_discard(archive_);
    archive_ = std::exchange(other.archive_, nullptr);
  }
  return *this;
}

ZipReader::~ZipReader() {
  if (archive_ != nullptr) zip_discard(archive_);
}

// A negative count, which libzip gives for a null archive, becomes 0, so a moved-from reader looks
// empty.
std::uint64_t ZipReader::entry_count() const {
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

ZipReadResult<ZipEntryInfo> ZipReader::entry(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, index, ZIP_FL_ENC_GUESS, &st) != 0) {
    return fail_with(zip_get_error(archive_));
  }
  // libzip marks which fields it filled in; without these two bits the name and size below would
  // mean nothing.
  if ((st.valid & ZIP_STAT_NAME) == 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
    return fail_code(ZIP_ER_INCONS);
  }
  ZipEntryInfo info;
  info.name = st.name;
  info.size = st.size;
  info.directory = !info.name.empty() && (info.name.back() == '/' || info.name.back() == '\\');
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) != 0) {
    return fail_with(zip_get_error(archive_));
  }
  // The mode is in the upper half: 0x81A40000 gives 0x81A4, which is 0100644. For other systems
  // the field stays empty, which differs from a recorded mode of 0.
  if (system == ZIP_OPSYS_UNIX) info.unix_mode = attributes >> 16;
  return info;
}

// Looks the entry up first, so a bad index fails before a stream is opened and the stream can hand
// out its own info.
ZipReadResult<ZipEntryStream> ZipReader::open_entry(std::uint64_t index) const {
  auto info = entry(index);
  if (!info) return orvel::make_unexpected(std::move(info).error());
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (file == nullptr) return fail_with(zip_get_error(archive_));
  return ZipEntryStream(file, std::move(*info));
}

}  // namespace orvel::core
