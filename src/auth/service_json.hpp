#pragma once
// Small accessors over the services' JSON answers, read with the strict reader (one value, no
// key given twice). Private to this folder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvel::auth {

std::optional<nlohmann::ordered_json> parse_service_json(std::string_view body);
// A member that is a string; none when absent or of another type.
std::optional<std::string> json_text(const nlohmann::ordered_json& object, std::string_view key);
// A member that is an exact integer within i64.
std::optional<std::int64_t> json_integer(const nlohmann::ordered_json& object,
                                         std::string_view key);
// A member of the given kind, or nullptr.
const nlohmann::ordered_json* json_object(const nlohmann::ordered_json& object,
                                          std::string_view key);
const nlohmann::ordered_json* json_array(const nlohmann::ordered_json& object,
                                         std::string_view key);

}  // namespace orvel::auth
