/*
 * Builds Thunderstore listing JSON and serves it, with package downloads, from a single FakeServer
 * that answers for four host names. Shapes go through package_json and version_json into records,
 * which the page writers join into arrays. ThunderstoreFake turns names and versions into paths
 * and registers replies for them on the server. Page handlers also update counters under mutex_,
 * from which tests learn how many page requests came in and how many overlapped.
 */
#include "fakes/thunderstore_fake.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include <zlib.h>

#include <nlohmann/json.hpp>

namespace orvel::fakes {
namespace {

using ordered = nlohmann::ordered_json;

// The ordered JSON type keeps keys in the order they are assigned here. An empty description or
// download_url in the shape is replaced by one derived from owner, name and version.
ordered version_json(const ThunderstorePackageShape& p, const ThunderstoreVersionShape& v) {
  const std::string full = p.owner + "-" + p.name;
  ordered out;
  out["name"] = p.name;
  out["full_name"] = full + "-" + v.version;
  out["description"] = v.description.empty() ? "Adds " + p.name + " to the game." : v.description;
  out["icon"] =
      "https://gcdn.thunderstore.io/live/repository/icons/" + full + "-" + v.version + ".png";
  out["version_number"] = v.version;
  out["dependencies"] = v.dependencies;
  out["download_url"] = v.download_url.empty() ? "https://thunderstore.io/package/download/" +
                                                     p.owner + "/" + p.name + "/" + v.version + "/"
                                               : v.download_url;
  out["downloads"] = v.downloads;
  out["date_created"] = v.date_created;
  out["website_url"] = "";
  out["is_active"] = v.active;
  // The same uuid4 and file_size go into every version, so neither can tell two versions apart.
  out["uuid4"] = "42432716-5e3f-4183-9dba-291144e5fa3c";
  out["file_size"] = 619602;
  return out;
}

ordered package_json(const ThunderstorePackageShape& p) {
  const std::string full = p.owner + "-" + p.name;
  ordered out;
  out["name"] = p.name;
  out["full_name"] = full;
  out["owner"] = p.owner;
  out["package_url"] = "https://thunderstore.io/c/lethal-company/p/" + p.owner + "/" + p.name + "/";
  out["donation_link"] = "https://ko-fi.com/example";
  out["date_created"] = "2023-11-01T10:15:04.449668Z";
  out["date_updated"] = p.date_updated;
  out["uuid4"] = "8b7f0513-793f-4ec8-b76d-2942f7d132b5";
  out["rating_score"] = 10;
  out["is_pinned"] = false;
  out["is_deprecated"] = p.deprecated;
  out["has_nsfw_content"] = p.nsfw;
  out["categories"] = p.categories;
  ordered versions = ordered::array();
  // Versions keep the order of the shape; nothing sorts them by number or date.
  for (const auto& v : p.versions) versions.push_back(version_json(p, v));
  out["versions"] = std::move(versions);
  return out;
}

}  // namespace

std::string thunderstore_package_json(const ThunderstorePackageShape& package) {
  return package_json(package).dump();
}

std::string thunderstore_page_json(const std::vector<ThunderstorePackageShape>& packages) {
  std::string out = "[";
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (i) out += ',';
    out += thunderstore_package_json(packages[i]);
  }
  return out + "]";
}

std::string generated_listing_page(std::size_t first, std::size_t count, std::size_t versions) {
  return generated_listing_page(first, count, versions, 0);
}

// Output depends only on the arguments, so repeated calls give identical text and sizes. A
// description_bytes of 0 leaves the short default description in place.
std::string generated_listing_page(std::size_t first, std::size_t count, std::size_t versions,
                                   std::size_t description_bytes) {
  std::string out = "[";
  // Only the page starting at 0 carries the pack, so consecutive pages hold it once between them;
  // that page has count + 1 records.
  if (first == 0) {
    // The pack every generated version depends on.
    ThunderstorePackageShape pack;
    pack.owner = "BepInEx";
    pack.name = "BepInExPack";
    // A default package shape already holds one version, so index 0 exists.
    pack.versions[0].version = "5.4.2100";
    out += thunderstore_package_json(pack) + ",";
  }
  for (std::size_t i = first; i < first + count; ++i) {
    ThunderstorePackageShape p;
    p.owner = "Author" + std::to_string(i % 4000);
    p.name = "GeneratedMod_" + std::to_string(i);
    // The month runs from 10 to 12 and the day from 1 to 9, so the fixed "0" before the day always
    // gives two digits: i = 7 gives 2024-11-08.
    p.date_updated = "2024-" + std::to_string(10 + i % 3) + "-0" + std::to_string(1 + i % 9) +
                     "T10:00:00.000000Z";
    p.categories = {"Mods", i % 5 == 0 ? "Cosmetics" : "Misc"};
    // Drops the default version, which would otherwise come before the generated ones.
    p.versions.clear();
    for (std::size_t v = 0; v < versions; ++v) {
      ThunderstoreVersionShape shape;
      // v = 0 gives 1.0.0, v = 9 gives 1.9.0 and v = 12 gives 2.2.0, so versions are listed from
      // lowest to highest.
      shape.version = std::to_string(1 + v / 10) + "." + std::to_string(v % 10) + ".0";
      shape.downloads = (i * 7919 + v * 104729) % 500000;
      if (description_bytes) {
        shape.description = "Version " + shape.version + " of mod " + std::to_string(i) + ": ";
        // Whole phrases are added until the length is reached, so the text can run over by up to
        // 16 bytes. The current length feeds the number, which keeps the phrases from being plain
        // repeats.
        while (shape.description.size() < description_bytes) {
          shape.description += "fixes " +
                               std::to_string((i * 31 + v * 17 + shape.description.size()) % 9973) +
                               " bugs, ";
        }
      }
      shape.dependencies = {"BepInEx-BepInExPack-5.4.2100"};
      // Package 0 has no predecessor. The others depend on version 1.0.0 of the one before, which
      // is the version made for v = 0; the author must use the same modulo as above, so package
      // 4000 points at Author3999-GeneratedMod_3999-1.0.0. For the first package of a later page,
      // that target is on the page before.
      if (i > 0) {
        shape.dependencies.push_back("Author" + std::to_string((i - 1) % 4000) + "-GeneratedMod_" +
                                     std::to_string(i - 1) + "-1.0.0");
      }
      p.versions.push_back(std::move(shape));
    }
    if (i != first) out += ',';
    out += thunderstore_package_json(p);
  }
  return out + "]";
}

