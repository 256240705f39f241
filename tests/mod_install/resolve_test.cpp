// The dependency walk against graphs served by the fake catalog: the plan it makes or the sentence
// that refuses it, and the requests it makes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakes/catalog_graph.hpp"
#include "fakes/fake_network.hpp"
#include "mod_catalog/catalog_client.hpp"
#include "mod_catalog/project_pages.hpp"
#include "mod_install/change_transaction.hpp"
#include "mod_install/manifest_writer.hpp"
#include "mod_install/release_file.hpp"
#include "mod_install/resolve.hpp"

namespace orvel::mod_install {
namespace {

using namespace std::string_literals;
using fakes::CatalogGraph;
using fakes::GraphDependency;
using fakes::GraphProject;
using fakes::GraphRelease;

// "p" + n padded to 8 characters: a catalog id per index.
std::string pid(int n) {
  // For 12 the id is "p12xxxxx". An index of more than 7 digits would make the padding length
  // wrap.
  std::string id = "p" + std::to_string(n);
  return id + std::string(8 - id.size(), 'x');
}
// The other first letter keeps release ids apart from project ids of the same index.
std::string rid(int n) {
  std::string id = "r" + std::to_string(n);
  return id + std::string(8 - id.size(), 'x');
}

// Names no release, so the walk has to choose one from the project's release list.
GraphDependency needs(const std::string& project) {
  return {project, std::nullopt};
}

// Project n with one release rid(n) that requires `deps`.
void mod(CatalogGraph& g, int n, std::vector<GraphDependency> deps = {}) {
  // The defaults of both records fit the request used in the table, a mod for "fabric" on
  // "1.21.1"; cases that must not fit override a field.
  g.add(GraphProject{.id = pid(n)});
  g.add(GraphRelease{.id = rid(n), .project_id = pid(n), .dependencies = std::move(deps)});
}

// One graph and its expected outcome. The walk starts at the requested project, takes its entries
// in order and queues the required dependencies of each chosen release behind those already
// waiting. It ends with a list of files to install or with the first sentence that refuses.
struct Case {
  const char* name;
  // Runs before the walk and may change all three: the served graph, the map of installed files
  // and the request itself.
  std::function<void(CatalogGraph&, InstalledProjectMap&, ResolveRequest&)> build;
  std::vector<std::string> planned;  // release ids of the planned files, in order
  std::string sentence;              // empty: the plan is expected
};

const std::string kConflict(kConflictingRelease);
const std::string kLimit(kOverLimit);

// A root whose dependencies reach `projects` more projects and then repeat its own release by id
// `repeats` times (each repeat a counted step dropped once its release is fetched).
void wide_root(CatalogGraph& g, int projects, int repeats, int step_one_drops = 0) {
  // The order matters: projects first, then repeats, then the entries dropped early. With 23
  // projects and 24 repeats the count is 1 + 23 + 24 = 48, the root being the first step.
  std::vector<GraphDependency> deps;
  for (int i = 1; i <= projects; ++i) {
    deps.push_back(needs(pid(i)));
    mod(g, i);
  }
  // Only a release id is given, so the walk cannot tell that it points back to the root until it
  // has fetched the release. By then the step is counted.
  for (int i = 0; i < repeats; ++i) deps.push_back({std::nullopt, rid(0)});
  // These name the root's project, which is already selected, so they are dropped without being
  // counted.
  for (int i = 0; i < step_one_drops; ++i) deps.push_back(needs(pid(0)));
  mod(g, 0, deps);
}

// Both ends are included: `ids(0, 23)` gives 24 release ids.
std::vector<std::string> ids(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(rid(i));
  return out;
}

const std::vector<Case>& cases() {
  // Built once, on the first call, and kept so that the returned reference stays valid.
  static const std::vector<Case> table = {
      {"a mod requiring two, one of which requires the other",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         // Project 2 is asked for twice but planned once, in the place of its first request.
         mod(g, 0, {needs(pid(1)), needs(pid(2))});
         mod(g, 1, {needs(pid(2))});
         mod(g, 2);
       },
       {rid(0), rid(1), rid(2)},
       ""},
      {"a cycle ends at the second visit",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         // Project 1 asks for the root again; the root is already selected, so the entry is
         // dropped and the walk ends.
         mod(g, 0, {needs(pid(1))});
         mod(g, 1, {needs(pid(0))});
       },
       {rid(0), rid(1)},
       ""},
      {"two releases of one project",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         // The root's request for "r2other1" is queued before project 1 is read, so that release
         // is selected first. The request for `rid(2)` then meets another release of the same
         // project.
         mod(g, 0, {needs(pid(1)), {pid(2), "r2other1"s}});
         mod(g, 1, {{pid(2), rid(2)}});
         mod(g, 2);
         g.add(GraphRelease{.id = "r2other1", .project_id = pid(2)});
       },
       {},
       kConflict},
      {"48 counted steps pass",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) { wide_root(g, 23, 24); },
       ids(0, 23), ""},
      {"the 49th counted step fails",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) { wide_root(g, 23, 25); },
       {},
       kLimit},
      {"entries dropped before counting do not count",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) { wide_root(g, 23, 24, 5); },
       ids(0, 23), ""},
      {"an installed release is a counted step",
       [](CatalogGraph& g, InstalledProjectMap& installed, ResolveRequest&) {
         wide_root(g, 23, 24);
         // The second field says whether the file is disabled; false means enabled. The project
         // still takes one of the 48 steps but is left out of the plan.
         installed[pid(5)].push_back({rid(5), false});
       },
       [] {
         // Everything from 0 to 23 except 5, the installed one.
         auto out = ids(0, 4);
         auto rest = ids(6, 23);
         out.insert(out.end(), rest.begin(), rest.end());
         return out;
       }(),
       ""},
      {"an installed release past 48 steps fails",
       [](CatalogGraph& g, InstalledProjectMap& installed, ResolveRequest&) {
         // 1 + 23 + 25 = 49 steps. Having project 5 installed saves none of them.
         wide_root(g, 23, 25);
         installed[pid(5)].push_back({rid(5), false});
       },
       {},
       kLimit},
      {"a 24th project passes",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) { wide_root(g, 23, 0); },
       ids(0, 23), ""},
      {"a 25th project fails",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) { wide_root(g, 24, 0); },
       {},
       kLimit},
      {"95 queued and incompatible entries still take one more",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         // 3 required entries and 92 incompatible ones make 95, so there is room for one more, and
         // project 4 is still planned.
         std::vector<GraphDependency> deps = {needs(pid(1)), needs(pid(2)), needs(pid(3))};
         // Names neither project nor release, so it takes up room without conflicting with
         // anything.
         for (int i = 0; i < 92; ++i) deps.push_back({std::nullopt, std::nullopt, "incompatible"});
         deps.push_back(needs(pid(4)));
         mod(g, 0, deps);
         for (int i = 1; i <= 4; ++i) mod(g, i);
       },
       ids(0, 4), ""},
      {"at 96 the next entry fails whatever its type",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         // 3 + 93 = 96 fills the room.
         std::vector<GraphDependency> deps = {needs(pid(1)), needs(pid(2)), needs(pid(3))};
         for (int i = 0; i < 93; ++i) deps.push_back({std::nullopt, std::nullopt, "incompatible"});
         // An optional entry is not walked, yet it fails here: the room is checked before the type
         // is looked at.
         deps.push_back({pid(4), std::nullopt, "optional"});
         mod(g, 0, deps);
         for (int i = 1; i <= 4; ++i) mod(g, i);
       },
       {},
       kLimit},
      {"exactly 512 MiB planned",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         // The root comes first because the size of its file is needed below. Project 1 takes 256
         // MiB, project 2 takes 256 MiB less the root's bytes, and the three add up to 536,870,912
         // bytes.
         mod(g, 0, {needs(pid(1)), needs(pid(2))});
         g.add(GraphProject{.id = pid(1)});
         g.add(GraphRelease{.id = rid(1), .project_id = pid(1), .declared_size = 268'435'456});
         g.add(GraphProject{.id = pid(2)});
         g.add(GraphRelease{.id = rid(2),
                            .project_id = pid(2),
                            .declared_size = 268'435'456 - g.file_bytes(rid(0)).size()});
       },
       ids(0, 2), ""},
      {"one byte past 512 MiB",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         mod(g, 0, {needs(pid(1)), needs(pid(2))});
         g.add(GraphProject{.id = pid(1)});
         g.add(GraphRelease{.id = rid(1), .project_id = pid(1), .declared_size = 268'435'456});
         g.add(GraphProject{.id = pid(2)});
         // One byte more than in the case above. The file alone is still below the 256 MiB allowed
         // for one file, so only the total can refuse.
         g.add(GraphRelease{.id = rid(2),
                            .project_id = pid(2),
                            .declared_size = 268'435'457 - g.file_bytes(rid(0)).size()});
       },
       {},
       kLimit},
      {"a dependency naming neither project nor release",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         mod(g, 0, {{std::nullopt, std::nullopt}});
       },
       {},
       std::string(kDependencyUnavailable)},
      {"a required dependency of another project type",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         mod(g, 0, {needs(pid(1))});
         // The project has a release as well, so its type is the only reason to refuse.
         g.add(GraphProject{.id = pid(1), .project_type = "resourcepack"});
         g.add(GraphRelease{.id = rid(1), .project_id = pid(1)});
       },
       {},
       std::string(mod_catalog::kProjectNotOfCategory)},
      {"a data pack published as a mod",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest& request) {
         // Kind and loaders change together: the release below carries only "datapack" and would
         // not fit a request for "fabric". Its file is a ".zip".
         request.kind = modpacks::Kind::datapack;
         request.loaders = {"datapack"};
         g.add(GraphProject{.id = pid(0), .loaders = {"datapack"}});
         g.add(GraphRelease{
             .id = rid(0), .project_id = pid(0), .loaders = {"datapack"}, .file_name = "pack.zip"});
       },
       {rid(0)},
       ""},
      {"an incompatible rule declared late meets an early selection",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         // Project 1 is selected before project 2 and its rule are read, so a rule has to be held
         // against earlier selections too, not only later ones.
         mod(g, 0, {needs(pid(1)), needs(pid(2))});
         mod(g, 1);
         mod(g, 2, {{pid(1), std::nullopt, "incompatible"}});
       },
       {},
       kConflict},
      {"an incompatible rule against an installed enabled file",
       [](CatalogGraph& g, InstalledProjectMap& installed, ResolveRequest&) {
         // Project 9 is not in the graph; the rule finds it through the installed map alone.
         mod(g, 0, {{pid(9), std::nullopt, "incompatible"}});
         installed[pid(9)].push_back({rid(9), false});
       },
       {},
       kConflict},
      {"an incompatible rule against a disabled file does not block",
       [](CatalogGraph& g, InstalledProjectMap& installed, ResolveRequest&) {
         mod(g, 0, {{pid(9), std::nullopt, "incompatible"}});
         // Here the file is disabled, so the rule lets the root through.
         installed[pid(9)].push_back({rid(9), true});
       },
       {rid(0)},
       ""},
      {"an incompatible rule by release id alone",
       [](CatalogGraph& g, InstalledProjectMap& installed, ResolveRequest&) {
         // Without a project id the rule has to be matched against the release ids of the
         // installed files.
         mod(g, 0, {{std::nullopt, rid(9), "incompatible"}});
         installed[pid(9)].push_back({rid(9), false});
       },
       {},
       kConflict},
      {"an optional or embedded dependency is not walked",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         // Neither project is added to the graph; the plan holds the root alone and has no need of
         // them.
         mod(g, 0, {{pid(1), std::nullopt, "optional"}, {pid(2), std::nullopt, "embedded"}});
       },
       {rid(0)},
       ""},
      {"names that differ only in letter case",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         g.add(GraphProject{.id = pid(0)});
         // On a file system that ignores letter case, the two files would be one.
         g.add(GraphRelease{.id = rid(0),
                            .project_id = pid(0),
                            .dependencies = {needs(pid(1))},
                            .file_name = "Mod.jar"});
         g.add(GraphProject{.id = pid(1)});
         g.add(GraphRelease{.id = rid(1), .project_id = pid(1), .file_name = "mod.jar"});
       },
       {},
       kConflict},
      {"names equal only under full Unicode lower-casing",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         g.add(GraphProject{.id = pid(0)});
         // The two names differ in one byte of a two-byte letter. Folding ASCII letters alone, as
         // `same_name_ignore_case` does, would take them for different names.
         g.add(GraphRelease{.id = rid(0),
                            .project_id = pid(0),
                            .dependencies = {needs(pid(1))},
                            .file_name = "\xC3\x84rger.jar"});  // Ä
         g.add(GraphProject{.id = pid(1)});
         g.add(GraphRelease{.id = rid(1), .project_id = pid(1), .file_name = "\xC3\xA4rger.jar"});
       },
       {},
       kConflict},
      {"an older release beats a newer beta",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         g.add(GraphProject{.id = pid(0)});
         // The beta is eight months newer and the alpha newer still, but the type is compared
         // before the date.
         g.add(GraphRelease{.id = "beta0001",
                            .project_id = pid(0),
                            .version_type = "beta",
                            .date_published = "2025-09-01T00:00:00Z"});
         g.add(GraphRelease{
             .id = rid(0), .project_id = pid(0), .date_published = "2025-01-01T00:00:00Z"});
         g.add(GraphRelease{.id = "alpha001",
                            .project_id = pid(0),
                            .version_type = "alpha",
                            .date_published = "2025-10-01T00:00:00Z"});
       },
       {rid(0)},
       ""},
      {"equal dates take the later in the list; incompatible ones are skipped",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         g.add(GraphProject{.id = pid(0)});
         // "first001" and `rid(0)` have the same date, and the later entry wins. The two entries
         // after them would win in turn, but one is for "forge" and the other for "1.20".
         g.add(GraphRelease{.id = "first001", .project_id = pid(0)});
         g.add(GraphRelease{.id = rid(0), .project_id = pid(0)});
         g.add(GraphRelease{.id = "forge001", .project_id = pid(0), .loaders = {"forge"}});
         g.add(GraphRelease{.id = "old00001", .project_id = pid(0), .game_versions = {"1.20"}});
       },
       {rid(0)},
       ""},
      {"no compatible release in the list",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         g.add(GraphProject{.id = pid(0)});
         g.add(GraphRelease{.id = rid(0), .project_id = pid(0), .loaders = {"forge"}});
       },
       {},
       std::string(kNoCompatibleRelease)},
      {"a release named by id that does not fit",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest& request) {
         // Naming a release skips the choice from the list but not the check: "1.20.1" is not the
         // "1.21.1" asked for.
         request.release_id = rid(0);
         g.add(GraphProject{.id = pid(0)});
         g.add(GraphRelease{.id = rid(0), .project_id = pid(0), .game_versions = {"1.20.1"}});
       },
       {},
       std::string(kNoCompatibleRelease)},
      {"a release named by id that belongs to another project",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest& request) {
         // The request is for project 0, while this release belongs to project 1. It fits in every
         // other way, so only its owner can refuse it.
         request.release_id = rid(1);
         mod(g, 0);
         mod(g, 1);
       },
       {},
       std::string(kNoCompatibleRelease)},
      {"a dependency installed once resolves to that release, walks its own and plans nothing",
       [](CatalogGraph& g, InstalledProjectMap& installed, ResolveRequest&) {
         mod(g, 0, {needs(pid(1))});
         mod(g, 1, {needs(pid(2))});
         // Chosen from the list, this later entry would win. The installed `rid(1)` is kept
         // instead, so the walk goes on with its need for project 2.
         g.add(GraphRelease{.id = "newer001", .project_id = pid(1)});
         mod(g, 2);
         installed[pid(1)].push_back({rid(1), false});
       },
       {rid(0), rid(2)},
       ""},
      {"an installed dependency that does not fit the modpack",
       [](CatalogGraph& g, InstalledProjectMap& installed, ResolveRequest&) {
         mod(g, 0, {needs(pid(1))});
         g.add(GraphProject{.id = pid(1)});
         // Being installed is no excuse: the release must still fit the loader, and "forge" does
         // not.
         g.add(GraphRelease{.id = rid(1), .project_id = pid(1), .loaders = {"forge"}});
         installed[pid(1)].push_back({rid(1), false});
       },
       {},
       std::string(kNoCompatibleRelease)},
      {"a dependency installed as a disabled file",
       [](CatalogGraph& g, InstalledProjectMap& installed, ResolveRequest&) {
         mod(g, 0, {needs(pid(1))});
         mod(g, 1);
         // A disabled file does not meet the need, and it is not enabled or replaced either: the
         // walk stops with a conflict.
         installed[pid(1)].push_back({rid(1), true});
       },
       {},
       kConflict},
      {"a dependency installed as two files",
       [](CatalogGraph& g, InstalledProjectMap& installed, ResolveRequest&) {
         mod(g, 0, {needs(pid(1))});
         mod(g, 1);
         installed[pid(1)].push_back({rid(1), false});
         // The same release twice is still a conflict, since two files leave no single one to rely
         // on.
         installed[pid(1)].push_back({rid(1), false});
       },
       {},
       kConflict},
      {"a dependency naming another release than the installed one",
       [](CatalogGraph& g, InstalledProjectMap& installed, ResolveRequest&) {
         // "newer001" is never added to the graph: the conflict with the installed `rid(1)` is the
         // answer, not a missing release.
         mod(g, 0, {{pid(1), "newer001"s}});
         mod(g, 1);
         installed[pid(1)].push_back({rid(1), false});
       },
       {},
       kConflict},
      {"a file below the smallest size",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         mod(g, 0, {needs(pid(70))});
         g.add(GraphProject{.id = pid(70)});
         // One byte below the smallest accepted size of 4.
         g.add(GraphRelease{.id = rid(70), .project_id = pid(70), .declared_size = 3});
       },
       {},
       std::string(kNoVerifiableFile)},
      {"a busy catalog",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         mod(g, 0, {needs(pid(71))});
         // Only the release list of this project is replaced, so the root resolves first and the
         // failure comes from the dependency.
         g.catalog().answer(fakes::FakeCatalog::versions_path(pid(71)),
                            fakes::FakeReply::with_status(429));
       },
       {},
       std::string(mod_catalog::kCatalogBusy)},
      {"a project that is gone",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         mod(g, 0, {needs(pid(72))});
         // The release exists but its project does not. The list is asked for first and answers;
         // the project page then fails.
         g.add(GraphRelease{.id = rid(72), .project_id = pid(72)});
       },
       {},
       std::string(mod_catalog::kProjectGone)},
      {"a release that does not read",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         mod(g, 0, {{std::nullopt, rid(73)}});
         // The id is a number where text is needed, so the JSON parses but does not read as a
         // release.
         g.catalog().answer("/v2/version/" + rid(73), fakes::FakeReply::json(R"({"id":7})"));
       },
       {},
       std::string(mod_catalog::kCatalogInvalidResponse)},
      {"a release list above 2 MiB",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         mod(g, 0, {needs(pid(74))});
         // A valid empty list padded with spaces: 2,097,152 of them and two brackets make
         // 2,097,154 bytes. Nothing but the size can refuse it.
         g.catalog().answer(fakes::FakeCatalog::versions_path(pid(74)),
                            fakes::FakeReply::chunked("[" + std::string(2'097'152, ' ') + "]"));
       },
       {},
       std::string(mod_catalog::kCatalogTooMuchData)},
      {"a failing catalog",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         mod(g, 0, {needs(pid(75))});
         g.add(GraphRelease{.id = rid(75), .project_id = pid(75)});
         // The release list still answers; only the project page returns the error.
         g.catalog().answer(fakes::FakeCatalog::project_path(pid(75)),
                            fakes::FakeReply::with_status(500));
       },
       {},
       std::string(mod_catalog::kCatalogUnreachable)},
      {"a dependency with an id that is no catalog id",
       [](CatalogGraph& g, InstalledProjectMap&, ResolveRequest&) {
         // The id has the usual 8 characters, so it is the characters themselves, not the length,
         // that are refused.
         mod(g, 0, {needs("bad/id!!")});
       },
       {},
       std::string(kInvalidProjectOrRelease)},
  };
  return table;
}

