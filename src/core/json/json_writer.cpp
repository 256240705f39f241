/*
 * Produces JSON text in two ways. Whole trees go through nlohmann's dump and come back as a new
 * string, while single strings and string lists are appended straight to the caller's buffer
 * without building a tree. The direct route does its own escaping and UTF-8 checking, and both
 * replace invalid bytes instead of failing. Sorting keys is a separate step that copies the tree
 * before it is dumped.
 */
#include "core/json/json_writer.hpp"

#include <algorithm>
#include <vector>

#include "core/json/utf8_scan.hpp"

namespace orvel::core {

namespace {

template <class Json>
std::string dump(const Json& value, int indent) {
  try {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    // With the replace handler nlohmann raises nothing but allocation failures; keep those from
    // crossing into callers that expect a value.
    return "null";
  }
}

template <class List>
void write_list(std::string& buffer, const List& texts) {
  buffer.push_back('[');
  bool first = true;
  for (const auto& text : texts) {
    if (!first) buffer.push_back(',');
    first = false;
    append_json_string(buffer, text);
  }
  buffer.push_back(']');
}

}  // namespace

std::string dump_json_compact(const nlohmann::ordered_json& value) {
  return dump(value, -1);
}
std::string dump_json_compact(const nlohmann::json& value) {
  return dump(value, -1);
}
std::string dump_json_indented(const nlohmann::ordered_json& value) {
  return dump(value, 2);
}
std::string dump_json_indented(const nlohmann::json& value) {
  return dump(value, 2);
}

// Recurses once per nesting level. Arrays keep their element order but have their elements sorted
// inside, so [{"b":1,"a":2}] becomes [{"a":2,"b":1}].
nlohmann::ordered_json json_with_sorted_keys(const nlohmann::ordered_json& value) {
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& element : value) out.push_back(json_with_sorted_keys(element));
    return out;
  }
  if (!value.is_object()) return value;
  // Points at the keys inside value, which stays unchanged while they are in use, so no key is
  // copied for sorting.
  std::vector<const std::string*> keys;
  keys.reserve(value.size());
  for (const auto& item : value.items()) keys.push_back(&item.key());
  std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) {
    // Byte order: compare as unsigned bytes (std::string's order already is, via char_traits).
    return *a < *b;
  });
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // ordered_json remembers insertion order, so inserting in sorted order is what sorts the result.
  for (const std::string* key : keys) out[*key] = json_with_sorted_keys(value.at(*key));
  return out;
}

void append_json_string(std::string& buffer, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  buffer.push_back('"');
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    std::size_t run = i;
    while (run < n) {
      // The cast matters where char is signed: a byte such as 0xC3 would be negative and pass for
      // a control character.
      const auto c = static_cast<unsigned char>(text[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    buffer.append(text.data() + i, run - i);
    i = run;
    if (i >= n) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t len = json_detail::utf8_sequence_length(text, i);
      // Only one byte is skipped, so the next is judged afresh: E2 82 41 gives two replacement
      // characters and then A.
      if (len == 0) {
        buffer.append("\xEF\xBF\xBD");
        ++i;
      } else {
        buffer.append(text.data() + i, len);
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"':
        buffer.append("\\\"");
        break;
      case '\\':
        buffer.append("\\\\");
        break;
      case '\b':
        buffer.append("\\b");
        break;
      case '\f':
        buffer.append("\\f");
        break;
      case '\n':
        buffer.append("\\n");
        break;
      case '\r':
        buffer.append("\\r");
        break;
      case '\t':
        buffer.append("\\t");
        break;
      default:
        buffer.append("\\u00");
        buffer.push_back(kHex[c >> 4]);
        buffer.push_back(kHex[c & 0xF]);
    }
    ++i;
  }
  buffer.push_back('"');
}

// An absent text and an empty one stay distinct: null against "".
void append_optional_json_string(std::string& buffer, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(buffer, *text);
  } else {
    buffer += "null";
  }
}

void write_string_list_json(std::string& buffer, std::span<const std::string> texts) {
  write_list(buffer, texts);
}

void write_string_list_json(std::string& buffer, std::span<const std::string_view> texts) {
  write_list(buffer, texts);
}

}  // namespace orvel::core
