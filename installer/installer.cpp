// The launcher's setup program. Its payload (the launcher and its version) follows its own image,
// read through /proc/self/exe, so it installs the same way when it runs from a file or from a
// sealed copy in memory. Arguments: "/S", "/UPDATE" and "/D=<folder>" (default
// ~/.local/opt/orvel). Exit 0 only when the launcher and the install record are both in place.
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "setup_payload.hpp"

namespace {
namespace fs = std::filesystem;

constexpr std::string_view kMainBinaryName = "orvel-design-preview.exe";
constexpr std::string_view kApplicationIdentifier = "dev.orvel.design-preview";
constexpr std::string_view kRecordName = "install-record.json";

// not_recorded differs from not_installed in what is left behind: by then the new launcher is
// already in place.
enum Exit { ok = 0, bad_arguments = 2, bad_payload = 4, not_installed = 5, not_recorded = 6 };

// Owns one descriptor and closes it on every way out of a scope. A negative value means nothing is
// held; copying is deleted because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A write may take fewer bytes than offered: if 4 of 10 are taken, the loop goes on with the other
// 6. An interrupted call is repeated.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// Fails when the file ends before size bytes were read, since pread then returns 0. The offset is
// explicit, so the descriptor's own position is neither used nor moved.
bool pread_all(int fd, char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, data, size, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

// A rename lasts through a power cut only once its folder is flushed as well. This is best effort:
// the file is already in place, so a failure here is not reported.
void flush_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

std::optional<fs::path> home() {
  const char* value = std::getenv("HOME");
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

// A relative XDG_CONFIG_HOME counts as unset, and .config under the home folder is used instead.
std::optional<fs::path> config_folder() {
  const char* value = std::getenv("XDG_CONFIG_HOME");
  if (value != nullptr && value[0] == '/') return fs::path(value);
  auto base = home();
  if (!base) return std::nullopt;
  return *base / ".config";
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// `bytes` as `target`: a new sibling, flushed, given `mode`, renamed over it, the folder flushed.
bool replace_file(const fs::path& target, unsigned mode, const auto& fill) {
  // The temporary sits beside the target so that the rename stays within one file system, where it
  // replaces the old file in one step.
  const fs::path temporary = target.parent_path() / ("." + target.filename().string() + "." +
                                                     std::to_string(::getpid()) + ".tmp");
  // O_EXCL refuses a name that already exists, and the file stays private to its owner until it is
  // complete.
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  // fchmod sets the exact mode, which the umask would have narrowed at open. The fsync comes
  // before the rename so that after a crash the target name does not lead to unwritten content.
  const bool filled = fill(fd.get()) && ::fchmod(fd.get(), mode) == 0 && ::fsync(fd.get()) == 0;
  if (!filled || ::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  flush_folder(target.parent_path());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> folder;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "/S" || arg == "/UPDATE") continue;
    if (arg.substr(0, 3) == "/D=") {
      folder = fs::path(std::string(arg.substr(3)));
      continue;
    }
    return bad_arguments;
  }
  if (!folder) {
    auto base = home();
    if (!base) return bad_arguments;
    folder = *base / ".local/opt/orvel";
  }
  // An empty "/D=" ends here too; testing for empty first keeps front() off an empty string.
  if (folder->native().empty() || folder->native().front() != '/') return bad_arguments;

  Fd self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (!self || ::fstat(self.get(), &status) != 0) return bad_payload;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // The sizes are unsigned, so a smaller file would make the subtractions below wrap round to huge
  // offsets.
  if (size < orvel::setup::kTrailerSize) return bad_payload;
  std::string trailer_bytes(orvel::setup::kTrailerSize, '\0');
  if (!pread_all(self.get(), trailer_bytes.data(), trailer_bytes.size(),
                 static_cast<off_t>(size - orvel::setup::kTrailerSize))) {
    return bad_payload;
  }
  const auto trailer = orvel::setup::decode_trailer(trailer_bytes);
  if (!trailer || trailer->length > size - orvel::setup::kTrailerSize) return bad_payload;
  // The launcher ends where the 88-byte trailer begins: in a file of 1,000,088 bytes with a length
  // of 400,000 it starts at 600,000.
  const auto start = static_cast<off_t>(size - orvel::setup::kTrailerSize - trailer->length);

  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return not_installed;
  // The digest is taken over the same bytes that are written out. On a mismatch the callback
  // returns false, so replace_file drops the temporary and a launcher installed earlier stays as
  // it was.
  const bool installed = replace_file(*folder / kMainBinaryName, 0755, [&](int out) {
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    if (digest == nullptr || EVP_DigestInit_ex(digest, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(digest);
      return false;
    }
    std::vector<char> buffer(1 << 16);
    std::uint64_t left = trailer->length;
    off_t offset = start;
    bool good = true;
    while (good && left > 0) {
      // The last chunk is cut to what is left: 150,000 bytes go as 65,536, 65,536 and 18,928, so
      // the trailer is never copied.
      const std::size_t chunk = left < buffer.size() ? left : buffer.size();
      good = pread_all(self.get(), buffer.data(), chunk, offset) &&
             EVP_DigestUpdate(digest, buffer.data(), chunk) == 1 &&
             write_all(out, buffer.data(), chunk);
      left -= chunk;
      offset += static_cast<off_t>(chunk);
    }
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    good = good && EVP_DigestFinal_ex(digest, sum, &length) == 1 && length == 32 &&
           std::equal(sum, sum + 32, trailer->sha256.begin());
    EVP_MD_CTX_free(digest);
    return good;
  });
  if (!installed) return not_installed;

  // The record is written only after the launcher is in place, so it does not name a version that
  // failed to install.
  const auto config = config_folder();
  if (!config) return not_recorded;
  const fs::path record_folder = *config / kApplicationIdentifier;
  fs::create_directories(record_folder, error);
  if (error) return not_recorded;
  const std::string record = "{\"MainBinaryName\":" + json_string(kMainBinaryName) +
                             ",\"DisplayVersion\":" + json_string(trailer->version) +
                             ",\"InstallLocation\":" + json_string(folder->native()) + "}";
  const bool recorded = replace_file(record_folder / kRecordName, 0644, [&](int out) {
    return write_all(out, record.data(), record.size());
  });
  return recorded ? ok : not_recorded;
}
