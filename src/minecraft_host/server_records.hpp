#pragma once
// The local server's own reading of the game publisher's version manifest and version metadata
// and of the Fabric loader and installer lists. The game files keep records of the same names
// that read these documents by other rules; these are kept apart on purpose.
//
// Every record is an object (unknown keys skipped, a known key given twice or a required one
// missing refused) or an array of its fields in order; a document is one value with only white
// space around it. Values are checked by their users, not here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_record.hpp"

namespace orvel::minecraft_host {

struct VersionReference {
  std::string id;
  std::string url;
  std::string sha1;
  friend bool operator==(const VersionReference&, const VersionReference&) = default;
};

struct VersionManifest {
  std::vector<VersionReference> versions;
  friend bool operator==(const VersionManifest&, const VersionManifest&) = default;
};

struct ServerDownload {
  std::string url;
  std::string sha1;
  std::uint64_t size = 0;
  friend bool operator==(const ServerDownload&, const ServerDownload&) = default;
};

struct ServerDownloads {
  ServerDownload server;
  friend bool operator==(const ServerDownloads&, const ServerDownloads&) = default;
};

struct JavaVersion {
  std::uint32_t majorVersion = 0;
  friend bool operator==(const JavaVersion&, const JavaVersion&) = default;
};

struct ServerVersionMetadata {
  ServerDownloads downloads;
  std::optional<JavaVersion> javaVersion;  // absent or null: none
  friend bool operator==(const ServerVersionMetadata&, const ServerVersionMetadata&) = default;
};

struct FabricVersion {
  std::string version;
  bool stable = false;
  friend bool operator==(const FabricVersion&, const FabricVersion&) = default;
};

struct FabricLoaderEntry {
  FabricVersion loader;
  friend bool operator==(const FabricLoaderEntry&, const FabricLoaderEntry&) = default;
};

struct FabricInstallerVersion {
  std::string version;
  bool stable = false;
  friend bool operator==(const FabricInstallerVersion&, const FabricInstallerVersion&) = default;
};

core::JsonResult<VersionManifest> read_server_version_manifest(std::string_view bytes);
core::JsonResult<ServerVersionMetadata> read_server_version_metadata(std::string_view bytes);
core::JsonResult<std::vector<FabricLoaderEntry>> read_fabric_loader_list(std::string_view bytes);
core::JsonResult<std::vector<FabricInstallerVersion>> read_fabric_installer_list(
    std::string_view bytes);

core::JsonResult<void> json_read_into(core::JsonCursor& c, VersionReference& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, VersionManifest& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, ServerDownload& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, ServerDownloads& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, JavaVersion& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, ServerVersionMetadata& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, FabricVersion& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, FabricLoaderEntry& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, FabricInstallerVersion& out);

}  // namespace orvel::minecraft_host
