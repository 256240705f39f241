#pragma once
// Writing JSON: thin helpers over nlohmann's trees, which keep object keys in insertion order
// (ordered_json) or sorted by their bytes (json).
//
// Output form: compact has no white space at all; indented puts every member and element on its
// own line, two spaces per level, ": " between key and value, "[]" and "{}" for empty containers,
// and no line break after the last closing bracket. Strings escape only the quotation mark, the
// backslash and characters below U+0020; all other text is written as UTF-8.
//
// Invalid UTF-8 inside a string is written as U+FFFD (one per offending byte); dumping therefore
// never fails and never throws.
#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvel::core {

std::string dump_json_compact(const nlohmann::ordered_json& value);
std::string dump_json_compact(const nlohmann::json& value);
std::string dump_json_indented(const nlohmann::ordered_json& value);
std::string dump_json_indented(const nlohmann::json& value);

// A copy whose objects, at every level, have their keys in ascending byte order.
nlohmann::ordered_json json_with_sorted_keys(const nlohmann::ordered_json& value);

// Appends `text` as a JSON string (quotes included): \" \\ \b \f \n \r \t, \u00XX for the other
// characters below U+0020, invalid UTF-8 as U+FFFD.
void append_json_string(std::string& buffer, std::string_view text);
// Appends `text` as append_json_string does, or null when there is none.
void append_optional_json_string(std::string& buffer, const std::optional<std::string>& text);
// Appends a compact JSON array of strings, e.g. ["a","b"].
void write_string_list_json(std::string& buffer, std::span<const std::string> texts);
void write_string_list_json(std::string& buffer, std::span<const std::string_view> texts);

}  // namespace orvel::core
