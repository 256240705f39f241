#pragma once
// Opening the launcher's storage folders with the desktop's default handler.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "main/command_table.hpp"
#include "main/data_roots.hpp"

namespace orvel::launcher_settings {

// Where a storage folder name points and what the user is told while it does not exist yet.
struct StorageFolder {
  std::filesystem::path root;    // the data root the folder lives in
  std::filesystem::path target;  // the folder to open
  std::string_view missing_sentence;
};

// "packs", "legacy", "runtime" or "launcher"; any other name gives
// "That storage location is not available.".
orvel::expected<StorageFolder, std::string> storage_folder(const app::DataRoots& roots,
                                                           std::string_view name);

// Checks the root, then the target (missing: the folder's sentence; anything but a plain folder:
// "The Minecraft modpack folder is unavailable."), then opens the target. Creates nothing.
orvel::expected<void, std::string> open_storage_folder(const StorageFolder& folder);

// open_launcher_storage {folder}.
app::CommandResult open_launcher_storage(app::CommandContext& ctx);

orvel::expected<void, std::string> register_storage_commands(app::CommandTable& table);

}  // namespace orvel::launcher_settings
