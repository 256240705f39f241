/*
 * Reads the sealed key file from the workspace root, unseals it with the fixed entropy and returns
 * it only when it is valid UTF-8.
 */
#include "rdr2/nexus_key.hpp"

#include "core/text/utf8.hpp"
#include "protected_store/protected_data.hpp"
#include "rdr2/workspace.hpp"

namespace orvel::rdr2 {

Rdr2Result<std::optional<std::string>> read_nexus_key(const std::filesystem::path& root) {
  const auto path = root / kNexusKeyFile;
  auto meta = plain_metadata(path);
  if (!meta) return orvel::make_unexpected(meta.error());
  if (!meta->present) return std::optional<std::string>{};
  auto sealed = read_capped_file(path, kNexusKeyCap);
  if (!sealed) return orvel::make_unexpected(sealed.error());
  // The last argument asks for unprotecting; whatever goes wrong there is reported as one sentence
  // without its cause.
  auto key = protected_store::dpapi_transform(*sealed, kNexusKeyEntropy, false);
  if (!key) return fail(kNexusKeyUnreadable);
  if (!core::is_valid_utf8(*key)) return fail(kNexusKeyInvalid);
  return std::optional<std::string>(std::move(*key));
}

}  // namespace orvel::rdr2
