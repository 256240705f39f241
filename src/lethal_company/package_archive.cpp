/*
 * Checks a ZIP package entry by entry and unpacks it below a destination folder.
 * validate_package_archive reads the archive in two ways, through libzip for the data and by hand
 * for the raw central directory, and pairs the two by entry index. A name must pass the path, link
 * and Windows rules before CaseBlindTree picks its folder and spelling and copy_entry writes the
 * bytes. The tree owns the open folder descriptors and remembers the names used so far, so the
 * handling of an entry depends on those before it. A last walk over the folder checks what really
 * landed on disk.
 */
#include "lethal_company/package_archive.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "lethal_company/library.hpp"

namespace orvel::lethal_company {
namespace {

using Result = orvel::expected<void, std::string>;

constexpr const char* kUnreadable = "A mod package is not a readable ZIP archive.";
constexpr const char* kUnsafeCount = "A mod package has an unsafe number of files.";
constexpr const char* kUnsafePath = "A mod package contains an unsafe path.";
constexpr const char* kLinkOrInvalid = "A mod package contains a symbolic link or invalid path.";
constexpr const char* kUnsafeEntry = "Unsafe mod archive entry.";
constexpr const char* kInvalidWindows = "A mod package contains an invalid Windows file name.";
constexpr const char* kNesting = "A mod package contains an invalid folder nesting.";
constexpr const char* kOverSize = "A mod package exceeds the extracted size limit.";
constexpr const char* kMalformed = "A mod package contains a malformed ZIP entry.";
constexpr const char* kTooManyFiles = "A mod package contains too many files.";
constexpr const char* kUnsafeLink = "A mod package contains an unsafe symbolic link.";
constexpr const char* kEscaped = "A mod package escaped its staging directory.";
constexpr const char* kTooLarge = "A mod package is too large after extraction.";

std::string errno_text(int code) {
  return os_error_text(std::error_code(code, std::system_category()));
}

// Sole owner of a file descriptor, where -1 means none. Copying is deleted because two owners
// would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  // Swapping hands the old descriptor to the source object, whose destructor closes it later.
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// UTF-8 decoding that never fails: a stray byte reads as U+FFFD.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the sequence length, and 0 marks a byte that cannot
    // start one. For example 0xE2 shifted right by 4 is 14, so three bytes are expected.
    int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t cp = length == 1   ? b
                  : length == 2 ? (b & 0x1f)
                  : length == 3 ? (b & 0x0f)
                                : (b & 0x07);
    bool ok = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
    for (int k = 1; ok && k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      // A continuation byte has 10 as its top two bits; its low six bits are appended to the
      // value.
      if ((c >> 6) != 2) ok = false;
      cp = (cp << 6) | (c & 0x3f);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      // Only one byte is skipped, so the bytes after a broken lead are decoded afresh: 0xC3
      // followed by 'A' gives U+FFFD and then 'A'.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

// Tests only the byte pattern, lead bytes and their continuation bytes, without building code
// points. Empty text passes.
bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = b < 0x80         ? 1
                         : (b >> 5) == 6  ? 2
                         : (b >> 4) == 14 ? 3
                         : (b >> 3) == 30 ? 4
                                          : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
    }
    i += length;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

std::size_t utf8_length(char32_t c) {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Removes leading and trailing Unicode white space, byte-exact elsewhere.
std::string_view trim_white_space(std::string_view text) {
  // Decoding the whole name is fine: names are short and this runs once per entry.
  auto cps = code_points(text);
  // front and back count bytes while first and last count code points; the byte counts are what
  // cut the original view. A stray byte decodes to U+FFFD, which is not white space, so trimming
  // stops there.
  std::size_t front = 0;
  std::size_t first = 0;
  while (first < cps.size() && is_white_space(cps[first])) front += utf8_length(cps[first++]);
  std::size_t back = 0;
  std::size_t last = cps.size();
  while (last > first && is_white_space(cps[last - 1])) back += utf8_length(cps[--last]);
  // A name made only of white space ends here as an empty view.
  if (first == cps.size()) return {};
  return text.substr(front, text.size() - front - back);
}

// Keeps empty parts, so callers must deal with them: "a//b/" gives "a", "", "b" and "", and empty
// text gives one empty part. The views point into the argument, which must outlive them.
std::vector<std::string_view> split_slashes(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The loop runs one step past the last character so that the final part is pushed without a
  // slash behind it.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Windows reserves device names whatever extension follows, so only the text before the first dot
// counts, without its trailing white space. "nul.txt" and "con .log" are both reserved.
bool is_reserved_base(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  auto cps = code_points(base);
  while (!cps.empty() && is_white_space(cps.back())) cps.pop_back();
  for (char32_t& c : cps) {
    // Only ASCII letters are raised, which is enough because the reserved words hold no others.
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
  }
  auto is = [&](std::u32string_view word) {
    return std::u32string_view(cps.data(), cps.size()) == word;
  };
  if (is(U"CON") || is(U"PRN") || is(U"AUX") || is(U"NUL") || is(U"CONIN$") || is(U"CONOUT$")) {
    return true;
  }
  if (cps.size() == 4 && (std::u32string_view(cps.data(), 3) == U"COM" ||
                          std::u32string_view(cps.data(), 3) == U"LPT")) {
    const char32_t c = cps[3];
    // Besides 0 to 9, the superscript digits one, two and three count as port numbers, so "COM"
    // followed by U+00B9 is reserved as well.
    return (c >= '0' && c <= '9') || c == 0xb9 || c == 0xb2 || c == 0xb3;
  }
  return false;
}

// The file type bits of a Unix mode naming a link (0o120000), both set.
constexpr std::uint32_t kLinkType = 0120000;

// What one central directory record says about an entry; host and external together tell whether
// it was stored as a Unix link.
struct RawEntry {
  std::string name;  // the central directory's bytes, NULs kept
  std::uint8_t host = 0;
  std::uint32_t external = 0;
};

// ZIP numbers are little-endian, so they are put together byte by byte, which also avoids
// unaligned reads: the bytes 0x50 0x4b give 0x4b50.
std::uint16_t u16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const unsigned char* p) {
  return static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
}

// Fills the whole buffer or returns false; reaching the end of the file early is a failure. pread
// leaves the file position alone, which matters because the descriptor libzip reads through is a
// duplicate sharing that position.
bool read_at(int fd, std::uint64_t offset, void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  while (size > 0) {
    ssize_t n = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// libzip hands names over as C strings, so a NUL inside one would be lost; the central directory
// is read again here for the raw name bytes and the facts that make an entry a link.
std::optional<std::vector<RawEntry>> read_central_directory(int fd, std::uint64_t expected) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The end record has 22 fixed bytes and may be followed by a comment of up to 65,535 bytes, so
  // it must start within the last 65,557 bytes.
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, 65'557);
  std::vector<unsigned char> tail(tail_size);
  if (tail_size < 22 || !read_at(fd, size - tail_size, tail.data(), tail.size())) {
    return std::nullopt;
  }
  std::optional<std::size_t> eocd;
  // Searches backwards, from the last position where 22 bytes still fit down to 0, and takes the
  // signature nearest the end of the file.
  for (std::size_t i = tail.size() - 22 + 1; i-- > 0;) {
    if (u32(&tail[i]) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (!eocd) return std::nullopt;
  std::uint64_t count = u16(&tail[*eocd + 10]);
  std::uint64_t cd_size = u32(&tail[*eocd + 12]);
  std::uint64_t cd_offset = u32(&tail[*eocd + 16]);
  const std::uint64_t eocd_at = size - tail_size + *eocd;
  // A field filled with ones says that the real value is in the ZIP64 record. Its locator sits in
  // the 20 bytes right before the end record; if no locator signature is found there, the plain
  // values stay in force.
  if ((count == 0xffff || cd_size == 0xffffffff || cd_offset == 0xffffffff) && eocd_at >= 20) {
    unsigned char locator[20];
    if (read_at(fd, eocd_at - 20, locator, 20) && u32(locator) == 0x07064b50) {
      unsigned char record[56];
      if (!read_at(fd, u64(locator + 8), record, 56) || u32(record) != 0x06064b50) {
        return std::nullopt;
      }
      count = u64(record + 32);
      cd_size = u64(record + 40);
      cd_offset = u64(record + 48);
    }
  }
  // The count must agree with libzip's, since the caller pairs the two lists by index. Testing
  // cd_size against the file size first keeps the subtraction from wrapping.
  if (count != expected || cd_size > size || cd_offset > size - cd_size) return std::nullopt;
  std::vector<unsigned char> cd(static_cast<std::size_t>(cd_size));
  if (!cd.empty() && !read_at(fd, cd_offset, cd.data(), cd.size())) return std::nullopt;
  std::vector<RawEntry> entries;
  // By now count equals expected, which the caller has already held to its entry limit, so this
  // reservation is bounded.
  entries.reserve(static_cast<std::size_t>(count));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // A record has 46 fixed bytes before its variable part. The subtraction cannot wrap, because
    // at only moves forward by amounts already checked against the buffer.
    if (cd.size() - at < 46 || u32(&cd[at]) != 0x02014b50) return std::nullopt;
    const std::size_t name_length = u16(&cd[at + 28]);
    // Name, extra field and comment follow one another. With lengths 9, 4 and 0, rest is 13 and
    // the next record starts 59 bytes further on.
    const std::size_t rest = name_length + u16(&cd[at + 30]) + u16(&cd[at + 32]);
    if (cd.size() - at - 46 < rest) return std::nullopt;
    RawEntry entry;
    // The upper byte of the "version made by" field names the system whose rules the external
    // attributes follow.
    entry.host = cd[at + 5];
    entry.external = u32(&cd[at + 38]);
    entry.name.assign(reinterpret_cast<const char*>(&cd[at + 46]), name_length);
    entries.push_back(std::move(entry));
    at += 46 + rest;
  }
  return entries;
}

// Folders this extraction wrote or found, so a name that differs from an existing entry only in
// letter case takes that entry's spelling, as the game's case-blind view would see it.
class CaseBlindTree {
 public:
  // The root has the empty string as its key, and folder() starts from that entry each time.
  explicit CaseBlindTree(Fd root) { folders_.emplace(std::string(), Folder{std::move(root), {}}); }

  // Opens (creating when missing) the folder at `parts`, merging with existing spellings.
  orvel::expected<int, std::string> folder(const std::vector<std::string>& parts,
                                           std::size_t count) {
    // Keys are the folded parts, each with a slash behind it, so "Plugins" and "Core" become
    // "plugins/core/". key_of must build them in the same way.
    std::string key;
    int fd = folders_.at(std::string()).fd.fd;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string parent_key = key;
      key += fold(parts[i]);
      key += '/';
      auto found = folders_.find(key);
      // A folder seen before is reused through its open descriptor, without another look at the
      // disk.
      if (found != folders_.end()) {
        fd = found->second.fd.fd;
        continue;
      }
      auto name = spelling(parent_key, parts[i]);
      if (!name) return orvel::make_unexpected(std::move(name).error());
      // An existing name is accepted here; the open below decides whether it really is a folder.
      if (::mkdirat(fd, name->c_str(), 0755) != 0 && errno != EEXIST) {
        return orvel::make_unexpected(errno_text(errno));
      }
      // O_DIRECTORY and O_NOFOLLOW make this fail on a plain file or a symbolic link, so the
      // descent cannot be led out of the tree. Working from the parent's descriptor also avoids
      // resolving the whole path again.
      Fd child(::openat(fd, name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.fd < 0) return orvel::make_unexpected(errno_text(errno));
      folders_.at(parent_key).names.emplace(fold(parts[i]), *name);
      fd = child.fd;
      folders_.emplace(key, Folder{std::move(child), {}});
    }
    // The tree still owns this descriptor, so callers must not close it. A count of 0 yields the
    // root.
    return fd;
  }

  // The name under which `part` lands in the folder of `parent_key`.
  orvel::expected<std::string, std::string> spelling(const std::string& parent_key,
                                                     const std::string& part) {
    Folder& parent = folders_.at(parent_key);
    // The folder is read from disk once, when a name in it is first needed. Names added afterwards
    // must come in through folder() or remember().
    if (!parent.listed) {
      // closedir closes the descriptor it was given, so the listing works on a duplicate. The
      // duplicate shares its read position with the original, hence the rewind before reading.
      int copy = ::dup(parent.fd.fd);
      if (copy < 0) return orvel::make_unexpected(errno_text(errno));
      DIR* dir = ::fdopendir(copy);
      if (!dir) {
        ::close(copy);
        return orvel::make_unexpected(errno_text(errno));
      }
      ::rewinddir(dir);
      while (dirent* e = ::readdir(dir)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") parent.names.emplace(fold(n), n);
      }
      ::closedir(dir);
      parent.listed = true;
    }
    auto found = parent.names.find(fold(part));
    // The first spelling wins: with "Config" present, "config" comes back as "Config". A name with
    // no match keeps its own spelling.
    return found == parent.names.end() ? part : found->second;
  }

  // Must be called after a file is created, since the folder's listing is not read again. An
  // existing spelling is kept. The folder must already be in the tree, or at() throws.
  void remember(const std::string& parent_key, const std::string& part, const std::string& name) {
    folders_.at(parent_key).names.emplace(fold(part), name);
  }

  static std::string key_of(const std::vector<std::string>& parts, std::size_t count) {
    std::string key;
    for (std::size_t i = 0; i < count; ++i) key += fold(parts[i]) + '/';
    return key;
  }

 private:
  // Folds ASCII letters only; names that differ in the case of other letters stay distinct.
  static std::string fold(std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }
  // names maps the folded form of a name to the spelling on disk, and listed tells whether the
  // disk contents have been merged in yet.
  struct Folder {
    Fd fd;
    std::map<std::string, std::string> names{};
    bool listed = false;
  };
  std::map<std::string, Folder> folders_;
};

std::string zip_text(zip_error_t* error) {
  return zip_error_strerror(error);
}

// The reader's display text for an entry it will not open.
std::optional<std::string> entry_open_refusal(zip_t* archive, zip_uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0) {
    return "invalid Zip archive: " + zip_text(zip_get_error(archive));
  }
  // libzip fills a field only if its bit in valid is set, so the bit is tested before the value.
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
    return std::string("unsupported Zip archive: Password required to decrypt file");
  }
  if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE &&
      st.comp_method != ZIP_CM_DEFLATE) {
    return std::string("unsupported Zip archive: Compression method not supported");
  }
  return std::nullopt;
}

Result copy_entry(zip_file_t* entry, int out, std::uint64_t declared) {
  std::vector<char> buffer(64 * 1024);
  std::uint64_t copied = 0;
  // With 10 bytes declared the budget is 11, so an entry that goes on past its size reads 11 and
  // fails the comparison at the end, as does one that stops at 9. The largest value is left alone
  // because adding one would wrap it to 0.
  const std::uint64_t budget = declared == std::numeric_limits<std::uint64_t>::max()
                                   ? declared
                                   : declared + 1;  // one byte more shows a lie
  while (copied < budget) {
    const auto want =
        static_cast<zip_uint64_t>(std::min<std::uint64_t>(buffer.size(), budget - copied));
    zip_int64_t n = zip_fread(entry, buffer.data(), want);
    if (n < 0) {
      zip_error_t* error = zip_file_get_error(entry);
      if (zip_error_code_zip(error) == ZIP_ER_CRC) return orvel::fail("Invalid checksum");
      return orvel::fail("i/o error: " + zip_text(error));
    }
    if (n == 0) break;
    const char* p = buffer.data();
    auto left = static_cast<std::size_t>(n);
    // write may take fewer bytes than offered, so the rest is offered again until the chunk is
    // gone.
    while (left > 0) {
      ssize_t w = ::write(out, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return orvel::fail(errno_text(errno));
      p += w;
      left -= static_cast<std::size_t>(w);
    }
    copied += static_cast<std::uint64_t>(n);
  }
  if (copied != declared) return orvel::fail(kMalformed);
  return {};
}

// Compares whole path components, not text, so "/tmp/ab" does not count as inside "/tmp/a". A path
// equal to root does.
bool within(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

// Walks a folder depth first. entries and bytes are references shared by all levels of the
// recursion, so the limits hold for the whole tree, and folders count as entries too. root must
// already be canonical to be comparable.
Result measure(const std::filesystem::path& root, const std::filesystem::path& folder,
               std::uint64_t& entries, std::uint64_t& bytes, const ArchiveLimits& limits) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return orvel::fail(os_error_text(error));
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (++entries > limits.entries) return orvel::fail(kTooManyFiles);
    const std::filesystem::path path = it->path();
    struct stat st {};
    // lstat reports on a link itself; stat would follow it and the link test below would never
    // match.
    if (::lstat(path.c_str(), &st) != 0) return orvel::fail(errno_text(errno));
    if (S_ISLNK(st.st_mode)) return orvel::fail(kUnsafeLink);
    auto canonical = std::filesystem::canonical(path, error);
    if (error) return orvel::fail(os_error_text(error));
    if (!within(root, canonical)) return orvel::fail(kEscaped);
    if (S_ISDIR(st.st_mode)) {
      auto inner = measure(root, path, entries, bytes, limits);
      if (!inner) return inner;
      continue;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A sum that wraps is replaced by the largest value instead of appearing small.
    bytes = bytes + size < bytes ? std::numeric_limits<std::uint64_t>::max() : bytes + size;
    if (bytes > limits.bytes) return orvel::fail(kTooLarge);
  }
  // A failed increment turns the iterator into the end iterator, so the loop just stops and the
  // error shows up only here.
  if (error) return orvel::fail(os_error_text(error));
  return {};
}

struct ZipCloser {
  // The archive is only read, so it is discarded without any attempt to write changes back.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

}  // namespace

// Judges a single component and does not look for slashes, backslashes or colons;
// validate_package_archive has split on or refused those before it calls this.
bool is_valid_windows_component(std::string_view component) {
  auto cps = code_points(component);
  if (cps.empty()) return false;
  // Windows drops trailing spaces and dots, so "a." and "a" would end up as the same name.
  if (cps.back() == ' ' || cps.back() == '.') return false;
  for (char32_t c : cps) {
    if (c == '<' || c == '>' || c == '"' || c == '*' || c == '?' || c == '|') return false;
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return false;
  }
  return !is_reserved_base(component);
}

bool passes_archive_path_check(std::string_view name) {
  // Works on a trimmed copy with backslashes turned into slashes, so that "..\x" is caught as well
  // as "../x". The caller's name stays unchanged.
  std::string copy(trim_white_space(name));
  for (char& c : copy) {
    if (c == '\\') c = '/';
  }
  if (copy.empty() || copy.find(':') != std::string::npos || copy.front() == '/') return false;
  for (std::string_view part : split_slashes(copy)) {
    if (part == "..") return false;
  }
  return true;
}

Result check_extracted_package(const std::filesystem::path& destination,
                               const ArchiveLimits& limits) {
  std::error_code error;
  // The root is resolved once, so that a destination reached through a link still compares equal
  // to the canonical paths below it.
  auto root = std::filesystem::canonical(destination, error);
  if (error) return orvel::fail(os_error_text(error));
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  return measure(root, destination, entries, bytes, limits);
}

Result validate_package_archive(const std::filesystem::path& archive_path,
                                const std::filesystem::path& destination,
                                const ArchiveLimits& limits) {
  Fd file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return orvel::fail(errno_text(errno));
  // The archive reads through its own descriptor; the central directory is read again below
  // through ours with explicit offsets.
  const int copy = ::dup(file.fd);
  if (copy < 0) return orvel::fail(errno_text(errno));
  int code = 0;
  // On success libzip takes over the duplicate and closes it with the archive; on failure it
  // remains ours to close.
  std::unique_ptr<zip_t, ZipCloser> archive(::zip_fdopen(copy, ZIP_RDONLY, &code));
  if (!archive) {
    ::close(copy);
    return orvel::fail(kUnreadable);
  }
  const zip_int64_t n = zip_get_num_entries(archive.get(), 0);
  if (n < 0) return orvel::fail(kUnreadable);
  if (n == 0 || static_cast<std::uint64_t>(n) > limits.entries) return orvel::fail(kUnsafeCount);
  auto raw = read_central_directory(file.fd, static_cast<std::uint64_t>(n));
  if (!raw) return orvel::fail(kUnreadable);

  std::error_code made;
  std::filesystem::create_directories(destination, made);
  if (made) return orvel::fail(os_error_text(made));
  Fd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) return orvel::fail(errno_text(errno));
  CaseBlindTree tree(std::move(root));

  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const RawEntry& facts = (*raw)[static_cast<std::size_t>(i)];
    if (auto refusal = entry_open_refusal(archive.get(), index)) return orvel::fail(*refusal);
    // Opened before the name is looked at, so an entry that cannot be opened is reported as such
    // even if its name would be refused too.
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive.get(), index, 0));
    if (!entry)
      return orvel::fail("invalid Zip archive: " + zip_text(zip_get_error(archive.get())));
    // The reader's decoded name loses a NUL and turns control characters into code-page glyphs;
    // a name that is already UTF-8 is taken as its raw bytes, and only the rest is decoded.
    std::string name = facts.name;
    if (!is_utf8(name)) {
      const char* decoded = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
      name = decoded ? decoded : "";
    }

