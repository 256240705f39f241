// Agreement with Node's built-in URL (a WHATWG implementation) over tests/core/url/corpus.txt.
// Node runs at test time; where it is missing the comparison is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/url/url.hpp"

namespace orvel::core {
namespace {

// Returns the first of two fixed paths that can be opened for reading; PATH is not searched. An
// empty result makes the test skip.
std::string find_node() {
  for (const char* candidate : {"/usr/bin/node", "/usr/local/bin/node"}) {
    if (std::FILE* f = std::fopen(candidate, "rb")) {
      std::fclose(f);
      return candidate;
    }
  }
  return {};
}

// Returns what a shell command writes to standard output, or nothing if it can't be started or
// ends with a non-zero status. Output is read to the end before pclose, so a command that writes
// more than the pipe holds can still finish.
std::optional<std::string> run_capture(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
  // pclose waits for the command and returns its status, so partial output from a failed run is
  // discarded.
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

// Labels a corpus entry for failure messages. The input is dumped as JSON so that quotes, tabs and
// other controls in it show up escaped.
std::string describe(const nlohmann::json& entry) {
  std::string where = fmt::format("corpus line {}: {}", entry["line"].get<int>(),
                                  nlohmann::json(entry["input"]).dump());
  if (!entry["base"].is_null()) where += " against " + entry["base"].get<std::string>();
  return where;
}

TEST(UrlAgainstNode, CorpusMatchesLineByLine) {
  std::string node = find_node();
  if (node.empty()) GTEST_SKIP() << "node is not installed";
  std::string dir = std::string(ORVEL_SOURCE_DIR) + "/tests/core/url/";
  // The shell splits the command line, so each path is quoted to stay one argument even with
  // spaces in it.
  auto out = run_capture(fmt::format("'{}' '{}node_urls.js' '{}corpus.txt'", node, dir, dir));
  ASSERT_TRUE(out.has_value()) << "node failed to run the corpus script";
  auto entries = nlohmann::json::parse(*out);
  ASSERT_FALSE(entries.empty());

  int compared = 0;
  // Each entry ends in one of three ways: its base fails to parse, a refusal by either side is
  // judged, or both accept it and it is compared part by part.
  for (const auto& e : entries) {
    SCOPED_TRACE(describe(e));
    std::optional<Url> base;
    if (!e["base"].is_null()) {
      auto parsed_base = Url::parse(e["base"].get<std::string>());
      if (!parsed_base) {
        ADD_FAILURE() << "the base itself does not parse";
        continue;
      }
      base = *parsed_base;
    }
    // `base` lives until the end of the iteration, so the pointer stays valid; it is null when the
    // entry has no base.
    auto ours = Url::parse(e["input"].get<std::string>(), base ? &*base : nullptr);

    // Entries marked divergent must be refused here whatever Node says. The message may use
    // `ours->href()` because it is evaluated only when the expectation fails, that is, when there
    // is a value.
    if (e["divergent"].get<bool>()) {
      EXPECT_FALSE(ours.has_value()) << "we accepted it as " << ours->href();
      continue;
    }
    // Only http and https are compared as parsed; Node parses other schemes that we refuse.
    bool node_ok = e["ok"].get<bool>();
    if (node_ok) {
      std::string protocol = e["protocol"];
      node_ok = protocol == "http:" || protocol == "https:";
    }
    if (!node_ok) {
      EXPECT_FALSE(ours.has_value()) << "we accepted it as " << ours->href();
      continue;
    }
    if (!ours) {
      ADD_FAILURE() << "we refused it (" << ours.error().reason << "); node gives "
                    << e["href"].get<std::string>();
      continue;
    }
    const Url& u = *ours;
    EXPECT_EQ(u.href(), e["href"]);
    // Node's protocol includes the colon and scheme() does not.
    EXPECT_EQ(u.scheme() + ":", e["protocol"]);
    EXPECT_EQ(u.username(), e["username"]);
    EXPECT_EQ(u.password(), e["password"]);
    EXPECT_EQ(u.host(), e["hostname"]);
    // Node reports a default port as an empty string, so port() has to be empty for https with
    // 443.
    EXPECT_EQ(u.port() ? std::to_string(*u.port()) : "", e["port"]);
    EXPECT_EQ(u.path(), e["pathname"]);
    std::string query = u.query();
    // Node gives an empty search for a bare "?" as well as for no query, so "?" is added only
    // before a query with text. The fragment and its "#" work the same way.
    EXPECT_EQ(query.empty() ? "" : "?" + query, e["search"]);
    std::string fragment = u.fragment();
    EXPECT_EQ(fragment.empty() ? "" : "#" + fragment, e["hash"]);
    EXPECT_EQ(u.origin(), e["origin"]);
    // What we print must read back as itself.
    auto again = Url::parse(u.href());
    EXPECT_TRUE(again.has_value() && again->href() == u.href()) << "href does not read back";
    // Reached only by entries that both sides accept.
    ++compared;
  }
  // If each entry were refused by both sides, the loop would pass without comparing a single part;
  // this catches that.
  EXPECT_GT(compared, 0) << "node parsed nothing; is the corpus script broken?";
}

}  // namespace
}  // namespace orvel::core
