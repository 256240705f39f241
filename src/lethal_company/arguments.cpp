/*
 * Turns the JSON arguments of the game commands into typed values. The extract functions hand a
 * reader to the shared argument helpers, and their errors pass through unchanged. A game or folder
 * is matched against a list of names whose index selects the value; an edit is read in two steps,
 * first its "action" tag, then the fields that belong to that action.
 */
#include "lethal_company/arguments.hpp"

#include <vector>

#include "core/json/json_record.hpp"

namespace orvel::lethal_company {
namespace {

using core::json_field;
using core::JsonField;
using core::JsonPresence;

constexpr auto R = JsonPresence::required;

struct CoverBytes {
  std::vector<std::uint8_t> values;
};

// One table for each action: it names the members that action must have and the Edit member each
// one fills.
const JsonField<Edit> kCreateFields[] = {json_field<&Edit::name>("name", R)};
const JsonField<Edit> kRenameFields[] = {json_field<&Edit::profile_id>("profileId", R),
                                         json_field<&Edit::name>("name", R)};
const JsonField<Edit> kFavoriteFields[] = {json_field<&Edit::profile_id>("profileId", R),
                                           json_field<&Edit::favorite>("favorite", R)};
// The cover arrives as a list of byte values, while Edit keeps it in a string. The copy keeps each
// byte's bits, so 200 is stored as the char with that pattern, and zero bytes are kept too.
core::JsonResult<void> read_cover_bytes(core::JsonCursor& c, Edit& edit) {
  std::vector<std::uint8_t> values;
  ORVEL_JSON_TRY(core::json_read_into(c, values));
  edit.bytes.assign(values.begin(), values.end());
  return {};
}
const JsonField<Edit> kCoverFields[] = {json_field<&Edit::profile_id>("profileId", R),
                                        JsonField<Edit>{"bytes", R, read_cover_bytes}};
const JsonField<Edit> kDeleteFields[] = {json_field<&Edit::profile_id>("profileId", R)};

// The order must be that of Edit::Action, because read_edit_value casts the index. The last name
// differs from its enumerator: "delete" has index 4, which is Action::remove.
const std::vector<std::string_view> kActions = {"create", "rename", "favorite", "cover", "delete"};
const std::vector<std::string_view> kFolders = {"game", "packs"};
// read_game_value casts the index to Game, so a name added or moved here needs the same change in
// that enum.
const std::vector<std::string_view> kGameValues = {"lethal-company", "repo", "peak",
                                                   "content-warning"};

}  // namespace

core::JsonResult<Game> read_game_value(core::JsonCursor& cursor) {
  auto index = core::read_variant(cursor, kGameValues);
  if (!index) return orvel::make_unexpected(std::move(index).error());
  return static_cast<Game>(*index);
}

core::JsonResult<Edit> read_edit_value(core::JsonCursor& cursor) {
  constexpr std::string_view kExpecting = "internally tagged enum Edit";
  // The tag is only peeked at, because read_record below has to read the same object from its
  // start.
  auto tag = core::peek_object_tag(cursor, "action", kExpecting);
  if (!tag) return orvel::make_unexpected(std::move(tag).error());
  // For "favorite" the search stops at 2. An index equal to the list's size means an unknown
  // action and returns here, so the cast below sees only valid values.
  std::size_t index = 0;
  while (index < kActions.size() && kActions[index] != *tag) ++index;
  if (index == kActions.size())
    return orvel::make_unexpected(core::json_unknown_variant(*tag, kActions));
  std::span<const JsonField<Edit>> fields;
  std::string_view variant;
  switch (static_cast<Edit::Action>(index)) {
    case Edit::Action::create:
      fields = kCreateFields;
      variant = "struct variant Edit::Create";
      break;
    case Edit::Action::rename:
      fields = kRenameFields;
      variant = "struct variant Edit::Rename";
      break;
    case Edit::Action::favorite:
      fields = kFavoriteFields;
      variant = "struct variant Edit::Favorite";
      break;
    case Edit::Action::cover:
      fields = kCoverFields;
      variant = "struct variant Edit::Cover";
      break;
    case Edit::Action::remove:
      fields = kDeleteFields;
      variant = "struct variant Edit::Delete";
      break;
  }
  // Members outside the chosen table keep their defaults: after "create", profile_id is empty and
  // favorite is false. Callers should look at action before using them.
  Edit edit;
  ORVEL_JSON_TRY(core::read_record(
      cursor,
      core::JsonRecordSpec<Edit>{.expecting = variant, .fields = fields, .array_form = false},
      edit));
  edit.action = static_cast<Edit::Action>(index);
  return edit;
}

app::ArgResult<std::optional<Game>> extract_game_arg(const app::CommandArgs& args) {
  return app::extract_optional_arg_with<Game>(args, "game", read_game_value);
}

app::ArgResult<std::optional<Folder>> extract_optional_folder_arg(const app::CommandArgs& args) {
  return app::extract_optional_arg_with<Folder>(
      args, "folder", [](core::JsonCursor& c) -> core::JsonResult<Folder> {
        auto index = core::read_variant(c, kFolders);
        if (!index) return orvel::make_unexpected(std::move(index).error());
        // Mapped by hand and not cast, so this depends on the order of kFolders alone and not on
        // that of the Folder enum.
        return *index == 0 ? Folder::game : Folder::packs;
      });
}

app::ArgResult<Edit> extract_edit_arg(const app::CommandArgs& args) {
  return app::extract_arg_with<Edit>(args, "edit", read_edit_value);
}

}  // namespace orvel::lethal_company
