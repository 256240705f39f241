#pragma once
// The records of the game publisher's version manifest, of a version's metadata document (which
// the loader profiles and the loader installers' version documents share), and of the asset index.
//
// Field names are the documents' own keys, so a record reads the way the document is written.
// Every document is read whole and strictly through core/json: keys a record does not list are
// skipped, a listed key given twice, a missing required key, a value of the wrong type or one bad
// list item rejects the whole document, and every record except `Ruled` may also be written as a
// JSON array of its values in field order. The readers' error texts are for logs only: each caller
// replaces a failure with its own fixed sentence.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json_cursor.hpp"

namespace orvel::launch_commands {

// ---- files to fetch ----

// One file to put on disk: a library jar, a natives jar, the client jar or a Java runtime file.
struct DownloadArtifact {
  std::optional<std::string>
      path;  // relative to its folder; none: named after the URL's last segment
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  std::string url;
  bool operator==(const DownloadArtifact&) const = default;
};

// ---- rules ----

struct RuleOperatingSystem {
  std::optional<std::string> name;
  std::optional<std::string> arch;
  std::optional<std::string> version;
  bool operator==(const RuleOperatingSystem&) const = default;
};

struct Rule {
  std::string action;  // any text; "allow" (any ASCII case) allows, everything else denies
  std::optional<RuleOperatingSystem> os;
  std::map<std::string, bool> features;
  bool operator==(const Rule&) const = default;
};

// ---- libraries ----

struct LibraryDownloads {
  std::optional<DownloadArtifact> artifact;
  std::map<std::string, DownloadArtifact> classifiers;
  bool operator==(const LibraryDownloads&) const = default;
};

struct Library {
  std::string name;                // Maven coordinate group:artifact:version[:classifier][@ext]
  std::optional<std::string> url;  // repository base; none: the default library repository
  std::optional<LibraryDownloads> downloads;
  std::vector<Rule> rules;
  std::map<std::string, std::string> natives;  // system name -> classifier, may hold "${arch}"
  bool operator==(const Library&) const = default;
};

// ---- launch arguments ----

// One argument or several, in order.
using ArgumentValue = std::variant<std::string, std::vector<std::string>>;

// An argument that applies only where its rules allow it.
struct Ruled {
  std::vector<Rule> rules;
  ArgumentValue value;
  bool operator==(const Ruled&) const = default;
};

// A plain argument, used unchanged, or a ruled one.
using ConditionalArgument = std::variant<std::string, Ruled>;

struct LaunchArguments {
  std::vector<ConditionalArgument> game;
  std::vector<ConditionalArgument> jvm;
  bool operator==(const LaunchArguments&) const = default;
};

// ---- the other parts of a version ----

struct VersionDownloads {
  DownloadArtifact client;
  bool operator==(const VersionDownloads&) const = default;
};

struct AssetIndexReference {
  std::string id;
  std::string url;
  std::string sha1;
  std::uint64_t size = 0;
  bool operator==(const AssetIndexReference&) const = default;
};

struct JavaVersion {
  std::uint32_t majorVersion = 0;
  bool operator==(const JavaVersion&) const = default;
};

struct LoggingFile {
  std::string id;
  std::string sha1;
  std::uint64_t size = 0;
  std::string url;
  bool operator==(const LoggingFile&) const = default;
};

struct ClientLoggingConfiguration {
  std::string argument;  // a JVM argument holding "${path}"
  LoggingFile file;
  bool operator==(const ClientLoggingConfiguration&) const = default;
};

struct LoggingConfiguration {
  std::optional<ClientLoggingConfiguration> client;
  bool operator==(const LoggingConfiguration&) const = default;
};

// ---- documents ----

// A version's metadata document, also a loader profile. An empty `id` or `mainClass` means the
// document gives none.
struct VersionMetadata {
  std::string id;
  std::string mainClass;
  std::optional<std::string> inheritsFrom;
  std::vector<Library> libraries;
  std::optional<LaunchArguments> arguments;
  std::optional<std::string> minecraftArguments;
  std::optional<VersionDownloads> downloads;
  std::optional<AssetIndexReference> assetIndex;
  std::optional<std::string> assets;
  std::optional<JavaVersion> javaVersion;
  std::optional<LoggingConfiguration> logging;
  bool operator==(const VersionMetadata&) const = default;
};

struct VersionReference {
  std::string id;
  std::string url;
  std::string sha1;
  std::string type;
  bool operator==(const VersionReference&) const = default;
};

struct VersionManifest {
  std::vector<VersionReference> versions;
  bool operator==(const VersionManifest&) const = default;
};

struct AssetObject {
  std::string hash;
  std::uint64_t size = 0;
  bool operator==(const AssetObject&) const = default;
};

struct AssetIndex {
  std::map<std::string, AssetObject>
      objects;  // asset name -> object; a repeated name keeps the later
  bool operator==(const AssetIndex&) const = default;
};

// ---- whole documents ----
// Exactly one JSON value with only white space around it; read values nest at most 127 deep.

core::JsonResult<VersionManifest> read_version_manifest(std::string_view bytes);
core::JsonResult<VersionMetadata> read_version_metadata(std::string_view bytes);
core::JsonResult<AssetIndex> parse_asset_index(std::string_view bytes);

// ---- record readers, for documents of other features that hold these records ----
// Each reads one value at the cursor by the record's rules. Readers of std::optional<T>,
// std::vector<T> and maps of these records come from core/json (null gives none).

core::JsonResult<void> json_read_into(core::JsonCursor& c, DownloadArtifact& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, RuleOperatingSystem& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, Rule& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, LibraryDownloads& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, Library& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, ArgumentValue& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, Ruled& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, ConditionalArgument& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, LaunchArguments& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, VersionDownloads& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, AssetIndexReference& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, JavaVersion& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, LoggingFile& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, ClientLoggingConfiguration& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, LoggingConfiguration& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, VersionMetadata& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, VersionReference& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, VersionManifest& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, AssetObject& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, AssetIndex& out);

// The optional `javaVersion` form other documents use (the local server's version metadata):
// null gives none, anything else is read as a JavaVersion.
core::JsonResult<std::optional<JavaVersion>> read_optional_java_version(core::JsonCursor& c);

}  // namespace orvel::launch_commands
