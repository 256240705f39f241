#pragma once
// The callable procedures, as read from the catalog, and the statement for one call. Names and
// types in the statement come only from the catalog; the client's body is one bound JSON value.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.hpp"

namespace orvel::gateway {

struct ProcedureArgument {
  std::string name;
  std::string type;  // format_type() text, for the record definition
};

struct Procedure {
  std::string name;
  std::vector<ProcedureArgument> arguments;
  int defaults = 0;  // the last `defaults` arguments may be left out
  bool returns_set = false;
  bool returns_void = false;
};

using ProcedureCache = std::map<std::string, std::vector<Procedure>, std::less<>>;

// The catalog query whose single JSON value `read_procedure_cache` reads.
extern const char* const procedure_catalog_query;
ProcedureCache read_procedure_cache(const nlohmann::json& rows);

enum class CallError {
  bad_body,   // not a JSON object
  not_found,  // no procedure of that name takes exactly these arguments
};

struct PlannedCall {
  std::string statement;  // one parameter: the arguments as a JSON object
  std::string arguments;
  bool returns_void = false;
};

orvel::expected<PlannedCall, CallError> plan_call(const ProcedureCache& cache,
                                                  std::string_view name, std::string_view body);

std::string quote_identifier(std::string_view name);

}  // namespace orvel::gateway
