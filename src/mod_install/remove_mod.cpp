/*
 * Takes one mod out of a modpack on behalf of a command. The window, the data folders, the change
 * permit, a running update and the modpack's idle state are checked in that order before the
 * modpack is loaded. Leftovers of an earlier change are settled next, so that the listing, the
 * file's identity and the manifest snapshot describe the settled folder. The commit then works
 * from that identity and snapshot, and a step that fails ends the removal with its own error,
 * except recovery, whose outcome is not looked at.
 */
#include "mod_install/remove_mod.hpp"

#include <filesystem>
#include <optional>

#include "main/data_roots.hpp"
#include "main/guards.hpp"
#include "mod_catalog/catalog_client.hpp"
#include "mod_install/change_transaction.hpp"
#include "mod_install/content_recovery.hpp"
#include "mod_install/staging.hpp"
#include "modpacks/content_listing.hpp"
#include "modpacks/content_manifest.hpp"
#include "modpacks/launch_activity.hpp"
#include "modpacks/store.hpp"

namespace orvel::mod_install {
namespace {

namespace fs = std::filesystem;

app::CommandResult remove_command(app::CommandContext& ctx) {
  auto window = app::extract_window_arg(ctx);
  if (!window) return app::reject(window.error());
  auto pack_id = app::extract_string_arg(ctx, "packId");
  if (!pack_id) return app::reject(pack_id.error());
  auto file_name = app::extract_string_arg(ctx, "fileName");
  if (!file_name) return app::reject(file_name.error());
  auto removed = remove_installed_mod(window->get(), *pack_id, *file_name);
  if (!removed) return app::reject(removed.error());
  return app::CommandValue::null();
}

}  // namespace

orvel::expected<void, std::string> remove_installed_mod(const app::Window* window,
                                                        std::string_view pack_id,
                                                        std::string_view file_name) {
  if (auto allowed = mod_catalog::require_mod_browser_window(window); !allowed) return allowed;
  auto roots = app::trusted_window_data_roots(*window);
  if (!roots) return fail(modpacks::kFolderUnavailable);
  // Kept in a local until the function returns, so it spans recovery, the listing and the commit;
  // taken any later, another change could slip in between them.
  auto permit = app::try_modpack_change();
  if (!permit) return orvel::make_unexpected(std::move(permit).error());
  if (app::update_installing().load()) return fail(app::kUpdateInstalling);
  if (auto idle = modpacks::ensure_modpack_idle(pack_id); !idle) return idle;
  auto modpack = modpacks::load_modpack(roots->local, roots->existing, pack_id);
  if (!modpack) return orvel::make_unexpected(std::move(modpack).error());
  const fs::path& folder = modpack->folder;
  // What a killed change of this modpack left is finished or undone before anything is read.
  recover_content_changes(folder);

  auto scan = modpacks::scan_modpack_content(folder);
  if (!scan) return orvel::make_unexpected(std::move(scan).error());
  // A limited listing is refused even when the wanted name is in it.
  if (scan->limited) return fail(kInstalledModChanged);
  bool listed = false;
  for (const auto& entry : scan->entries) {
    // The kind is compared too, since another section may hold a file of the same name.
    listed = listed || (entry.kind == "mods" && entry.file_name == file_name);
  }
  if (!listed) return fail(kInstalledModChanged);

  const fs::path content_folder = folder / "mods";
  auto installed = installed_file_identity(content_folder, file_name);
  if (!installed) return orvel::make_unexpected(std::move(installed).error());
  auto snapshot = modpacks::read_content_manifest_snapshot(
      folder / std::string(modpacks::kContentManifestName));
  if (!snapshot) return orvel::make_unexpected(std::move(snapshot).error());
  auto staging = create_staging_folder(folder);
  if (!staging) return orvel::make_unexpected(std::move(staging).error());
  auto committed = commit_content_change(folder, content_folder, {}, {}, *staging, *snapshot,
                                         std::optional<InstalledModFile>(std::move(*installed)));
  // Runs after a failed commit as well. Its own removal errors are dropped, so the caller gets the
  // commit's result unchanged, and the destructor later finds an empty path and does nothing.
  staging->release();
  return committed;
}

orvel::expected<void, std::string> register_mod_install_commands(app::CommandTable& table) {
  return table.register_sync("remove_installed_mod", remove_command);
}

}  // namespace orvel::mod_install