class ResolveTest : public ::testing::Test {
 protected:
  fakes::FakeCatalog catalog_;
  // Must stay below `catalog_`: members are built in this order and this one reads the catalog's
  // entries, and it is destroyed before the catalog.
  fakes::ScopedTestNetwork network_{catalog_.connect_entries()};
};

TEST(ResolveGraphTest, GraphsGiveTheirPlanOrTheirSentence) {
  // One server for the whole table: each case routes every document it asks for anew.
  fakes::FakeCatalog catalog;
  fakes::ScopedTestNetwork network{catalog.connect_entries()};
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    // The graph, the installed map and the request are made anew for each case, so nothing a
    // builder adds to them carries over.
    CatalogGraph graph(catalog);
    InstalledProjectMap installed;
    ResolveRequest request{pid(0), std::nullopt, modpacks::Kind::mod, {"fabric"}, "1.21.1"};
    c.build(graph, installed, request);
    auto plan = resolve_install_plan(request, installed, mod_catalog::catalog_api_client());
    if (!c.sentence.empty()) {
      // A failed ASSERT ends the whole table, not just this case; the trace above names the case
      // where it stopped.
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error(), c.sentence);
      continue;
    }
    ASSERT_TRUE(plan) << plan.error();
    std::vector<std::string> planned;
    for (const auto& file : plan->planned) planned.push_back(file.item["releaseId"]);
    EXPECT_EQ(planned, c.planned);
    // The plan's own release is the root's, which is planned first.
    EXPECT_EQ(plan->release_id, c.planned.empty() ? "" : c.planned.front());
    // The walk asks for one document at a time.
    EXPECT_EQ(graph.max_in_flight(), 1);
  }
}

