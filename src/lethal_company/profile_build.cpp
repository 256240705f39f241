/*
 * Builds or reuses a profile folder, with prepare_profile driving the steps. It compares the old
 * manifest with the selection, resolves the packages and compares again, then works in a staging
 * folder beside the profile: download_package fills it package by package, the runtime check and
 * the scan judge it, the old configuration is copied in and the manifest is written. activate
 * comes last, so a failure in an earlier step leaves the old profile as it was. Once made,
 * StagingFolder clears up on every return. The build settings are shared by the process under one
 * mutex and copied once per build.
 */
#include "lethal_company/profile_build.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/files/random_name.hpp"
#include "core/text/utf8.hpp"
#include "lethal_company/catalog_loader.hpp"
#include "lethal_company/library.hpp"
#include "lethal_company/resolution.hpp"
#include "lethal_company/security_scan.hpp"
#include "platform/file_system.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::lethal_company {
namespace {

namespace fs = std::filesystem;
using Result = orvel::expected<void, std::string>;

std::mutex& settings_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Callers hold settings_mutex() for as long as they use the returned reference; the slot has no
// locking of its own.
ProfileBuildSettings& settings_slot() {
  static ProfileBuildSettings settings;
  return settings;
}

// Deletes the staging folder with all it holds when the build ends, whatever its outcome. A link
// inside is removed, never followed.
class StagingFolder {
 public:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder() {
    // The error_code form keeps a failed removal from throwing out of the destructor; a folder
    // that cannot be removed is left behind without a report.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// lstat looks at the entry itself, so a link counts as not regular even when it points to a
// regular file. An empty optional, from a search that found nothing, gives false.
bool is_regular_entry(const std::optional<fs::path>& path) {
  struct stat st {};
  return path && ::lstat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Decides from the manifest whether the old folder can serve again. `installed` is null before the
// packages are resolved, and that comparison is then skipped. The lists are compared in order, so
// `direct` must come from normalize_package_ids, as the list written to the manifest does.
bool reusable(const std::optional<ProfileManifest>& manifest, const ProfileSummary& summary,
              const std::vector<std::string>& direct, const std::vector<std::string>* installed) {
  if (!manifest || manifest->format_version != 1) return false;
  if (manifest->direct_package_ids != direct) return false;
  if (installed && manifest->installed_package_ids != *installed) return false;
  return summary.runtime_ready;
}

// The entry of `folder` whose name is `name` ignoring ASCII case, when it is a real folder: the
// old profile was laid out case-blind, so its configuration folder may be spelled otherwise.
std::optional<fs::path> real_folder_named(const fs::path& folder, std::string_view name) {
  if (!platform::is_real_directory(folder)) return std::nullopt;
  const fs::path exact = folder / std::string(name);
  if (platform::is_real_directory(exact)) return exact;
  auto names = platform::folder_entry_names(folder);
  if (!names) return std::nullopt;
  for (const std::string& entry : *names) {
    if (entry.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < entry.size() && same; ++i) {
      // Folds A to Z alone, so 'B' (66) becomes 'b' (98) and bytes outside ASCII must match
      // exactly.
      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
      same = lower(entry[i]) == lower(name[i]);
    }
    if (same && platform::is_real_directory(folder / entry)) return folder / entry;
  }
  return std::nullopt;
}

std::vector<std::string> components(const fs::path& relative) {
  std::vector<std::string> out;
  for (const fs::path& part : relative) out.push_back(core::utf8_lossy(part.native()));
  return out;
}

// Copies the old configuration files under fixed folder names, so an old bepinex/Config/a.cfg asks
// for the place BepInEx/config/a.cfg. An old profile without these folders, or no old profile, is
// a success with nothing copied.
Result carry_over_configuration(const fs::path& old_profile, StagedProfile& staged,
                                std::uint64_t& installed_files) {
  auto bepinex = real_folder_named(old_profile, "BepInEx");
  if (!bepinex) return {};
  auto config = real_folder_named(*bepinex, "config");
  if (!config) return {};
  std::vector<fs::path> files;
  if (auto listed = list_staged_files(*config, *config, files); !listed) return listed;
  for (const fs::path& r : files) {
    std::vector<std::string> relative{"BepInEx", "config"};
    for (std::string& part : components(r)) relative.push_back(std::move(part));
    auto destination = staged.place(relative);
    if (!destination) return orvel::make_unexpected(std::move(destination).error());
    // The source is read by its original path `r`; the lossy UTF-8 spelling serves for the
    // destination alone.
    if (auto copied = install_staged_file(*config / r, *destination, installed_files); !copied) {
      return copied;
    }
  }
  return {};
}

}  // namespace

Result write_manifest(const fs::path& staged, const ProfileManifest& manifest) {
  const std::string text = write_profile_manifest_json(manifest);
  const fs::path path = staged / std::string(kProfileManifestName);
  // O_NOFOLLOW makes the open fail when a link sits at the manifest's name, instead of writing
  // through it.
  platform::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return orvel::fail(os_error_text({errno, std::system_category()}));
  if (auto error = platform::write_all(fd.get(), text)) return orvel::fail(os_error_text(error));
  // Closed by hand because close can report a write error the earlier calls did not; release()
  // keeps the destructor from closing the descriptor again.
  if (::close(fd.release()) != 0)
    return orvel::fail(os_error_text({errno, std::system_category()}));
  return {};
}

namespace {

// The two renames with the restore, for file systems that cannot exchange two names.
Result swap_by_renames(const fs::path& staged, const fs::path& profile, const fs::path& profiles,
                       bool had_old, std::string_view title) {
  auto uuid = core::random_uuid_v4();
  if (!uuid) return orvel::fail(std::string("The system's random source failed."));
  const fs::path backup = profiles / (".previous-" + *uuid);
  if (had_old) {
    if (auto error = platform::move_no_replace(profile, backup)) {
      return orvel::fail(os_error_text(error));
    }
  }
  // move_no_replace returns an error that tests true on failure. If this second rename fails, the
  // backup is moved back, and if that fails as well the message names the backup's path so the
  // user can find the old profile.
  if (auto error = platform::move_no_replace(staged, profile)) {
    if (had_old) {
      if (platform::move_no_replace(backup, profile)) {
        return orvel::fail(
            fmt::format("Could not restore the previous profile; it is preserved at {}.",
                        core::utf8_lossy(backup.native())));
      }
    }
    return orvel::fail(
        fmt::format("Could not activate the {} profile: {}", title, os_error_text(error)));
  }
  if (had_old) {
    std::error_code ignored;
    fs::remove_all(backup, ignored);
  }
  return {};
}

}  // namespace

Result activate(const fs::path& staged, const fs::path& profile, const fs::path& profiles,
                std::string_view title) {
  auto existing = platform::entry_kind(profile);
  if (!existing) return orvel::fail(os_error_text(existing.error()));
  const bool had_old = *existing != platform::EntryKind::missing;
  if (!had_old) {
    if (auto error = platform::move_no_replace(staged, profile)) {
      return orvel::fail(
          fmt::format("Could not activate the {} profile: {}", title, os_error_text(error)));
    }
    return {};
  }
  if (auto error = platform::exchange_move(staged, profile)) {
    // invalid_argument is how a file system without the exchange reports it, so this one error
    // leads to the renames; others end the activation.
    if (error == std::errc::invalid_argument) {
      return swap_by_renames(staged, profile, profiles, had_old, title);
    }
    return orvel::fail(
        fmt::format("Could not activate the {} profile: {}", title, os_error_text(error)));
  }
  return {};
}

void set_profile_build_settings(ProfileBuildSettings settings) {
  std::lock_guard lock(settings_mutex());
  settings_slot() = std::move(settings);
}

ProfileBuildSettings profile_build_settings() {
  std::lock_guard lock(settings_mutex());
  return settings_slot();
}

std::vector<std::string> normalize_package_ids(std::vector<std::string> ids) {
  // unique drops only neighbouring repeats, hence the sort first: {b, a, b} becomes {a, b, b},
  // then {a, b}.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

Result download_package(const DownloadClient& client, const ResolvedPackage& package,
                        std::size_t position, const fs::path& packages_folder,
                        StagedProfile& profile, const BepInExGame& game,
                        std::uint64_t& running_total, std::uint64_t& installed_files,
                        const ArchiveLimits& archive_limits) {
  auto archive =
      download_package_archive(client, package, position, packages_folder, running_total);
  if (!archive) return orvel::make_unexpected(std::move(archive).error());
  const fs::path extracted = package_extraction_path(packages_folder, position);
  if (auto checked = validate_package_archive(*archive, extracted, archive_limits); !checked) {
    return checked;
  }
  // The archive has served its purpose; only its extracted files are laid.
  std::error_code ignored;
  // A failed removal does not fail the build: the archive lies in the staging folder and goes with
  // it.
  fs::remove(*archive, ignored);
  return install_package_into_profile(extracted, profile, package, game, installed_files);
}

orvel::expected<ProfileSummary, std::string> prepare_profile(std::vector<std::string> direct_ids,
                                                             Game game,
                                                             std::string_view profile_id) {
  const BepInExGame& row = game_row(game);
  if (!is_valid_profile_id(profile_id)) return orvel::fail(std::string(kInvalidProfileId));
  const std::vector<std::string> direct = normalize_package_ids(std::move(direct_ids));
  auto folder = profile_dir(row, profile_id);
  if (!folder) return orvel::make_unexpected(std::move(folder).error());
  const fs::path& profile = *folder;

  if (!direct.empty()) {
    auto manifest = read_profile_manifest(profile);
    if (manifest) {
      ProfileSummary summary = summarize_profile(profile_id, profile, *manifest);
      if (reusable(manifest, summary, direct, nullptr)) return summary;
    }
  }

  std::vector<ResolvedPackage> resolved;
  if (!direct.empty()) {
    auto listing = load_catalog(game, false);
    if (!listing) return orvel::make_unexpected(std::move(listing).error());
    auto packages = resolve_profile_packages(**listing, direct, row);
    if (!packages) return orvel::make_unexpected(std::move(packages).error());
    resolved = std::move(*packages);
  }
  std::vector<std::string> installed_ids;
  installed_ids.reserve(resolved.size());
  for (const ResolvedPackage& package : resolved) installed_ids.push_back(package_label(package));

  // With the resolved ids known, the installed list must match too. An empty selection has its
  // sole reuse check here and matches a manifest whose two lists are both empty.
  if (auto manifest = read_profile_manifest(profile)) {
    ProfileSummary summary = summarize_profile(profile_id, profile, *manifest);
    if (reusable(manifest, summary, direct, &installed_ids)) return summary;
  }

  const fs::path profiles = profile.parent_path();
  // Activation renames within `profiles`, so the path needs both a parent and a last name; a
  // trailing slash or a bare name is refused.
  if (profiles.empty() || !profile.has_filename()) {
    return orvel::fail(fmt::format("The {} profile directory is invalid.", row.title));
  }
  std::error_code error;
  fs::create_directories(profiles, error);
  if (error) return orvel::fail(os_error_text(error));
  auto uuid = core::random_uuid_v4();
  if (!uuid) return orvel::fail(std::string("The system's random source failed."));
  // Staging lies in the same folder as the profile since a rename cannot cross file systems. The
  // guard exists before the folders do, so a half-made staging folder is removed too.
  StagingFolder staging(profiles / (".staging-" + *uuid));
  const fs::path packages = staging.path() / "packages";
  const fs::path staged_root = staging.path() / "profile";
  for (const fs::path& made : {packages, staged_root}) {
    fs::create_directories(made, error);
    if (error) return orvel::fail(os_error_text(error));
  }

  const ProfileBuildSettings settings = profile_build_settings();
  auto client = build_download_client(settings.download);
  if (!client) return orvel::make_unexpected(std::move(client).error());
  // Both counters run across the whole loop. By default the build's limit is 2147483648 bytes,
  // eight times the 268435456 allowed for one archive.
  std::uint64_t running_total = 0;
  std::uint64_t installed_files = 0;
  StagedProfile staged(staged_root);
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    if (auto laid = download_package(*client, resolved[i], i, packages, staged, row, running_total,
                                     installed_files, settings.archive);
        !laid) {
      return orvel::make_unexpected(std::move(laid).error());
    }
  }

  // A selection of no packages has no runtime to look for and nothing to scan.
  if (!direct.empty()) {
    if (!is_regular_entry(staged.find({"winhttp.dll"})) ||
        !is_regular_entry(staged.find({"BepInEx", "core", "BepInEx.Preloader.dll"}))) {
      return orvel::fail(std::string(kIncompleteRuntime));
    }
    if (auto scanned = scan_with_defender(staged_root); !scanned) {
      return orvel::make_unexpected(std::move(scanned).error());
    }
  }

  // Has to come before activate: until then `profile` still names the old folder whose
  // configuration is read.
  if (auto carried = carry_over_configuration(profile, staged, installed_files); !carried) {
    return orvel::make_unexpected(std::move(carried).error());
  }

  ProfileManifest manifest;
  manifest.format_version = 1;
  manifest.profile_id = std::string(profile_id);
  manifest.direct_package_ids = direct;
  manifest.installed_package_ids = std::move(installed_ids);
  manifest.installed_files = installed_files;
  // Written before the swap, so the profile appears at its name together with the manifest a later
  // build compares.
  if (auto written = write_manifest(staged_root, manifest); !written) {
    return orvel::make_unexpected(std::move(written).error());
  }

  if (auto swapped = activate(staged_root, profile, profiles, row.title); !swapped) {
    return orvel::make_unexpected(std::move(swapped).error());
  }
  return summarize_profile(profile_id, profile, manifest);
}

}  // namespace orvel::lethal_company