    if (!passes_archive_path_check(name)) return orvel::fail(kUnsafePath);
    // Host 3 is Unix, where the upper 16 bits of the attributes hold the file mode. Mode 0120777
    // keeps both link bits under the mask, while a regular file's 0100644 keeps only one and is
    // not a link.
    const bool link =
        facts.host == 3 && facts.external != 0 && ((facts.external >> 16) & kLinkType) == kLinkType;
    if (link || name.find('\\') != std::string::npos) return orvel::fail(kLinkOrInvalid);
    // front() is valid because the path check above has refused empty names.
    if (name.find('\0') != std::string::npos || name.front() == '/')
      return orvel::fail(kUnsafeEntry);

    const bool is_directory = name.back() == '/';
    std::vector<std::string> parts;
    int level = 0;
    bool first = true;
    for (std::string_view part : split_slashes(name)) {
      // Empty and inner "." parts vanish, so "a//./b" becomes "a" and "b". A leading "." is kept
      // and refused further down.
      if (part.empty()) continue;
      if (part == "." && !first) continue;
      first = false;
      if (part == "..") {
        if (--level < 0) return orvel::fail(kUnsafeEntry);
      } else if (part != ".") {
        ++level;
      }
      parts.emplace_back(part);
    }
    for (const std::string& part : parts) {
      if (part == "." || part == "..") return orvel::fail(kUnsafeEntry);
      if (!is_valid_windows_component(part)) return orvel::fail(kInvalidWindows);
    }
    // The file name counts towards the depth, not only the folders above it.
    if (parts.empty() || parts.size() > kMaxEntryDepth) return orvel::fail(kNesting);

