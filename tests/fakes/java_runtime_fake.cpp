/*
 * Builds Java runtimes out of plain maps and serves them in three layers: an index that names
 * manifests, manifests that name files, and the files. Runtimes collect through add() and reach
 * the server only in publish(), which works from the files upwards because each layer holds the
 * digest of the one below. The paths it records on the way are what the hit counters sum, so those
 * counters describe the latest publish().
 */
#include "fakes/java_runtime_fake.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/crypto/hash.hpp"

namespace orvel::fakes {

namespace {

constexpr const char* kMetaHost = "piston-meta.mojang.com";
constexpr const char* kDataHost = "piston-data.mojang.com";

std::string last_segment(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Both texts land inside single quotes in the script, so neither may hold a single quote itself.
// The version goes to stderr, where a real "java -version" prints it. With exec the real Java
// takes over the shell's process, so its exit code reaches the caller unchanged.
std::string fake_java_script(const std::string& version_text, const std::string& real_java) {
  std::string script = "#!/bin/sh\n";
  script += fmt::format("if [ \"$1\" = \"-version\" ]; then\n  echo '{}' >&2\n  exit 0\nfi\n",
                        version_text);
  script += real_java.empty() ? "exit 1\n" : fmt::format("exec '{}' \"$@\"\n", real_java);
  return script;
}

// Major 17 gives a script that reports openjdk version "17.0.3". Folders such as "lib" and
// "legal/java.base" have no entry of their own, so whoever installs this must create the parents
// of a file.
std::map<std::string, FakeRuntimeEntry> working_runtime_files(std::uint32_t major,
                                                              std::string real_java,
                                                              std::size_t extra_files) {
  std::map<std::string, FakeRuntimeEntry> files;
  files["bin"] = {.type = "directory"};
  files["bin/java"] = {.bytes = fake_java_script(
                           fmt::format("openjdk version \"{}.0.3\" 2024-04-16", major), real_java),
                       .executable = true};
  files["legal"] = {.type = "directory"};
  files["legal/java.base/LICENSE"] = {.bytes = "GPLv2 with the Classpath Exception\n"};
  // The target is relative to the link's own folder: from "legal/java.desktop" it leads to
  // "legal/java.base/LICENSE".
  files["legal/java.desktop/LICENSE"] = {.type = "link", .target = "../java.base/LICENSE"};
  for (std::size_t i = 0; i < extra_files; ++i) {
    // The number in the text gives every module its own bytes, hence its own digest and request
    // path; the first is "lib/module-000.bin" with "module 0".
    files[fmt::format("lib/module-{:03}.bin", i)] = {.bytes = fmt::format("module {}\n", i)};
  }
  return files;
}

FakeJavaRuntimes::FakeJavaRuntimes(FakeServer& server) : server_(server) {}

void FakeJavaRuntimes::add(std::string platform, std::string component,
                           std::map<std::string, FakeRuntimeEntry> files) {
  runtimes_.push_back({std::move(platform), std::move(component), std::move(files), {}});
}

void FakeJavaRuntimes::publish() {
  // Every platform of the real index is present, most with empty lists.
  index = nlohmann::ordered_json::object();
  for (const char* platform : {"gamecore", "linux", "linux-i386", "mac-os", "mac-os-arm64",
                               "windows-arm64", "windows-x64", "windows-x86"}) {
    index[platform] = nlohmann::ordered_json::object();
    index[platform]["minecraft-java-exe"] = nlohmann::ordered_json::array();
  }
  // Paths of an earlier publish() are dropped here, so file_hits() covers just the files published
  // now.
  file_paths_.clear();
  for (Runtime& runtime : runtimes_) {
    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    for (const auto& [path, entry] : runtime.files) {
      nlohmann::ordered_json item = {{"type", entry.type}};
      if (entry.type == "file") {
        const std::string sha1 = core::sha1_hex(entry.bytes);
        // The path holds the digest of the intended bytes and the file's bare name, so "bin/java"
        // is asked for as ".../<sha1>/java".
        const std::string request = fmt::format("/v1/objects/{}/{}", sha1, last_segment(path));
        // Without its downloads the file still gets a route and is counted; only the manifest
        // stays silent about where to fetch it.
        if (!entry.without_download) {
          item["downloads"] = {
              {"lzma", {{"sha1", sha1}, {"size", 1}, {"url", "https://piston-data.mojang.com/x"}}},
              {"raw",
               {{"sha1", sha1},
                {"size", entry.bytes.size()},
                {"url", fmt::format("https://{}{}", kDataHost, request)}}}};
        }
        item["executable"] = entry.executable;
        // The extra "x" makes the reply one byte longer than the manifest says, so size and digest
        // both disagree with it.
        server_.route(request, FakeReply::ok(entry.wrong_digest ? entry.bytes + "x" : entry.bytes));
        file_paths_.push_back(request);
      } else if (entry.type == "link") {
        item["target"] = entry.target;
      }
      files[path] = std::move(item);
    }
    // The text is dumped once, and the same string is hashed, measured and served, so the index
    // entry matches the reply byte for byte.
    const std::string manifest = nlohmann::ordered_json{{"files", files}}.dump();
    const std::string sha1 = core::sha1_hex(manifest);
    runtime.manifest_path = fmt::format("/v1/packages/{}/manifest.json", sha1);
    server_.route(runtime.manifest_path, FakeReply::json(manifest));
    nlohmann::ordered_json entry = {
        {"availability", {{"group", 5199}, {"progress", 100}}},
        {"manifest",
         {{"sha1", sha1},
          {"size", manifest.size()},
          {"url", fmt::format("https://{}{}", kMetaHost, runtime.manifest_path)}}},
        {"version", {{"name", "fake"}, {"released", "2024-04-16T00:00:00+00:00"}}}};
    // A platform or component that the loop above did not list is created here, as indexing and
    // push_back turn a null JSON value into an object or an array.
    index[runtime.platform][runtime.component].push_back(std::move(entry));
  }
  server_.route(kIndexPath, FakeReply::json(index.dump()));
}

// The index member keeps the built document, and the next publish() serves that one again.
void FakeJavaRuntimes::serve_index(std::string body) {
  server_.route(kIndexPath, FakeReply::json(std::move(body)));
}

// Call it after publish(), since a runtime has no manifest path before that and is skipped. The
// new body is still valid JSON, so only a check against the index's size or digest can tell.
// Runtimes of this component are affected on every platform.
void FakeJavaRuntimes::corrupt_manifest(const std::string& component) {
  for (const Runtime& runtime : runtimes_) {
    if (runtime.component == component && !runtime.manifest_path.empty()) {
      server_.route(runtime.manifest_path, FakeReply::json("{\"files\":{}}"));
    }
  }
}

int FakeJavaRuntimes::index_hits() const {
  return server_.hits(kIndexPath);
}

int FakeJavaRuntimes::manifest_hits() const {
  int hits = 0;
  for (const Runtime& runtime : runtimes_) hits += server_.hits(runtime.manifest_path);
  return hits;
}

int FakeJavaRuntimes::file_hits() const {
  int hits = 0;
  for (const std::string& path : file_paths_) hits += server_.hits(path);
  return hits;
}

}  // namespace orvel::fakes