TEST_F(ResolveTest, RequestsComeInTheWalkOrderWithTheListQuery) {
  CatalogGraph graph(catalog_);
  // One dependency names a project and the other only a release, to show the two ways of reaching
  // a release. The first asks for the list and then the project; the second asks for the release
  // and then its project, with no list.
  mod(graph, 0, {needs(pid(1)), {std::nullopt, rid(2)}});
  mod(graph, 1);
  mod(graph, 2);
  ResolveRequest request{pid(0), std::nullopt, modpacks::Kind::mod, {"fabric", "quilt"}, "1.21.1"};
  auto plan = resolve_install_plan(request, {}, mod_catalog::catalog_api_client());
  ASSERT_TRUE(plan) << plan.error();
  const std::vector<std::string> expected = {
      "/v2/project/" + pid(0) + "/version",
      "/v2/project/" + pid(0),
      "/v2/project/" + pid(1) + "/version",
      "/v2/project/" + pid(1),
      "/v2/version/" + rid(2),
      "/v2/project/" + pid(2),
  };
  EXPECT_EQ(graph.request_paths(), expected);
  // The filters are JSON arrays, percent-encoded: the loaders decode to ["fabric","quilt"], in the
  // order of the request.
  EXPECT_EQ(
      catalog_.targets("/v2/project/" + pid(0) + "/version"),
      std::vector<std::string>{"/v2/project/" + pid(0) +
                               "/version?game_versions=%5B%221.21.1%22%5D&loaders=%5B%22"
                               "fabric%22%2C%22quilt%22%5D&include_changelog=false&limit=40"});
  EXPECT_EQ(plan->file_name, graph.file_name(rid(0)));
}

