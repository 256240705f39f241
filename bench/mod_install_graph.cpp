// Installing a graph of 24 projects (a root requiring 23 others) with 8 MiB files from the fake
// catalog and CDN on loopback, through install_release on a real data root, against curl fetching
// the same API documents and files one after another over one connection and sha512sum checking
// the files. Each round starts from an empty modpack. Goal: at most 1.3 times the peer's time.
//
// Then the peak resident memory while one 256 MiB file streams into a modpack: the install runs in
// a forked child that resets its peak counter first, so the fake's own copies of the file (in the
// parent) do not count. Goal: growth of at most 32 MiB.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/catalog_graph.hpp"
#include "fakes/fake_network.hpp"
#include "fakes/test_pki.hpp"
#include "main/data_roots.hpp"
#include "mod_catalog/catalog_client.hpp"
#include "mod_install/install.hpp"
#include "paired.hpp"

namespace {

namespace fs = std::filesystem;
using orvel::fakes::CatalogGraph;
using orvel::fakes::FakeCatalog;
using orvel::fakes::GraphDependency;
using orvel::fakes::GraphProject;
using orvel::fakes::GraphRelease;

std::string id_of(char prefix, int n) {
  std::string digits = std::to_string(n);
  return prefix + std::string(7 - digits.size(), '0') + digits;
}

fs::path fresh_pack(const orvel::app::DataRoots& roots, const std::string& folder) {
  const fs::path pack = roots.local / "instances" / folder;
  fs::remove_all(pack);
  fs::create_directories(pack / "mods");
  std::ofstream(pack / "orvel-instance.json")
      << R"({"name":"Bench","version":"1.21.1","gameVersion":"1.21.1","loader":"Fabric"})";
  return pack;
}

long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = orvel::bench::rounds_argument(argc, argv, 5);
  const fs::path scratch =
      fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "orvel-bench-install";
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  const orvel::app::DataRoots roots = orvel::app::data_roots_under(scratch);

  FakeCatalog catalog;
  CatalogGraph graph(catalog);
  std::vector<GraphDependency> deps;
  for (int i = 1; i < 24; ++i) deps.push_back({id_of('p', i), std::nullopt});
  for (int i = 0; i < 24; ++i) {
    graph.add(GraphProject{.id = id_of('p', i)});
    graph.add(GraphRelease{.id = id_of('r', i),
                           .project_id = id_of('p', i),
                           .dependencies = i == 0 ? deps : std::vector<GraphDependency>{},
                           .padding = 8u << 20});
  }
  graph.add(GraphProject{.id = "bigbig00"});
  graph.add(
      GraphRelease{.id = "bigrel00", .project_id = "bigbig00", .padding = (256u << 20) - 200});
  orvel::fakes::ScopedTestNetwork network(catalog.connect_entries());
  const orvel::mod_install::InstallClients clients{orvel::mod_catalog::catalog_api_client(),
                                                   orvel::mod_catalog::catalog_download_client()};

  auto ours = [&] {
    fresh_pack(roots, "graph");
    bool ok = false;
    const double seconds = orvel::bench::seconds_of([&] {
      auto result =
          orvel::mod_install::install_release(roots, "local:graph", orvel::modpacks::Kind::mod,
                                              id_of('p', 0), std::nullopt, std::nullopt, clients);
      ok = result && result->added == 24;
      if (!result) std::fprintf(stderr, "install failed: %s\n", result.error().c_str());
    });
    return ok ? seconds : -1.0;
  };

  const fs::path peer_dir = scratch / "curl";
  std::string command = "cd '" + peer_dir.string() + "' && curl -sS --fail --cacert '" +
                        orvel::fakes::test_ca_file().string() + "' --connect-to '" +
                        catalog.server().connect_entry(FakeCatalog::kApiHost) + "' --connect-to '" +
                        catalog.server().connect_entry(FakeCatalog::kCdnHost) + "'";
  const std::string api = "https://" + std::string(FakeCatalog::kApiHost) + "/v2";
  for (int i = 0; i < 24; ++i) {
    command += " -o /dev/null '" + api + "/project/" + id_of('p', i) +
               "/version?game_versions=%5B%221.21.1%22%5D&loaders=%5B%22fabric%22%5D"
               "&include_changelog=false&limit=40'";
    command += " -o /dev/null '" + api + "/project/" + id_of('p', i) + "'";
  }
  for (int i = 0; i < 24; ++i) {
    command += " -o f" + std::to_string(i) + " '" +
               FakeCatalog::cdn_url(graph.file_path(id_of('r', i))) + "'";
  }
  command += " && sha512sum f* > /dev/null";
  auto curl = [&] {
    fs::remove_all(peer_dir);
    fs::create_directories(peer_dir);
    std::fflush(nullptr);
    int status = 0;
    const double seconds = orvel::bench::seconds_of([&] { status = std::system(command.c_str()); });
    return status == 0 ? seconds : -1.0;
  };

  auto results = orvel::bench::run_paired(rounds, ours, {curl});
  if (results.empty()) return 1;
  orvel::bench::print_ratio("install of 24 projects, 8 MiB files", "curl + sha512sum", results[0],
                            orvel::bench::Goal::below(1.3));

  // The streaming peak, in a child of its own.
  fresh_pack(roots, "big");
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = peak_kib();
    auto result =
        orvel::mod_install::install_release(roots, "local:big", orvel::modpacks::Kind::mod,
                                            "bigbig00", std::nullopt, std::nullopt, clients);
    const long growth = result ? peak_kib() - before : -1;
    (void)!write(pipe_fds[1], &growth, sizeof growth);
    _exit(result ? 0 : 1);
  }
  close(pipe_fds[1]);
  long growth = -1;
  (void)!read(pipe_fds[0], &growth, sizeof growth);
  int status = 0;
  waitpid(child, &status, 0);
  std::printf("peak resident growth while a 256 MiB file streams: %.1f MiB (goal <= 32 MiB)\n",
              growth / 1024.0);
  fs::remove_all(scratch);
  return growth >= 0 ? 0 : 1;
}
