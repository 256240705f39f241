/*
 * Plans the SQL for one REST-style request on a public table or view; it builds text and
 * parameters and runs nothing. table_catalog_query lists the reachable tables, read_table_cache
 * turns its answer into a lookup, and plan_table_query checks each request against that. Column
 * names from the request must match the cache before they are quoted into the statement, while
 * filter operands and JSON bodies travel as numbered parameters. A Builder lives for one plan and
 * collects those parameters, so their order must match the placeholders already written.
 */
#include "tables.hpp"

#include <charconv>

#include "procedures.hpp"

namespace orvel::gateway {

// Answers one JSON array in the shape read_table_cache expects, "[]" when nothing qualifies. The
// privilege list is met by any one of its entries on any column. A positive attnum leaves out
// system columns, and dropped columns keep a row in pg_attribute, so they are filtered too. The
// format_type text matters beyond display: filters paste it into their casts.
const char* const table_catalog_query = R"SQL(
SELECT coalesce(json_agg(json_build_object(
  'name', c.relname,
  'columns', (SELECT coalesce(json_agg(json_build_object('name', a.attname,
                                                         'type', format_type(a.atttypid, a.atttypmod))
                                       ORDER BY a.attnum), '[]'::json)
              FROM pg_attribute a
              WHERE a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped))), '[]'::json)
FROM pg_class c
JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE n.nspname = 'public' AND c.relkind IN ('r', 'v', 'p')
  AND (has_any_column_privilege('anon', c.oid, 'SELECT, INSERT, UPDATE')
       OR has_any_column_privilege('authenticated', c.oid, 'SELECT, INSERT, UPDATE'))
)SQL";

// The match is exact and case-sensitive. The pointer leads into columns, so it lasts only while
// this table stays unchanged.
const TableColumn* Table::column(std::string_view wanted) const {
  for (const auto& c : columns)
    if (c.name == wanted) return &c;
  return nullptr;
}

TableCache read_table_cache(const nlohmann::json& rows) {
  TableCache cache;
  if (!rows.is_array()) return cache;
  for (const auto& row : rows) {
    Table t;
    t.name = row.value("name", "");
    for (const auto& c : row.value("columns", nlohmann::json::array()))
      t.columns.push_back({c.value("name", ""), c.value("type", "")});
    // The map copies the name as its key before the assignment moves t's contents away.
    if (!t.name.empty()) cache[t.name] = std::move(t);
  }
  return cache;
}

