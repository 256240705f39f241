#pragma once
// A loopback Thunderstore: the API host, its alias and both content hosts on one HTTPS fake,
// with the listing index and pages served as tests describe them, the most page requests ever
// open at once, and a writer of listing records in the shape the real service lists them.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_network.hpp"
#include "fakes/fake_server.hpp"

namespace orvel::fakes {

struct ThunderstoreVersionShape {
  std::string version = "1.0.0";
  std::vector<std::string> dependencies{};
  std::uint64_t downloads = 0;
  bool active = true;
  std::string date_created = "2024-01-01T00:00:00.000000Z";
  std::string download_url{};  // empty: the API host's download address of this version
  std::string description{};   // empty: a short sentence naming the package
};

struct ThunderstorePackageShape {
  std::string owner = "Team";
  std::string name = "Mod";
  std::string date_updated = "2024-01-01T00:00:00.000000Z";
  bool deprecated = false;
  bool nsfw = false;
  std::vector<std::string> categories{"Mods"};
  std::vector<ThunderstoreVersionShape> versions{ThunderstoreVersionShape{}};
};

// One record with every key the real listing carries (the unused ones included).
std::string thunderstore_package_json(const ThunderstorePackageShape& package);
std::string thunderstore_page_json(const std::vector<ThunderstorePackageShape>& packages);
// A page of `count` generated packages numbered from `first`, each with `versions` versions whose
// dependencies point at earlier packages: the shape and text sizes of a large community's pages.
std::string generated_listing_page(std::size_t first, std::size_t count, std::size_t versions);
// The same with descriptions of about `description_bytes` (the size of real ones varies a lot).
std::string generated_listing_page(std::size_t first, std::size_t count, std::size_t versions,
                                   std::size_t description_bytes);
// One gzip member of `bytes`.
std::string gzip_bytes(std::string_view bytes, int level = 6);

inline constexpr const char* kApiHost = "thunderstore.io";
inline constexpr const char* kAliasHost = "www.thunderstore.io";
inline constexpr const char* kCdnHost = "gcdn.thunderstore.io";
inline constexpr const char* kSecondCdnHost = "ccdn.thunderstore.io";

class ThunderstoreFake {
 public:
  // Routes the four public names here for the life of the object (in this process).
  ThunderstoreFake();
  ~ThunderstoreFake();

  FakeServer& server() { return *server_; }
  std::vector<std::string> connect_entries() const;

  static std::string index_path(const std::string& community = "lethal-company");
  static std::string page_url(const std::string& name, const char* host = kCdnHost);

  void route_index(FakeReply reply, const std::string& community = "lethal-company");
  void serve_index(const std::vector<std::string>& page_urls, bool gzip = false,
                   const std::string& community = "lethal-company");
  // A page under /live/; `hold_ms` keeps the request open that long before answering.
  void serve_page(const std::string& name, FakeReply reply, int hold_ms = 0);

  // The API's listed download address of a version, and the content host's archive address it
  // redirects to.
  static std::string download_path(const std::string& ns, const std::string& name,
                                   const std::string& version);
  static std::string archive_path(const std::string& ns, const std::string& name,
                                  const std::string& version);
  // The API host redirects the listed address to the content host, which answers `archive`.
  void serve_package(const std::string& ns, const std::string& name, const std::string& version,
                     FakeReply archive);

  int most_pages_in_flight() const;
  int page_requests() const;

 private:
  std::unique_ptr<FakeServer> server_;
#ifdef ORVEL_TEST_HOOKS
  // Only builds with test hooks can point the client at the fake.
  std::unique_ptr<ScopedTestNetwork> network_;
#endif
  mutable std::mutex mutex_;
  int in_flight_ = 0;
  int most_in_flight_ = 0;
  int page_requests_ = 0;
};

}  // namespace orvel::fakes