std::string gzip_bytes(std::string_view bytes, int level) {
  z_stream z{};
  // 15 is the largest window and the added 16 asks zlib for a gzip header and trailer instead of
  // its own format.
  deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // Sized from zlib's upper bound so that a single deflate call with Z_FINISH can write the whole
  // stream; the resize below then cuts it to the bytes produced.
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The server must exist before the network redirection, because connect_entries asks it for the
// entries.
ThunderstoreFake::ThunderstoreFake() {
  FakeServer::Options options;
  options.dns_names = {kApiHost, kAliasHost, kCdnHost, kSecondCdnHost};
  server_ = std::make_unique<FakeServer>(options);
#ifdef ORVEL_TEST_HOOKS
  network_ = std::make_unique<ScopedTestNetwork>(connect_entries());
#endif
}

// Undoes the redirection before stopping the server, the reverse of construction, so the names
// stop leading here while the server still runs.
ThunderstoreFake::~ThunderstoreFake() {
#ifdef ORVEL_TEST_HOOKS
  network_.reset();
#endif
  server_->stop();
}

std::vector<std::string> ThunderstoreFake::connect_entries() const {
  return server_->connect_entries({kApiHost, kAliasHost, kCdnHost, kSecondCdnHost});
}

std::string ThunderstoreFake::index_path(const std::string& community) {
  return "/c/" + community + "/api/v1/package-listing-index/";
}

std::string ThunderstoreFake::page_url(const std::string& name, const char* host) {
  return std::string("https://") + host + "/live/" + name;
}

void ThunderstoreFake::route_index(FakeReply reply, const std::string& community) {
  server_->route(index_path(community), std::move(reply));
}

void ThunderstoreFake::serve_index(const std::vector<std::string>& page_urls, bool gzip,
                                   const std::string& community) {
  const std::string body = nlohmann::json(page_urls).dump();
  route_index(FakeReply::json(gzip ? gzip_bytes(body) : body), community);
}

std::string ThunderstoreFake::download_path(const std::string& ns, const std::string& name,
                                            const std::string& version) {
  return "/package/download/" + ns + "/" + name + "/" + version + "/";
}

std::string ThunderstoreFake::archive_path(const std::string& ns, const std::string& name,
                                           const std::string& version) {
  return "/live/repository/packages/" + ns + "-" + name + "-" + version + ".zip";
}

// Both routes sit on the same server, which works because the download and archive paths differ.
// The redirect names the content host, so a client has to follow it across hosts to reach the
// archive.
void ThunderstoreFake::serve_package(const std::string& ns, const std::string& name,
                                     const std::string& version, FakeReply archive) {
  const std::string target = archive_path(ns, name, version);
  server_->route(download_path(ns, name, version),
                 FakeReply::redirect(std::string("https://") + kCdnHost + target));
  server_->route(target, std::move(archive));
}

// The handler captures this and updates the counters, so it must not run after the fake is gone.
// It returns a copy of reply, so the page can be requested repeatedly.
void ThunderstoreFake::serve_page(const std::string& name, FakeReply reply, int hold_ms) {
  server_->route("/live/" + name,
                 [this, reply = std::move(reply), hold_ms](const RecordedRequest&) {
                   {
                     // This lock ends before the sleep. Holding it longer would make overlapping
                     // requests wait for each other here, and the peak would stay at 1; as
                     // written, three requests held open together raise it to 3.
                     std::lock_guard lock(mutex_);
                     ++page_requests_;
                     most_in_flight_ = std::max(most_in_flight_, ++in_flight_);
                   }
                   // A slow page: the request stays open, so overlapping ones show.
                   if (hold_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
                   std::lock_guard lock(mutex_);
                   --in_flight_;
                   return reply;
                 });
}

int ThunderstoreFake::most_pages_in_flight() const {
  std::lock_guard lock(mutex_);
  return most_in_flight_;
}

// Counts requests to pages set up with serve_page; index and package routes do not add to it.
int ThunderstoreFake::page_requests() const {
  std::lock_guard lock(mutex_);
  return page_requests_;
}

}  // namespace orvel::fakes
