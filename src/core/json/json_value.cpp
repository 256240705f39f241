/*
 * Turns the text behind a JsonCursor into an nlohmann tree with one loop and a stack of open
 * containers. Each round reads one value into the place that slot points to, then an inner loop
 * asks the innermost open container for its next place, closing those that have ended. The cursor
 * owns syntax and depth; its errors are passed straight out and the partial tree is dropped. The
 * parse functions add a check that nothing follows the value.
 */
#include "core/json/json_value.hpp"

#include <fmt/format.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace orvel::core {

// Builds trees without recursion, one explicit stack of open containers.
class JsonValueReader {
 public:
  template <class Json>
  static JsonResult<Json> read(JsonCursor& c, JsonDuplicateKeys duplicates) {
    Json root;
    // These pointers reach into the tree itself. They stay valid because a container gains a
    // member only while it is the innermost open one, so no parent moves its children while one of
    // them is open.
    std::vector<Json*> open;
    Json* slot = &root;
    for (;;) {
      auto start = c.value_start();
      if (!start) return make_unexpected(std::move(start).error());
      switch (*start) {
        case '{':
          ORVEL_JSON_TRY(c.open_level());
          *slot = Json::object();
          open.push_back(slot);
          break;
        case '[':
          ORVEL_JSON_TRY(c.open_level());
          *slot = Json::array();
          open.push_back(slot);
          break;
        case '"': {
          auto s = c.scan_string(true);
          if (!s) return make_unexpected(std::move(s).error());
          *slot = std::string(*s);
          break;
        }
        case 't':
          ORVEL_JSON_TRY(c.expect_literal("true"));
          *slot = true;
          break;
        case 'f':
          ORVEL_JSON_TRY(c.expect_literal("false"));
          *slot = false;
          break;
        case 'n':
          ORVEL_JSON_TRY(c.expect_literal("null"));
          *slot = nullptr;
          break;
        default: {
          auto num = c.scan_number();
          if (!num) return make_unexpected(std::move(num).error());
          // A magnitude of 2^63 is handled apart because +9223372036854775808 does not fit an
          // int64, so it cannot be cast and then negated as 5 is for -5.
          if (num->integral && !num->negative) {
            *slot = num->magnitude;
          } else if (num->integral) {
            *slot = num->magnitude == (std::uint64_t{1} << 63)
                        ? std::numeric_limits<std::int64_t>::min()
                        : -static_cast<std::int64_t>(num->magnitude);
          } else {
            auto d = c.number_to_double(*num);
            if (!d) return make_unexpected(std::move(d).error());
            *slot = *d;
          }
        }
      }
      // Find where the next value goes, closing finished containers on the way.
      for (;;) {
        // A scalar root returns here at once. For [[1]], the 1 is followed by two pops, inner then
        // outer, before the stack is empty.
        if (open.empty()) return root;
        Json* top = open.back();
        if (top->is_object()) {
          auto key = c.next_key();
          if (!key) return make_unexpected(std::move(key).error());
          if (!*key) {
            open.pop_back();
            continue;
          }
          std::string name(**key);
          // The check must come before operator[] below, which inserts a missing key and would
          // make every name look like a duplicate.
          if (duplicates == JsonDuplicateKeys::reject && top->contains(name)) {
            return make_unexpected(JsonError{fmt::format("duplicate field `{}`", name)});
          }
          // For a repeated key this finds the existing member, so its position stays and its old
          // value is overwritten.
          slot = &(*top)[std::move(name)];
          *slot = nullptr;
          break;
        }
        auto more = c.has_next_element();
        if (!more) return make_unexpected(std::move(more).error());
        if (!*more) {
          open.pop_back();
          continue;
        }
        // The null is a placeholder that gives the coming element an address; the next round
        // overwrites it.
        top->push_back(nullptr);
        slot = &top->back();
        break;
      }
    }
  }
};

JsonResult<nlohmann::ordered_json> read_json_value(JsonCursor& cursor,
                                                   JsonDuplicateKeys duplicates) {
  return JsonValueReader::read<nlohmann::ordered_json>(cursor, duplicates);
}

JsonResult<nlohmann::json> read_json_value_sorted(JsonCursor& cursor,
                                                  JsonDuplicateKeys duplicates) {
  return JsonValueReader::read<nlohmann::json>(cursor, duplicates);
}

JsonResult<nlohmann::ordered_json> parse_json_document(std::string_view text,
                                                       JsonReadOptions options,
                                                       JsonDuplicateKeys duplicates) {
  JsonCursor cursor(text, options);
  auto value = read_json_value(cursor, duplicates);
  if (!value) return value;
  // Runs only after a good value, and a failure here discards the finished tree.
  ORVEL_JSON_TRY(cursor.finish());
  return value;
}

JsonResult<nlohmann::json> parse_json_document_sorted(std::string_view text,
                                                      JsonReadOptions options,
                                                      JsonDuplicateKeys duplicates) {
  JsonCursor cursor(text, options);
  auto value = read_json_value_sorted(cursor, duplicates);
  if (!value) return value;
  ORVEL_JSON_TRY(cursor.finish());
  return value;
}

}  // namespace orvel::core
