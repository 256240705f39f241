#pragma once
// Reading a value as a generic JSON tree, under the same rules as the cursor (one value, strict
// syntax, depth counted from the outermost level).
//
// Numbers keep integers and floats apart: a non-negative integer that fits 64 bits becomes an
// unsigned integer, a negative one that fits an i64 a signed integer, everything else (fractions,
// exponents, "-0", larger integers) a double. Objects keep the document's key order in
// ordered_json; nlohmann::json sorts keys by their bytes.
#include <nlohmann/json.hpp>

#include <string_view>

#include "core/json/json_cursor.hpp"

namespace orvel::core {

enum class JsonDuplicateKeys {
  last_wins,  // a key given twice keeps its first place and takes the later value
  reject,     // a key given twice is an error: "duplicate field `k`"
};

// The next value of the cursor as a tree. Every level counts towards the cursor's depth limit.
JsonResult<nlohmann::ordered_json> read_json_value(
    JsonCursor& cursor, JsonDuplicateKeys duplicates = JsonDuplicateKeys::last_wins);
JsonResult<nlohmann::json> read_json_value_sorted(
    JsonCursor& cursor, JsonDuplicateKeys duplicates = JsonDuplicateKeys::last_wins);

// A whole document as a tree: the value, then only white space.
JsonResult<nlohmann::ordered_json> parse_json_document(
    std::string_view text, JsonReadOptions options = {},
    JsonDuplicateKeys duplicates = JsonDuplicateKeys::last_wins);
JsonResult<nlohmann::json> parse_json_document_sorted(
    std::string_view text, JsonReadOptions options = {},
    JsonDuplicateKeys duplicates = JsonDuplicateKeys::last_wins);

}  // namespace orvel::core
