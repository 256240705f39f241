/*
 * Carries out the interface's commands on modpacks: it lists, creates, renames and illustrates
 * them, removes imports, and starts or resets the game. Creating, renaming and the workspace
 * answer all go through list_rdr2_profiles, so one unreadable profile stops each of them. Ids are
 * checked before they become part of a path, here or through resolve_rdr2_profile. Playing a
 * modpack puts its deployment in place first and hands the Steam address to the system only after
 * that succeeded.
 */
#include "rdr2/profiles.hpp"

#include <algorithm>

#include "core/json/json_writer.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "platform/file_system.hpp"
#include "platform/opener.hpp"
#include "rdr2/deployment.hpp"
#include "rdr2/game.hpp"
#include "rdr2/nexus_key.hpp"

namespace orvel::rdr2 {
namespace {

namespace fs = std::filesystem;

// `lower` must already be lower-case: only the stored name is converted here, so a caller converts
// the given name once for all comparisons.
bool same_name(const Rdr2ProfileListing& profile, const std::string& lower) {
  return core::unicode_lowercase(profile.name) == lower;
}

Rdr2Result<void> open_with_handler(const std::string& target) {
  if (auto error = platform::open_with_default_handler(target)) return fail_system(error);
  return {};
}

// The length of the answer's profiles without their texts, which are written as they come: one
// buffer for the answer of a large workspace instead of copies as it grows.
std::size_t answer_length_hint(const std::vector<Rdr2ProfileListing>& profiles) {
  // 256 leaves room for the text outside the profiles, and 64 for each profile's keys and
  // punctuation. One profile with a 32-byte id, a 10-byte name and two imports of 100 bytes gives
  // 256 + 64 + 42 + 202 = 564. It is only a hint: escapes or a long path can exceed it, and the
  // string then grows.
  std::size_t length = 256;
  for (const auto& profile : profiles) {
    length += 64 + profile.id.size() + profile.name.size();
    for (const auto& import : profile.imports) length += 1 + import->json.size();
  }
  return length;
}

}  // namespace

Rdr2Result<std::string> checked_profile_name(std::string_view given) {
  std::string name = core::trim_white_space(given);
  const std::u32string chars = core::decode_utf8_lossy(name);
  // The limit counts code points after trimming, not bytes: 48 letters of two bytes each pass with
  // 96 bytes, while a name of spaces alone is empty by now and refused.
  if (chars.empty() || chars.size() > kMaxNameChars ||
      std::any_of(chars.begin(), chars.end(), core::is_control_char)) {
    return fail(kNameRefused);
  }
  return name;
}

bool is_plausible_cover(std::string_view bytes) {
  // The lower bound keeps both substr calls in range. Only the first three and last two bytes are
  // compared, and they may overlap: FF D8 FF D9 is the shortest input that passes.
  return bytes.size() >= 3 && bytes.size() <= kCoverCap && bytes.substr(0, 3) == "\xFF\xD8\xFF" &&
         bytes.substr(bytes.size() - 2) == "\xFF\xD9";
}

Rdr2Result<std::vector<Rdr2ProfileListing>> list_rdr2_profiles(
    const Rdr2WorkspaceHandle& workspace) {
  auto names = platform::folder_entry_names(workspace.root);
  if (!names) return fail_system(names.error());
  std::vector<std::pair<std::string, Rdr2ProfileListing>> listed;
  std::vector<fs::path> folders;
  for (const auto& name : *names) {
    // Anything not named like an id, such as the key file, is passed over and cannot fail the
    // listing.
    if (!is_rdr2_id(name)) continue;
    auto folder = resolve_rdr2_profile(workspace, name);
    if (!folder) return orvel::make_unexpected(folder.error());
    auto profile = list_rdr2_profile(*folder, name);
    if (!profile) return orvel::make_unexpected(profile.error());
    // The lower-case key is complete before the pair is built, so moving the profile in the same
    // call does not empty its name too early.
    listed.emplace_back(core::unicode_lowercase(profile->name), std::move(*profile));
    folders.push_back(std::move(*folder));
  }
  // Forgets the import records kept for folders that are no longer listed. An early return above
  // skips this, so a failed listing drops none of them.
  keep_listed_imports_of(folders);
  // Sorting by the stored key converts each name once instead of at every comparison; names with
  // equal keys stay in folder order.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Rdr2ProfileListing> profiles;
  profiles.reserve(listed.size());
  for (auto& [key, profile] : listed) profiles.push_back(std::move(profile));
  return profiles;
}

void append_profile_json(std::string& out, const Rdr2ProfileListing& profile) {
  out += "{\"id\":";
  core::append_json_string(out, profile.id);
  out += ",\"name\":";
  core::append_json_string(out, profile.name);
  out += ",\"imports\":[";
  for (std::size_t i = 0; i < profile.imports.size(); ++i) {
    if (i > 0) out.push_back(',');
    // Already written as JSON by list_rdr2_profile, so it is copied in as it stands.
    out += profile.imports[i]->json;
  }
  out += profile.hasImage ? "],\"hasImage\":true}" : "],\"hasImage\":false}";
}

// The parts fail differently. An unreadable deployment marker becomes the warning and an
// unreadable key counts as not connected, but a broken profile or a game path that is not UTF-8
// fails the whole answer. Without a game no marker is read, so "activeId" and "deploymentWarning"
// are both null.
Rdr2Result<std::string> rdr2_workspace_state(Rdr2WorkspaceHandle& workspace) {
  auto game = find_rdr2_install();
  std::optional<std::string> active;
  std::optional<std::string> warning;
  if (game) {
    auto marker = read_deployment_marker(*game, workspace.owner);
    if (!marker) {
      warning = marker.error().message();
    } else if (*marker) {
      active = (*marker)->profile_id;
    }
  }
  auto profiles = list_rdr2_profiles(workspace);
  if (!profiles) return orvel::make_unexpected(profiles.error());
  auto key = read_nexus_key(workspace.root);
  const bool connected = key && key->has_value();

  std::string out;
  out.reserve(answer_length_hint(*profiles));
  out += "{\"game\":";
  if (game) {
    auto game_json = rdr2_game_json(*game);
    if (!game_json) return orvel::make_unexpected(game_json.error());
    out += *game_json;
  } else {
    out += "null";
  }
  out += ",\"profiles\":[";
  for (std::size_t i = 0; i < profiles->size(); ++i) {
    if (i > 0) out.push_back(',');
    append_profile_json(out, (*profiles)[i]);
  }
  out += "],\"activeId\":";
  if (active) {
    core::append_json_string(out, *active);
  } else {
    out += "null";
  }
  out += ",\"deploymentWarning\":";
  if (warning) {
    core::append_json_string(out, *warning);
  } else {
    out += "null";
  }
  out += connected ? ",\"nexusConnected\":true}" : ",\"nexusConnected\":false}";
  return out;
}

Rdr2Result<std::string> create_profile(Rdr2WorkspaceHandle& workspace, std::string_view given) {
  auto name = checked_profile_name(given);
  if (!name) return name;
  auto profiles = list_rdr2_profiles(workspace);
  if (!profiles) return orvel::make_unexpected(profiles.error());
  // Tested before the name, so with 24 modpacks even a duplicate name reports the limit.
  if (profiles->size() >= kMaxProfiles) return fail(kProfileLimit);
  const std::string lower = core::unicode_lowercase(*name);
  if (std::any_of(profiles->begin(), profiles->end(),
                  [&](const Rdr2ProfileListing& p) { return same_name(p, lower); })) {
    return fail(kNameTaken);
  }
  auto id = new_rdr2_id();
  if (!id) return id;
  // The profile gets its id as folder name only once profile.json is written. An id folder without
  // that file would make every later listing fail.
  auto stage = create_stage_dir(workspace.root);
  if (!stage) return orvel::make_unexpected(stage.error());
  StageDirGuard guard(*stage);
  if (auto written = write_profile_file(*stage / "profile.json", ProfileMeta{*name}); !written) {
    return orvel::make_unexpected(written.error());
  }
  if (auto moved = move_path(*stage, workspace.root / *id); !moved) {
    return orvel::make_unexpected(moved.error());
  }
  return id;
}

Rdr2Result<void> rename_profile(Rdr2WorkspaceHandle& workspace, std::string_view id,
                                std::string_view given) {
  auto name = checked_profile_name(given);
  if (!name) return orvel::make_unexpected(name.error());
  auto folder = resolve_rdr2_profile(workspace, id);
  if (!folder) return orvel::make_unexpected(folder.error());
  auto profiles = list_rdr2_profiles(workspace);
  if (!profiles) return orvel::make_unexpected(profiles.error());
  const std::string lower = core::unicode_lowercase(*name);
  // The profile itself is left out of the comparison, so a change of case alone, "Wild" to "wild",
  // is accepted.
  if (std::any_of(profiles->begin(), profiles->end(),
                  [&](const Rdr2ProfileListing& p) { return p.id != id && same_name(p, lower); })) {
    return fail(kNameTaken);
  }
  // The name is all that profile.json holds, so the file is written anew without reading the old
  // one.
  auto bytes = profile_meta_json(ProfileMeta{*name});
  if (!bytes) return orvel::make_unexpected(bytes.error());
  return write_workspace_file(*folder, "profile.json", *bytes);
}

Rdr2Result<void> save_profile_image(Rdr2WorkspaceHandle& workspace, std::string_view id,
                                    std::string_view bytes) {
  auto folder = resolve_rdr2_profile(workspace, id);
  if (!folder) return orvel::make_unexpected(folder.error());
  return write_workspace_file(*folder, "cover.jpg", bytes);
}

Rdr2Result<std::string> read_profile_image(std::string_view id) {
  // With no workspace handle to resolve the id, the checks are made here, starting with the id
  // because it is about to be joined to the root.
  if (!is_rdr2_id(id)) return fail(kInvalidProfileId);
  auto root = rdr2_workspace_root();
  if (!root) return orvel::make_unexpected(root.error());
  const fs::path folder = *root / std::string(id);
  auto meta = plain_metadata(folder);
  if (!meta) return orvel::make_unexpected(meta.error());
  if (!meta->present) return fail(kProfileGone);
  if (!meta->directory) return fail(kFolderOccupied);
  auto cover = plain_metadata(folder / "cover.jpg");
  if (!cover) return orvel::make_unexpected(cover.error());
  // A modpack without a cover is no failure: the caller gets empty bytes.
  if (!cover->present) return std::string();
  return read_capped_file(folder / "cover.jpg", kCoverCap);
}

Rdr2Result<void> remove_import(Rdr2WorkspaceHandle& workspace, std::string_view id,
                               std::string_view import_id) {
  if (!is_rdr2_id(import_id)) return fail(kInvalidImportId);
  auto folder = resolve_rdr2_profile(workspace, id);
  if (!folder) return orvel::make_unexpected(folder.error());
  const fs::path import = *folder / std::string(import_id);
  auto meta = plain_metadata(import);
  if (!meta) return orvel::make_unexpected(meta.error());
  if (!meta->present) return fail(kImportGone);
  if (!meta->directory) return fail(kFolderOccupied);
  auto fresh = new_rdr2_id();
  if (!fresh) return orvel::make_unexpected(fresh.error());
  // The folder is renamed, not deleted. With the ".removed-" prefix its name is no longer an id,
  // so profile loads and listings skip it, and the fresh id keeps it apart from earlier removals.
  return move_path(import, *folder / (".removed-" + *fresh));
}

Rdr2Result<void> play_rdr2(Rdr2WorkspaceHandle& workspace,
                           const std::optional<std::string>& profile_id) {
  auto game = find_rdr2_install();
  if (!game) return fail(kGameNotFound);
  if (!profile_id) {
    if (auto done = deactivate_rdr2_profile(*game, workspace.owner); !done) return done;
  } else {
    auto folder = resolve_rdr2_profile(workspace, *profile_id);
    if (!folder) return orvel::make_unexpected(folder.error());
    // Loading reads every import record before the game folder is changed, so a broken record
    // stops the start with the current deployment still in place.
    auto profile = load_rdr2_profile(*folder, *profile_id);
    if (!profile) return orvel::make_unexpected(profile.error());
    // A modpack without imports has nothing to deploy, so it is played like no modpack at all.
    auto done = profile->imports.empty() ? deactivate_rdr2_profile(*game, workspace.owner)
                                         : activate_rdr2_profile(*game, *profile_id, workspace);
    if (!done) return done;
  }
  return open_with_handler(std::string(kSteamRunUrl));
}

Rdr2Result<void> disable_rdr2_profile(Rdr2WorkspaceHandle& workspace) {
  auto game = find_rdr2_install();
  if (!game) return fail(kGameNotFound);
  return deactivate_rdr2_profile(*game, workspace.owner);
}

Rdr2Result<void> open_rdr2_target(Rdr2WorkspaceHandle& workspace, OpenTarget target) {
  // Answered before the search for the game, so the workspace folder opens even when RDR2 is not
  // installed.
  if (target == OpenTarget::profiles) return open_with_handler(workspace.root.string());
  auto game = find_rdr2_install();
  if (!game) return fail(kGameNotFound);
  return open_with_handler(game->root.string());
}

}  // namespace orvel::rdr2