TEST_F(ResolveTest, ThePlannedItemDescribesTheFile) {
  CatalogGraph graph(catalog_);
  // The title is cleaned for display: the control character and the outer spaces go, which leaves
  // "Sodium Extra". The version number below keeps its spaces.
  graph.add(GraphProject{.id = pid(0), .title = "  Sodium\x01 Extra  "});
  graph.add(GraphRelease{.id = rid(0), .project_id = pid(0), .version_number = " 0.5.8+mc1.21 "});
  // An icon from a host other than the catalog's is not taken over; the item holds null instead.
  graph.add(GraphProject{.id = pid(1), .icon_url = "https://elsewhere.example/icon.png"});
  graph.add(GraphRelease{.id = rid(1), .project_id = pid(1)});
  // Added again under the same id, now with the dependency; the two planned files below show that
  // the walk read this one.
  graph.add(GraphRelease{.id = rid(0),
                         .project_id = pid(0),
                         .version_number = " 0.5.8+mc1.21 ",
                         .dependencies = {needs(pid(1))}});
  ResolveRequest request{pid(0), std::nullopt, modpacks::Kind::mod, {"fabric"}, "1.21.1"};
  auto plan = resolve_install_plan(request, {}, mod_catalog::catalog_api_client());
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->planned.size(), 2u);
  const PlannedFile& top = plan->planned[0];
  EXPECT_EQ(top.item, (nlohmann::json{
                          {"section", "mods"},
                          {"fileName", graph.file_name(rid(0))},
                          {"name", "Sodium Extra"},
                          {"version", " 0.5.8+mc1.21 "},
                          {"source", "Modrinth"},
                          {"projectId", pid(0)},
                          {"releaseId", rid(0)},
                          {"iconUrl", "https://cdn.modrinth.com/data/" + pid(0) + "/icon.png"},
                          {"hidden", false},
                      }));
  // The planned size is the length of the bytes the graph serves for that file.
  EXPECT_EQ(top.size, graph.file_bytes(rid(0)).size());
  EXPECT_EQ(top.url, "https://cdn.modrinth.com" + graph.file_path(rid(0)));
  EXPECT_EQ(plan->planned[1].item["iconUrl"], nullptr);
}

