#pragma once
// A dependency graph of catalog projects served by the fake catalog: each project's document,
// each release by id, each project's release list (in the order the releases were added), and
// each release file on the CDN host under "/data/{project}/versions/{release}/{file}" as small
// real ZIP bytes with their SHA-512. Replies have the shape of the catalog's real ones. A file
// route can be told to misbehave, and every route counts its hits; the most requests seen in
// flight at once are kept too.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/catalog_fake.hpp"

namespace orvel::fakes {

using GraphDependency = FakeCatalogDependency;

struct GraphProject {
  std::string id;
  std::string project_type = "mod";
  std::string title{};  // empty: "Title {id}"
  std::vector<std::string> loaders{"fabric"};
  std::optional<std::string> icon_url = std::string();  // empty: on the CDN; none: null
};

struct GraphRelease {
  std::string id;
  std::string project_id;
  std::string version_number = "1.0.0";
  std::string version_type = "release";
  std::string date_published = "2025-04-03T20:55:12.720840Z";
  std::vector<std::string> game_versions{"1.21.1"};
  std::vector<std::string> loaders{"fabric"};
  std::vector<GraphDependency> dependencies{};
  std::string file_name{};  // empty: "{project}-{release}.jar"
  std::size_t padding = 0;  // extra bytes inside the ZIP
  std::optional<std::uint64_t>
      declared_size{};  // the size the release lists, when not the real one
  bool zip = true;      // false: bytes that do not start like a ZIP, listed with their true digest
};

enum class FileFault {
  none,
  wrong_length,  // Content-Length one more than the body, which is sent whole, then cut
  chunked,       // no Content-Length
  one_more,      // chunked, one byte more than listed
  one_fewer,     // chunked, one byte fewer than listed
  wrong_digest,  // the same size, one byte changed
  redirect,      // 302 to another CDN path
  server_error,  // 503
  stall,         // half the body, then a stall
};

class CatalogGraph {
 public:
  explicit CatalogGraph(FakeCatalog& catalog) : catalog_(catalog) {}

  void add(const GraphProject& project);
  // The release's file bytes are made here; the project must be added first or later.
  void add(const GraphRelease& release);
  void fault(const std::string& release_id, FileFault fault);
  // Runs on the server's thread when the release's file is asked for, before it is answered.
  void on_file_request(const std::string& release_id, std::function<void()> action);

  // The CDN path of a release's file, and its exact bytes.
  std::string file_path(const std::string& release_id) const;
  const std::string& file_bytes(const std::string& release_id) const;
  std::string file_name(const std::string& release_id) const;

  static std::string release_json(const GraphRelease& release, const std::string& sha512,
                                  std::uint64_t size, const std::string& file_name);
  static std::string project_json(const GraphProject& project);

  FakeCatalog& catalog() { return catalog_; }
  int hits(const std::string& path) const { return catalog_.hits(path); }
  int max_in_flight() const { return max_in_flight_.load(); }
  // Every request the server received, API and CDN, in arrival order.
  std::vector<std::string> request_paths() const;

 private:
  struct Entry {
    GraphRelease release;
    std::string bytes;
    std::string sha512;
    std::string name;
    FileFault fault = FileFault::none;
    std::function<void()> on_request;
  };
  void publish_list(const std::string& project_id);
  FakeHandler counted(FakeHandler handler);
  FakeReply file_reply(const std::string& release_id);

  FakeCatalog& catalog_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> releases_;
  std::map<std::string, std::vector<std::string>> lists_;  // project -> release ids in order
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
};

}  // namespace orvel::fakes
