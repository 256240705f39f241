/*
 * Turns a service's answer into JSON and reads single members with their type checked.
 * parse_service_json comes first; the accessors then share one lookup that yields nothing for a
 * value that is not an object.
 */
#include "auth/service_json.hpp"

#include <limits>

#include "core/json/json_value.hpp"

namespace orvel::auth {

std::optional<nlohmann::ordered_json> parse_service_json(std::string_view body) {
  auto value = core::parse_json_document(body, {}, core::JsonDuplicateKeys::reject);
  if (!value) return std::nullopt;
  return std::move(*value);
}

namespace {
// The pointer leads into `object`, so it and the results of json_object and json_array last only
// while that value lives unchanged.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}
}  // namespace

std::optional<std::string> json_text(const nlohmann::ordered_json& object, std::string_view key) {
  const auto* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::int64_t> json_integer(const nlohmann::ordered_json& object,
                                         std::string_view key) {
  const auto* value = member(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    // Checked before the cast: 9223372036854775808 fits uint64 but is one above the signed
    // maximum, so it gives nothing.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(n);
  }
  // Negative integers arrive here. A number parsed as floating point, such as 3600.0, gives
  // nothing even though its value is whole.
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

const nlohmann::ordered_json* json_object(const nlohmann::ordered_json& object,
                                          std::string_view key) {
  const auto* value = member(object, key);
  return value && value->is_object() ? value : nullptr;
}

const nlohmann::ordered_json* json_array(const nlohmann::ordered_json& object,
                                         std::string_view key) {
  const auto* value = member(object, key);
  return value && value->is_array() ? value : nullptr;
}

}  // namespace orvel::auth
