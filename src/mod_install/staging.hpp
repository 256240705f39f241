#pragma once
// The private staging folder of one content change, and the running check of each download
// written into it. Everything an install adds is staged and verified here before the modpack
// changes; the folder lies inside the modpack folder, so placing a file is a hard link.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "core/crypto/hash.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::mod_install {

inline constexpr std::string_view kStagingPrefix = ".orvel-add-";
inline constexpr std::string_view kDownloadOverLimit =
    "No supported, verifiable file was found for this release.";
inline constexpr std::string_view kDownloadMismatch =
    "A download did not match the expected size, format or checksum. Nothing was added.";

// True for ".orvel-add-" followed by a lower-case version-4 UUID.
bool is_staging_folder_name(std::string_view name);

// Owns the folder: releasing it (or destroying it) removes every file created through
// create_staged_file, newest first, then the folder itself, ignoring failures. Anything else left
// inside keeps the folder in place.
class StagingFolder {
 public:
  StagingFolder() = default;
  explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}
  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&& other) noexcept;
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder();

  const std::filesystem::path& path() const { return path_; }
  const std::vector<std::filesystem::path>& files() const { return files_; }
  void add_file(std::filesystem::path file) { files_.push_back(std::move(file)); }
  void release();

 private:
  std::filesystem::path path_;
  std::vector<std::filesystem::path> files_;
};

// ".orvel-add-{uuid}" directly inside `modpack_folder`, made non-recursively.
orvel::expected<StagingFolder, std::string> create_staging_folder(
    const std::filesystem::path& modpack_folder);

struct StagedFile {
  platform::UniqueFd fd;  // open for writing
  std::filesystem::path path;
};

// A new file `name` in the folder (never an existing one); recorded before it is returned.
orvel::expected<StagedFile, std::string> create_staged_file(StagingFolder& folder,
                                                            std::string_view name);

// The running check of one download.
struct DownloadVerifier {
  core::Hasher digest{core::HashAlgorithm::sha512};
  std::uint64_t received = 0;
  std::string head;  // the first bytes, at most 4
};

// Counts and hashes one received chunk; more bytes than declared is kDownloadOverLimit.
orvel::expected<void, std::string> hash_download_chunk(DownloadVerifier& verifier,
                                                       std::string_view chunk,
                                                       std::uint64_t declared_size);

// The declared size, the ZIP head 50 4B 03 04 and the expected digest (128 lower-case digits);
// anything else is kDownloadMismatch. The verifier is used up.
orvel::expected<void, std::string> verify_download(DownloadVerifier& verifier,
                                                   std::uint64_t declared_size,
                                                   std::string_view expected_sha512);

// The 128 digits with A–F lowered, as the expected digest is kept.
std::string lowercase_sha512_hex(std::string_view digits);

}  // namespace orvel::mod_install
