/*
 * Picks the single file of a catalog release that may be installed, or refuses the release with
 * one fixed sentence. The choice goes by file name and primary flag alone. Size, digest and
 * address are checked afterwards and only on the chosen file, so a primary file that fails them is
 * refused, not swapped for another candidate.
 */
#include "mod_install/release_file.hpp"

#include <cstdint>

#include "core/url/url.hpp"
#include "mod_catalog/catalog_client.hpp"
#include "mod_install/file_names.hpp"
#include "mod_install/staging.hpp"

namespace orvel::mod_install {
namespace {

constexpr std::uint64_t kMinFileSize = 4;
constexpr std::uint64_t kMaxFileSize = 268'435'456;

// Accepts both letter cases; choose_release_file lowers the digits afterwards because
// verify_download compares digests as exact text.
bool is_hex_digest(std::string_view text) {
  if (text.size() != 128) return false;
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool lower = c >= 'a' && c <= 'f';
    const bool upper = c >= 'A' && c <= 'F';
    if (!digit && !lower && !upper) return false;
  }
  return true;
}

std::optional<std::string> checked_url(const mod_catalog::Release& release, std::string_view text) {
  auto url = core::Url::parse(text);
  if (!url) return std::nullopt;
  if (url->scheme() != "https" || url->host() != mod_catalog::kCatalogCdnHost) return std::nullopt;
  if (url->port() || url->has_credentials()) return std::nullopt;
  if (url->query_opt() || url->fragment_opt()) return std::nullopt;
  // Ties the address to this very release: project "AB" and release "CD" give
  // "/data/AB/versions/CD/". A path ending in "CD/x.jar" leaves "x.jar" and passes, while
  // "CD/lib/x.jar" leaves a slash and is refused.
  const std::string prefix = "/data/" + release.project_id + "/versions/" + release.id + "/";
  const std::string path = url->path();
  if (!path.starts_with(prefix)) return std::nullopt;
  const std::string_view last = std::string_view(path).substr(prefix.size());
  if (last.empty() || last.find('/') != std::string_view::npos) return std::nullopt;
  return url->href();
}

}  // namespace

orvel::expected<ChosenReleaseFile, std::string> choose_release_file(
    const mod_catalog::Release& release, std::string_view extension) {
  const auto refuse = [] { return orvel::make_unexpected(std::string(kNoVerifiableFile)); };
  const mod_catalog::ProviderFile* picked = nullptr;
  for (const auto& file : release.files) {
    if (file.primary && is_safe_content_file_name(file.filename, extension)) {
      picked = &file;
      break;
    }
  }
  // Reached when no primary file has a usable name. A primary with an unusable name does not block
  // the release, provided exactly one other file qualifies.
  if (!picked) {
    for (const auto& file : release.files) {
      if (!is_safe_content_file_name(file.filename, extension)) continue;
      // Two candidates and no primary among them: nothing says which one is meant.
      if (picked) return refuse();
      picked = &file;
    }
  }
  if (!picked) return refuse();

  if (!is_safe_content_file_name(picked->filename, extension)) return refuse();
  if (picked->size < kMinFileSize || picked->size > kMaxFileSize) return refuse();
  if (!picked->hashes.sha512 || !is_hex_digest(*picked->hashes.sha512)) return refuse();
  auto url = checked_url(release, picked->url);
  if (!url) return refuse();
  return ChosenReleaseFile{*picked,
                           ReleaseFileTarget{*url, lowercase_sha512_hex(*picked->hashes.sha512)}};
}

}  // namespace orvel::mod_install
