#pragma once
// A fake of the mod catalog's API on its real host (api.modrinth.com, routed to loopback through
// the network overrides). Projects and release lists are generated from a small description in
// the exact shape of the catalog's real replies, extra keys included ("slug", "author_id",
// "file_type", "disclosure_types", ...), so the readers skip unknown keys for real. Every request
// is recorded with its exact target; any path can be made to answer any reply instead (a status, a
// redirect, a body of N bytes, JSON followed by text, a stall).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_server.hpp"

namespace orvel::fakes {

struct FakeCatalogPicture {
  std::string url;
  std::optional<std::string> raw_url;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::int64_t> ordering;  // written as it stands, so out-of-range values can be sent
};

struct FakeCatalogProject {
  std::string id;
  std::string project_type = "mod";
  std::vector<std::string> all_project_types{};  // empty: just project_type
  std::string title = "A project";
  std::string description = "What it does.";
  std::string author = "someone";
  // Empty: an icon on the CDN under the project's folder.
  std::optional<std::string> icon_url = std::string();
  std::uint64_t downloads = 1'000;
  std::vector<std::string> categories{"utility"};
  std::vector<std::string> loaders{"fabric"};
  std::vector<std::string> game_versions{"1.21.1"};
  std::vector<FakeCatalogPicture> gallery{};
};

struct FakeCatalogDependency {
  std::optional<std::string> project_id{};
  std::optional<std::string> release_id{};
  std::string type = "required";
};

struct FakeCatalogRelease {
  std::string id;
  std::string project_id;
  std::string name = "Release";
  std::string version_number = "1.0.0";
  std::string version_type = "release";
  std::string date_published = "2025-04-03T20:55:12.720840Z";
  std::vector<std::string> game_versions{"1.21.1"};
  std::vector<std::string> loaders{"fabric"};
  bool with_changelog = true;           // false: null, as a list asked without changelogs answers
  std::string file_name{};              // empty: "file-{id}.jar"
  std::optional<std::string> sha512{};  // none: made up from the id
  std::uint64_t size = 24'489;
  std::vector<FakeCatalogDependency> dependencies{{.project_id = "P7dR8mSH"}};
};

class FakeCatalog {
 public:
  static constexpr const char* kApiHost = "api.modrinth.com";
  static constexpr const char* kCdnHost = "cdn.modrinth.com";
  static constexpr const char* kSearchPath = "/v2/search";

  FakeCatalog();

  // CONNECT_TO entries sending the catalog's hosts here.
  std::vector<std::string> connect_entries() const;
  FakeServer& server() { return server_; }

  // "/v2/search" answers these hits and this total, whatever it is asked.
  void search_answers(const std::vector<FakeCatalogProject>& hits, std::uint64_t total_hits);
  // "/v2/project/{id}" answers the project.
  void add_project(const FakeCatalogProject& project);
  // "/v2/project/{id}/version" answers the releases whatever it is asked (the catalog's paging
  // and filtering are the catalog's business; tests give the reply they mean).
  void releases_answer(const std::string& project_id, const std::vector<FakeCatalogRelease>& list);
  // Any path answers `reply` from now on.
  void answer(const std::string& path, FakeReply reply);

  // The replies in the catalog's exact shape.
  static std::string hit_json(const FakeCatalogProject& project);
  static std::string search_json(const std::vector<FakeCatalogProject>& hits,
                                 std::uint64_t total_hits);
  static std::string project_json(const FakeCatalogProject& project);
  static std::string release_json(const FakeCatalogRelease& release);
  static std::string releases_json(const std::vector<FakeCatalogRelease>& releases);
  // `count` releases of a project with ids derived from `seed` ("r0000001"...).
  static std::vector<FakeCatalogRelease> numbered_releases(const std::string& project_id,
                                                           std::size_t count, char seed = 'r');
  // A search reply of exactly `bytes` bytes (padded inside an unknown key); bytes >= 64.
  static std::string search_json_of_size(std::size_t bytes);
  static std::string project_path(std::string_view id);
  static std::string versions_path(std::string_view id);
  static std::string cdn_url(std::string_view path);  // "https://cdn.modrinth.com" + path

  int hits(std::string_view path) const { return server_.hits(path); }
  // The request targets received on `path`, as sent on the request line.
  std::vector<std::string> targets(std::string_view path) const;

 private:
  FakeServer server_;
};

}  // namespace orvel::fakes
