#pragma once
// Copying the shareable options of one source modpack into every other live modpack and into the
// shared file, on request or when the watched source's "options.txt" has changed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "main/data_roots.hpp"
#include "modpacks/store.hpp"
#include "runtime_preferences/sync_source_watch.hpp"

namespace orvel::runtime_preferences {

inline constexpr std::string_view kCloseMinecraftBeforeSync =
    "Close Minecraft before syncing its settings.";
inline constexpr std::string_view kSourceHasNoSettings =
    "The source modpack has no in-game settings yet.";
inline constexpr std::string_view kSourceHasNothingToShare =
    "The source modpack has no compatible settings to share.";

struct SyncReport {
  std::uint64_t updated = 0;         // modpacks whose "options.txt" was rewritten
  std::uint64_t unchanged = 0;       // modpacks that already held the source's values
  std::vector<std::string> skipped;  // display names, in processing order
  bool operator==(const SyncReport&) const = default;
};

// {"updated", "unchanged", "skipped"} as compact JSON.
std::string encode_sync_report(const SyncReport& report);

struct SyncTarget {
  std::filesystem::path folder;
  std::string game_version;
  std::string name;
};
std::vector<SyncTarget> sync_targets_of(const std::vector<modpacks::LoadedModpack>& modpacks);

// Holds shared_settings_lock and the busy_instances lock throughout. The shared file takes the
// source's values first, whatever happens to the targets; a target that cannot take them is
// skipped, and a running source refuses the whole sync.
orvel::expected<SyncReport, std::string> sync_modpack_options(
    const std::filesystem::path& shared_folder, const std::filesystem::path& source_folder,
    const std::vector<SyncTarget>& targets);

// The sync from `source_id` into every other live modpack of both roots, with the sibling root as
// the shared folder (created one level when missing).
orvel::expected<SyncReport, std::string> run_shared_settings_sync(
    const std::filesystem::path& own_root, const std::filesystem::path& sibling_root,
    std::string_view source_id, const std::filesystem::path& source_folder);

// The automatic check over the watch slot, which the caller holds locked: nothing unless the
// stored preferences have sharing on with a source whose "options.txt" changed since the watch
// last saw it (and no Java program runs); the watch moves on only after a successful sync.
orvel::expected<std::optional<SyncReport>, std::string> check_shared_settings_source(
    const std::filesystem::path& own_root, const std::filesystem::path& sibling_root,
    std::optional<WatchedSource>& watch);

}  // namespace orvel::runtime_preferences
