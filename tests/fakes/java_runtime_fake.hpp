#pragma once
// A fake of the game publisher's Java runtimes: the runtime index (every platform present, as in
// the real one), one file manifest per runtime and the runtime's files, with correct digests and
// sizes. It adds its routes to a FakeServer that answers for all the public hosts, so it can share
// one with the fake game publisher.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace orvel::fakes {

struct FakeRuntimeEntry {
  std::string type = "file";      // "file", "directory", "link" or anything else
  std::string bytes{};            // "file"
  bool executable = false;        // "file"
  std::string target{};           // "link"
  bool without_download = false;  // "file" without its "downloads"
  bool wrong_digest = false;      // "file" served with other bytes than its digest names
};

// A runtime for `major` made of a "bin/java" script that names that version for "-version" and
// hands everything else to `real_java` (so installers really run), a folder, a few plain files
// and a link inside the runtime.
std::map<std::string, FakeRuntimeEntry> working_runtime_files(
    std::uint32_t major, std::string real_java = "/usr/bin/java", std::size_t extra_files = 3);

// A shell script that answers "-version" with `version_text` on stderr and otherwise execs
// `real_java` (or exits 1 when that is empty).
std::string fake_java_script(const std::string& version_text, const std::string& real_java = {});

class FakeJavaRuntimes {
 public:
  static constexpr const char* kIndexPath =
      "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

  explicit FakeJavaRuntimes(FakeServer& server);

  void add(std::string platform, std::string component,
           std::map<std::string, FakeRuntimeEntry> files);

  // Serves the index, the manifests and the files as they stand now.
  void publish();
  // Serves this body as the index in place of the built one.
  void serve_index(std::string body);
  // The manifest of `component` is served with different bytes than the index's digest names.
  void corrupt_manifest(const std::string& component);

  // The built index, after publish().
  nlohmann::ordered_json index;

  int index_hits() const;
  int manifest_hits() const;
  int file_hits() const;

 private:
  struct Runtime {
    std::string platform;
    std::string component;
    std::map<std::string, FakeRuntimeEntry> files;
    std::string manifest_path;
  };

  FakeServer& server_;
  std::vector<Runtime> runtimes_;
  std::vector<std::string> file_paths_;
};

}  // namespace orvel::fakes
