#pragma once
// Records over the cursor: a record reader is a table of fields.
//
//   struct VersionReference { std::string id, url, sha1, type; };
//   constexpr JsonField<VersionReference> kReferenceFields[] = {
//       json_field<&VersionReference::id>("id", JsonPresence::required),
//       json_field<&VersionReference::url>("url", JsonPresence::required),
//       json_field<&VersionReference::sha1>("sha1", JsonPresence::required),
//       json_field<&VersionReference::type>("type", JsonPresence::defaulted),
//   };
//   JsonResult<void> json_read_into(JsonCursor& c, VersionReference& out) {
//     return read_record(c, {.expecting = "struct VersionReference", .fields = kReferenceFields},
//     out);
//   }
//   ... read_json_document<VersionManifest>(bytes)
//
// Values are read by the overload set json_read_into(JsonCursor&, T&): text, bool, the integer
// types (exact, range checked), double, std::optional<T> (null gives none), std::vector<T> (a
// JSON array), std::map<std::string, T> (a JSON object; a name given twice takes the later value),
// nlohmann::ordered_json (any value). A record type joins by declaring its own json_read_into in
// its namespace; overloads are found through the cursor argument.
//
// Presence kinds. The record starts as Record{}: the member initialisers are the defaults.
//   required   a missing key fails: "missing field `k`".
//   defaulted  a missing key keeps the default. Whether null is accepted is the value type's
//              business (a std::string refuses it, a std::optional accepts it).
//   optional   a missing key keeps the default (none); the member is normally std::optional, so
//              null reads as none. In the array form the value must be present (null allowed).
//
// Object form: keys match exactly. A listed key given twice fails ("duplicate field `k`"); an
// unlisted key is skipped with its value and may repeat, unless the record rejects unknown keys
// ("unknown field `k`, expected one of `a`, `b`, `c`"; for two names "expected `a` or `b`").
// Missing keys are reported after the object closes, in table order.
//
// Array form (when allowed): the values in table order. The array may end early only where every
// remaining field is defaulted; otherwise "invalid length N, expected <expecting> with M elements"
// (N elements given, M fields). More elements than fields: "invalid length N, expected fewer
// elements in array" (N the array's whole length).
//
// Any other JSON value is "invalid type: ..., expected <expecting>".
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json/json_cursor.hpp"
#include "core/json/json_value.hpp"

