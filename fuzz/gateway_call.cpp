// Drives the procedure-call planner with an arbitrary name and body against a fixed catalog. No
// byte of either may reach the statement: a planned statement is one of the few the catalog
// allows, whatever the input was.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "procedures.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const orvel::gateway::ProcedureCache cache =
      orvel::gateway::read_procedure_cache(nlohmann::json::parse(R"([
    {"name": "rename", "set": false, "void": false, "defaults": 0, "args": [{"name": "p_name", "type": "text"}]},
    {"name": "page", "set": true, "void": false, "defaults": 1,
     "args": [{"name": "p_group", "type": "uuid"}, {"name": "p_before", "type": "bigint"}]},
    {"name": "allowed", "set": false, "void": false, "defaults": 0, "args": []},
    {"name": "touch", "set": false, "void": true, "defaults": 0, "args": [{"name": "p_at", "type": "timestamp with time zone"}]}
  ])"));
  static std::set<std::string> statements;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto split = input.find('\n');
  std::string_view name = split == std::string_view::npos ? input : input.substr(0, split);
  std::string_view body =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  auto planned = orvel::gateway::plan_call(cache, name, body);
  if (planned) {
    statements.insert(planned->statement);
    // rename, page with or without p_before, allowed and touch: five statements in all.
    FUZZ_REQUIRE(statements.size() <= 5);
    FUZZ_REQUIRE(nlohmann::json::parse(planned->arguments, nullptr, false).is_object());
  }
  return 0;
}
