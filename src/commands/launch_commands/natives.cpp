/*
 * Hands one jar to the shared bounded zip extraction under this folder's own caps and reduces its
 * error codes to two sentences.
 */
#include "commands/launch_commands/natives.hpp"

#include "core/zip/bounded_zip.hpp"

namespace orvel::launch_commands {

orvel::expected<void, std::string> extract_natives(
    const std::filesystem::path& jar, const std::filesystem::path& target_folder,
    const std::vector<std::string>& excluded_prefixes) {
  core::ZipExtractOptions options;
  options.limits = {.max_total_bytes = kNativesUnpackCap, .max_entries = kNativesEntryCap};
  options.excluded_prefixes = excluded_prefixes;
  auto extracted = core::extract_zip(jar, target_folder, options);
  if (extracted) return {};
  // Every error other than archive_support gets the same sentence, so callers cannot tell an
  // exceeded cap from a damaged jar.
  const bool tool = extracted.error() == core::ZipExtractError::archive_support;
  return orvel::make_unexpected(
      std::string(tool ? kNativesToolUnavailable : kNativesExtractionFailed));
}

}  // namespace orvel::launch_commands
