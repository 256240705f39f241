#pragma once
// Fetches the archive of one resolved package for a profile build: the listed address is checked
// before anything is sent, the answer's status, final address and length before its body is
// read, and the body is held in memory under a per-archive and a per-build limit, so a refused
// archive never reaches the disk.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/expected.hpp"
#include "core/http/http_client.hpp"
#include "lethal_company/resolution.hpp"

namespace orvel::lethal_company {

inline constexpr std::uint64_t kMaxPackageDownloadBytes = 268'435'456;
inline constexpr std::uint64_t kMaxProfileDownloadBytes = 2'147'483'648;
inline constexpr std::chrono::milliseconds kPackageDownloadTimeout{120'000};

struct DownloadLimits {
  std::uint64_t package_bytes = kMaxPackageDownloadBytes;
  std::uint64_t profile_bytes = kMaxProfileDownloadBytes;
  std::chrono::milliseconds timeout = kPackageDownloadTimeout;
};

// One client per build, shared by all its packages one after another.
struct DownloadClient {
  core::HttpClient http;
  DownloadLimits limits;
  // Redirects followed by the request in progress: with none, the answer comes from the listed
  // address itself, and only a listed content-host archive may answer in person.
  std::shared_ptr<std::atomic<unsigned>> redirects_followed;
};

orvel::expected<DownloadClient, std::string> build_download_client(DownloadLimits limits = {});

// "200 OK", "404 Not Found", "599 <unknown status code>".
std::string status_with_reason(int status);

// Steps up to the build total: the archive's bytes, or the sentence for the user. `running_total`
// keeps whatever was added before a failure.
orvel::expected<std::string, std::string> fetch_package_archive(const DownloadClient& client,
                                                                const ResolvedPackage& package,
                                                                std::uint64_t& running_total,
                                                                std::stop_token stop = {});

// The archive's place in the build's packages folder: "package-{position}.zip" beside the
// extraction folder "package-{position}".
std::filesystem::path package_archive_path(const std::filesystem::path& packages_folder,
                                           std::size_t position);
std::filesystem::path package_extraction_path(const std::filesystem::path& packages_folder,
                                              std::size_t position);

// Fetches, then creates the extraction folder and writes the archive (created or replaced, a
// link in its place never followed). Yields the archive's path.
orvel::expected<std::filesystem::path, std::string> download_package_archive(
    const DownloadClient& client, const ResolvedPackage& package, std::size_t position,
    const std::filesystem::path& packages_folder, std::uint64_t& running_total,
    std::stop_token stop = {});

}  // namespace orvel::lethal_company
