/*
 * Serves a set of projects and releases whose files are real bytes, with digests taken from those
 * bytes, so a client can go from a project to its releases and on to a download. Adding a release
 * makes its file, stores it and registers routes for the release, the file and the project's list.
 * The JSON replies are fixed at that moment, but a file request looks its release up anew, so
 * faults and actions set later still take effect. Request handlers and test code share the stored
 * releases, which is why access goes through `mutex_`.
 */
#include "fakes/catalog_graph.hpp"

#include <algorithm>

#include "core/crypto/hash.hpp"
#include "fakes/game_files_zip.hpp"

namespace orvel::fakes {
namespace {

std::string sha512_of(const std::string& bytes) {
  core::Hasher hasher(core::HashAlgorithm::sha512);
  hasher.update(bytes);
  return hasher.finish_hex();
}

}  // namespace

std::string CatalogGraph::project_json(const GraphProject& p) {
  FakeCatalogProject project;
  project.id = p.id;
  project.project_type = p.project_type;
  project.title = p.title.empty() ? "Title " + p.id : p.title;
  project.loaders = p.loaders;
  project.icon_url = p.icon_url;
  return FakeCatalog::project_json(project);
}

// Digest, size and name come in separately because they belong to the generated file and are known
// only once its bytes exist.
std::string CatalogGraph::release_json(const GraphRelease& r, const std::string& sha512,
                                       std::uint64_t size, const std::string& file_name) {
  FakeCatalogRelease release;
  release.id = r.id;
  release.project_id = r.project_id;
  release.name = "Release " + r.version_number;
  release.version_number = r.version_number;
  release.version_type = r.version_type;
  release.date_published = r.date_published;
  release.game_versions = r.game_versions;
  release.loaders = r.loaders;
  release.with_changelog = false;
  release.file_name = file_name;
  release.sha512 = sha512;
  release.size = size;
  release.dependencies = r.dependencies;
  return FakeCatalog::release_json(release);
}

// Wraps a handler to track how many run at once and the highest number seen. It captures `this`,
// so the graph must outlive all requests.
FakeHandler CatalogGraph::counted(FakeHandler handler) {
  return [this, handler = std::move(handler)](const RecordedRequest& request) {
    const int now = ++in_flight_;
    int seen = max_in_flight_.load();
    // A failed exchange reloads `seen`, so the loop ends once another thread has stored a peak at
    // least as high. With now = 3 and seen = 2, a thread that stores 4 first makes the exchange
    // fail, `seen` becomes 4 and the higher peak stays.
    while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
    }
    FakeReply reply = handler(request);
    --in_flight_;
    return reply;
  };
}

void CatalogGraph::add(const GraphProject& project) {
  catalog_.server().route(FakeCatalog::project_path(project.id),
                          counted([json = project_json(project)](const RecordedRequest&) {
                            return FakeReply::json(json);
                          }));
}

void CatalogGraph::add(const GraphRelease& release) {
  Entry entry;
  entry.release = release;
  entry.name = release.file_name.empty() ? release.project_id + "-" + release.id + ".jar"
                                         : release.file_name;
  std::string content = "release " + release.id + "\n";
  content.append(release.padding, 'x');
  // The other form starts with "NOTZIP", so the download itself is sound but cannot be opened as
  // an archive.
  entry.bytes = release.zip ? make_stored_zip({{"fabric.mod.json", content}}) : "NOTZIP" + content;
  entry.sha512 = sha512_of(entry.bytes);
  // A declared size changes only what the JSON says; the bytes served and their digest stay as
  // they are.
  const std::uint64_t size = release.declared_size.value_or(entry.bytes.size());
  const std::string json = release_json(release, entry.sha512, size, entry.name);
  const std::string id = release.id;
  const std::string path = "/data/" + release.project_id + "/versions/" + id + "/" + entry.name;
  {
    // Entry and list change under one lock, so a listed id can always be found in `releases_`. The
    // lock ends with this block because publish_list takes it again.
    std::lock_guard lock(mutex_);
    releases_[id] = std::move(entry);
    auto& list = lists_[release.project_id];
    // Adding the same id again replaces its entry but keeps its single place in the list.
    if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
  }
  catalog_.server().route("/v2/version/" + id, counted([json](const RecordedRequest&) {
                            return FakeReply::json(json);
                          }));
  // Captures the id and not the bytes, so each request sees the fault and action set at that time.
  catalog_.server().route(path,
                          counted([this, id](const RecordedRequest&) { return file_reply(id); }));
  publish_list(release.project_id);
}