namespace {

using Unexpected = orvel::unexpected<TableError>;

TableError parse_error(const std::string& message) {
  return {400, "PGRST100", message};
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

// Empty pieces are kept, so "a,,b" gives three items and an empty text gives one. order_by relies
// on there being at least one when it reads parts[0].
std::vector<std::string> split(std::string_view s, char by) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == by) {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::optional<long> non_negative(std::string_view s) {
  long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits that fit a long: "10x", "", "+5" and an overflowing number all
  // give nullopt.
  if (ec != std::errc() || end != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

// The values of "(a,b,\"c,d\")": quoted items may hold commas and escaped quotes.
std::optional<std::vector<std::string>> in_values(std::string_view s) {
  if (s.size() < 2 || s.front() != '(' || s.back() != ')') return std::nullopt;
  s = s.substr(1, s.size() - 2);
  std::vector<std::string> out;
  // "()" is a valid empty list; the resulting condition matches no row.
  if (s.empty()) return out;
  std::string item;
  bool quoted = false;
  // Remembers until the next comma that the item was quoted, because only unquoted items are
  // trimmed: ("a ",b ) gives "a " and "b".
  bool was_quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char ch = s[i];
    if (quoted) {
      if (ch == '\\' && i + 1 < s.size()) {
        item += s[++i];
      } else if (ch == '"') {
        quoted = false;
      } else {
        item += ch;
      }
    } else if (ch == '"' && item.empty()) {
      // A quote opens a quoted item only at its start; later in an unquoted item it is an ordinary
      // character.
      quoted = was_quoted = true;
    } else if (ch == ',') {
      out.push_back(was_quoted ? item : trim(item));
      item.clear();
      was_quoted = false;
    } else {
      item += ch;
    }
  }
  if (quoted) return std::nullopt;
  // The last item has no comma after it, so it is added here; "(a,)" therefore gives "a" and an
  // empty string.
  out.push_back(was_quoted ? item : trim(item));
  return out;
}

// Holds a reference to the cached table, which must outlive it, and the parameters bound so far.
struct Builder {
  const Table& table;
  std::vector<std::optional<std::string>> parameters;

  // Placeholders count from 1 in the order of the calls: the first value becomes $1. Values must
  // not be removed or reordered afterwards.
  std::string bind(std::optional<std::string> value) {
    parameters.push_back(std::move(value));
    return "$" + std::to_string(parameters.size());
  }

  orvel::expected<const TableColumn*, TableError> column(std::string_view name) const {
    const TableColumn* c = table.column(name);
    if (!c)
      return Unexpected(TableError{
          400, "42703", "column " + table.name + "." + std::string(name) + " does not exist"});
    return c;
  }

  // One filter "column=operator.value" as a condition.
  orvel::expected<std::string, TableError> filter(const std::string& key,
                                                  const std::string& value) {
    auto c = column(key);
    if (!c) return Unexpected(c.error());
    std::string col = quote_identifier((*c)->name);
    // Only the first dot separates, so "eq.1.5" is the operator "eq" with the operand "1.5".
    auto dot = value.find('.');
    if (dot == std::string::npos)
      return Unexpected(parse_error("failed to parse filter (" + value + ")"));
    std::string op = value.substr(0, dot);
    std::string operand = value.substr(dot + 1);
    const std::string& type = (*c)->type;
    // The parameter is sent as text and cast to the column's own type: "eq.7" on an integer column
    // compares with $1::integer.
    if (op == "eq") return col + " = " + bind(operand) + "::" + type;
    if (op == "neq") return col + " <> " + bind(operand) + "::" + type;
    if (op == "ilike" || op == "like") {
      std::string pattern = operand;
      // The request writes "*" as its wildcard and SQL uses "%", so "jo*" is bound as "jo%". The
      // column is cast to text so that patterns also work on other types.
      for (auto& ch : pattern)
        if (ch == '*') ch = '%';
      return col + "::text " + (op == "ilike" ? "ILIKE " : "LIKE ") + bind(pattern);
    }
    if (op == "is") {
      // The words after IS are SQL keywords and cannot be parameters, so only these three fixed
      // texts are written into the statement.
      if (operand == "null") return col + " IS NULL";
      if (operand == "true") return col + " IS TRUE";
      if (operand == "false") return col + " IS FALSE";
      return Unexpected(parse_error("failed to parse filter (" + value + ")"));
    }
    if (op == "in") {
      auto values = in_values(operand);
      if (!values) return Unexpected(parse_error("failed to parse filter (" + value + ")"));
      if (values->size() > max_in_values)
        return Unexpected(
            parse_error("an in filter lists at most " + std::to_string(max_in_values) + " values"));
      // A value that is not UTF-8 cannot become JSON text: it is the request's fault, not ours.
      std::string list;
      try {
        list = nlohmann::json(*values).dump();
      } catch (const nlohmann::json::type_error&) {
        return Unexpected(parse_error("an in filter's values must be UTF-8 text"));
      }
      // The whole list takes one parameter however many values it has: "(1,2)" on an integer
      // column binds ["1","2"], which is unpacked and cast to integer[].
      return col + " = ANY (ARRAY(SELECT json_array_elements_text(" + bind(list) +
             "::json))::" + type + "[])";
    }
    // An operator not handled above is an error; skipping it would drop a condition and match more
    // rows than the request asked for.
    return Unexpected(parse_error("failed to parse filter (" + value + ")"));
  }

  orvel::expected<std::string, TableError> select_list(const std::optional<std::string>& select) {
    // The star counts only when it stands alone. In "*,id" it is looked up as a column name like
    // any other item.
    if (!select || trim(*select) == "*") {
      std::string out;
      for (const auto& c : table.columns)
        out += (out.empty() ? "" : ", ") + quote_identifier(c.name);
      return out;
    }
    std::string out;
    for (const auto& part : split(*select, ',')) {
      std::string name = trim(part);
      if (name.empty())
        return Unexpected(parse_error("failed to parse select parameter (" + *select + ")"));
      auto c = column(name);
      if (!c) return Unexpected(c.error());
      out += (out.empty() ? "" : ", ") + quote_identifier((*c)->name);
    }
    return out;
  }

  orvel::expected<std::string, TableError> order_by(const std::string& order) {
    std::string out;
    for (const auto& item : split(order, ',')) {
      auto parts = split(item, '.');
      auto c = column(trim(parts[0]));
      if (!c) return Unexpected(c.error());
      std::string term = quote_identifier((*c)->name);
      // The modifiers are added in the order given: "age.desc.nullslast" becomes the quoted column
      // followed by DESC NULLS LAST.
      for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "asc")
          term += " ASC";
        else if (parts[i] == "desc")
          term += " DESC";
        else if (parts[i] == "nullsfirst")
          term += " NULLS FIRST";
        else if (parts[i] == "nullslast")
          term += " NULLS LAST";
        else
          return Unexpected(parse_error("failed to parse order (" + order + ")"));
      }
      out += (out.empty() ? "" : ", ") + term;
    }
    return out;
  }
};

bool reserved(const std::string& key) {
  // "columns" is the one key here that the planner's loop has no branch for: it is accepted
  // without effect, and an insert takes its columns from the body.
  return key == "select" || key == "order" || key == "limit" || key == "offset" || key == "columns";
}

}  // namespace