TEST(InstalledIndexTest, PreCheckAcceptsOnlyOneEnabledFileAtAnAcceptedRelease) {
  // One set of installed files, the release asked for, and the answer. With no release asked for,
  // one enabled file of a known release is enough; a disabled file, two files or a file of unknown
  // release is a conflict whatever was asked.
  struct Row {
    std::vector<InstalledRelease> files;
    std::optional<std::string> asked;
    std::optional<std::string> satisfied;  // none with `conflict` false: the walk runs
    bool conflict;
  };
  const std::string a = "aaaaaaa1";
  const std::vector<Row> rows = {
      {{}, std::nullopt, std::nullopt, false},
      {{{a, false}}, std::nullopt, a, false},
      {{{a, false}}, a, a, false},
      {{{a, false}}, "bbbbbbb2"s, std::nullopt, true},
      {{{a, true}}, std::nullopt, std::nullopt, true},
      {{{a, false}, {a, false}}, std::nullopt, std::nullopt, true},
      {{{std::nullopt, false}}, std::nullopt, std::nullopt, true},
  };
  for (const auto& row : rows) {
    InstalledProjectMap map;
    // For the empty row the project is left out of the map altogether, which is how a project that
    // is not installed looks.
    if (!row.files.empty()) map["proj0001"] = row.files;
    auto answer = already_installed_release(map, "proj0001", row.asked);
    if (row.conflict) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), kConflictingRelease);
    } else {
      ASSERT_TRUE(answer);
      // An empty answer is a success too: nothing is installed yet and the walk has to run.
      EXPECT_EQ(*answer, row.satisfied);
    }
  }
}

}  // namespace
}  // namespace orvel::mod_install
