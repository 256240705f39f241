#pragma once
// The Java the game and the loader installers run on: one already on the machine, or the game
// publisher's own runtime installed under the launcher's data folder.
//
// Discovery gathers candidates from "ORVEL_JAVA_PATH", "JAVA_HOME", every folder of PATH and the
// system's JVM folder, sorts them by path (no source has precedence) and takes the first whose
// "-version" output names the wanted major version. Every probe runs under a time limit: any
// program found on the machine is executed, and one that never answers must not hold up a
// launch for good.
//
// Installation reads the publisher's runtime index and the component's file manifest and puts
// every file on disk verified, 12 downloads at a time. Linux runtimes also carry links and
// executable flags: a link is created only when its target stays inside the runtime folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "commands/launch_commands/downloads.hpp"
#include "commands/launch_commands/version_metadata.hpp"
#include "core/http/http_client.hpp"
#include "core/json/json_cursor.hpp"

namespace orvel::launch_commands {

// ---- sentences ----

inline constexpr std::string_view kJavaNotProvidedFormat =
    "Minecraft requires Java {}, but Mojang does not provide that runtime.";
inline constexpr std::string_view kJavaIndexInvalid = "Minecraft returned invalid metadata.";
inline constexpr std::string_view kJavaNotForThisPcFormat =
    "Mojang does not provide Java {} for this PC.";
inline constexpr std::string_view kJavaManifestIntegrityFailed =
    "The Mojang Java runtime manifest failed its integrity check.";
inline constexpr std::string_view kJavaManifestInvalid =
    "Mojang returned an invalid Java runtime manifest.";
inline constexpr std::string_view kJavaFileWithoutDownload = "A Java runtime file has no download.";
inline constexpr std::string_view kJavaFolderNotCreated =
    "A Java runtime folder could not be created.";
inline constexpr std::string_view kJavaUnsupportedEntry =
    "The Mojang Java runtime contains an unsupported entry.";
inline constexpr std::string_view kJavaTaskStopped = "A Java download task stopped unexpectedly.";
inline constexpr std::string_view kJavaNotVerifiedFormat =
    "The downloaded Mojang Java {} runtime could not be verified.";

// ---- fixed values ----

// The executable of a Java runtime, both for the game and for the version probe.
inline constexpr std::string_view kJavaExecutableName = "java";
// The publisher's platform name of this build's runtimes.
inline constexpr std::string_view kJavaRuntimePlatform = "linux";
inline constexpr std::string_view kJavaRuntimeIndexPath =
    "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
// A "-version" run takes well under a second; this leaves room for a slow, busy machine.
inline constexpr std::chrono::milliseconds kJavaProbeTimeLimit{15'000};
inline constexpr std::size_t kJavaDownloadsInFlight = 12;

// "https://{meta}" + kJavaRuntimeIndexPath
std::string java_runtime_index_url(const GameServiceHosts& hosts);

// The publisher's component of a major version: 8 "jre-legacy", 16 "java-runtime-alpha",
// 17 "java-runtime-gamma", 21 "java-runtime-delta", 25 "java-runtime-epsilon"; none otherwise.
std::optional<std::string_view> java_runtime_component(std::uint32_t major_version);

// ---- records of the runtime index and manifest ----

struct JavaRuntimeManifestReference {
  std::string url;
  std::string sha1;
  std::uint64_t size = 0;
  bool operator==(const JavaRuntimeManifestReference&) const = default;
};

struct JavaRuntimeEntry {
  JavaRuntimeManifestReference manifest;
  bool operator==(const JavaRuntimeEntry&) const = default;
};

// platform -> component -> entries (only the first is used).
using JavaRuntimeIndex =
    std::map<std::string, std::map<std::string, std::vector<JavaRuntimeEntry>>>;

struct JavaRuntimeDownloads {
  DownloadArtifact raw;  // its `path` is not used
  bool operator==(const JavaRuntimeDownloads&) const = default;
};

struct JavaRuntimeFile {
  std::string type;  // "file", "directory", "link" or anything else (refused)
  std::optional<JavaRuntimeDownloads> downloads;
  bool executable = false;            // "file": set the run bits
  std::optional<std::string> target;  // "link": relative to the link's own folder
  bool operator==(const JavaRuntimeFile&) const = default;
};

struct JavaRuntimeManifest {
  std::map<std::string, JavaRuntimeFile> files;  // relative path ("/" separators) -> entry
  bool operator==(const JavaRuntimeManifest&) const = default;
};

core::JsonResult<JavaRuntimeIndex> read_java_runtime_index(std::string_view bytes);
core::JsonResult<JavaRuntimeManifest> read_java_runtime_manifest(std::string_view bytes);

core::JsonResult<void> json_read_into(core::JsonCursor& c, JavaRuntimeManifestReference& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, JavaRuntimeEntry& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, JavaRuntimeDownloads& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, JavaRuntimeFile& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, JavaRuntimeManifest& out);

// Entries whose type is exactly "file".
std::uint64_t count_runtime_files(const JavaRuntimeManifest& manifest);

// ---- discovery ----

// The official launcher keeps its runtimes as "<component>/<platform>/<component>/bin/java"
// below its runtime folder; the depth leaves room for a layout a level or three deeper.
inline constexpr unsigned kLauncherRuntimeDepth = 8;

// Where discovery looks. from_environment() reads "ORVEL_JAVA_PATH", "JAVA_HOME" and "PATH",
// and takes the official launcher's runtime folder from the home folder; tests build their own.
struct JavaDiscoverySources {
  std::optional<std::string> explicit_path{};  // names the executable itself
  std::optional<std::string> java_home{};      // its "bin/java"
  std::optional<std::string> search_path{};    // "java" in every folder of this PATH value
  // Searched for executables named "java" down to `install_folder_depth` levels.
  std::vector<std::filesystem::path> install_folders{"/usr/lib/jvm"};
  unsigned install_folder_depth = 4;  // finds "<folder>/<jdk>/jre/bin/java"
  // "~/.minecraft/runtime", searched down to kLauncherRuntimeDepth levels with the others.
  std::optional<std::filesystem::path> launcher_runtime_folder{};
  std::chrono::milliseconds probe_time_limit = kJavaProbeTimeLimit;

  static JavaDiscoverySources from_environment();
};

// Every candidate, sorted by path component by component (byte order, case-sensitive, a leading
// part first) and without duplicates.
std::vector<std::filesystem::path> collect_java_candidates(const JavaDiscoverySources& sources);

// The first candidate whose probe reports `major_version`; never fails.
std::optional<std::filesystem::path> find_installed_java(std::uint32_t major_version);
std::optional<std::filesystem::path> find_installed_java(std::uint32_t major_version,
                                                         const JavaDiscoverySources& sources);

// Appends every regular file named exactly "java" in `folder` and its subfolders, `depth` levels
// in all (depth 1: the folder itself). Unreadable entries are skipped; folder tests follow links.
void find_java_files(const std::filesystem::path& folder, unsigned depth,
                     std::vector<std::filesystem::path>& out);

// The first candidate that is a regular file and probes to `major_version`.
std::optional<std::filesystem::path> find_java_with_major(
    const std::vector<std::filesystem::path>& candidates, std::uint32_t major_version,
    std::chrono::milliseconds probe_time_limit = kJavaProbeTimeLimit);

// Runs "java -version" (the "java" beside `path` when that is a regular file, else `path`) and
// reads the major version; nothing when it cannot start, passes the time limit or says nothing
// readable. A version found is remembered for the program run, by its file, size and
// modification time: while none of them changes, asking again starts nothing.
std::optional<std::uint32_t> probe_java_major_version(
    const std::filesystem::path& path, std::chrono::milliseconds time_limit = kJavaProbeTimeLimit);

// The major version in a "-version" text: the first double-quoted string, "1.x" read as x.
std::optional<std::uint32_t> parse_java_version_text(std::string_view text);

// ---- installation ----

// Where the runtime of `component` lives below the own data root, and its executable.
std::filesystem::path java_runtime_folder(const std::filesystem::path& data_root,
                                          std::string_view component);
std::filesystem::path java_runtime_executable(const std::filesystem::path& runtime_folder);

// Whether a link at `link_path` (a safe relative path inside `runtime_folder`) pointing at
// `target` resolves inside the runtime folder. A ".." may only climb through real folders: one
// applied after a link (named in `links`, or already a link on disk) is refused, since the
// kernel would climb from wherever that link points.
bool runtime_link_stays_inside(const std::filesystem::path& runtime_folder,
                               std::string_view link_path, std::string_view target,
                               const std::set<std::string>& links);

// Reuses a complete installation (its executable probes right) without any request; otherwise
// installs the runtime of `major_version` and reports progress from 88 up under `progress_id`.
// Blocks until done; `context.stop` cancels the downloads.
orvel::expected<std::filesystem::path, std::string> provide_java_runtime(
    const GameFileContext& context, std::string_view progress_id, const core::HttpClient& client,
    std::uint32_t major_version);

}  // namespace orvel::launch_commands