// Builds the whole list anew, in the order the releases were first added, and registers it as a
// fixed text; each added release therefore has to call it again.
void CatalogGraph::publish_list(const std::string& project_id) {
  std::string body = "[";
  {
    std::lock_guard lock(mutex_);
    bool first = true;
    for (const auto& id : lists_[project_id]) {
      const Entry& e = releases_.at(id);
      if (!first) body += ',';
      first = false;
      body += release_json(e.release, e.sha512, e.release.declared_size.value_or(e.bytes.size()),
                           e.name);
    }
  }
  body += ']';
  catalog_.server().route(
      FakeCatalog::versions_path(project_id),
      counted([body](const RecordedRequest&) { return FakeReply::json(body); }));
}

// The release must have been added before, since at() throws for an unknown id. Adding it again
// afterwards puts a fresh entry in place of this one.
void CatalogGraph::fault(const std::string& release_id, FileFault fault) {
  std::lock_guard lock(mutex_);
  releases_.at(release_id).fault = fault;
}

void CatalogGraph::on_file_request(const std::string& release_id, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  releases_.at(release_id).on_request = std::move(action);
}

std::string CatalogGraph::file_name(const std::string& release_id) const {
  std::lock_guard lock(mutex_);
  return releases_.at(release_id).name;
}

std::string CatalogGraph::file_path(const std::string& release_id) const {
  std::lock_guard lock(mutex_);
  const Entry& e = releases_.at(release_id);
  return "/data/" + e.release.project_id + "/versions/" + release_id + "/" + e.name;
}

const std::string& CatalogGraph::file_bytes(const std::string& release_id) const {
  std::lock_guard lock(mutex_);
  return releases_.at(release_id).bytes;
}

std::vector<std::string> CatalogGraph::request_paths() const {
  std::vector<std::string> paths;
  for (const auto& request : catalog_.server().requests()) paths.push_back(request.path);
  return paths;
}

FakeReply CatalogGraph::file_reply(const std::string& release_id) {
  std::string bytes;
  FileFault fault = FileFault::none;
  std::string project;
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    const Entry& e = releases_.at(release_id);
    bytes = e.bytes;
    fault = e.fault;
    project = e.release.project_id;
    action = e.on_request;
  }
  // Runs after the lock is released, so the action may itself call methods that take it. The fault
  // was already copied, so one set by the action applies from the next request on.
  if (action) action();
  switch (fault) {
    case FileFault::none:
      return FakeReply::ok(bytes);
    case FileFault::wrong_length:
      return FakeReply::declaring(bytes.size() + 1, bytes);
    case FileFault::chunked:
      return FakeReply::chunked(bytes);
    case FileFault::one_more:
      // A chunked reply declares no length, so the extra byte shows only against the size or
      // digest in the release's JSON.
      return FakeReply::chunked(bytes + "x");
    case FileFault::one_fewer:
      bytes.pop_back();
      return FakeReply::chunked(bytes);
    case FileFault::wrong_digest:
      // Flips a single bit and keeps the length, so a size check passes and only the digest
      // differs.
      bytes.back() = static_cast<char>(bytes.back() ^ 0x20);
      return FakeReply::ok(bytes);
    case FileFault::redirect:
      return FakeReply::redirect(FakeCatalog::cdn_url("/data/" + project + "/moved.jar"));
    case FileFault::server_error:
      return FakeReply::with_status(503, "unavailable");
    case FileFault::stall: {
      FakeReply reply = FakeReply::ok(bytes);
      // Half the file is sent before the stall: 50 bytes of 101, as the division rounds down.
      reply.piece_size = bytes.size() / 2;
      reply.stall_after = bytes.size() / 2;
      reply.stall_duration = max_fake_stall;
      return reply;
    }
  }
  return FakeReply::ok(bytes);
}

}  // namespace orvel::fakes
