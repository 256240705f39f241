// Drives the table planner and the upload-form reader with arbitrary input. A planned statement
// holds no client text (no string literal but the fixed empty array, no statement break) and binds
// exactly the parameters it numbers; a read form's file lies inside the body it came from.
//   input: a method line, a query line ("key=value&..."), then the body
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "storage.hpp"
#include "tables.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const orvel::gateway::TableCache cache =
      orvel::gateway::read_table_cache(nlohmann::json::parse(R"([
    {"name": "notes", "columns": [{"name": "id", "type": "uuid"}, {"name": "body", "type": "text"},
                                  {"name": "seen", "type": "boolean"}, {"name": "at", "type": "timestamp with time zone"}]}
  ])"));
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto first = input.find('\n');
  auto second = first == std::string_view::npos ? first : input.find('\n', first + 1);
  std::string method(input.substr(0, first));
  std::string_view query = first == std::string_view::npos
                               ? std::string_view()
                               : input.substr(first + 1, second - first - 1);
  std::string_view body =
      second == std::string_view::npos ? std::string_view() : input.substr(second + 1);

  orvel::gateway::TableRequest request{
      method, "notes", {}, std::string(body), size % 2 == 0, size % 3 == 0, size % 5 == 0};
  for (std::size_t start = 0; start <= query.size();) {
    auto amp = query.find('&', start);
    std::string_view pair = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    auto eq = pair.find('=');
    request.query.emplace_back(
        std::string(pair.substr(0, eq)),
        eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  auto planned = orvel::gateway::plan_table_query(cache, request);
  if (planned) {
    std::string s = planned->statement;
    for (std::size_t at; (at = s.find("'[]'::json")) != std::string::npos;) s.erase(at, 10);
    FUZZ_REQUIRE(s.find('\'') == std::string::npos);
    FUZZ_REQUIRE(s.find(';') == std::string::npos);
    std::size_t highest = 0;
    for (std::size_t at = 0; (at = s.find('$', at)) != std::string::npos; ++at)
      highest = std::max<std::size_t>(highest, std::stoul(s.substr(at + 1, 6)));
    FUZZ_REQUIRE(highest == planned->parameters.size());
  }

  auto form = orvel::gateway::read_upload_form("multipart/form-data; boundary=b", input);
  if (form) {
    FUZZ_REQUIRE(form->bytes.data() >= input.data());
    FUZZ_REQUIRE(form->bytes.data() + form->bytes.size() <= input.data() + input.size());
  }
  return 0;
}
