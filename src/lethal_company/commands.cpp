/*
 * Serves the commands that show, edit and open a game's modpacks, and registers them together with
 * the catalog and install commands. Each handler here reads its arguments, then runs its body
 * under the game's workspace lock. The bodies keep no library in memory between calls: they read
 * it from the workspace folder, and an edit changes that copy and writes the whole of it back
 * before it answers. Beside the library, the workspace holds one cover image per pack and a
 * "profiles" folder with one subfolder per pack, both named after the pack's id.
 */
#include "lethal_company/commands.hpp"

#include <filesystem>
#include <optional>
#include <utility>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/files/random_name.hpp"
#include "core/runtime/fifo_lock.hpp"
#include "core/text/utf8.hpp"
#include "lethal_company/arguments.hpp"
#include "lethal_company/catalog_commands.hpp"
#include "lethal_company/install_command.hpp"
#include "main/command_application.hpp"
#include "main/command_table.hpp"
#include "platform/file_system.hpp"
#include "platform/opener.hpp"

namespace orvel::lethal_company {
namespace {

namespace fs = std::filesystem;
using app::CommandContext;
using app::CommandResult;
using app::CommandValue;

// The number is part of the text, while create_pack tests against kMaxPacks; a change to one needs
// the same change to the other.
constexpr std::string_view kLimitReached = "The 48-modpack limit was reached.";
constexpr std::string_view kNameTaken = "A modpack with that name already exists.";
constexpr std::string_view kBadCover = "Choose a supported cover image.";

orvel::unexpected<app::CommandFailure> reject_text(const std::string& text) {
  return app::reject(text);
}

std::string cover_file_name(std::string_view id) {
  return fmt::format("{}.jpg", id);
}

// Looks only at the JPEG markers at both ends, FF D8 FF and FF D9, and decodes nothing between
// them. The size test keeps the indexes in range. Three bytes still fail, because byte(1) would
// have to be both D8 and FF; the shortest input that passes is FF D8 FF D9, where the third byte
// serves both markers.
bool is_supported_cover(std::string_view bytes) {
  if (bytes.size() < 3 || bytes.size() > kWorkspaceFileByteCap) return false;
  // Where char is signed, an FF byte would compare as -1 and never equal 0xFF without this cast.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  return byte(0) == 0xFF && byte(1) == 0xD8 && byte(2) == 0xFF && byte(bytes.size() - 2) == 0xFF &&
         byte(bytes.size() - 1) == 0xD9;
}

// stat follows links, so a link whose target is gone counts as nothing there, and so does a path
// that cannot be examined.
bool anything_at_followed(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

CommandResult workspace_body(Game game) {
  const GameInstall install = detect_steam_install(game_row(game));
  auto workspace = game_workspace_dir(game);
  if (!workspace) return reject_text(workspace.error());
  auto bytes = read_workspace_file(*workspace / "library.json");
  if (!bytes) return reject_text(bytes.error());
  // The reply is written in one buffer: the library goes straight from the file's text into it.
  std::string reply = "{\"game\":";
  write_game_install_json(reply, install);
  reply += ",\"packs\":";
  // No library file yet is not an error: the reply then shows an empty set of packs.
  if (!*bytes) {
    reply += "{}";
  } else if (auto packs = append_library_written_form(reply, **bytes); !packs) {
    return reject_text(packs.error());
  }
  reply += game_running_flag(game).load() ? ",\"running\":true}" : ",\"running\":false}";
  return CommandValue::json(std::move(reply));
}

CommandResult create_pack(const fs::path& workspace, PackLibrary& library, const Edit& edit) {
  auto name = validate_pack_name(edit.name);
  if (!name) return reject_text(name.error());
  if (library.size() >= kMaxPacks) return app::reject(kLimitReached);
  // There is no pack of its own to leave out of the comparison yet, hence nullopt; rename_pack
  // passes the pack's id instead.
  if (is_pack_name_taken(library, *name, std::nullopt)) return app::reject(kNameTaken);
  auto id = core::random_uuid_v4_hex();
  if (!id) return app::reject("The system's random source failed.");
  library[*id] = Pack{.name = std::move(*name)};
  if (auto written = write_library(workspace, library); !written) {
    return reject_text(written.error());
  }
  // The new id is the reply, since later edits, covers and folder requests name the pack by it.
  return CommandValue::json(app::encode_text_reply(*id));
}

CommandResult rename_pack(const fs::path& workspace, PackLibrary& library, const Edit& edit) {
  auto name = validate_pack_name(edit.name);
  if (!name) return reject_text(name.error());
  // Before the look-up: the pack's own name never counts, so a change of case alone goes through.
  if (is_pack_name_taken(library, *name, edit.profile_id)) return app::reject(kNameTaken);
  auto pack = find_pack(library, edit.profile_id);
  if (!pack) return reject_text(pack.error());
  (*pack)->name = std::move(*name);
  if (auto written = write_library(workspace, library); !written) {
    return reject_text(written.error());
  }
  return CommandValue::null();
}

// Stores the value the request carries rather than flipping the old one, so a repeated request
// changes nothing.
CommandResult favorite_pack(const fs::path& workspace, PackLibrary& library, const Edit& edit) {
  auto pack = find_pack(library, edit.profile_id);
  if (!pack) return reject_text(pack.error());
  (*pack)->favorite = edit.favorite;
  if (auto written = write_library(workspace, library); !written) {
    return reject_text(written.error());
  }
  return CommandValue::null();
}

CommandResult cover_pack(const fs::path& workspace, PackLibrary& library, const Edit& edit) {
  auto pack = find_pack(library, edit.profile_id);
  // The id becomes part of a file name below, so it must first be found among the library's packs.
  if (!pack) return reject_text(pack.error());
  if (!is_supported_cover(edit.bytes)) return app::reject(kBadCover);
  // The image is written before the flag. If the library write then fails, an image may lie there
  // unannounced, but a pack is not newly marked as having a cover that was never stored.
  if (auto stored =
          core::write_workspace_file(workspace, cover_file_name(edit.profile_id), edit.bytes);
      !stored) {
    return reject_text(workspace_write_error_text(stored.error()));
  }
  (*pack)->has_cover = true;
  if (auto written = write_library(workspace, library); !written) {
    return reject_text(written.error());
  }
  return CommandValue::null();
}

CommandResult delete_pack(Game game, const fs::path& workspace, PackLibrary& library,
                          const Edit& edit) {
  // Comes before any change, so a refusal leaves both the files and the library as they were.
  if (auto idle = ensure_game_idle(game); !idle) return reject_text(idle.error());
  auto pack = find_pack(library, edit.profile_id);
  if (!pack) return reject_text(pack.error());
  const fs::path profiles = workspace / "profiles";
  if (auto made = ensure_plain_directory(profiles); !made) return reject_text(made.error());
  const fs::path folder = profiles / edit.profile_id;
  // The folder is set aside by a rename, which can be undone if the library write fails. For the
  // id "ab12", "profiles/ab12" becomes "profiles/.removed-ab12".
  const fs::path removed = profiles / (".removed-" + edit.profile_id);
  bool moved = false;
  if (anything_at_followed(folder)) {
    // Never onto an existing ".removed-" folder: a plain rename would silently replace an empty
    // one.
    if (auto error = platform::move_no_replace(folder, removed)) {
      return reject_text(os_error_text(error));
    }
    // Remembered because a pack without a folder is deleted all the same, and then there is
    // nothing to put back.
    moved = true;
  }
  // The pointer found above refers to the erased pack and must not be used from here on.
  library.erase(edit.profile_id);
  auto written = write_library(workspace, library);
  // The files stay under their ".removed-" name after a success; this function does not delete
  // them.
  if (written) return CommandValue::null();
  if (moved) {
    // The library on disk was not updated, so the folder goes back to its old name and the write
    // error is reported. If that move fails too, the reply says where the files are instead.
    if (auto error = platform::move_no_replace(removed, folder)) {
      return app::reject(
          fmt::format("The files are preserved at {}.", core::utf8_lossy(removed.native())));
    }
  }
  return reject_text(written.error());
}

// Reads the library afresh for each edit and passes it on by reference. A helper that fails after
// changing it simply returns: the changed copy is dropped here, and the next command reads the
// file again.
CommandResult edit_body(Game game, const Edit& edit) {
  auto workspace = game_workspace_dir(game);
  if (!workspace) return reject_text(workspace.error());
  auto library = read_library(*workspace);
  if (!library) return reject_text(library.error());
  switch (edit.action) {
    case Edit::Action::create:
      return create_pack(*workspace, *library, edit);
    case Edit::Action::rename:
      return rename_pack(*workspace, *library, edit);
    case Edit::Action::favorite:
      return favorite_pack(*workspace, *library, edit);
    case Edit::Action::cover:
      return cover_pack(*workspace, *library, edit);
    case Edit::Action::remove:
      return delete_pack(game, *workspace, *library, edit);
  }
  // Reached only by a value outside the listed actions. The switch has no default, so a compiler
  // can warn when a new action is not handled.
  return app::reject("Unknown modpack change.");
}

CommandResult cover_body(Game game, const std::string& profile_id) {
  auto workspace = game_workspace_dir(game);
  if (!workspace) return reject_text(workspace.error());
  auto library = read_library(*workspace);
  if (!library) return reject_text(library.error());
  if (auto pack = find_pack(*library, profile_id); !pack) return reject_text(pack.error());
  auto bytes = read_workspace_file(*workspace / cover_file_name(profile_id));
  if (!bytes) return reject_text(bytes.error());
  // A pack without a stored image gets an empty body, not an error. The file decides this;
  // has_cover is not consulted.
  return CommandValue::binary(*bytes ? std::move(**bytes) : std::string());
}

CommandResult open_folder(const fs::path& folder) {
  if (auto error = platform::open_with_default_handler(folder.string())) {
    return reject_text(os_error_text(error));
  }
  return CommandValue::null();
}

// A profile id wins over the folder argument. Without one, Folder::packs opens the folder that
// holds all profiles, and anything else, an absent folder included, opens the game's Steam
// install.
CommandResult open_body(Game game, const std::optional<std::string>& profile_id,
                        std::optional<Folder> folder) {
  if (profile_id) {
    auto workspace = game_workspace_dir(game);
    if (!workspace) return reject_text(workspace.error());
    auto library = read_library(*workspace);
    if (!library) return reject_text(library.error());
    if (auto pack = find_pack(*library, *profile_id); !pack) return reject_text(pack.error());
    const fs::path profiles = *workspace / "profiles";
    // The parent is checked before the profile's own folder, which lies inside it.
    if (auto made = ensure_plain_directory(profiles); !made) return reject_text(made.error());
    const fs::path profile = profiles / *profile_id;
    if (auto made = ensure_plain_directory(profile); !made) return reject_text(made.error());
    return open_folder(profile);
  }
  if (folder == Folder::packs) {
    auto workspace = game_workspace_dir(game);
    if (!workspace) return reject_text(workspace.error());
    const fs::path profiles = *workspace / "profiles";
    if (auto made = ensure_plain_directory(profiles); !made) return reject_text(made.error());
    return open_folder(profiles);
  }
  auto install = steam_install_dir(game_row(game));
  if (!install) return app::reject(fmt::format("{} was not found in Steam.", game_row(game).title));
  return open_folder(*install);
}

// Runs `body` while holding the game's workspace lock; the lock is given back before the reply
// leaves, on every path.
template <class Body>
CommandResult under_workspace_lock(Game game, Body&& body) {
  // Waits its turn with no deadline. The lock spans the whole body, so two edits of one game
  // cannot both read the same library and have the later write undo the earlier one.
  core::FifoLock::Guard held = game_workspace_lock(game).lock();
  return body();
}

Game chosen(const std::optional<Game>& game) {
  return game.value_or(Game::lethal_company);
}

// The arguments are checked before the lock is taken, here and in the handlers below, so a bad
// request is turned down without waiting behind another command.
CommandResult lc_workspace(CommandContext& ctx) {
  (void)app::extract_app_arg(ctx);
  auto game = extract_game_arg(ctx);
  if (!game) return app::reject_wrapped(game.error());
  const Game g = chosen(*game);
  return under_workspace_lock(g, [&] { return workspace_body(g); });
}

CommandResult lc_edit(CommandContext& ctx) {
  (void)app::extract_app_arg(ctx);
  auto edit = extract_edit_arg(ctx);
  if (!edit) return app::reject_wrapped(edit.error());
  auto game = extract_game_arg(ctx);
  if (!game) return app::reject_wrapped(game.error());
  const Game g = chosen(*game);
  return under_workspace_lock(g, [&] { return edit_body(g, *edit); });
}

CommandResult lc_cover(CommandContext& ctx) {
  (void)app::extract_app_arg(ctx);
  auto profile_id = app::extract_string_arg(ctx, "profileId");
  if (!profile_id) return app::reject_wrapped(profile_id.error());
  auto game = extract_game_arg(ctx);
  if (!game) return app::reject_wrapped(game.error());
  const Game g = chosen(*game);
  return under_workspace_lock(g, [&] { return cover_body(g, *profile_id); });
}

CommandResult lc_open(CommandContext& ctx) {
  (void)app::extract_app_arg(ctx);
  auto profile_id = app::extract_optional_string_arg(ctx, "profileId");
  if (!profile_id) return app::reject_wrapped(profile_id.error());
  auto folder = extract_optional_folder_arg(ctx);
  if (!folder) return app::reject_wrapped(folder.error());
  auto game = extract_game_arg(ctx);
  if (!game) return app::reject_wrapped(game.error());
  const Game g = chosen(*game);
  return under_workspace_lock(g, [&] { return open_body(g, *profile_id, *folder); });
}

}  // namespace

std::string encode_workspace_state(const GameInstall& install, const PackLibrary& packs,
                                   bool running) {
  return encode_workspace_state_with(install, encode_library(packs), running);
}

// packs_json goes in as it stands and must already be one complete JSON value. The keys and their
// order match the reply workspace_body writes, so a change to one belongs in both.
std::string encode_workspace_state_with(const GameInstall& install, std::string_view packs_json,
                                        bool running) {
  std::string out;
  // The extra 1024 bytes are room for the game object and the keys; a longer reply still fits, at
  // the cost of another allocation.
  out.reserve(packs_json.size() + 1024);
  out += "{\"game\":";
  write_game_install_json(out, install);
  out += ",\"packs\":";
  out += packs_json;
  out += ",\"running\":";
  out += running ? "true" : "false";
  out += '}';
  return out;
}

orvel::expected<void, std::string> install_lethal_company(app::CommandApplication& app) {
  const std::pair<std::string_view, app::CommandHandler> handlers[] = {
      {"lc_workspace", lc_workspace},
      {"lc_edit", lc_edit},
      {"lc_cover", lc_cover},
      {"lc_open", lc_open},
  };
  for (const auto& [name, handler] : handlers) {
    // The first registration that fails ends the set-up with its error; the commands added before
    // it are not taken back here.
    if (auto added = app.commands().register_async(name, handler); !added) return added;
  }
  if (auto added = install_catalog_commands(app); !added) return added;
  if (auto added = install_mod_command(app); !added) return added;
  // Set last, so the close guard is in place only once all the commands are registered.
  app.set_bepinex_close_guard(guard_bepinex_game_on_window_close);
  return {};
}

}  // namespace orvel::lethal_company
