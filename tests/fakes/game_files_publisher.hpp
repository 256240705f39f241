#pragma once
// A fake of the game publisher's services for one game version, built in code with the shape of
// the real documents: the version manifest, the version metadata (both argument lists with rules,
// libraries with rules and a legacy natives library, the client, the logging configuration), the
// asset index with as many objects as asked, and every file they point at, with correct sizes and
// SHA-1 digests. Everything is served by one FakeServer that answers for all the public hosts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace orvel::fakes {

struct FakeVersionShape {
  std::string id = "1.20.1";
  // Libraries that apply on this machine, the natives library included.
  std::size_t libraries = 9;
  bool natives_library = true;
  std::size_t asset_objects = 30;
  // Further index entries that name the hash of an object already listed.
  std::size_t repeated_hash_entries = 0;
  std::size_t asset_object_size = 48;
  bool logging = true;
  std::optional<std::uint32_t> java_major = 17;
  std::string main_class = "net.minecraft.client.main.Main";
};

struct PublishedFile {
  std::string url;   // as the documents name it
  std::string path;  // the request path on the fake
  std::string bytes;
  std::string sha1;
  std::string relative;  // where it belongs below the game folder "minecraft"
};

class FakeGamePublisher {
 public:
  static constexpr const char* kManifestPath = "/mc/game/version_manifest_v2.json";

  explicit FakeGamePublisher(FakeServer& server, FakeVersionShape shape = {});

  // Serves the documents as they stand now, after filling in the digests and sizes of the asset
  // index and of the metadata in the documents that point at them. Call again after editing them.
  void publish();

  const FakeVersionShape& shape() const { return shape_; }

  nlohmann::ordered_json manifest;
  nlohmann::ordered_json metadata;
  nlohmann::ordered_json asset_index;

  PublishedFile metadata_file;
  PublishedFile asset_index_file;
  PublishedFile client;
  // The dedicated server's jar on the data host, named by the metadata's "downloads"."server".
  PublishedFile server_jar;
  PublishedFile logging;
  PublishedFile natives_jar;             // the linux natives archive
  std::vector<PublishedFile> libraries;  // applicable ones, natives library's own jar included
  PublishedFile excluded_library;        // a library whose rules exclude this machine
  std::vector<PublishedFile> objects;    // one per distinct hash
  // Files the natives archive holds, which end up in the version's natives folder.
  std::vector<std::pair<std::string, std::string>> natives_members;

  // New server jar bytes, with the metadata's entry for them (size, digest, URL); then publishes.
  void set_server_jar(std::string bytes);

  int manifest_hits() const;
  int metadata_hits() const;
  int client_hits() const;
  int server_jar_hits() const;
  int library_hits() const;  // the natives archive included
  int asset_index_hits() const;
  int object_hits() const;
  int logging_hits() const;
  // Every file request, i.e. all but the manifest and the metadata.
  int file_hits() const;

 private:
  void build();

  FakeServer& server_;
  FakeVersionShape shape_;
};

}  // namespace orvel::fakes
