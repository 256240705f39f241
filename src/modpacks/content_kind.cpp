/*
 * Answers questions about content kinds from one constant table, looked up by enum value or by
 * wire name.
 */
#include "modpacks/content_kind.hpp"

namespace orvel::modpacks {
namespace {

// Rows stand in the order of the Kind enumerators, because content_kind indexes by value:
// Kind::shader is 2 and takes the third row.
constexpr ContentKindRow kRows[] = {
    {Kind::mod, "mod", "mods", "mods", "jar", "mod"},
    {Kind::resourcepack, "resourcepack", "resourcepacks", "resourcepacks", "zip", "resourcepack"},
    {Kind::shader, "shader", "shaders", "shaderpacks", "zip", "shader"},
    {Kind::datapack, "datapack", "datapacks", "datapacks", "zip", "datapack"},
};

}  // namespace

std::span<const ContentKindRow> content_kind_table() {
  return kRows;
}

const ContentKindRow& content_kind(Kind kind) {
  return kRows[static_cast<std::size_t>(kind)];
}

std::optional<Kind> parse_content_kind(std::string_view text) {
  for (const auto& row : kRows) {
    if (row.text == text) return row.kind;
  }
  return std::nullopt;
}

}  // namespace orvel::modpacks
