#pragma once
// The arguments of the BepInEx game commands, read before a command runs.
#include <optional>
#include <string>

#include "core/json/json_cursor.hpp"
#include "lethal_company/games.hpp"
#include "main/arguments.hpp"

namespace orvel::lethal_company {

// The `edit` of lc_edit, tagged by its member "action".
struct Edit {
  enum class Action { create, rename, favorite, cover, remove };
  Action action = Action::create;
  std::string profile_id;
  std::string name;
  bool favorite = false;
  std::string bytes;
};

// Exactly "lethal-company", "repo", "peak" or "content-warning", letter case included.
core::JsonResult<Game> read_game_value(core::JsonCursor& cursor);
core::JsonResult<Edit> read_edit_value(core::JsonCursor& cursor);

// The optional `game`: absent or null gives none (every command takes that as Lethal Company).
app::ArgResult<std::optional<Game>> extract_game_arg(const app::CommandArgs& args);
// The optional `folder` of lc_open: "game" or "packs".
app::ArgResult<std::optional<Folder>> extract_optional_folder_arg(const app::CommandArgs& args);
app::ArgResult<Edit> extract_edit_arg(const app::CommandArgs& args);

}  // namespace orvel::lethal_company
