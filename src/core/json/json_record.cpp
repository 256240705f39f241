/*
 * Helpers for values whose text selects how to go on: read_variant consumes a string and maps it
 * to an index, while peek_object_tag scans a copy of the cursor.
 */
#include "core/json/json_record.hpp"

namespace orvel::core {

JsonResult<std::size_t> read_variant(JsonCursor& c, const std::vector<std::string_view>& names) {
  auto kind = c.peek();
  if (!kind) return make_unexpected(std::move(kind).error());
  // Checked before reading so that the error asks for a "variant identifier" instead of a plain
  // string.
  if (*kind != JsonKind::string) return make_unexpected(c.invalid_type("variant identifier"));
  auto text = c.read_string_view();
  if (!text) return make_unexpected(std::move(text).error());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *text) return i;
  }
  return make_unexpected(json_unknown_variant(*text, names));
}

JsonResult<std::string> peek_object_tag(const JsonCursor& c, std::string_view key,
                                        std::string_view expecting) {
  JsonCursor ahead = c;
  ORVEL_JSON_TRY(ahead.begin_object(expecting));
  std::optional<std::string> tag;
  for (;;) {
    auto name = ahead.next_key();
    if (!name) return make_unexpected(std::move(name).error());
    if (!*name) break;
    // The scan goes on to the closing brace after the tag is found, so a second tag or malformed
    // JSON later in the object still fails here.
    if (**name == key && !tag) {
      auto value = ahead.read_string();
      if (!value) return make_unexpected(std::move(value).error());
      tag = std::move(*value);
    } else if (**name == key) {
      return make_unexpected(JsonError{fmt::format("duplicate field `{}`", key)});
    } else {
      ORVEL_JSON_TRY(ahead.skip_value());
    }
  }
  if (!tag) return make_unexpected(JsonError{fmt::format("missing field `{}`", key)});
  return *tag;
}

}  // namespace orvel::core
