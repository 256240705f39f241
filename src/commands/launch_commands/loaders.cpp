/*
 * Reads what the loader projects publish and installs Forge and NeoForge from it. Version lists
 * are cut out of Maven metadata by plain text search, filtered by game version and, for most
 * NeoForge versions, sorted so that the last one is the newest. install_forge_loader then fetches
 * the installer with its checksum, runs it with Java and accepts the result only after reading
 * back the profile it left in the versions folder. The last function reads a modpack's pinned
 * loader version from its instance file. Failures are returned as finished sentences.
 */
#include "commands/launch_commands/loaders.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "commands/launch_commands/internal.hpp"
#include "core/files/files.hpp"
#include "core/json/json_record.hpp"
#include "core/json/json_value.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "core/zip/bounded_zip.hpp"

namespace orvel::launch_commands {

namespace fs = std::filesystem;
using core::json_field;
using core::JsonCursor;
using core::JsonField;
using core::JsonPresence;
using core::JsonResult;

namespace {

// An entry may leave out "stable", but one without "version" makes the read of the list fail.
constexpr JsonField<FabricLoaderVersion> kLoaderVersionFields[] = {
    json_field<&FabricLoaderVersion::version>("version", JsonPresence::required),
    json_field<&FabricLoaderVersion::stable>("stable", JsonPresence::defaulted),
};

constexpr JsonField<FabricLoaderEntry> kLoaderEntryFields[] = {
    json_field<&FabricLoaderEntry::loader>("loader", JsonPresence::required),
};

// The tags are matched as literal text, so an opening tag with attributes or inner spaces is not
// found.
constexpr std::string_view kOpenTag = "<version>";
constexpr std::string_view kCloseTag = "</version>";
constexpr std::string_view kBetaSuffix = "-beta";
constexpr std::uint64_t kInstallerProfileCap = 16'777'216;

using internal::fail;
using internal::is_ascii_digit;
using internal::is_file_at;
using internal::is_hex_digit;

// std::all_of accepts an empty range, so the empty piece of a text like "21..3" has to be refused
// separately.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_ascii_digit);
}

// Empty pieces are kept and at least one piece is returned: "21.1." gives "21", "1" and "", and ""
// gives one empty piece. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> split_at_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// A number beyond 32 bits gives nothing instead of wrapping: "4294967295" is read, "4294967296" is
// refused by from_chars.
std::optional<std::uint32_t> parse_u32_digits(std::string_view text) {
  if (!all_digits(text)) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The id "1.20.1-forge-47.2.0" gives "1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.json" below the
// versions folder. The id is used as a path part unchanged, so one read out of an installer must
// pass is_safe_installed_version_id first.
fs::path profile_path(const GameDirectories& directories, std::string_view id) {
  return directories.versions / std::string(id) / (std::string(id) + ".json");
}

// A profile on disk that can be read and parsed; nothing otherwise.
std::optional<VersionMetadata> read_profile_file(const fs::path& path) {
  // A missing, oversized or damaged profile gives the same empty answer, which makes
  // install_forge_loader go on with the installation instead of failing.
  auto bytes = core::read_capped_regular_file(path, kProfileDocumentCap);
  if (!bytes) return std::nullopt;
  auto metadata = read_version_metadata(*bytes);
  if (!metadata) return std::nullopt;
  return std::move(*metadata);
}

// The same test decides whether an earlier installation may be reused and whether a new one is
// accepted. A profile without inheritsFrom fails it.
bool matches(const VersionMetadata& profile, std::string_view id, std::string_view game_version) {
  return profile.id == id && profile.inheritsFrom && *profile.inheritsFrom == game_version;
}

}  // namespace

// ---- Fabric and Quilt loader lists ----

JsonResult<void> json_read_into(JsonCursor& c, FabricLoaderVersion& out) {
  return core::read_record(
      c, {.expecting = "struct FabricLoaderVersion", .fields = kLoaderVersionFields}, out);
}

JsonResult<void> json_read_into(JsonCursor& c, FabricLoaderEntry& out) {
  return core::read_record(
      c, {.expecting = "struct FabricLoaderEntry", .fields = kLoaderEntryFields}, out);
}

JsonResult<std::vector<FabricLoaderEntry>> read_fabric_loader_entries(std::string_view bytes) {
  return core::read_json_document<std::vector<FabricLoaderEntry>>(bytes);
}

// ---- Maven metadata ----

std::vector<std::string> maven_metadata_versions(std::string_view metadata, std::string_view prefix,
                                                 std::size_t parts) {
  // The text is handled in stretches that run from one opening tag to the next, so an unclosed tag
  // loses only its own entry: "<version>21.1.1<version>21.1.2</version>" gives just "21.1.2".
  std::vector<std::string> out;
  std::size_t open = metadata.find(kOpenTag);
  while (open != std::string_view::npos) {
    const std::size_t start = open + kOpenTag.size();
    const std::size_t next = metadata.find(kOpenTag, start);
    const std::string_view part = metadata.substr(
        start, next == std::string_view::npos ? std::string_view::npos : next - start);
    // Moving on happens before the checks, because a `continue` below would otherwise examine the
    // same tag forever.
    open = next;
    const std::size_t close = part.find(kCloseTag);
    if (close == std::string_view::npos) continue;
    std::string entry = core::trim_white_space(part.substr(0, close));
    std::string_view base(entry);
    // The suffix is dropped for the checks alone: "21.0.5-beta" is tested as "21.0.5" but returned
    // whole, since the full text names the download.
    if (base.ends_with(kBetaSuffix)) base.remove_suffix(kBetaSuffix.size());
    if (!base.starts_with(prefix)) continue;
    const auto pieces = split_at_dots(base);
    // The prefix ends in a dot, so "21.1." does not take in "21.10.3". Exactly `parts` numeric
    // pieces are required, which drops other suffixes such as "-rc1".
    if (pieces.size() != parts || !std::all_of(pieces.begin(), pieces.end(), all_digits)) continue;
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<std::string> forge_versions_for_game(std::string_view metadata,
                                                 std::string_view game_version) {
  // The hyphen closes the game version, so "1.20-" does not match "1.20.1-46.0.1". Document order
  // is kept, and the callers rely on it when they take the last entry.
  const std::string prefix = fmt::format("{}-", game_version);
  std::vector<std::string> out;
  std::size_t position = 0;
  while (true) {
    const std::size_t open = metadata.find(kOpenTag, position);
    if (open == std::string_view::npos) break;
    const std::size_t start = open + kOpenTag.size();
    const std::size_t close = metadata.find(kCloseTag, start);
    if (close == std::string_view::npos) break;
    std::string entry = core::trim_white_space(metadata.substr(start, close - start));
    position = close + kCloseTag.size();
    // An entry that is nothing but the prefix is refused here, because the digit test below would
    // accept an empty rest.
    if (entry.size() <= prefix.size() || !std::string_view(entry).starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(entry).substr(prefix.size());
    // Only digits and dots may follow the prefix: "1.12.2-14.23.5.2859" is kept, while
    // "1.7.10-10.13.4.1614-1.7.10" is dropped for its second hyphen.
    if (std::all_of(rest.begin(), rest.end(),
                    [](char c) { return is_ascii_digit(c) || c == '.'; })) {
      out.push_back(std::move(entry));
    }
  }
  return out;
}

std::vector<std::string> neoforge_versions_for_game(std::string_view metadata,
                                                    std::string_view game_version) {
  // The 1.20.1 builds carry the game version as a prefix, as Forge's do. They come back in
  // document order, without the sorting and removal of duplicates done below.
  if (game_version == "1.20.1") return forge_versions_for_game(metadata, game_version);
  const auto pieces = split_at_dots(game_version);
  if (pieces.size() < 2 || pieces.size() > 3) return {};
  // A game version with two pieces leaves the patch at 0, so "1.21" searches for "21.0." just as
  // "1.21.1" searches for "21.1.".
  std::uint32_t numbers[3] = {0, 0, 0};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    auto number = parse_u32_digits(pieces[i]);
    if (!number) return {};
    numbers[i] = *number;
  }
  const auto [major, minor, patch] = numbers;
  std::vector<std::string> versions;
  // Under major 1 the leading 1 is dropped and three pieces are expected; from 26 on the whole
  // game version is the prefix and four are expected, so "26.1" searches for "26.1.0.". Everything
  // else has no NeoForge versions.
  if (major == 1) {
    if (minor < 20) return {};
    versions = maven_metadata_versions(metadata, fmt::format("{}.{}.", minor, patch), 3);
  } else if (major >= 26) {
    versions = maven_metadata_versions(metadata, fmt::format("{}.{}.{}.", major, minor, patch), 4);
  } else {
    return {};
  }
  // Ascending order puts the newest version last, where resolve_neoforge_version takes it.
  // std::unique drops only neighbours, so it has to come after the sort.
  std::stable_sort(
      versions.begin(), versions.end(),
      [](const std::string& a, const std::string& b) { return core::loader_version_less(a, b); });
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
  return versions;
}

orvel::expected<std::string, std::string> resolve_neoforge_version(
    std::string_view metadata, std::string_view game_version,
    const std::optional<std::string>& pinned_version) {
  std::vector<std::string> candidates = neoforge_versions_for_game(metadata, game_version);
  if (!pinned_version) {
    if (candidates.empty()) {
      return orvel::make_unexpected(fmt::format(kNeoForgeUnsupportedFormat, game_version));
    }
    return std::move(candidates.back());
  }
  std::string wanted = *pinned_version;
  // A 1.20.1 pin may be written with or without the game version: "47.1.106" is looked up as
  // "1.20.1-47.1.106". The failure sentence still shows the pin as it was given.
  if (game_version == "1.20.1" && !wanted.starts_with("1.20.1-")) wanted = "1.20.1-" + wanted;
  for (std::string& candidate : candidates) {
    if (candidate == wanted) return std::move(candidate);
  }
  return orvel::make_unexpected(
      fmt::format(kNeoForgePinUnavailableFormat, *pinned_version, game_version));
}

// ---- installers ----

fs::path loader_installer_path(const fs::path& minecraft_folder, const LoaderInstall& install) {
  // NeoForge 21.1.77 is kept as "installers/neoforge/21.1.77/neoforge-21.1.77-installer.jar". The
  // folder uses the display name because NeoForge for 1.20.1 shares the artifact name "forge" with
  // Forge.
  return minecraft_folder / "installers" / core::ascii_lowercase(install.display_name) /
         install.maven_version /
         fmt::format("{}-{}-installer.jar", install.artifact_name, install.maven_version);
}

// Lines of white space alone are skipped, and the line found keeps its own indentation: "\r\n  \n
// Error\n" gives "  Error". Nothing is returned when the whole text is blank.
std::optional<std::string> first_nonempty_line(std::string_view text) {
  while (true) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!core::trim_white_space(line).empty()) return std::string(line);
    if (newline == std::string_view::npos) return std::nullopt;
    text.remove_prefix(newline + 1);
  }
}

// The id comes from a JSON file inside the installer and becomes a folder and file name. Without
// separators in the allowed set it stays a single path part.
bool is_safe_installed_version_id(std::string_view id) {
  if (id.empty()) return false;
  const bool allowed = std::all_of(id.begin(), id.end(), [](char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '.' || c == '_';
  });
  // "." and ".." would name the versions folder itself or its parent.
  const bool only_dots = std::all_of(id.begin(), id.end(), [](char c) { return c == '.'; });
  return allowed && !only_dots;
}

// Tells the id the installer will use before it is run, which lets install_forge_loader look for
// an earlier installation. The profile must build on the wanted game version and name a main
// class.
orvel::expected<VersionMetadata, std::string> read_neoforge_installer_profile(
    const fs::path& installer, std::string_view game_version) {
  auto bytes = core::read_zip_member(installer, "version.json", kInstallerProfileCap);
  if (!bytes) {
    using E = core::ZipMemberError;
    switch (bytes.error()) {
      case E::file_unreadable:
        return fail(kNeoForgeInstallerUnavailable);
      case E::not_archive:
        return fail(kNeoForgeInstallerNotArchive);
      case E::missing:
        return fail(kNeoForgeInstallerNoProfile);
      case E::too_large:
        return fail(kNeoForgeProfileTooLarge);
      case E::archive_support:
      case E::damaged:
        break;
    }
    return fail(kNeoForgeProfileUnreadable);
  }
  auto metadata = read_version_metadata(*bytes);
  if (!metadata) return fail(kNeoForgeProfileInvalid);
  if (!metadata->inheritsFrom || *metadata->inheritsFrom != game_version ||
      metadata->mainClass.empty() || !is_safe_installed_version_id(metadata->id)) {
    return fail(kNeoForgeProfileIncompatible);
  }
  return std::move(*metadata);
}

// A timeout or a failing exit code is part of the CapturedRun, not an error of this function, so
// the caller has to check both after a successful return.
orvel::expected<platform::CapturedRun, std::error_code> run_loader_installer(
    const fs::path& java, const fs::path& installer, const fs::path& game_folder,
    std::chrono::milliseconds time_limit) {
  platform::SpawnOptions options;
  options.program = java;
  options.args = {"-jar", installer.string(), "--installClient", game_folder.string()};
  options.working_dir = game_folder;
  return platform::run_captured(std::move(options), time_limit);
}

// Each step relies on the ones before it: reuse check, checksum, jar, the launcher's profile file,
// the installer run, and the check of the profile it wrote. Forge can be reused without a request
// because its id follows from the version; NeoForge has to read its jar first.
orvel::expected<VersionMetadata, std::string> install_forge_loader(
    const GameFileContext& context, std::string_view progress_id, const core::HttpClient& client,
    const GameDirectories& directories, const LoaderInstall& install) {
  std::string version_id = install.installed_version_id;
  fs::path profile = profile_path(directories, version_id);

  if (install.display_name == "Forge") {
    if (auto earlier = read_profile_file(profile);
        earlier && matches(*earlier, version_id, install.game_version)) {
      return std::move(*earlier);
    }
  }

  emit_download_progress(
      context, progress_id, 20,
      fmt::format("Downloading {} {}", install.display_name, install.maven_version));

  const std::string file_name =
      fmt::format("{}-{}-installer.jar", install.artifact_name, install.maven_version);
  const std::string installer_url =
      fmt::format("{}/{}/{}", install.metadata_base, install.maven_version, file_name);
  auto checksum_body = fetch_game_bytes(client, installer_url + ".sha1", kInstallerChecksumCap,
                                        context.hosts, context.stop);
  if (!checksum_body) return orvel::make_unexpected(std::move(checksum_body).error());
  if (!core::is_valid_utf8(*checksum_body)) return fail(kInstallerChecksumInvalid);
  const std::string checksum = core::trim_white_space(*checksum_body);
  // A SHA-1 is 20 bytes, hence 40 hex digits. Trimming lets a body with a final newline pass,
  // while an error page or a checksum followed by a file name is refused before the jar is
  // requested.
  if (checksum.size() != 40 || !std::all_of(checksum.begin(), checksum.end(), is_hex_digit)) {
    return fail(kInstallerChecksumInvalid);
  }

  const fs::path installer = loader_installer_path(directories.minecraft, install);
  GameFileDownload download{std::nullopt, installer_url, installer, checksum};
  if (auto done = download_verified_file(client, download, context.hosts, context.stop); !done) {
    return orvel::make_unexpected(std::move(done).error());
  }

  if (install.display_name == "NeoForge") {
    auto supplied = read_neoforge_installer_profile(installer, install.game_version);
    if (!supplied) return orvel::make_unexpected(std::move(supplied).error());
    // From here on the installer's own id replaces the provisional one, and the profile path must
    // follow it, or the check after the run would look in the wrong folder.
    version_id = supplied->id;
    profile = profile_path(directories, version_id);
    if (auto earlier = read_profile_file(profile);
        earlier && matches(*earlier, version_id, install.game_version) &&
        !earlier->mainClass.empty()) {
      return std::move(*earlier);
    }
  }

  // The installers' client mode expects the official launcher's profile file in the game folder
  // and stops without it. A file already there is left untouched.
  const fs::path launcher_profiles = directories.minecraft / "launcher_profiles.json";
  if (!is_file_at(launcher_profiles)) {
    auto written = core::write_file_atomic(launcher_profiles, kLauncherProfilesContent,
                                           ".orvel-profiles-{}.tmp");
    if (!written) return fail(kLauncherProfilesNotCreated);
  }

  emit_download_progress(
      context, progress_id, 23,
      fmt::format("Installing {} {}", install.display_name, install.maven_version));
  const fs::path beside = install.java.parent_path() / "java";
  const fs::path java = is_file_at(beside) ? beside : install.java;
  // The task holds its own copies of the paths. The result has two layers: the outer one fails
  // when the task itself ended badly, the inner one when the installer could not be run.
  auto finished = context.tasks()
                      .spawn_blocking([java, installer, folder = directories.minecraft] {
                        return run_loader_installer(java, installer, folder);
                      })
                      .get();
  if (!finished) return fail(kInstallerStopped);
  if (!*finished) return fail(kInstallerNotStarted);
  const platform::CapturedRun& run = **finished;
  // Tested before the exit status, so that an installer that ran out of time is reported as
  // stopped and not as a failed installation.
  if (run.timed_out) return fail(kInstallerStopped);
  if (!run.status.success()) {
    // Standard output comes first, so its first non-blank line wins and the error stream is used
    // only when the output is blank. The newline between them keeps the two from joining into one
    // line.
    const std::string output =
        fmt::format("{}\n{}", core::utf8_lossy(run.out), core::utf8_lossy(run.err));
    const auto line = first_nonempty_line(output);
    const std::string detail =
        line ? core::trim_white_space(*line) : std::string(kNoInstallerDetails);
    return orvel::make_unexpected(
        fmt::format(kInstallationFailedFormat, install.display_name, detail));
  }

  // A successful exit code is not taken as proof: the profile has to be on disk, parse, carry the
  // expected id and game version, and name a main class.
  auto bytes = core::read_capped_regular_file(profile, kProfileDocumentCap);
  if (!bytes) return fail(kInstalledWithoutProfile);
  auto created = read_version_metadata(*bytes);
  if (!created) return fail(kInstalledProfileInvalid);
  if (!matches(*created, version_id, install.game_version) || created->mainClass.empty()) {
    return fail(kInstalledProfileIncompatible);
  }
  return std::move(*created);
}

// ---- the modpack's pin ----

orvel::expected<std::optional<std::string>, std::string> read_profile_metadata(
    const fs::path& instance_file, std::string_view game_version, std::string_view loader) {
  // A file whose entry cannot even be looked at (missing, a link loop, a path that is too long)
  // pins nothing; one that is there but cannot be read is a read failure.
  std::error_code ec;
  const fs::file_status status = fs::status(instance_file, ec);
  if (ec || !fs::exists(status)) return std::optional<std::string>{};
  if (fs::is_regular_file(status)) {
    // The size is looked at first to give an oversized file its own sentence. The read below
    // applies the cap again, since the file can grow in between.
    const auto size = fs::file_size(instance_file, ec);
    if (ec) return fail(kProfileMetadataUnreadable);
    if (size > kProfileDocumentCap) return fail(kProfileMetadataTooLarge);
  }
  auto bytes = core::read_capped_regular_file(instance_file, kProfileDocumentCap);
  if (!bytes) return fail(kProfileMetadataUnreadable);
  auto document = core::parse_json_document(*bytes);
  if (!document) return fail(kProfileMetadataInvalid);
  // A missing key, a value that is not a string and a document that is not an object all give
  // null. The pointer refers into `document`, which has to stay alive while it is used.
  auto text_of = [&](const char* key) -> const std::string* {
    if (!document->is_object()) return nullptr;
    auto it = document->find(key);
    if (it == document->end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
  };
  const std::string* game = text_of("gameVersion");
  const std::string* named_loader = text_of("loader");
  // A file written for another game version or loader pins nothing and is not an error. The
  // loader's name is compared without regard to case, so "NeoForge" matches "neoforge".
  if (!game || *game != game_version || !named_loader ||
      !core::ascii_equals_ignore_case(*named_loader, loader)) {
    return std::optional<std::string>{};
  }
  const std::string* pinned = text_of("loaderVersion");
  if (!pinned) return std::optional<std::string>{};
  // A missing or non-string loaderVersion means no pin, but a malformed one is an error, so a
  // broken pin is not silently replaced by an automatic choice. Upper-case letters and "+" are
  // refused here.
  const bool valid = !pinned->empty() && pinned->size() <= 100 &&
                     std::all_of(pinned->begin(), pinned->end(), [](char c) {
                       return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || c == '-' || c == '.';
                     });
  if (!valid) return fail(kProfileLoaderVersionInvalid);
  return std::optional<std::string>(*pinned);
}

}  // namespace orvel::launch_commands
