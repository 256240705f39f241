/*
 * Derives the two data folders and gives them only to a caller that passes the window check.
 */
#include "main/data_roots.hpp"

#include "core/url/url.hpp"
#include "platform/known_folders.hpp"

namespace orvel::app {

DataRoots data_roots_under(const std::filesystem::path& local_app_data) {
  return DataRoots{.local = local_app_data / kAppIdentifier,
                   .existing = local_app_data / kSiblingIdentifier};
}

std::optional<DataRoots> resolve_data_roots() {
  auto base = platform::local_app_data_dir();
  // An empty base would make both roots relative paths, resolved against the working directory.
  if (!base || base->empty()) return std::nullopt;
  return data_roots_under(*base);
}

bool is_trusted_window(const Window& window) {
  if (window.label() != kMainWindowLabel) return false;
  const auto url = window.current_url();
  if (!url) return false;
  const auto parsed = core::Url::parse(*url);
  return parsed && parsed->origin() == kEmbeddedOrigin;
}

orvel::expected<DataRoots, std::string> trusted_window_data_roots(const Window& window) {
  if (!is_trusted_window(window))
    return orvel::make_unexpected(std::string(kDataFolderUnavailable));
  // Reached only after the window check; a missing base folder gives the same sentence as a
  // refused window, so the caller cannot tell the two apart.
  auto roots = resolve_data_roots();
  if (!roots) return orvel::make_unexpected(std::string(kDataFolderUnavailable));
  return *roots;
}

}  // namespace orvel::app
