#pragma once
// Which game versions a modpack can use with each loader: always a subset of the game
// publisher's version manifest, in its order, kept by what the loader's own service lists.
// Answers are kept per loader for 300 seconds, and an older answer stands in (marked `cached`)
// when the services cannot be reached.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "commands/launch_commands/downloads.hpp"
#include "commands/launch_commands/loaders.hpp"
#include "core/http/http_client.hpp"
#include "core/json/json_cursor.hpp"

namespace orvel::minecraft_versions {

inline constexpr std::string_view kUnsupportedLoader = "Choose a supported loader.";
inline constexpr std::string_view kNoVersionsForLoader =
    "No Minecraft versions are available for this loader.";
inline constexpr std::string_view kVersionsUnavailable =
    "Could not load Minecraft versions. Check your connection and try again.";

// A stored list answers without a request while it is younger than this.
inline constexpr std::chrono::seconds kVersionListFreshFor{300};

struct Version {
  std::string id;
  std::string type;  // the manifest's kind, passed through
  bool operator==(const Version&) const = default;
};

struct VersionList {
  std::vector<Version> versions;  // never empty
  bool cached = false;            // a stored list standing in for a fresh one
  bool operator==(const VersionList&) const = default;
};

// 1 to 40 bytes of ASCII letters, digits, "+", "-", ".", "_", with at least one digit.
bool is_valid_version_id(std::string_view id);

// The documents the lists are built from, read strictly: the game publisher's version manifest
// (each version's id and type, in its order) and a Fabric or Quilt list of game versions.
core::JsonResult<std::vector<Version>> read_manifest_versions(std::string_view bytes);
core::JsonResult<std::vector<std::string>> read_loader_game_versions(std::string_view bytes);

// The game versions of Forge's "<version>game-build</version>" entries (the text before the last
// "-" when only digits and dots follow it).
std::set<std::string> forge_game_versions(std::string_view metadata);

// "{base}/maven-metadata.xml" as text: capped at 4 MiB, valid UTF-8, holding "<version>".
orvel::expected<std::string, std::string> fetch_maven_versions(
    const core::HttpClient& client, std::string_view base,
    const launch_commands::GameServiceHosts& hosts = launch_commands::default_game_service_hosts());

// The NeoForge builds of one game version in a repository's metadata (the loaders' own reader).
using NeoForgeVersionsForGame = std::function<std::vector<std::string>(
    std::string_view metadata, std::string_view game_version)>;

struct VersionListOptions {
  launch_commands::GameServiceHosts hosts{};
  // Monotonic time; empty: std::chrono::steady_clock.
  std::function<std::chrono::steady_clock::time_point()> clock{};
  // Empty: NeoForge lists cannot be built (every load of them fails and falls back).
  NeoForgeVersionsForGame neoforge_versions_for_game = launch_commands::neoforge_versions_for_game;
  std::chrono::milliseconds connect_timeout{5'000};
  std::chrono::milliseconds total_timeout{10'000};
};

// The cache and the loading rules. The lock is held only for a look-up or an insertion, never
// across a request; two loads of one loader may run at once and the later insertion wins.
class VersionListService {
 public:
  explicit VersionListService(VersionListOptions options = {});

  orvel::expected<VersionList, std::string> load_version_list(std::string_view loader,
                                                              bool refresh);
  // `fresh_only`: only an entry younger than 300 s, answered with `cached` false; otherwise any
  // stored entry, with `cached` true.
  std::optional<VersionList> cached_version_list(std::string_view loader, bool fresh_only) const;

 private:
  struct Entry {
    std::chrono::steady_clock::time_point stored_at;
    std::vector<Version> versions;
  };

  std::chrono::steady_clock::time_point now() const;
  orvel::expected<std::vector<Version>, std::string> fetch_list(std::string_view loader) const;

  VersionListOptions options_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The process-wide service (created on first use with default options, kept until the end).
VersionListService& default_version_list_service();
// Sets the options of the process-wide service before its first use; false once it exists.
bool configure_default_version_list_service(VersionListOptions options);

orvel::expected<VersionList, std::string> load_version_list(std::string_view loader, bool refresh);
std::optional<VersionList> cached_version_list(std::string_view loader, bool fresh_only);

// {"versions":[{"id":..,"type":..},..],"cached":..}
std::string encode_version_list(const VersionList& list);

// The caller check of the command layer: nothing, or its refusal sentence.
using CallerCheck = std::function<orvel::expected<void, std::string>()>;

// The body of the command "minecraft_modpack_versions", after its arguments were extracted.
orvel::expected<VersionList, std::string> minecraft_modpack_versions(
    const CallerCheck& check_caller, std::string_view loader, bool refresh,
    VersionListService& service = default_version_list_service());

}  // namespace orvel::minecraft_versions
