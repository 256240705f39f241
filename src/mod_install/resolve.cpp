/*
 * Turns one requested project into an ordered list of files to add, or into a single refusal.
 * build_installed_project_map reduces the modpack's listing to the map that
 * already_installed_release and the walk both read. The walk takes entries off a queue, fetches a
 * release and its project, records the choice, queues what it requires and plans a file unless
 * that release is installed already. Incompatibility rules gathered on the way are tested once the
 * queue is empty. The walk's state lives in one object made anew for each call, so nothing carries
 * over between plans.
 */
#include "mod_install/resolve.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <set>
#include <utility>

#include "core/json/json_writer.hpp"
#include "core/text/text.hpp"
#include "core/url/url.hpp"
#include "mod_catalog/catalog_client.hpp"
#include "mod_catalog/project_pages.hpp"
#include "mod_install/manifest_writer.hpp"
#include "mod_install/release_file.hpp"

namespace orvel::mod_install {
namespace {

using mod_catalog::Release;

bool holds(std::span<const std::string> list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

bool any_allowed(std::span<const std::string> loaders, std::span<const std::string> allowed) {
  return std::any_of(loaders.begin(), loaders.end(),
                     [&](const std::string& loader) { return holds(allowed, loader); });
}

// The project's only installed file is enabled and names a release.
const std::string* sole_enabled_release(const std::vector<InstalledRelease>& files) {
  // The size test comes first, so front() is not reached on an empty list. Null also stands for
  // several files, a disabled file or a missing release id, and the callers treat all of these as
  // a conflict. The pointer leads into the map's own entry and is valid only while that entry is.
  if (files.size() != 1 || files.front().disabled || !files.front().release_id) return nullptr;
  return &*files.front().release_id;
}

std::string json_list(std::span<const std::string> texts) {
  std::string out;
  core::write_string_list_json(out, texts);
  return out;
}

// Used both for queued requirements and for incompatibility rules. A project alone means whichever
// release fits best; a release alone means its project is learned from the catalog's answer. With
// neither, a queued entry is refused, while a rule matches nothing.
struct Pending {
  std::optional<std::string> project_id;
  std::optional<std::string> release_id;
};

// True when `best` ranks strictly above `candidate`.
bool ranks_above(const Release& best, const Release& candidate) {
  // The type decides before the date: a "release" from 2023 ranks above a "beta" from 2024. Within
  // the same rank the dates are compared as text, which follows time only while they share one
  // format. Equal dates give false, so neither ranks above the other.
  const bool best_release = best.version_type == "release";
  const bool candidate_release = candidate.version_type == "release";
  if (best_release != candidate_release) return best_release;
  return best.date_published.compare(candidate.date_published) > 0;
}

// Good for one run(), which moves the results out of the members. It keeps references to the
// request and the installed map, so both must outlive it.
class Walk {
 public:
  Walk(const ResolveRequest& request, const InstalledProjectMap& installed,
       const core::HttpClient* api)
      : request_(request), installed_(installed), api_(api) {}

  orvel::expected<InstallPlan, std::string> run() {
    // The requested project is the first entry. Taking from the front and adding at the back gives
    // breadth-first order: if A requires B and C, and B requires D, they are taken as A, B, C, D.
    queue_.push_back({request_.project_id, request_.release_id});
    while (!queue_.empty()) {
      Pending entry = std::move(queue_.front());
      queue_.pop_front();
      if (auto taken = take(std::move(entry)); !taken) {
        return orvel::make_unexpected(std::move(taken).error());
      }
    }
    if (auto clear = check_incompatibilities(); !clear) {
      return orvel::make_unexpected(std::move(clear).error());
    }
    InstallPlan plan;
    plan.planned = std::move(planned_);
    // Stays empty when the requested release is installed already, because take() then returns
    // before it plans a file.
    plan.file_name = std::move(top_file_name_);
    auto top = selected_.find(request_.project_id);
    if (top != selected_.end()) plan.release_id = top->second;
    return plan;
  }

 private:
  orvel::expected<void, std::string> take(Pending entry) {
    // Entries that lead back to an accepted project are not counted: cycles and shared
    // dependencies end here.
    if (entry.project_id) {
      // A repeated demand is met when it names no release or the accepted one. If a project was
      // accepted at release X, a later demand for its release Y refuses the whole plan.
      if (auto seen = selected_.find(*entry.project_id); seen != selected_.end()) {
        if (!entry.release_id || *entry.release_id == seen->second) return {};
        return fail(kConflictingRelease);
      }
    }
    // Counted before anything is fetched, so the 48th counted entry still runs and the 49th is
    // refused. Together with at most two catalog reads per entry, this bounds the traffic of one
    // plan.
    if (++steps_ > kMaxSteps) return fail(kOverLimit);
    if (entry.project_id) {
      // An installed project pins its release: an entry without one adopts the installed id, and a
      // different id is a conflict. The pinned release is still fetched below, so its fit and its
      // own requirements are checked like those of a new one.
      if (auto files = installed_.find(*entry.project_id); files != installed_.end()) {
        const std::string* installed = sole_enabled_release(files->second);
        if (installed == nullptr) return fail(kConflictingRelease);
        if (!entry.release_id) {
          entry.release_id = *installed;
        } else if (*entry.release_id != *installed) {
          return fail(kConflictingRelease);
        }
      }
    }
    if (!entry.project_id && !entry.release_id) return fail(kDependencyUnavailable);
    // The id becomes part of a request path in best_of_list, so its form is checked first;
    // release_by_id does the same for release ids.
    if (entry.project_id && !mod_catalog::is_catalog_id(*entry.project_id)) {
      return fail(kInvalidProjectOrRelease);
    }

    auto fetched = entry.release_id ? release_by_id(entry) : best_of_list(*entry.project_id);
    if (!fetched) return orvel::make_unexpected(std::move(fetched).error());
    const Release& release = *fetched;

    // The earlier look-up could not help an entry that named only a release, since its project is
    // known only now. Without this second test such an entry could overwrite the accepted release
    // of a project.
    if (auto seen = selected_.find(release.project_id); seen != selected_.end()) {
      if (seen->second == release.id) return {};
      return fail(kConflictingRelease);
    }
    if (selected_.size() >= kMaxProjects) return fail(kOverLimit);
    auto project = project_of(release);
    if (!project) return orvel::make_unexpected(std::move(project).error());
    // Recorded before the requirements are queued, so a cycle such as A to B and back to A ends at
    // the first look-up in take(). Projects that are installed already are recorded too and count
    // toward kMaxProjects.
    selected_[release.project_id] = release.id;

    for (const auto& dependency : release.dependencies) {
      // Tested before each dependency, whatever its type. At 95 pending one more may still be
      // added, making 96, and the next dependency is then refused. Rules stay counted for the
      // whole walk, whereas queue entries leave as they are taken.
      if (queue_.size() + incompatible_.size() > kMaxPending) return fail(kOverLimit);
      if (dependency.dependency_type == "incompatible") {
        incompatible_.push_back({dependency.project_id, dependency.version_id});
      } else if (dependency.dependency_type == "required") {
        queue_.push_back({dependency.project_id, dependency.version_id});
      }
    }

    // Placed after the dependency loop on purpose: an installed release needs no new file, but
    // what it requires must still be walked. Looking up by the fetched project id also covers
    // entries that named only a release.
    if (auto files = installed_.find(release.project_id); files != installed_.end()) {
      const std::string* installed = sole_enabled_release(files->second);
      if (installed != nullptr && *installed == release.id) return {};
      return fail(kConflictingRelease);
    }

    // The requested kind applies to dependencies as well: project_of holds their projects to it,
    // and the file extension comes from its row.
    const auto& row = modpacks::content_kind(request_.kind);
    auto chosen = choose_release_file(release, row.extension);
    if (!chosen) return orvel::make_unexpected(std::move(chosen).error());
    const std::uint64_t size = chosen->file.size;
    // The sum stops at the largest value instead of wrapping round to a small one that would pass
    // the limit below. Two files of 268,435,456 bytes make exactly 536,870,912 and are accepted;
    // any further file goes over.
    total_bytes_ = size > std::numeric_limits<std::uint64_t>::max() - total_bytes_
                       ? std::numeric_limits<std::uint64_t>::max()
                       : total_bytes_ + size;
    if (total_bytes_ > kMaxPlannedBytes) return fail(kOverLimit);
    // Names are compared in lower case, so "Map.jar" and "map.jar" from two projects clash here
    // instead of meeting as one file on a file system that ignores case.
    if (!file_names_.insert(core::unicode_lowercase(chosen->file.filename)).second) {
      return fail(kConflictingRelease);
    }

    PlannedFile file;
    file.url = std::move(chosen->target.url);
    file.sha512 = std::move(chosen->target.sha512);
    file.size = size;
    file.file_name = chosen->file.filename;
    // When this yields no address, the item gets a JSON null and the installation goes on.
    const auto icon = mod_catalog::catalog_cdn_url(project->icon_url);
    file.item = nlohmann::json{
        {"section", std::string(row.section)},
        {"fileName", chosen->file.filename},
        {"name", core::sanitize_text(core::trim_white_space(project->title), 96)},
        {"version", release.version_number},
        {"source", "Modrinth"},
        {"projectId", release.project_id},
        {"releaseId", release.id},
        {"iconUrl", icon ? nlohmann::json(*icon) : nlohmann::json(nullptr)},
        {"hidden", false},
    };
    planned_.push_back(std::move(file));
    if (release.project_id == request_.project_id) top_file_name_ = chosen->file.filename;
    return {};
  }

  orvel::expected<Release, std::string> release_by_id(const Pending& entry) {
    const std::string& id = *entry.release_id;
    if (!mod_catalog::is_catalog_id(id)) return fail(kInvalidProjectOrRelease);
    auto release = mod_catalog::get_mod_catalog_json<Release>(
        api_, std::string(mod_catalog::kCatalogApiBase) + "/version/" + id);
    if (!release) return release;
    // The answer must carry the id that was asked for and, if the entry named a project, that
    // project too. The project id is checked for form because project_of puts it in a path. A
    // release named explicitly gets no exemption from the game version and loader test.
    const bool fits = release->id == id &&
                      (!entry.project_id || release->project_id == *entry.project_id) &&
                      mod_catalog::is_catalog_id(release->project_id) &&
                      holds(release->game_versions, request_.game_version) &&
                      any_allowed(release->loaders, request_.loaders);
    if (!fits) return fail(kNoCompatibleRelease);
    return release;
  }

  orvel::expected<Release, std::string> best_of_list(const std::string& project_id) {
    auto base = core::Url::parse(std::string(mod_catalog::kCatalogApiBase) + "/project/" +
                                 project_id + "/version");
    if (!base) return fail(mod_catalog::kCatalogUnreachable);
    const std::string one_version[] = {request_.game_version};
    // The filters only narrow what the catalog sends; each release is tested again below before it
    // can be chosen.
    const std::pair<std::string, std::string> pairs[] = {
        {"game_versions", json_list(one_version)},
        {"loaders", json_list(request_.loaders)},
        {"include_changelog", "false"},
        {"limit", std::string(kReleaseListLimit)},
    };
    auto list = mod_catalog::get_mod_catalog_json<mod_catalog::ReleaseList>(
        api_, base->href_without_fragment() + "?" + core::form_urlencode(pairs));
    if (!list) return orvel::make_unexpected(std::move(list).error());
    const auto& releases = *list;
    for (std::size_t i = 0; i < releases.size(); ++i) {
      if (!release_is_compatible(releases[i], project_id, request_.game_version,
                                 request_.loaders)) {
        continue;
      }
      // Everything before index i was incompatible, so only the tail is left to compare. The pick
      // is a reference into the local list and is copied into the result before that list is
      // destroyed.
      return pick_best_release(releases[i], std::span(releases).subspan(i + 1), project_id,
                               request_.game_version, request_.loaders);
    }
    return fail(kNoCompatibleRelease);
  }

  orvel::expected<mod_catalog::RawProject, std::string> project_of(const Release& release) {
    if (!mod_catalog::is_catalog_id(release.project_id)) {
      return fail(mod_catalog::kInvalidModProject);
    }
    auto project = mod_catalog::get_mod_catalog_json<mod_catalog::RawProject>(
        api_, std::string(mod_catalog::kCatalogApiBase) + "/project/" + release.project_id);
    if (!project) return project;
    if (!mod_catalog::project_matches(*project, release.project_id, request_.kind)) {
      return fail(mod_catalog::kProjectNotOfCategory);
    }
    return project;
  }

  // Runs once the queue is empty, so a rule declared late still meets a release chosen early.
  orvel::expected<void, std::string> check_incompatibilities() const {
    for (const auto& rule : incompatible_) {
      for (const auto& [project, release] : selected_) {
        // A rule with a project and no release hits whichever release of it was chosen; with both,
        // just that pair; with a release alone, that release under any project id.
        const bool hit = rule.project_id ? *rule.project_id == project &&
                                               (!rule.release_id || *rule.release_id == release)
                                         : rule.release_id && *rule.release_id == release;
        if (hit) return fail(kConflictingRelease);
      }
      for (const auto& [project, files] : installed_) {
        if (rule.project_id && *rule.project_id != project) continue;
        if (!rule.project_id && !rule.release_id) continue;
        for (const auto& file : files) {
          if (file.disabled) continue;
          // Both sides are optionals, so an installed file without a release id does not match a
          // rule that names one. It is still hit by a rule for its whole project. Disabled files
          // were passed over above and cannot clash.
          if (!rule.release_id || file.release_id == rule.release_id) {
            return fail(kConflictingRelease);
          }
        }
      }
    }
    return {};
  }

  const ResolveRequest& request_;
  const InstalledProjectMap& installed_;
  const core::HttpClient* api_;

  std::deque<Pending> queue_;
  // Accepted project id to accepted release id, at most one release per project; take() relies on
  // it to end cycles and to spot conflicts.
  std::map<std::string, std::string, std::less<>> selected_;
  std::vector<Pending> incompatible_;
  std::vector<PlannedFile> planned_;
  // Lower-cased names of the planned files only; files already in the modpack are not entered.
  std::set<std::string, std::less<>> file_names_;
  std::uint64_t total_bytes_ = 0;
  std::uint32_t steps_ = 0;
  std::optional<std::string> top_file_name_;
};

}  // namespace

orvel::expected<InstalledIndex, std::string> build_installed_project_map(
    std::span<const modpacks::ContentEntry> entries, const std::optional<ReplaceTarget>& target,
    std::string_view project_id, const std::filesystem::path& content_folder) {
  InstalledIndex index;
  bool found = false;
  for (const auto& entry : entries) {
    if (target && entry.kind == "mods" && entry.file_name == target->file_name) {
      // The listing may have changed since the caller saw it, so a different project, release or
      // enabled state stops the replacement before the file's identity is read.
      const bool same = entry.project_id == project_id &&
                        entry.release_id == target->current_release_id && !entry.disabled;
      if (!same) return fail(kInstalledModChanged);
      auto identity = installed_file_identity(content_folder, entry.file_name);
      if (!identity) return orvel::make_unexpected(std::move(identity).error());
      index.replaced = std::move(*identity);
      found = true;
      // Leaving the target out of the map makes its project look uninstalled, so the walk can plan
      // another release of it instead of reporting a conflict with the old one.
      continue;
    }
    if (entry.project_id) {
      index.projects[*entry.project_id].push_back({entry.release_id, entry.disabled});
    }
  }
  // Covers a target that is no longer listed and a second file of the same project in any section,
  // even a disabled one.
  if (target && (!found || index.projects.contains(project_id))) return fail(kInstalledModChanged);
  return index;
}

orvel::expected<std::optional<std::string>, std::string> already_installed_release(
    const InstalledProjectMap& installed, std::string_view project_id,
    const std::optional<std::string>& release_id) {
  auto files = installed.find(project_id);
  // An empty optional is a success here and means that the project is not installed; a conflict
  // travels as the error instead.
  if (files == installed.end()) return std::optional<std::string>();
  const std::string* current = sole_enabled_release(files->second);
  if (current == nullptr || (release_id && *release_id != *current)) {
    return fail(kConflictingRelease);
  }
  return std::optional<std::string>(*current);
}

bool release_is_compatible(const Release& release, std::string_view project_id,
                           std::string_view game_version, std::span<const std::string> loaders) {
  return release.project_id == project_id && mod_catalog::is_catalog_id(release.id) &&
         holds(release.game_versions, game_version) && any_allowed(release.loaders, loaders);
}

const Release& pick_best_release(const Release& first, std::span<const Release> rest,
                                 std::string_view project_id, std::string_view game_version,
                                 std::span<const std::string> loaders) {
  const Release* best = &first;
  for (const auto& candidate : rest) {
    if (!release_is_compatible(candidate, project_id, game_version, loaders)) continue;
    // A tie goes to the later candidate: of two "release" entries with the same date, the second
    // one in the list wins.
    if (!ranks_above(*best, candidate)) best = &candidate;
  }
  return *best;
}

orvel::expected<InstallPlan, std::string> resolve_install_plan(const ResolveRequest& request,
                                                               const InstalledProjectMap& installed,
                                                               const core::HttpClient* api) {
  return Walk(request, installed, api).run();
}

}  // namespace orvel::mod_install
