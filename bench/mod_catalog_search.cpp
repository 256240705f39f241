// Search round trips against the fake catalog on loopback (its real host name rerouted, trusted
// through the test CA): 20 searches one after another through the search command's body (URL,
// request, reply read into records, page built), against curl fetching the same URL 20 times in
// one invocation (one process start, the connection kept). The reply is a full page of 24 hits in
// the catalog's real shape. Each round runs both sides; the min/median/max of ours/curl over the
// rounds (--rounds=N) are printed. No goal: curl parses nothing and pays one process start.
#include <cstdio>
#include <string>
#include <vector>

#include "fakes/catalog_fake.hpp"
#include "fakes/fake_network.hpp"
#include "fakes/test_pki.hpp"
#include "main/data_roots.hpp"
#include "mod_catalog/catalog_client.hpp"
#include "mod_catalog/search.hpp"
#include "paired.hpp"

namespace {

using orvel::fakes::FakeCatalog;
using orvel::fakes::FakeCatalogProject;

constexpr int kSearchesPerRound = 20;

class InterfaceWindow final : public orvel::app::Window {
 public:
  std::string label() const override { return std::string(orvel::app::kMainWindowLabel); }
  std::optional<std::string> current_url() const override {
    return std::string(orvel::app::kEmbeddedOrigin) + "/index.html";
  }
  std::optional<orvel::app::MonitorInfo> current_monitor() const override { return {}; }
  bool set_logical_size(std::uint32_t, std::uint32_t) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = orvel::bench::rounds_argument(argc, argv, 7);
  FakeCatalog catalog;
  std::vector<FakeCatalogProject> hits;
  for (int i = 0; i < 24; ++i) {
    FakeCatalogProject p;
    p.id = "h" + std::string(7 - std::to_string(i).size(), '0') + std::to_string(i);
    p.title = "Project " + std::to_string(i);
    p.description = std::string(180, 'd');
    hits.push_back(std::move(p));
  }
  catalog.search_answers(hits, 10'000);
  orvel::fakes::ScopedTestNetwork network(catalog.connect_entries());

  const orvel::mod_catalog::Filters filters{
      orvel::mod_catalog::Kind::mod, "map", "1.21.1", "fabric", "relevance", 0};
  const auto url = orvel::mod_catalog::build_search_request(filters);
  if (!url) return 1;
  const InterfaceWindow window;

  auto ours = [&] {
    bool ok = true;
    const double seconds = orvel::bench::seconds_of([&] {
      for (int i = 0; i < kSearchesPerRound; ++i) {
        auto page = orvel::mod_catalog::search_minecraft_mods(
            &window, filters, orvel::mod_catalog::catalog_api_client());
        ok = ok && page && page->projects.size() == 24;
      }
    });
    if (!ok) std::fprintf(stderr, "a search failed\n");
    return ok ? seconds : -1.0;
  };

  std::string command = "curl -sS --fail -o /dev/null --cacert '" +
                        orvel::fakes::test_ca_file().string() + "' --connect-to '" +
                        catalog.server().connect_entry(FakeCatalog::kApiHost) + "'";
  for (int i = 0; i < kSearchesPerRound; ++i) command += " -o /dev/null '" + *url + "'";
  auto curl = [&] {
    const double seconds =
        orvel::bench::seconds_of([&] { std::fflush(nullptr), (void)std::system(command.c_str()); });
    return catalog.hits(FakeCatalog::kSearchPath) > 0 ? seconds : -1.0;
  };

  auto results = orvel::bench::run_paired(rounds, ours, {curl});
  if (results.empty()) return 1;
  orvel::bench::print_ratio("20 searches (24 hits each) round trip", "curl, one process",
                            results[0], orvel::bench::Goal::none());
  return 0;
}