namespace orvel::core {

enum class JsonPresence { required, defaulted, optional };

template <class Record>
struct JsonField {
  std::string_view key;
  JsonPresence presence;
  JsonResult<void> (*read)(JsonCursor&, Record&);
};

template <class Record>
struct JsonRecordSpec {
  std::string_view expecting;  // e.g. "struct Release"; used in type and length errors
  std::span<const JsonField<Record>> fields;
  bool array_form = true;
  bool reject_unknown_keys = false;
};

// ---- values ----

inline JsonResult<void> json_read_into(JsonCursor& c, std::string& out) {
  auto v = c.read_string_view();
  if (!v) return make_unexpected(std::move(v).error());
  out.assign(v->data(), v->size());
  return {};
}

#define ORVEL_JSON_SCALAR_READER(type, method)                       \
  inline JsonResult<void> json_read_into(JsonCursor& c, type& out) { \
    auto v = c.method();                                             \
    if (!v) return make_unexpected(std::move(v).error());            \
    out = *v;                                                        \
    return {};                                                       \
  }
ORVEL_JSON_SCALAR_READER(bool, read_bool)
ORVEL_JSON_SCALAR_READER(std::uint64_t, read_u64)
ORVEL_JSON_SCALAR_READER(std::uint32_t, read_u32)
ORVEL_JSON_SCALAR_READER(std::uint16_t, read_u16)
ORVEL_JSON_SCALAR_READER(std::uint8_t, read_u8)
ORVEL_JSON_SCALAR_READER(std::int64_t, read_i64)
ORVEL_JSON_SCALAR_READER(std::int32_t, read_i32)
ORVEL_JSON_SCALAR_READER(double, read_f64)
#undef ORVEL_JSON_SCALAR_READER

inline JsonResult<void> json_read_into(JsonCursor& c, nlohmann::ordered_json& out) {
  auto v = read_json_value(c);
  if (!v) return make_unexpected(std::move(v).error());
  out = std::move(*v);
  return {};
}

template <class T>
JsonResult<void> json_read_into(JsonCursor& c, std::optional<T>& out) {
  auto null = c.try_null();
  if (!null) return make_unexpected(std::move(null).error());
  if (*null) {
    out.reset();
    return {};
  }
  out.emplace();
  return json_read_into(c, *out);
}

// Calls per_element(cursor) once per element of a JSON array, in order.
template <class F>
JsonResult<void> read_list(JsonCursor& c, F&& per_element,
                           std::string_view expecting = "a sequence") {
  ORVEL_JSON_TRY(c.begin_array(expecting));
  for (;;) {
    auto more = c.has_next_element();
    if (!more) return make_unexpected(std::move(more).error());
    if (!*more) return {};
    ORVEL_JSON_TRY(per_element(c));
  }
}

// Calls per_entry(std::string key, cursor) once per member of a JSON object, in order.
template <class F>
JsonResult<void> read_map(JsonCursor& c, F&& per_entry, std::string_view expecting = "a map") {
  ORVEL_JSON_TRY(c.begin_object(expecting));
  for (;;) {
    auto key = c.next_key();
    if (!key) return make_unexpected(std::move(key).error());
    if (!*key) return {};
    ORVEL_JSON_TRY(per_entry(std::string(**key), c));
  }
}

template <class T>
JsonResult<void> json_read_into(JsonCursor& c, std::vector<T>& out) {
  out.clear();
  return read_list(c, [&out](JsonCursor& cc) -> JsonResult<void> {
    T item{};
    ORVEL_JSON_TRY(json_read_into(cc, item));
    out.push_back(std::move(item));
    return {};
  });
}

template <class T, class Compare>
JsonResult<void> json_read_into(JsonCursor& c, std::map<std::string, T, Compare>& out) {
  out.clear();
  return read_map(c, [&out](std::string key, JsonCursor& cc) -> JsonResult<void> {
    T item{};
    ORVEL_JSON_TRY(json_read_into(cc, item));
    out.insert_or_assign(std::move(key), std::move(item));
    return {};
  });
}

// A string that must be one of `names`; answers its index. Otherwise
// "unknown variant `x`, expected ..." or "invalid type: ..., expected variant identifier".
JsonResult<std::size_t> read_variant(JsonCursor& c, const std::vector<std::string_view>& names);

// The text of member `key` of the object at the cursor, without moving the cursor: for objects
// whose member `key` says how to read the rest. Fails when the next value is no object, the member
// is missing ("missing field `key`") or is no string.
JsonResult<std::string> peek_object_tag(const JsonCursor& c, std::string_view key,
                                        std::string_view expecting = "a map");

// ---- records ----

namespace json_detail {
template <class C, class M>
C member_class(M C::*);
template <class C, class M>
M member_type(M C::*);
}  // namespace json_detail

// A field read into member `Member` by its json_read_into overload.
template <auto Member>
constexpr auto json_field(std::string_view key, JsonPresence presence) {
  using Record = decltype(json_detail::member_class(Member));
  return JsonField<Record>{key, presence, [](JsonCursor& c, Record& r) -> JsonResult<void> {
                             return json_read_into(c, r.*Member);
                           }};
}

template <class Record>
JsonResult<void> read_record(JsonCursor& c, const JsonRecordSpec<Record>& spec, Record& out) {
  static_assert(std::is_default_constructible_v<Record>);
  const std::size_t count = spec.fields.size();
  auto kind = c.peek();
  if (!kind) return make_unexpected(std::move(kind).error());
  out = Record{};
  if (*kind == JsonKind::object) {
    // Fields seen so far, one bit each: a record table holds at most 64 fields.
    if (count > 64) return make_unexpected(JsonError{"record table has more than 64 fields"});
    std::uint64_t seen = 0;
    ORVEL_JSON_TRY(c.begin_object(spec.expecting));
    for (;;) {
      auto key = c.next_key();
      if (!key) return make_unexpected(std::move(key).error());
      if (!*key) break;
      const std::string_view name = **key;
      std::size_t i = 0;
      while (i < count && spec.fields[i].key != name) ++i;
      if (i == count) {
        if (spec.reject_unknown_keys) {
          std::vector<std::string_view> names;
          for (const auto& f : spec.fields) names.push_back(f.key);
          return make_unexpected(json_unknown_field(name, names));
        }
        ORVEL_JSON_TRY(c.skip_value());
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (seen & bit) {
        return make_unexpected(JsonError{fmt::format("duplicate field `{}`", spec.fields[i].key)});
      }
      seen |= bit;
      ORVEL_JSON_TRY(spec.fields[i].read(c, out));
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (spec.fields[i].presence == JsonPresence::required && !(seen & (std::uint64_t{1} << i))) {
        return make_unexpected(JsonError{fmt::format("missing field `{}`", spec.fields[i].key)});
      }
    }
    return {};
  }
  if (*kind == JsonKind::array && spec.array_form) {
    ORVEL_JSON_TRY(c.begin_array(spec.expecting));
    for (std::size_t i = 0; i < count; ++i) {
      auto more = c.has_next_element();
      if (!more) return make_unexpected(std::move(more).error());
      if (!*more) {
        for (std::size_t k = i; k < count; ++k) {
          if (spec.fields[k].presence != JsonPresence::defaulted) {
            return make_unexpected(JsonError{fmt::format(
                "invalid length {}, expected {} with {} elements", i, spec.expecting, count)});
          }
        }
        return {};
      }
      ORVEL_JSON_TRY(spec.fields[i].read(c, out));
    }
    std::size_t length = count;
    for (;;) {
      auto more = c.has_next_element();
      if (!more) return make_unexpected(std::move(more).error());
      if (!*more) break;
      ++length;
      ORVEL_JSON_TRY(c.skip_value());
    }
    if (length > count) {
      return make_unexpected(
          JsonError{fmt::format("invalid length {}, expected fewer elements in array", length)});
    }
    return {};
  }
  return make_unexpected(c.invalid_type(spec.expecting));
}

// ---- documents ----

// Reads a whole document: one value by `read(cursor)`, then only white space.
template <class F>
auto read_json_document_with(std::string_view text, JsonReadOptions options, F&& read)
    -> decltype(read(std::declval<JsonCursor&>())) {
  JsonCursor cursor(text, options);
  auto result = read(cursor);
  if (!result) return result;
  ORVEL_JSON_TRY(cursor.finish());
  return result;
}

// Reads a whole document into T through its json_read_into overload.
template <class T>
JsonResult<T> read_json_document(std::string_view text, JsonReadOptions options = {}) {
  JsonCursor cursor(text, options);
  T value{};
  ORVEL_JSON_TRY(json_read_into(cursor, value));
  ORVEL_JSON_TRY(cursor.finish());
  return value;
}

}  // namespace orvel::core
