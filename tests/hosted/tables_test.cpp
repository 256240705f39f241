// Table requests are planned from the catalog only: names the catalog lacks are refused, and what
// the client sends reaches the statement as bound values, never as its text.
#include <gtest/gtest.h>

#include "storage.hpp"
#include "tables.hpp"

namespace {

using namespace orvel::gateway;
using Json = nlohmann::json;

// One small table is enough: a uuid, a text and a boolean column give the filters different types
// to check.
TableCache cache() {
  return read_table_cache(Json::parse(R"([
    {"name": "notes", "columns": [{"name": "id", "type": "uuid"}, {"name": "body", "type": "text"},
                                  {"name": "seen", "type": "boolean"}]}
  ])"));
}

// Fixes the table to "notes" and the three request flags to false; a test of another table name
// has to call plan_table_query itself.
orvel::expected<PlannedQuery, TableError> plan(
    std::string method, std::vector<std::pair<std::string, std::string>> query,
    std::string body = "") {
  return plan_table_query(cache(), TableRequest{std::move(method), "notes", std::move(query),
                                                std::move(body), false, false, false});
}

TEST(GatewayTables, ClientValuesAreBoundNeverSpliced) {
  const std::string hostile = "x'); DROP TABLE notes; --";
  auto read = plan("GET", {{"select", "id,body"},
                           {"body", "eq." + hostile},
                           {"id", "in.(\"a,b\",c)"},
                           {"order", "body.desc.nullslast"}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->statement.find("DROP"), std::string::npos);
  // Two filters give two parameters. The in list is bound as one JSON array, so the statement does
  // not grow with the number of values, and the quoted "a,b" stays a single value despite its
  // comma.
  ASSERT_EQ(read->parameters.size(), 2u);
  EXPECT_EQ(read->parameters[0], hostile);
  EXPECT_EQ(Json::parse(*read->parameters[1]), Json::array({"a,b", "c"}));
  EXPECT_NE(read->statement.find("ORDER BY \"body\" DESC NULLS LAST"), std::string::npos);
  // The request names no limit, and the statement still carries the cap on rows per read.
  EXPECT_NE(read->statement.find("LIMIT " + std::to_string(max_rows_per_read)), std::string::npos);

  // The hostile text holds no double quote or backslash, so it can be placed in the JSON literal
  // without escaping.
  auto write = plan("PATCH", {{"id", "eq.1"}}, R"({"body": ")" + hostile + R"("})");
  ASSERT_TRUE(write);
  EXPECT_EQ(write->statement.find("DROP"), std::string::npos);
}

TEST(GatewayTables, UnknownNamesAndBadParametersAreRefused) {
  struct Case {
    std::string method;
    std::vector<std::pair<std::string, std::string>> query;
    std::string body;
    std::string code;
  };
  // Code 42703 stands for a column the catalog lacks; a quoted name is looked up with its quotes
  // and so fails too. PGRST100 covers parameters that cannot be read, including an unclosed quote,
  // bytes that are not UTF-8 and a filter on an insert. PGRST204 is an unknown column in the body,
  // PGRST102 a body of the wrong shape, and PGRST117 a delete without any filter.
  const std::vector<Case> cases = {
      {"GET", {{"select", "id,\"body\""}}, "", "42703"},
      {"GET", {{"order", "body;drop"}}, "", "42703"},
      {"GET", {{"order", "body.sideways"}}, "", "PGRST100"},
      {"GET", {{"limit", "-1"}}, "", "PGRST100"},
      {"GET", {{"limit", "99999999999999999999"}}, "", "PGRST100"},
      {"GET", {{"offset", "1e3"}}, "", "PGRST100"},
      {"GET", {{"body", "matches.x"}}, "", "PGRST100"},
      {"GET", {{"seen", "is.maybe"}}, "", "PGRST100"},
      {"GET", {{"id", "in.(\"open"}}, "", "PGRST100"},
      {"GET", {{"id", "in.(a,\xc9\x01)"}}, "", "PGRST100"},
      {"POST", {}, R"({"body": "x", "owner": "y"})", "PGRST204"},
      {"POST", {}, "[1, 2]", "PGRST102"},
      {"POST", {{"id", "eq.1"}}, R"({"body": "x"})", "PGRST100"},
      {"PATCH", {}, "[]", "PGRST102"},
      {"DELETE", {}, "", "PGRST117"},
  };
  for (const auto& c : cases) {
    auto planned = plan(c.method, c.query, c.body);
    ASSERT_FALSE(planned) << c.method << " " << (c.query.empty() ? c.body : c.query[0].second);
    EXPECT_EQ(planned.error().code, c.code) << (c.query.empty() ? c.body : c.query[0].second);
  }
  auto missing =
      plan_table_query(cache(), TableRequest{"GET", "notes;", {}, "", false, false, false});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "PGRST205");
  std::string many = "in.(";
  // The loop runs up to and including max_in_values, so the list holds one value more than is
  // allowed.
  for (std::size_t i = 0; i <= max_in_values; ++i) many += (i ? "," : "") + std::to_string(i);
  EXPECT_FALSE(plan("GET", {{"id", many + ")"}}));
}

TEST(GatewayStorage, ObjectNamesAndPictures) {
  // Each part between slashes must be non-empty and neither "." nor "..", which also rules out a
  // slash at either end. Backslashes and line breaks are refused anywhere.
  for (const char* bad : {"", "/a", "a/", "a//b", "a/../b", "..", "a/./b", "a\\b", "a\nb"})
    EXPECT_FALSE(object_name_valid(bad)) << bad;
  EXPECT_TRUE(object_name_valid("0b8f3a52-3c1e-4d7a-9a51-5a0d3f0e9c11/avatar.png"));

  // The picture type comes from the leading bytes, not from a name; the explicit length 8 covers
  // exactly the PNG signature.
  EXPECT_EQ(sniff_image_type(std::string("\x89PNG\r\n\x1a\n", 8) + "x"), "image/png");
  EXPECT_EQ(sniff_image_type("\xff\xd8\xff\xe0"), "image/jpeg");
  EXPECT_EQ(sniff_image_type("RIFF\x04\x00\x00\x00WEBPVP8"), "");  // cut at the first NUL
  // The length 15 keeps the NUL bytes of the RIFF size field, so the WEBP mark behind them is
  // seen.
  EXPECT_EQ(sniff_image_type(std::string("RIFF\x04\x00\x00\x00WEBPVP8", 15)), "image/webp");
  EXPECT_EQ(sniff_image_type("GIF89a"), "");
  EXPECT_EQ(type_of_extension("a/avatar.JPG"), "image/jpeg");
  // Only the last path part can give an extension; a dot in a folder's name does not count.
  EXPECT_EQ(type_of_extension("a.png/avatar"), "");

  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n3600\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"\"; filename=\"blob\"\r\n"
      "Content-Type: image/png\r\n\r\nbytes --XyZ\r\nsecond line\r\n--XyZ--\r\n";
  auto form = read_upload_form("multipart/form-data; boundary=XyZ", body);
  ASSERT_TRUE(form);
  // Only a delimiter at a line start ends the part.
  EXPECT_EQ(form->bytes, "bytes --XyZ\r\nsecond line");
  EXPECT_EQ(form->content_type, "image/png");
  EXPECT_EQ(form->cache_control, "3600");
  // Without the closing delimiter the upload may be cut short, so the form is refused as a whole.
  EXPECT_FALSE(read_upload_form("multipart/form-data; boundary=XyZ", "--XyZ\r\nno end"));
  EXPECT_FALSE(read_upload_form("multipart/form-data", body));
}

}  // namespace
