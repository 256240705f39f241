#pragma once
// What the fuzz targets share: a property check that names itself when it fails, the check of a
// capped text, and a way to write a record back in either of the two forms the record readers take.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/text/utf8.hpp"

#define FUZZ_REQUIRE(condition)                                                              \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (0)

namespace orvel::fuzz {

using Json = nlohmann::ordered_json;

// A text a reader kept: valid UTF-8 of at most `max_chars` scalar values.
inline void require_capped_text(std::string_view text, std::size_t max_chars) {
  FUZZ_REQUIRE(core::is_valid_utf8(text));
  FUZZ_REQUIRE(core::count_chars(text) <= max_chars);
}

// The object form names each field; the array form lists every field's value in table order.
enum class RecordForm { object, array };

// A field's value, or none for an absent optional field: left out of an object, null in an array.
using FieldValue = std::optional<Json>;

inline Json write_record(RecordForm form,
                         std::initializer_list<std::pair<std::string_view, FieldValue>> fields) {
  if (form == RecordForm::array) {
    Json out = Json::array();
    for (const auto& [key, value] : fields) out.push_back(value ? *value : Json(nullptr));
    return out;
  }
  Json out = Json::object();
  for (const auto& [key, value] : fields) {
    if (value) out[std::string(key)] = *value;
  }
  return out;
}

template <class T, class F>
FieldValue optional_field(const std::optional<T>& value, F&& write) {
  if (!value) return std::nullopt;
  return FieldValue(write(*value));
}

template <class T>
FieldValue optional_field(const std::optional<T>& value) {
  if (!value) return std::nullopt;
  return FieldValue(Json(*value));
}

template <class Map, class F>
Json write_map(const Map& map, F&& write) {
  Json out = Json::object();
  for (const auto& [key, value] : map) out[key] = write(value);
  return out;
}

template <class List, class F>
Json write_list(const List& list, F&& write) {
  Json out = Json::array();
  for (const auto& value : list) out.push_back(write(value));
  return out;
}

}  // namespace orvel::fuzz
