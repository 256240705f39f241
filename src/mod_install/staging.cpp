/*
 * Manages the temporary folder of a change and checks downloaded bytes. A StagingFolder owns its
 * folder and the files registered with it, and removes them on release() or destruction. For a
 * download, hash_download_chunk must see the chunks in order, and verify_download then closes the
 * digest and compares the totals.
 */
#include "mod_install/staging.hpp"

#include <limits>
#include <system_error>
#include <utility>

#include "core/crypto/random.hpp"
#include "core/text/text.hpp"
#include "modpacks/content_manifest.hpp"
#include "platform/file_system.hpp"

namespace orvel::mod_install {
namespace {

namespace fs = std::filesystem;

// Checks the 8-4-4-4-12 layout, with hyphens at indexes 8, 13, 18 and 23; upper-case digits are
// refused.
bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_staging_folder_name(std::string_view name) {
  // The prefix test must come first: substr throws when its start lies beyond the end of a shorter
  // name.
  return name.starts_with(kStagingPrefix) && is_uuid_text(name.substr(kStagingPrefix.size()));
}

// Emptying the source matters, since its destructor also calls release() and would otherwise
// delete the folder that the new owner holds.
StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), files_(std::exchange(other.files_, {})) {}

StagingFolder& StagingFolder::operator=(StagingFolder&& other) noexcept {
  if (this != &other) {
    // Whatever this object owned is removed before it takes over the other folder; the self-check
    // keeps an assignment to itself from deleting its own folder.
    release();
    path_ = std::exchange(other.path_, {});
    files_ = std::exchange(other.files_, {});
  }
  return *this;
}

StagingFolder::~StagingFolder() {
  release();
}

void StagingFolder::release() {
  if (path_.empty()) return;
  std::error_code ignored;
  // Newest first: the commit record goes before the files it describes, so a kill part-way
  // leaves a folder of plain leftovers, never a record whose files are half gone.
  for (auto file = files_.rbegin(); file != files_.rend(); ++file) fs::remove(*file, ignored);
  // Removes the directory only if it is empty, so a file that was never registered keeps it in
  // place. The cleared path makes a second call do nothing.
  fs::remove(path_, ignored);
  files_.clear();
  path_.clear();
}

orvel::expected<StagingFolder, std::string> create_staging_folder(const fs::path& modpack_folder) {
  auto id = core::uuid_v4();
  if (!id) return fail(modpacks::kModpackNotWritable);
  const fs::path path = modpack_folder / (std::string(kStagingPrefix) + *id);
  // A true result is the failure case.
  if (platform::create_directory(path)) return fail(modpacks::kModpackNotWritable);
  return StagingFolder(path);
}

orvel::expected<StagedFile, std::string> create_staged_file(StagingFolder& folder,
                                                            std::string_view name) {
  const fs::path path = folder.path() / std::string(name);
  auto fd = platform::create_new_file(path, 0644);
  if (!fd) return fail(modpacks::kModpackNotWritable);
  // Registered only after creation succeeded, so release() does not delete a file that this call
  // failed to create.
  folder.add_file(path);
  return StagedFile{std::move(*fd), path};
}

orvel::expected<void, std::string> hash_download_chunk(DownloadVerifier& verifier,
                                                       std::string_view chunk,
                                                       std::uint64_t declared_size) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The count stops at the maximum instead of wrapping, so an oversized stream cannot slip under
  // the declared size. An excess is refused before the chunk reaches the digest.
  verifier.received =
      chunk.size() > kMax - verifier.received ? kMax : verifier.received + chunk.size();
  if (verifier.received > declared_size) return fail(kDownloadOverLimit);
  if (verifier.head.size() < 4) {
    // Gathers the first four bytes across chunks: chunks of 1, 2 and 5 bytes bring the head to 1,
    // 3 and then 4, taking one byte from the third.
    verifier.head.append(chunk.substr(0, 4 - verifier.head.size()));
  }
  verifier.digest.update(chunk);
  return {};
}

orvel::expected<void, std::string> verify_download(DownloadVerifier& verifier,
                                                   std::uint64_t declared_size,
                                                   std::string_view expected_sha512) {
  // Finishing closes the digest, so this is called once, after the last chunk.
  const std::string digest = verifier.digest.finish_hex();
  if (verifier.received != declared_size) return fail(kDownloadMismatch);
  // The explicit length of 4 fixes the compared bytes, the signature that opens a ZIP entry. A
  // shorter download has a shorter head and fails here.
  if (verifier.head != std::string_view("PK\x03\x04", 4)) return fail(kDownloadMismatch);
  if (digest != expected_sha512) return fail(kDownloadMismatch);
  return {};
}

std::string lowercase_sha512_hex(std::string_view digits) {
  return core::ascii_lowercase(digits);
}

}  // namespace orvel::mod_install
