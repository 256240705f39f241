// Drives the strict JSON reader over arbitrary bytes: a generic read, a counted and an uncounted
// skip, and a walk through the cursor calls a record reader makes. None may crash, and they must
// agree on which documents are well-formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/json_record.hpp"
#include "core/json/json_value.hpp"
#include "core/json/json_writer.hpp"

namespace {

using orvel::core::JsonCursor;
using orvel::core::JsonKind;
using orvel::core::JsonResult;

// Reads every scalar through its typed call and every container through the cursor, bounded by
// the cursor's own depth limit (the recursion here is at most max_depth deep).
JsonResult<void> walk(JsonCursor& c) {
  auto kind = c.peek();
  if (!kind) return orvel::make_unexpected(kind.error());
  switch (*kind) {
    case JsonKind::null:
      return c.read_null();
    case JsonKind::boolean: {
      auto b = c.read_bool();
      if (!b) return orvel::make_unexpected(b.error());
      return {};
    }
    case JsonKind::string: {
      auto s = c.read_string();
      if (!s) return orvel::make_unexpected(s.error());
      return {};
    }
    case JsonKind::number: {
      JsonCursor probe = c;
      (void)probe.read_u64();
      probe = c;
      (void)probe.read_i32();
      auto d = c.read_f64();
      if (!d) return orvel::make_unexpected(d.error());
      return {};
    }
    case JsonKind::array: {
      ORVEL_JSON_TRY(c.begin_array());
      for (bool first = true;; first = false) {
        auto more = c.has_next_element();
        if (!more) return orvel::make_unexpected(more.error());
        if (!*more) return {};
        // Alternate reading and skipping so both paths meet every shape.
        if (first) {
          ORVEL_JSON_TRY(c.skip_value());
        } else {
          ORVEL_JSON_TRY(walk(c));
        }
      }
    }
    case JsonKind::object: {
      ORVEL_JSON_TRY(c.begin_object());
      for (;;) {
        auto key = c.next_key();
        if (!key) return orvel::make_unexpected(key.error());
        if (!*key) return {};
        if (!(*key)->empty() && (**key)[0] == 's') {
          ORVEL_JSON_TRY(c.skip_value());
        } else {
          ORVEL_JSON_TRY(walk(c));
        }
      }
    }
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  JsonCursor skipping(text);
  const bool skip_ok = skipping.skip_value() && skipping.finish();

  orvel::core::JsonReadOptions counted;
  counted.count_skipped_depth = true;
  JsonCursor counting(text, counted);
  const bool counted_ok = counting.skip_value() && counting.finish();

  auto tree = orvel::core::parse_json_document(text);
  const bool tree_ok = tree.has_value();

  JsonCursor walking(text);
  const bool walk_ok = walk(walking) && walking.finish();

  // Counting levels can only refuse more; reading the tree counts every level as well.
  if (counted_ok && !skip_ok) std::abort();
  if (tree_ok != counted_ok) std::abort();
  if (walk_ok && !skip_ok) std::abort();
  if (tree_ok) {
    // What the writer produces reads back to the same tree.
    const std::string compact = orvel::core::dump_json_compact(*tree);
    auto again = orvel::core::parse_json_document(compact);
    if (!again || *again != *tree) std::abort();
    (void)orvel::core::dump_json_indented(*tree);
  }
  return 0;
}
