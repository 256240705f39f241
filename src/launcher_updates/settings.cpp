/*
 * Fills UpdateSettings from macros set at build time and leaves the three timeouts at their
 * declared defaults.
 */
#include "launcher_updates/settings.hpp"

#include <cstdlib>

namespace orvel::launcher_updates {

UpdateSettings built_in_update_settings() {
  UpdateSettings settings;
  settings.release_download_base = ORVEL_RELEASE_DOWNLOAD_BASE;
  settings.release_asset_hosts = {ORVEL_RELEASE_ASSET_HOST_1, ORVEL_RELEASE_ASSET_HOST_2};
  settings.update_public_key = ORVEL_UPDATE_PUBLIC_KEY;
#ifdef ORVEL_TEST_HOOKS
  // getenv gives null when the variable is unset, and the compiled-in key then stays.
  if (const char* key = std::getenv(kTestUpdateKeyVariable)) settings.update_public_key = key;
#endif
  return settings;
}

}  // namespace orvel::launcher_updates
