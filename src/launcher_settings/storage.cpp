/*
 * Turns a short folder name from the window into a path, checks that path on disk and asks the
 * desktop to open it. The command resolves the name against the data roots of the calling window,
 * then runs the disk checks and the opening as a blocking task and waits for it. Each failure
 * comes back as a sentence for the user.
 */
#include "launcher_settings/storage.hpp"

#include "core/files/files.hpp"
#include "platform/opener.hpp"

namespace orvel::launcher_settings {
namespace {

constexpr std::string_view kLocationNotAvailable = "That storage location is not available.";
constexpr std::string_view kCouldNotOpen = "This folder could not be opened.";

// Missing gives the folder's own sentence; a file, a link or an unreadable entry the data-folder
// sentence.
orvel::expected<void, std::string> require_plain_folder(const std::filesystem::path& path,
                                                        std::string_view missing_sentence) {
  switch (core::classify_directory(path)) {
    case core::DirectoryState::plain:
      return {};
    case core::DirectoryState::missing:
      return orvel::make_unexpected(std::string(missing_sentence));
    // Leaves the switch for the shared refusal below it.
    case core::DirectoryState::other:
      break;
  }
  return orvel::make_unexpected(std::string(app::kDataFolderUnavailable));
}

}  // namespace

// A lookup only: nothing is checked on disk here. The sentences are string literals, so the view
// kept in the result stays valid. For "launcher" the root and the target are the same folder.
orvel::expected<StorageFolder, std::string> storage_folder(const app::DataRoots& roots,
                                                           std::string_view name) {
  if (name == "packs") {
    return StorageFolder{roots.local, roots.local / "instances",
                         "This folder appears after creating your first modpack."};
  }
  if (name == "legacy") {
    return StorageFolder{roots.existing, roots.existing / "instances",
                         "No older Orvel modpacks were found on this PC."};
  }
  if (name == "runtime") {
    return StorageFolder{roots.local, roots.local / "minecraft",
                         "Minecraft files will appear after the first launch."};
  }
  if (name == "launcher") {
    return StorageFolder{roots.local, roots.local, "Orvel\u2019s data folder is not available."};
  }
  return orvel::make_unexpected(std::string(kLocationNotAvailable));
}

orvel::expected<void, std::string> open_storage_folder(const StorageFolder& folder) {
  // The root goes first, and a missing root gives the same sentence as a missing target, since in
  // both cases the folder does not exist yet.
  if (auto root = require_plain_folder(folder.root, folder.missing_sentence); !root) return root;
  if (auto target = require_plain_folder(folder.target, folder.missing_sentence); !target) {
    return target;
  }
  // A result that tests true means the opening failed.
  if (platform::open_with_default_handler(folder.target.string())) {
    return orvel::make_unexpected(std::string(kCouldNotOpen));
  }
  return {};
}

app::CommandResult open_launcher_storage(app::CommandContext& ctx) {
  auto window = app::extract_window_arg(ctx);
  if (!window) return app::reject(window.error());
  auto name = app::extract_string_arg(ctx, "folder");
  if (!name) return app::reject(name.error());

  auto roots = app::trusted_window_data_roots(**window);
  if (!roots) return app::reject(roots.error());
  auto folder = storage_folder(*roots, *name);
  if (!folder) return app::reject(folder.error());

  auto opened =
      ctx.runtime().spawn_blocking([&folder] { return open_storage_folder(*folder); }).get();
  // Two layers of failure: the outer one means the task gave no result and gets a general
  // sentence, the inner one carries the sentence of the check that refused.
  if (!opened) return app::reject(app::kDataFolderUnavailable);
  if (!*opened) return app::reject(opened->error());
  return app::CommandValue::null();
}

orvel::expected<void, std::string> register_storage_commands(app::CommandTable& table) {
  return table.register_async("open_launcher_storage", open_launcher_storage);
}

}  // namespace orvel::launcher_settings
