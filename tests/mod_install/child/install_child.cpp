// A separate process that installs one catalog project into the modpack "local:p" of the data
// roots under a folder, through the fakes its parent serves, so the parent can kill it part-way.
// Its own process, not a fork of the test: a fork of a threaded process may inherit a lock held by
// another thread (the allocator's, the fake server's) and hang before it makes a request.
//
// usage: install_child <data roots folder> <project id>, with ORVEL_TEST_NETWORK naming the
// parent's fakes and their CA.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/http/http_client.hpp"
#include "main/data_roots.hpp"
#include "mod_catalog/catalog_client.hpp"
#include "mod_install/install.hpp"

int main(int argc, char** argv) {
  using namespace orvel;
  if (argc != 3) {
    std::fprintf(stderr, "usage: install_child <roots folder> <project>\n");
    return 2;
  }
  auto settings = mod_catalog::catalog_download_client_settings();
  settings.total_timeout = std::chrono::seconds(60);
  auto download = core::HttpClient::create(settings);
  if (!download) return 3;
  auto result = mod_install::install_release(
      app::data_roots_under(std::filesystem::path(argv[1])), "local:p", modpacks::Kind::mod,
      argv[2], std::nullopt, std::nullopt, {mod_catalog::catalog_api_client(), &*download});
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
