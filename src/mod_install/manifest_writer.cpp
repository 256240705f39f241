#include "mod_install/manifest_writer.hpp"

#include <algorithm>

#include "core/json/json_value.hpp"
#include "core/json/json_writer.hpp"
#include "mod_install/file_names.hpp"
#include "modpacks/content_manifest.hpp"

namespace orvel::mod_install {
namespace {

using modpacks::kModpackNotWritable;

// The item's "fileName" less its ".disabled" runs, when it is text.
std::optional<std::string_view> item_base_name(const nlohmann::json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto name = item.find("fileName");
  if (name == item.end() || !name->is_string()) return std::nullopt;
  return strip_disabled_suffixes(name->get_ref<const std::string&>());
}

// The indented form, written straight into one buffer: text runs are copied whole instead of
// character by character, which is most of a large manifest. Numbers, booleans and null keep the
// JSON library's own spelling. The parsed document is at most 127 levels deep, so the recursion
// is bounded.
void append_indented(std::string& out, const nlohmann::json& value, std::size_t depth) {
  const auto indent = [&out](std::size_t level) { out.append(level * 2, ' '); };
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      std::size_t left = value.size();
      for (const auto& [key, member] : value.items()) {
        indent(depth + 1);
        core::append_json_string(out, key);
        out += ": ";
        append_indented(out, member, depth + 1);
        out += --left ? ",\n" : "\n";
      }
      indent(depth);
      out += '}';
      return;
    }
    case nlohmann::json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      std::size_t left = value.size();
      for (const auto& element : value) {
        indent(depth + 1);
        append_indented(out, element, depth + 1);
        out += --left ? ",\n" : "\n";
      }
      indent(depth);
      out += ']';
      return;
    }
    case nlohmann::json::value_t::string:
      core::append_json_string(out, value.get_ref<const std::string&>());
      return;
    default:
      out += core::dump_json_compact(value);
      return;
  }
}

}  // namespace

orvel::expected<OpenedManifest, std::string> open_manifest_for_update(
    const std::filesystem::path& manifest_path, const ManifestSnapshot& snapshot) {
  auto current = modpacks::read_content_manifest_snapshot(manifest_path);
  if (!current) return orvel::make_unexpected(std::move(current).error());
  if (!snapshot && !*current) {
    OpenedManifest fresh;
    fresh.document = nlohmann::json::object();
    fresh.document["items"] = nlohmann::json::array();
    fresh.document["version"] = 1;
    fresh.created = true;
    return fresh;
  }
  if (!snapshot || !*current || **current != *snapshot) return fail(kModpackChanged);

  core::JsonReadOptions options;
  options.max_depth = modpacks::kContentManifestDepth;
  options.count_skipped_depth = true;
  auto parsed = core::parse_json_document_sorted(*snapshot, options);
  if (!parsed) return fail(kModpackNotWritable);
  if (!parsed->is_object()) return fail(kModpackNotWritable);
  const auto items = parsed->find("items");
  if (items == parsed->end() || !items->is_array()) return fail(kModpackNotWritable);
  return OpenedManifest{std::move(*parsed), false};
}

bool same_content_item(const nlohmann::json& item, const PlannedFile& planned) {
  const auto base = item_base_name(item);
  if (!base) return false;
  const auto own_section = item.find("section");
  const auto planned_section =
      planned.item.is_object() ? planned.item.find("section") : planned.item.end();
  const bool own_has = own_section != item.end();
  const bool planned_has = planned.item.is_object() && planned_section != planned.item.end();
  if (own_has != planned_has) return false;
  if (own_has && *own_section != *planned_section) return false;
  return same_name_ignore_case(*base, planned.file_name);
}

void remove_mod_items_by_file_name(nlohmann::json& items, std::string_view base_name) {
  if (!items.is_array()) return;
  nlohmann::json kept = nlohmann::json::array();
  for (auto& element : items) {
    const auto base = item_base_name(element);
    bool drop = false;
    if (base) {
      const auto section = element.find("section");
      drop = section != element.end() && section->is_string() &&
             section->get_ref<const std::string&>() == "mods" &&
             same_name_ignore_case(*base, strip_disabled_suffixes(base_name));
    }
    if (!drop) kept.push_back(std::move(element));
  }
  items = std::move(kept);
}

void apply_manifest_item_changes(nlohmann::json& document,
                                 std::optional<std::string_view> removed_base_name,
                                 std::span<const PlannedFile> planned) {
  nlohmann::json& items = document["items"];
  if (removed_base_name) remove_mod_items_by_file_name(items, *removed_base_name);
  // One pass instead of one per planned file: an element survives when no planned file describes
  // it; a planned item survives when no later planned file describes it. The order is the one
  // that dropping and appending file by file gives.
  nlohmann::json kept = nlohmann::json::array();
  for (auto& element : items) {
    const bool described =
        std::any_of(planned.begin(), planned.end(),
                    [&](const PlannedFile& file) { return same_content_item(element, file); });
    if (!described) kept.push_back(std::move(element));
  }
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const bool replaced_later = std::any_of(
        planned.begin() + static_cast<std::ptrdiff_t>(i) + 1, planned.end(),
        [&](const PlannedFile& later) { return same_content_item(planned[i].item, later); });
    if (!replaced_later) kept.push_back(planned[i].item);
  }
  items = std::move(kept);
}

orvel::expected<std::string, std::string> serialize_manifest(const nlohmann::json& document) {
  std::string text;
  // The written form is at most the cap in every case that is accepted: one allocation.
  text.reserve(modpacks::kContentManifestCap + 1);
  append_indented(text, document, 0);
  if (text.size() > modpacks::kContentManifestCap) return fail(kOverLimit);
  return text;
}

}  // namespace orvel::mod_install
