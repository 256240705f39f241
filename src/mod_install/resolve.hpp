#pragma once
// Which catalog releases an installation brings into a modpack: the requested release and,
// breadth-first, every release it requires, each fitting the modpack's game version and loader.
// The walk reads the catalog one request at a time and writes nothing; it refuses the whole
// installation on any clash with installed content, with another chosen release or with a
// declared incompatibility, and once it grows past fixed limits.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "core/http/http_client.hpp"
#include "mod_catalog/wire_records.hpp"
#include "mod_install/change_transaction.hpp"
#include "mod_install/planned_file.hpp"
#include "modpacks/content_kind.hpp"
#include "modpacks/content_listing.hpp"

namespace orvel::mod_install {

inline constexpr std::string_view kDependencyUnavailable = "A required dependency is unavailable.";
inline constexpr std::string_view kInvalidProjectOrRelease = "Invalid mod project or release.";
inline constexpr std::string_view kNoCompatibleRelease =
    "No compatible release for this modpack's Minecraft version and loader.";

// The limits of one installation.
inline constexpr std::uint32_t kMaxSteps = 48;
inline constexpr std::size_t kMaxProjects = 24;
inline constexpr std::size_t kMaxPending = 95;  // queue plus incompatibility rules
inline constexpr std::uint64_t kMaxPlannedBytes = 536'870'912;
inline constexpr std::string_view kReleaseListLimit = "40";

struct InstalledRelease {
  std::optional<std::string> release_id;
  bool disabled = false;
};

// Project id to its installed files, in listing order; files without a project id are absent.
using InstalledProjectMap = std::map<std::string, std::vector<InstalledRelease>, std::less<>>;

// The installed mod a replacement takes out, as the listing shows it.
struct ReplaceTarget {
  std::string file_name;
  std::string current_release_id;
};

struct InstalledIndex {
  InstalledProjectMap projects;
  std::optional<InstalledModFile> replaced;  // in replace mode: the target's identity
};

// One pass over the listing of every section. In replace mode the target is the "mods" entry of
// exactly that name: it must carry `project_id` and the current release, be enabled, and be the
// only file of its project; it never enters the map.
orvel::expected<InstalledIndex, std::string> build_installed_project_map(
    std::span<const modpacks::ContentEntry> entries, const std::optional<ReplaceTarget>& target,
    std::string_view project_id, const std::filesystem::path& content_folder);

// Install mode, before any request: the installed release id when the project is there once,
// enabled, with a release id the request accepts; none when the walk must run; the conflict
// sentence for any other shape.
orvel::expected<std::optional<std::string>, std::string> already_installed_release(
    const InstalledProjectMap& installed, std::string_view project_id,
    const std::optional<std::string>& release_id);

// Every comparison exact and case-sensitive.
bool release_is_compatible(const mod_catalog::Release& release, std::string_view project_id,
                           std::string_view game_version, std::span<const std::string> loaders);

// `first` is the first compatible release of a list; every later compatible one in `rest`
// replaces the best unless the best ranks strictly higher (a "release" above any other type,
// then the later publication date as text).
const mod_catalog::Release& pick_best_release(const mod_catalog::Release& first,
                                              std::span<const mod_catalog::Release> rest,
                                              std::string_view project_id,
                                              std::string_view game_version,
                                              std::span<const std::string> loaders);

struct ResolveRequest {
  std::string project_id;
  std::optional<std::string> release_id;
  modpacks::Kind kind = modpacks::Kind::mod;
  std::vector<std::string> loaders;  // from loaders_for_kind
  std::string game_version;
};

struct InstallPlan {
  std::vector<PlannedFile> planned;  // in the order releases were accepted
  std::string release_id;            // the requested project's accepted release
  std::optional<std::string> file_name;
};

// The breadth-first walk through `api` (null: the catalog is out of reach).
orvel::expected<InstallPlan, std::string> resolve_install_plan(const ResolveRequest& request,
                                                               const InstalledProjectMap& installed,
                                                               const core::HttpClient* api);

}  // namespace orvel::mod_install
