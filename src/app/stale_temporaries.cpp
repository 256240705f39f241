/*
 * Sweeps leftover temporary files out of a fixed set of folders and adds up how many were deleted.
 * Each folder is paired with the name patterns of the files written there, so a pattern is applied
 * only where it belongs. Folders with one known path are swept directly, while version and modpack
 * folders are swept one level down because their names vary. The passes share nothing but the
 * running count, so their order is free.
 */
#include "app/stale_temporaries.hpp"

#include <filesystem>
#include <string_view>

#include "auth/mod.hpp"
#include "auth/token_store.hpp"
#include "core/files/temporaries.hpp"
#include "modpacks/store.hpp"
#include "protected_store/protected_data.hpp"

namespace orvel::app {
namespace {

namespace fs = std::filesystem;

// The temporary names of the atomic replacements, by the folder they are written in.
constexpr std::string_view kOwnRootPatterns[] = {auth::kAccountStoreTemporaryPattern};
// Has to stay equal to the pattern cache_active_skin() gives write_file_atomic(); if the two drift
// apart, leftover skins are no longer recognised.
constexpr std::string_view kSkinsPatterns[] = {".orvel-skin-{}.tmp"};
constexpr std::string_view kArtPatterns[] = {"art-{}.tmp"};
constexpr std::string_view kGameFilesPatterns[] = {".orvel-profiles-{}.tmp"};
constexpr std::string_view kSiblingRootPatterns[] = {".orvel-minecraft-runtime-{}.tmp",
                                                     ".orvel-preferences-{}.tmp"};
// The instance file, the options file and its shared-settings rewrite, in each modpack folder.
constexpr std::string_view kModpackPatterns[] = {".orvel-name-{}.tmp", ".orvel-options-{}.tmp",
                                                 ".orvel-preferences-{}.tmp"};
constexpr std::string_view kMetadataTemporarySuffix = ".json.orvel-download";
constexpr std::string_view kModpackAreas[] = {modpacks::kInstancesFolder, modpacks::kTrashFolder};

}  // namespace

std::size_t remove_stale_temporaries(const DataRoots& roots) {
  std::size_t removed = 0;
  const auto own_root = core::temporary_name_test(kOwnRootPatterns);
  removed += core::remove_stale_temporaries(roots.local, [&own_root](std::string_view name) {
    return own_root(name) || auth::is_preview_session_temporary_name(name);
  });
  removed += core::remove_stale_temporaries(roots.local / auth::kSkinsFolderName,
                                            core::temporary_name_test(kSkinsPatterns));
  removed += core::remove_stale_temporaries(roots.local / modpacks::kArtFolder,
                                            core::temporary_name_test(kArtPatterns));
  removed += core::remove_stale_temporaries(roots.local / "minecraft",
                                            core::temporary_name_test(kGameFilesPatterns));
  removed += core::remove_stale_temporaries(roots.existing,
                                            core::temporary_name_test(kSiblingRootPatterns));
  // Stored version metadata is replaced through the download sibling "<id>.json.orvel-download".
  removed += core::remove_stale_temporaries_in_subfolders(
      roots.local / "minecraft" / "versions", [](std::string_view name) {
        // The strict size test asks for a non-empty id before the 20-character suffix:
        // "1.20.1.json.orvel-download" has 26 characters and matches, a bare
        // ".json.orvel-download" does not.
        return name.size() > kMetadataTemporarySuffix.size() &&
               name.ends_with(kMetadataTemporarySuffix);
      });
  const auto modpack = core::temporary_name_test(kModpackPatterns);
  // Two roots times two areas gives four passes with the same test. Should both roots name one
  // folder, the second round finds the files already gone and counts nothing twice.
  for (const fs::path& root : {roots.local, roots.existing}) {
    for (std::string_view area : kModpackAreas) {
      removed += core::remove_stale_temporaries_in_subfolders(root / area, modpack);
    }
  }
  removed +=
      protected_store::remove_stale_key_temporaries(protected_store::protected_data_settings());
  return removed;
}

}  // namespace orvel::app
