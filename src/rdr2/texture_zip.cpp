#include "rdr2/texture_zip.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <string>

#include <fmt/format.h>

#include "platform/dir_fd.hpp"
#include "platform/file_system.hpp"
#include "rdr2/workspace.hpp"

namespace orvel::rdr2 {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 6> kIgnoredExtensions = {"md",  "txt",  "png",
                                                                "jpg", "jpeg", "webp"};
constexpr std::string_view kTextureSignature = "RSC8";
constexpr std::size_t kHeadBytes = 16;
constexpr std::size_t kCopyBuffer = 8 * 1024;
constexpr std::uint32_t kTypeMask = 0xF000;

orvel::unexpected<Rdr2Error> fail_zip(const core::ZipReadError& error) {
  return orvel::make_unexpected(rdr2_zip_error(error));
}
orvel::unexpected<Rdr2Error> fail_io(std::error_code error) {
  return orvel::make_unexpected(rdr2_io_error(error));
}
orvel::unexpected<Rdr2Error> fail_named(std::string_view sentence, std::string_view name) {
  return orvel::make_unexpected(Rdr2Error::sentence(fmt::format(fmt::runtime(sentence), name)));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The last piece of a name whose every piece is a safe file name, both separators counted.
std::optional<std::string_view> safe_last_piece(std::string_view name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  if (name.empty()) return std::nullopt;
  std::string_view last;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    last = name.substr(start, end - start);
    if (!is_safe_file_name(last)) return std::nullopt;
    start = end + 1;
  }
  return last;
}

bool is_allowed_type(const core::ZipEntryInfo& info) {
  if (!info.unix_mode) return true;
  const std::uint32_t type = *info.unix_mode & kTypeMask;
  return type == 0 || type == 0x4000 || type == 0x8000;
}

bool is_ignored(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = file_name.substr(dot + 1);
  return std::find(kIgnoredExtensions.begin(), kIgnoredExtensions.end(), extension) !=
         kIgnoredExtensions.end();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Fills `buffer` whole from the entry, or reports why it could not.
Rdr2Result<void> read_head(core::ZipEntryStream& entry, std::span<char> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto got = entry.read(buffer.subspan(filled));
    if (!got) return fail_zip(got.error());
    if (*got == 0) {
      return orvel::make_unexpected(
          Rdr2Error::wrapped("the entry ended before its first 16 bytes"));
    }
    filled += *got;
  }
  return {};
}

// Writes the texture into `path` and answers the bytes the entry held, reading at most one byte
// past the declared size: enough to tell a longer entry, never a stream without end. The caller
// flushes the folder once all textures are written.
Rdr2Result<std::uint64_t> write_texture(core::ZipEntryStream& entry, const fs::path& path,
                                        std::span<const char> head) {
  auto file = platform::create_new_file(path);
  if (!file) return fail_io(file.error());
  if (auto error = platform::write_all(file->get(), std::string_view(head.data(), head.size()))) {
    return fail_io(error);
  }
  const std::uint64_t declared = entry.info().size;
  std::uint64_t allowed = declared + 1 - head.size();
  std::uint64_t copied = 0;
  std::array<char, kCopyBuffer> buffer{};
  while (allowed > 0) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), allowed));
    auto got = entry.read(std::span<char>(buffer.data(), want));
    if (!got) return fail_zip(got.error());
    if (*got == 0) break;
    if (auto error = platform::write_all(file->get(), std::string_view(buffer.data(), *got))) {
      return fail_io(error);
    }
    copied += *got;
    allowed -= *got;
  }
  if (head.size() + copied != declared) return fail(kLengthMismatch);
  // Writeback starts now; the wait for the disk comes once for the whole folder at the end.
  if (auto error = platform::start_writeback(file->get())) return fail_io(error);
  if (auto error = file->close_checked()) return fail_io(error);
  return declared;
}

}  // namespace

Rdr2Error rdr2_zip_error(const core::ZipReadError& error) {
  return Rdr2Error::wrapped(error.message);
}

Rdr2Error rdr2_io_error(std::error_code error) {
  return Rdr2Error::system(error);
}

Rdr2Result<std::vector<Texture>> import_texture_zip(const fs::path& archive,
                                                    const fs::path& destination,
                                                    std::uint64_t budget) {
  auto fd = open_capped_file(archive, kMaxArchiveBytes);
  if (!fd) return orvel::make_unexpected(fd.error());
  auto reader = core::ZipReader::open(std::move(*fd), kMaxArchiveEntries);
  if (!reader && reader.error().too_many_entries) return fail(kTooManyEntries);
  if (!reader) return fail_zip(reader.error());
  const std::uint64_t count = reader->entry_count();
  if (count > kMaxArchiveEntries) return fail(kTooManyEntries);

  budget = std::min(budget, kMaxProfileBytes);
  std::uint64_t total = 0;
  // Ordered by bytes: std::string compares as unsigned characters.
  std::map<std::string, std::uint64_t> accepted;
  for (std::uint64_t index = 0; index < count; ++index) {
    auto entry = reader->open_entry(index);
    if (!entry) return fail_zip(entry.error());
    const core::ZipEntryInfo& info = entry->info();
    auto last = safe_last_piece(info.name);
    if (!last || !is_allowed_type(info)) return fail(kUnsafeEntry);
    if (info.directory) continue;
    const std::string file_name = ascii_lower(*last);
    if (!is_ytd_name(file_name)) {
      if (is_ignored(file_name)) continue;
      return fail_named(kUnsupportedFile, file_name);
    }
    // The order matters: a budget overrun is told before a duplicate, a duplicate before a size.
    total = saturating_add(total, info.size);
    if (total > budget) return fail(kBudgetReached);
    if (accepted.count(file_name) > 0) return fail_named(kDuplicateTexture, file_name);
    if (info.size < kMinTextureBytes || info.size > kMaxTextureBytes) {
      return fail(kTextureSizeRefused);
    }
    std::array<char, kHeadBytes> head{};
    if (auto read = read_head(*entry, head); !read) return orvel::make_unexpected(read.error());
    if (std::string_view(head.data(), kTextureSignature.size()) != kTextureSignature) {
      return fail(kNotATexture);
    }
    auto written = write_texture(*entry, destination / file_name, head);
    if (!written) return orvel::make_unexpected(written.error());
    accepted.emplace(file_name, *written);
  }
  if (accepted.empty()) return fail(kNoLooseTextures);
  // Every texture is on the disk before the caller can make the import visible. One flush of the
  // file system waits for all of them at once; a flush per file made the import wait for each
  // texture in turn.
  auto folder = platform::open_directory(destination);
  if (!folder) return fail_io(folder.error());
  if (auto error = platform::flush_file_system(folder->get())) return fail_io(error);
  std::vector<Texture> textures;
  textures.reserve(accepted.size());
  for (const auto& [name, bytes] : accepted) textures.push_back({name, bytes});
  return textures;
}

}  // namespace orvel::rdr2
