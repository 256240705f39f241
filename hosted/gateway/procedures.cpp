/*
 * Turns a procedure name and a JSON body into one SQL statement with a single bound parameter. The
 * catalog query lists the callable functions, read_procedure_cache groups them by name, and
 * plan_call picks the overload whose arguments fit the body's keys. The statement is built from
 * the cached names and types, while the client's values stay inside the JSON parameter.
 */
#include "procedures.hpp"

#include <set>

namespace orvel::gateway {

const char* const procedure_catalog_query = R"SQL(
SELECT coalesce(json_agg(json_build_object(
  'name', p.proname,
  'set', p.proretset,
  'void', p.prorettype = 'void'::regtype,
  'defaults', p.pronargdefaults,
  'args', (SELECT coalesce(json_agg(json_build_object('name', a.name, 'type', format_type(a.type, NULL))
                                    ORDER BY a.ord), '[]'::json)
           FROM unnest(coalesce(p.proallargtypes, p.proargtypes::oid[]),
                       coalesce(p.proargmodes, array_fill('i'::"char", ARRAY[p.pronargs::int])),
                       coalesce(p.proargnames, array_fill(''::text, ARRAY[p.pronargs::int])))
                WITH ORDINALITY a(type, mode, name, ord)
           WHERE a.mode IN ('i', 'b')))), '[]'::json)
FROM pg_proc p
JOIN pg_namespace n ON n.oid = p.pronamespace
WHERE n.nspname = 'public' AND p.prokind = 'f'
  AND NOT EXISTS (SELECT 1 FROM unnest(p.proargmodes) m WHERE m = 'v')
  AND (has_function_privilege('anon', p.oid, 'EXECUTE') OR has_function_privilege('authenticated', p.oid, 'EXECUTE'))
)SQL";

// Doubling inner quotes keeps the name a single identifier: a"b becomes "a""b".
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

ProcedureCache read_procedure_cache(const nlohmann::json& rows) {
  ProcedureCache cache;
  // Anything but an array, a failed parse included, gives an empty cache, and plan_call then
  // answers not_found.
  if (!rows.is_array()) return cache;
  for (const auto& row : rows) {
    Procedure p;
    p.name = row.value("name", "");
    p.returns_set = row.value("set", false);
    p.returns_void = row.value("void", false);
    p.defaults = row.value("defaults", 0);
    bool named = true;
    for (const auto& a : row.value("args", nlohmann::json::array())) {
      ProcedureArgument arg{a.value("name", ""), a.value("type", "")};
      // An unnamed argument cannot be given by name, so the procedure cannot be called here.
      if (arg.name.empty() || arg.type.empty()) named = false;
      p.arguments.push_back(std::move(arg));
    }
    if (named && !p.name.empty()) cache[p.name].push_back(std::move(p));
  }
  return cache;
}

orvel::expected<PlannedCall, CallError> plan_call(const ProcedureCache& cache,
                                                  std::string_view name, std::string_view body) {
  // An empty body counts as an empty object, so a procedure without required arguments can be
  // called with no body.
  auto json = body.empty() ? nlohmann::json::object() : nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return orvel::unexpected(CallError::bad_body);

  auto found = cache.find(name);
  if (found == cache.end()) return orvel::unexpected(CallError::not_found);
  const Procedure* chosen = nullptr;
  for (const auto& p : found->second) {
    // An overload fits when it knows each key sent and no argument without a default is missing.
    // The first one that fits wins, so the cache order decides between several.
    std::set<std::string_view> names;
    for (const auto& a : p.arguments) names.insert(a.name);
    bool all_known = true;
    for (const auto& [key, value] : json.items()) all_known = all_known && names.count(key) == 1;
    bool required_given = true;
    // Defaults belong to the last arguments: with 3 arguments and 1 default the first 2 are
    // required. The min keeps the unsigned subtraction from wrapping.
    std::size_t required =
        p.arguments.size() - std::min<std::size_t>(p.arguments.size(), p.defaults);
    for (std::size_t i = 0; i < required; ++i)
      required_given = required_given && json.contains(p.arguments[i].name);
    if (all_known && required_given) {
      chosen = &p;
      break;
    }
  }
  if (!chosen) return orvel::unexpected(CallError::not_found);

  std::string call = "\"public\"." + quote_identifier(chosen->name) + "(";
  std::string record;
  bool first = true;
  for (const auto& a : chosen->arguments) {
    // An argument left out of the body is left out of the call too, so the database applies its
    // default instead of receiving NULL.
    if (!json.contains(a.name)) continue;
    if (!first) {
      call += ", ";
      record += ", ";
    }
    first = false;
    // For an integer argument n of f this builds "public"."f"("n" := a."n") and the record column
    // "n" integer, which json_to_record fills from the body.
    call += quote_identifier(a.name) + " := a." + quote_identifier(a.name);
    record += quote_identifier(a.name) + " " + a.type;
  }
  call += ")";
  std::string from =
      record.empty() ? std::string() : " FROM json_to_record($1::json) AS a(" + record + ")";

  PlannedCall planned;
  planned.returns_void = chosen->returns_void;
  planned.arguments = json.dump();
  if (chosen->returns_void) {
    // Without arguments the statement must still mention $1, because PostgreSQL refuses a bound
    // parameter that the statement does not use.
    planned.statement = "SELECT " + call + (from.empty() ? " FROM (SELECT $1::json) AS a" : from);
  } else if (chosen->returns_set) {
    // A set is gathered into one JSON array, since transaction() returns just the first column of
    // the first row. No rows give [] and not NULL.
    planned.statement = "SELECT coalesce(json_agg(r), '[]'::json)::text" +
                        (from.empty() ? std::string(" FROM (SELECT $1::json) AS a") : from) + ", " +
                        call + " AS r";
  } else {
    planned.statement = "SELECT to_json(" + call + ")::text" +
                        (from.empty() ? " FROM (SELECT $1::json) AS a" : from);
  }
  return planned;
}

}  // namespace orvel::gateway