    if (is_directory) {
      auto folder = tree.folder(parts, parts.size());
      if (!folder) return orvel::make_unexpected(std::move(folder).error());
      continue;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
      return orvel::fail("invalid Zip archive: " + zip_text(zip_get_error(archive.get())));
    }
    const std::uint64_t declared = st.size;
    // total never exceeds limits.bytes, so the subtraction cannot wrap. With a limit of 100 and 70
    // used, 31 more bytes are refused before anything is written for this entry.
    if (declared > limits.bytes - total) return orvel::fail(kOverSize);
    auto parent = tree.folder(parts, parts.size() - 1);
    if (!parent) return orvel::make_unexpected(std::move(parent).error());
    const std::string parent_key = CaseBlindTree::key_of(parts, parts.size() - 1);
    auto spelled = tree.spelling(parent_key, parts.back());
    if (!spelled) return orvel::make_unexpected(std::move(spelled).error());
    // O_EXCL refuses a name that already exists. After "Readme.txt", an entry "README.TXT" is
    // spelled "Readme.txt" and fails here instead of overwriting the first.
    Fd out(::openat(*parent, spelled->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0644));
    if (out.fd < 0) return orvel::fail(errno_text(errno));
    tree.remember(parent_key, parts.back(), *spelled);
    auto copied = copy_entry(entry.get(), out.fd, declared);
    if (!copied) return copied;
    // close can report a late write error, so it is called by hand; the exchange leaves -1 behind
    // so that the destructor does not close it again.
    if (::close(std::exchange(out.fd, -1)) != 0) return orvel::fail(errno_text(errno));
    // copy_entry succeeds only if exactly this many bytes were copied, so the declared size is the
    // real one.
    total += declared;
  }
  return check_extracted_package(destination, limits);
}

}  // namespace orvel::lethal_company