orvel::expected<PlannedQuery, TableError> plan_table_query(const TableCache& cache,
                                                           const TableRequest& request) {
  auto found = cache.find(request.table);
  if (found == cache.end())
    return Unexpected(
        TableError{404, "PGRST205",
                   "Could not find the table 'public." + request.table + "' in the schema cache"});
  const Table& table = found->second;
  Builder b{table, {}};
  std::optional<std::string> select;
  std::string where;
  std::string order;
  // The cap is also the default, so a request's limit can lower it but not raise it.
  long limit = max_rows_per_read;
  long offset = 0;
  for (const auto& [key, value] : request.query) {
    if (key == "select") {
      select = value;
    } else if (key == "order") {
      auto o = b.order_by(value);
      if (!o) return Unexpected(o.error());
      order = *o;
    } else if (key == "limit" || key == "offset") {
      auto n = non_negative(value);
      if (!n) return Unexpected(parse_error(key + " must be a non-negative integer"));
      if (key == "limit")
        limit = std::min(*n, max_rows_per_read);
      else
        offset = *n;
    } else if (!reserved(key)) {
      if (request.method == "POST")
        return Unexpected(parse_error("an insert takes no filters (" + key + ")"));
      // Each filter binds its operand as it is added, so placeholder numbers follow the order of
      // the query.
      auto f = b.filter(key, value);
      if (!f) return Unexpected(f.error());
      where += (where.empty() ? " WHERE " : " AND ") + *f;
    }
  }
  // This runs for writes too, so an unknown selected column is refused even when no rows are to be
  // returned.
  auto columns = b.select_list(select);
  if (!columns) return Unexpected(columns.error());
  const std::string target = "\"public\"." + quote_identifier(table.name);

  const std::string rows_of =
      request.strip_nulls ? "json_agg(json_strip_nulls(row_to_json(_r)))" : "json_agg(_r)";
  // Wraps a row source aliased _r into one JSON value. json_agg over no rows gives NULL, which
  // coalesce turns into an empty array.
  auto answer = [&](const std::string& from) {
    std::string rows = "coalesce(" + rows_of + ", '[]'::json)";
    return request.single ? "SELECT auth.gw_one_row(" + rows + ") FROM " + from
                          : "SELECT " + rows + "::text FROM " + from;
  };
  PlannedQuery planned;
  if (request.method == "GET" || request.method == "HEAD") {
    // The limit sits inside the subquery because outside it would apply to the single aggregated
    // row. A single-row request fetches at most two rows, enough to tell one match from several: a
    // limit of 1000 becomes 2, a limit of 1 stays.
    planned.statement = answer("(SELECT " + *columns + " FROM " + target + where +
                               (order.empty() ? "" : " ORDER BY " + order) + " LIMIT " +
                               std::to_string(request.single ? std::min(limit, 2L) : limit) +
                               " OFFSET " + std::to_string(offset) + ") _r");
    planned.parameters = std::move(b.parameters);
    return planned;
  }

  auto body = nlohmann::json::parse(request.body, nullptr, false);
  // Collects every key used in any row, each once: [{"a":1},{"b":2}] gives both columns. A row
  // that lacks one of them gets null there, not the column's default.
  auto body_columns = [&](const nlohmann::json& rows) -> orvel::expected<std::string, TableError> {
    std::vector<std::string> names;
    for (const auto& row : rows) {
      if (!row.is_object())
        return Unexpected(TableError{400, "PGRST102", "All object keys must match"});
      for (const auto& [key, value] : row.items()) {
        if (!table.column(key))
          return Unexpected(TableError{400, "PGRST204",
                                       "Could not find the '" + key + "' column of '" + table.name +
                                           "' in the schema cache"});
        if (std::find(names.begin(), names.end(), key) == names.end()) names.push_back(key);
      }
    }
    // Reached for "[]", "{}" and arrays of empty objects, which would otherwise produce an empty
    // column list.
    if (names.empty()) return Unexpected(TableError{400, "PGRST102", "Empty or invalid json"});
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + quote_identifier(n);
    return out;
  };
  // The outer query can read from the write only if it has a RETURNING clause, so a constant
  // stands in when no rows are wanted.
  std::string returning = request.representation ? *columns : "1";
  std::string write;
  if (request.method == "POST") {
    if (body.is_discarded() || !(body.is_object() || body.is_array()))
      return Unexpected(TableError{400, "PGRST102", "Empty or invalid json"});
    nlohmann::json rows = body.is_array() ? body : nlohmann::json::array({body});
    auto names = body_columns(rows);
    if (!names) return Unexpected(names.error());
    // Filters were refused for POST above and nothing else binds a value, so the whole body is $1.
    std::string value = b.bind(rows.dump());
    // The same name list is used on both sides, which keeps the values lined up with their
    // columns; json_populate_recordset converts them to the table's types.
    write = "INSERT INTO " + target + " (" + *names + ") SELECT " + *names +
            " FROM json_populate_recordset(NULL::" + target + ", " + value + "::json) RETURNING " +
            returning;
  } else if (request.method == "PATCH") {
    if (body.is_discarded() || !body.is_object())
      return Unexpected(TableError{400, "PGRST102", "Empty or invalid json"});
    auto names = body_columns(nlohmann::json::array({body}));
    if (!names) return Unexpected(names.error());
    // The values come after the filters' parameters; their numbers follow on.
    std::string value = b.bind(body.dump());
    // With one filter on id, the filter's operand is $1 and the body $2, although $2 comes first
    // in the text.
    write = "UPDATE " + target + " SET (" + *names + ") = (SELECT " + *names +
            " FROM json_populate_record(NULL::" + target + ", " + value + "::json))" + where +
            " RETURNING " + returning;
  } else {
    // Other methods get here only after the table, filters and select have passed, so an unknown
    // table answers 404 before this 405.
    return Unexpected(TableError{405, "PGRST117", "Unsupported HTTP method: " + request.method});
  }
  planned.returns_rows = request.representation;
  // The write becomes a WITH query whose returned rows are aliased _r, so answer shapes them just
  // as it does for a read.
  planned.statement = "WITH _w AS (" + write + ") " + answer("_w _r");
  planned.parameters = std::move(b.parameters);
  return planned;
}

}  // namespace orvel::gateway
