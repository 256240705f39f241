#pragma once
// Table reads and writes as the client library sends them: the query string's select, filters,
// order and paging, and JSON bodies. Table, column and type names in the statement come only from
// the catalog; every value the client sends is a bound parameter.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.hpp"

namespace orvel::gateway {

struct TableColumn {
  std::string name;
  std::string type;  // format_type() text, used as a cast
};

struct Table {
  std::string name;
  std::vector<TableColumn> columns;
  const TableColumn* column(std::string_view name) const;
};

using TableCache = std::map<std::string, Table, std::less<>>;

extern const char* const table_catalog_query;
TableCache read_table_cache(const nlohmann::json& rows);

struct TableRequest {
  std::string method;  // GET, POST or PATCH
  std::string table;
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::string body;
  bool representation = false;  // Prefer: return=representation
  bool single = false;          // Accept: one object, refused unless exactly one row
  bool strip_nulls = false;     // Accept: ...;nulls=stripped
};

struct TableError {
  unsigned status;
  std::string code;
  std::string message;
};

struct PlannedQuery {
  // One text value: the rows as a JSON array (or, for a minimal write, the number of rows).
  std::string statement;
  std::vector<std::optional<std::string>> parameters;
  bool returns_rows = true;
  // The raise of a single-object request that did not find exactly one row; the transaction then
  // rolls back, so a write that would touch another count of rows changes nothing.
  static constexpr const char* not_one_row_state = "PT406";
};

// Rows one read may return at most, whatever `limit` asks for.
constexpr long max_rows_per_read = 1000;
// Values one `in` filter may list.
constexpr std::size_t max_in_values = 1000;

orvel::expected<PlannedQuery, TableError> plan_table_query(const TableCache& cache,
                                                           const TableRequest& request);

}  // namespace orvel::gateway
