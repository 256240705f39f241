// Procedure calls are planned from the catalog only: the client's names pick a procedure or fail,
// and never reach the statement's text.
#include <gtest/gtest.h>

#include "procedures.hpp"

namespace {

using namespace orvel::gateway;
using Json = nlohmann::json;

// The four entries cover different shapes. In "page" the one default belongs to the last argument,
// so p_before may be left out and p_group may not. The argument of "unnamed" has no name, so a
// call by names cannot supply it.
ProcedureCache cache() {
  return read_procedure_cache(Json::parse(R"([
    {"name": "rename", "set": false, "void": false, "defaults": 0, "args": [{"name": "p_name", "type": "text"}]},
    {"name": "page", "set": true, "void": false, "defaults": 1,
     "args": [{"name": "p_group", "type": "uuid"}, {"name": "p_before", "type": "bigint"}]},
    {"name": "allowed", "set": false, "void": false, "defaults": 0, "args": []},
    {"name": "unnamed", "set": false, "void": false, "defaults": 0, "args": [{"name": "", "type": "text"}]}
  ])"));
}

TEST(GatewayProcedures, KnownNamesPlanOneBoundArgument) {
  // The whole JSON body travels as the single bound value $1, and json_to_record takes the
  // arguments out of it, so the statement holds catalog names only.
  auto planned = plan_call(cache(), "rename", R"({"p_name": "x'); DROP TABLE t; --"})");
  ASSERT_TRUE(planned);
  EXPECT_EQ(
      planned->statement,
      R"(SELECT to_json("public"."rename"("p_name" := a."p_name"))::text FROM json_to_record($1::json) AS a("p_name" text))");
  EXPECT_EQ(Json::parse(planned->arguments)["p_name"], "x'); DROP TABLE t; --");

  // An argument left out does not appear in the statement at all, which lets the database use its
  // default. As "page" returns a set, its rows are gathered with json_agg.
  auto without_default =
      plan_call(cache(), "page", R"({"p_group": "0b8f3a52-3c1e-4d7a-9a51-5a0d3f0e9c11"})");
  ASSERT_TRUE(without_default);
  EXPECT_EQ(without_default->statement.find("p_before"), std::string::npos);
  EXPECT_NE(without_default->statement.find("json_agg"), std::string::npos);

  // For a procedure without arguments an empty body counts the same as an empty object.
  EXPECT_TRUE(plan_call(cache(), "allowed", ""));
  EXPECT_TRUE(plan_call(cache(), "allowed", "{}"));
}

TEST(GatewayProcedures, UnknownNamesAndBadBodiesAreRefused) {
  struct Case {
    const char* name;
    const char* body;
    CallError error;
  };
  // A body that is not a JSON object is bad_body. Names that fit no procedure are not_found, and
  // so are extra arguments or a missing one without a default, because the names are part of the
  // lookup.
  const Case cases[] = {
      {"rename\"; DROP TABLE t; --", R"({"p_name": "a"})", CallError::not_found},
      {"rename", R"({"p_name": "a", "p_extra": 1})", CallError::not_found},
      {"rename", R"({"p_na\"me": "a"})", CallError::not_found},
      {"rename", "{}", CallError::not_found},
      {"page", R"({"p_before": 3})", CallError::not_found},
      {"unnamed", "{}", CallError::not_found},
      {"missing", "{}", CallError::not_found},
      {"rename", R"(["p_name"])", CallError::bad_body},
      {"rename", R"({"p_name": )", CallError::bad_body},
      {"rename", "null", CallError::bad_body},
  };
  for (const auto& c : cases) {
    auto planned = plan_call(cache(), c.name, c.body);
    ASSERT_FALSE(planned) << c.name << " " << c.body;
    EXPECT_EQ(planned.error(), c.error) << c.name << " " << c.body;
  }
}

TEST(GatewayProcedures, IdentifiersAreQuotedWhole) {
  // A quote inside the name is doubled, so a"b becomes "a""b" and cannot end the identifier early.
  EXPECT_EQ(quote_identifier(R"(a"b)"), R"("a""b")");
}

}  // namespace
