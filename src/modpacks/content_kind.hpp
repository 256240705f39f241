#pragma once
// The catalog's content kinds and where each lives in a modpack.
#include <optional>
#include <span>
#include <string_view>

namespace orvel::modpacks {

enum class Kind { mod, resourcepack, shader, datapack };

struct ContentKindRow {
  Kind kind;
  std::string_view text;          // the wire name: "mod", "resourcepack", "shader", "datapack"
  std::string_view section;       // the content manifest's section and the listing's kind
  std::string_view folder;        // the folder in the modpack that receives the files
  std::string_view extension;     // what a content file name must end with after its last dot
  std::string_view project_type;  // the catalog project type every installed release declares
};

// One row per kind, in the order mod, resourcepack, shader, datapack. Shader packs are the
// section "shaders" but live in "shaderpacks".
std::span<const ContentKindRow> content_kind_table();
const ContentKindRow& content_kind(Kind kind);

// The kind of one of the four wire names, exactly as written.
std::optional<Kind> parse_content_kind(std::string_view text);

}  // namespace orvel::modpacks
