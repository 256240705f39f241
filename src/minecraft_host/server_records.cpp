/*
 * Turns the JSON documents behind a server download into plain records. A field table per record
 * names its keys, and the json_read_into overload for that record hands its table to
 * core::read_record. The four read functions at the end start from a whole document and name the
 * type to expect, after which nested records are read through their own tables. No state is kept
 * between calls, and a failure comes back in the JsonResult.
 */
#include "minecraft_host/server_records.hpp"

#include "commands/launch_commands/version_metadata.hpp"

namespace orvel::minecraft_host {

using core::json_field;
using core::JsonCursor;
using core::JsonField;
using core::JsonPresence;
using core::JsonResult;
using core::read_record;

namespace {

// Marks all fields but "javaVersion". Without it a missing "size" could pass as the record's
// default of 0.
constexpr auto kRequired = JsonPresence::required;

// The order of the entries matters as well as their keys: a record may also arrive as an array,
// which is matched to its fields by position, here id, url, sha1.
constexpr JsonField<VersionReference> kReferenceFields[] = {
    json_field<&VersionReference::id>("id", kRequired),
    json_field<&VersionReference::url>("url", kRequired),
    json_field<&VersionReference::sha1>("sha1", kRequired),
};
constexpr JsonField<VersionManifest> kManifestFields[] = {
    json_field<&VersionManifest::versions>("versions", kRequired),
};
constexpr JsonField<ServerDownload> kDownloadFields[] = {
    json_field<&ServerDownload::url>("url", kRequired),
    json_field<&ServerDownload::sha1>("sha1", kRequired),
    json_field<&ServerDownload::size>("size", kRequired),
};
constexpr JsonField<ServerDownloads> kDownloadsFields[] = {
    json_field<&ServerDownloads::server>("server", kRequired),
};
constexpr JsonField<JavaVersion> kJavaFields[] = {
    json_field<&JavaVersion::majorVersion>("majorVersion", kRequired),
};

// The game files' reader of "javaVersion" decides what a valid value is, null included.
JsonResult<void> read_java_version(JsonCursor& c, ServerVersionMetadata& out) {
  // Two layers come back: the outer one fails when the value is invalid, the inner one is empty
  // when the value is valid but gives no version.
  auto read = launch_commands::read_optional_java_version(c);
  if (!read) return orvel::make_unexpected(std::move(read).error());
  if (*read) {
    out.javaVersion = JavaVersion{(*read)->majorVersion};
  } else {
    // Clears whatever `out` held before, so the result depends on the document alone.
    out.javaVersion.reset();
  }
  return {};
}

// "javaVersion" names its reader directly instead of using json_field, because its rules are those
// of the game files' reader.
constexpr JsonField<ServerVersionMetadata> kMetadataFields[] = {
    json_field<&ServerVersionMetadata::downloads>("downloads", kRequired),
    {"javaVersion", JsonPresence::optional, &read_java_version},
};
constexpr JsonField<FabricVersion> kFabricVersionFields[] = {
    json_field<&FabricVersion::version>("version", kRequired),
    json_field<&FabricVersion::stable>("stable", kRequired),
};
constexpr JsonField<FabricLoaderEntry> kLoaderEntryFields[] = {
    json_field<&FabricLoaderEntry::loader>("loader", kRequired),
};
// Same keys as kFabricVersionFields, but a table is bound to one record type by its member
// pointers, so the two cannot share one.
constexpr JsonField<FabricInstallerVersion> kInstallerFields[] = {
    json_field<&FabricInstallerVersion::version>("version", kRequired),
    json_field<&FabricInstallerVersion::stable>("stable", kRequired),
};

}  // namespace

// The overloads live in the records' namespace, where argument-dependent lookup can find them from
// core's templates.
JsonResult<void> json_read_into(JsonCursor& c, VersionReference& out) {
  return read_record(c, {.expecting = "struct VersionReference", .fields = kReferenceFields}, out);
}
JsonResult<void> json_read_into(JsonCursor& c, VersionManifest& out) {
  return read_record(c, {.expecting = "struct VersionManifest", .fields = kManifestFields}, out);
}
JsonResult<void> json_read_into(JsonCursor& c, ServerDownload& out) {
  return read_record(c, {.expecting = "struct ServerDownload", .fields = kDownloadFields}, out);
}
JsonResult<void> json_read_into(JsonCursor& c, ServerDownloads& out) {
  return read_record(c, {.expecting = "struct ServerDownloads", .fields = kDownloadsFields}, out);
}
JsonResult<void> json_read_into(JsonCursor& c, JavaVersion& out) {
  return read_record(c, {.expecting = "struct JavaVersion", .fields = kJavaFields}, out);
}
JsonResult<void> json_read_into(JsonCursor& c, ServerVersionMetadata& out) {
  return read_record(c, {.expecting = "struct ServerVersionMetadata", .fields = kMetadataFields},
                     out);
}
JsonResult<void> json_read_into(JsonCursor& c, FabricVersion& out) {
  return read_record(c, {.expecting = "struct FabricVersion", .fields = kFabricVersionFields}, out);
}
JsonResult<void> json_read_into(JsonCursor& c, FabricLoaderEntry& out) {
  return read_record(c, {.expecting = "struct FabricLoaderEntry", .fields = kLoaderEntryFields},
                     out);
}
JsonResult<void> json_read_into(JsonCursor& c, FabricInstallerVersion& out) {
  return read_record(c, {.expecting = "struct FabricInstallerVersion", .fields = kInstallerFields},
                     out);
}

JsonResult<VersionManifest> read_server_version_manifest(std::string_view bytes) {
  return core::read_json_document<VersionManifest>(bytes);
}
JsonResult<ServerVersionMetadata> read_server_version_metadata(std::string_view bytes) {
  return core::read_json_document<ServerVersionMetadata>(bytes);
}
// The document is a bare array, so it has no table of its own. Version and stable sit one level
// down, under each entry's "loader".
JsonResult<std::vector<FabricLoaderEntry>> read_fabric_loader_list(std::string_view bytes) {
  return core::read_json_document<std::vector<FabricLoaderEntry>>(bytes);
}
// Unlike the loader list, each entry here carries version and stable directly.
JsonResult<std::vector<FabricInstallerVersion>> read_fabric_installer_list(std::string_view bytes) {
  return core::read_json_document<std::vector<FabricInstallerVersion>>(bytes);
}

}  // namespace orvel::minecraft_host
