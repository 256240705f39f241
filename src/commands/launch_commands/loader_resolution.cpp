/*
 * Turns a loader name and the game's own version metadata into one merged set of metadata. Fabric
 * and Quilt take two requests, one for the loader list and one for the chosen version's profile.
 * Forge and NeoForge need a Java first, then a version picked from the repository's
 * maven-metadata.xml, then install_forge_loader. Both routes consume the vanilla metadata and end
 * in merge_inherited_version; a failure on the way comes back as a sentence instead.
 */
#include "commands/launch_commands/loader_resolution.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "commands/launch_commands/internal.hpp"
#include "commands/launch_commands/java_runtime.hpp"
#include "commands/launch_commands/rules.hpp"
#include "core/text/utf8.hpp"

namespace orvel::launch_commands {

namespace fs = std::filesystem;

namespace {

using internal::fail;

// The set has no '/', '?', '%' or space, so a version that passes fills one segment of the profile
// URL without escaping.
bool is_version_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
         c == '-' || c == '.';
}

// The second request depends on the version chosen from the first. A document that cannot be
// parsed becomes kLoaderMetadataInvalid, while errors of the requests and of the choice are passed
// on as they are.
orvel::expected<VersionMetadata, std::string> resolve_fabric_like(
    bool quilt, VersionMetadata vanilla, std::string_view game_version,
    const std::optional<std::string>& pinned, const GameFileContext& context,
    const core::HttpClient& client) {
  // For game 1.21.1 and loader 0.16.9 the Fabric paths are "/v2/versions/loader/1.21.1" and
  // "/v2/versions/loader/1.21.1/0.16.9/profile/json"; Quilt differs in its host and "v3".
  const std::string base =
      quilt ? fmt::format("https://{}/v3/versions/loader", context.hosts.quilt_meta)
            : fmt::format("https://{}/v2/versions/loader", context.hosts.fabric_meta);
  auto list = fetch_game_bytes(client, fmt::format("{}/{}", base, game_version), kDocumentCap,
                               context.hosts, context.stop);
  if (!list) return orvel::make_unexpected(std::move(list).error());
  auto entries = read_fabric_loader_entries(*list);
  if (!entries) return fail(kLoaderMetadataInvalid);
  auto chosen = choose_fabric_loader_version(*entries, pinned, quilt);
  if (!chosen) return orvel::make_unexpected(std::move(chosen).error());
  auto profile_bytes =
      fetch_game_bytes(client, fmt::format("{}/{}/{}/profile/json", base, game_version, *chosen),
                       kDocumentCap, context.hosts, context.stop);
  if (!profile_bytes) return orvel::make_unexpected(std::move(profile_bytes).error());
  auto profile = read_version_metadata(*profile_bytes);
  if (!profile) return fail(kLoaderMetadataInvalid);
  return merge_inherited_version(std::move(vanilla), std::move(*profile));
}

// Fills a LoaderInstall step by step and hands it to install_forge_loader. Metadata without a
// javaVersion counts as Java 8, and a runtime is installed only when the lookup finds none.
orvel::expected<VersionMetadata, std::string> resolve_forge_like(
    bool neoforge, VersionMetadata vanilla, std::string_view game_version,
    const std::optional<std::string>& pinned, const GameFileContext& context,
    const core::HttpClient& client, std::string_view progress_id,
    const GameDirectories& directories, const LoaderResolutionOptions& options) {
  // The installer needs Java whatever the metadata says, so it is settled first.
  const std::uint32_t major = vanilla.javaVersion ? vanilla.javaVersion->majorVersion : 8;
  std::optional<fs::path> java =
      options.find_java ? options.find_java(major) : find_installed_java(major);
  if (!java) {
    auto provided = provide_java_runtime(context, progress_id, client, major);
    if (!provided) return orvel::make_unexpected(std::move(provided).error());
    java = std::move(*provided);
  }

  // NeoForge for 1.20.1 is published under the artifact name "forge" with versions such as
  // "1.20.1-47.1.106", so this one game version has its own repository folder and file name.
  const bool legacy = neoforge && game_version == "1.20.1";
  LoaderInstall install;
  install.java = *java;
  install.game_version = std::string(game_version);
  install.metadata_base =
      !neoforge ? fmt::format("https://{}/net/minecraftforge/forge", context.hosts.forge_maven)
      : legacy
          ? fmt::format("https://{}/releases/net/neoforged/forge", context.hosts.neoforge_maven)
          : fmt::format("https://{}/releases/net/neoforged/neoforge", context.hosts.neoforge_maven);
  install.artifact_name = (!neoforge || legacy) ? "forge" : "neoforge";
  // The name is also a switch: install_forge_loader compares it with "Forge" and "NeoForge" to
  // decide when a profile already on disk may be reused.
  install.display_name = neoforge ? "NeoForge" : "Forge";

  auto metadata = fetch_game_bytes(client, install.metadata_base + "/maven-metadata.xml",
                                   kDocumentCap, context.hosts, context.stop);
  if (!metadata) return orvel::make_unexpected(std::move(metadata).error());
  if (!core::is_valid_utf8(*metadata)) {
    return fail(neoforge ? kNeoForgeMetadataInvalid : kForgeMetadataInvalid);
  }

  if (neoforge) {
    auto version = resolve_neoforge_version(*metadata, game_version, pinned);
    if (!version) return orvel::make_unexpected(std::move(version).error());
    install.maven_version = std::move(*version);
    // This id is provisional, since install_forge_loader replaces it with the one in the
    // installer's own profile. The Forge id below is final and must match the installed profile.
    install.installed_version_id = "neoforge-" + install.maven_version;
  } else {
    // Forge takes the last build listed, as its repository orders them; a pin is not consulted.
    const auto versions = forge_versions_for_game(*metadata, game_version);
    if (versions.empty())
      return orvel::make_unexpected(fmt::format(kForgeUnsupportedFormat, game_version));
    const std::string prefix = fmt::format("{}-", game_version);
    // substr throws when it starts past the end, so the prefix is confirmed before the cut. With
    // game 1.20.1, "1.20.1-47.2.0" loses the 7 bytes of "1.20.1-" and gives the id
    // "1.20.1-forge-47.2.0".
    if (!versions.back().starts_with(prefix)) return fail(kForgeVersionInvalid);
    install.maven_version = versions.back();
    install.installed_version_id = fmt::format(
        "{}-forge-{}", game_version, std::string_view(install.maven_version).substr(prefix.size()));
  }
  metadata->clear();

  auto installed = install_forge_loader(context, progress_id, client, directories, install);
  if (!installed) return orvel::make_unexpected(std::move(installed).error());
  return merge_inherited_version(std::move(vanilla), std::move(*installed));
}

}  // namespace

bool is_valid_loader_version(std::string_view version) {
  return !version.empty() && version.size() <= 80 &&
         std::all_of(version.begin(), version.end(), is_version_char);
}

// A pin is taken exactly or refused, with no other version put in its place. Without one the list
// order decides: from "0.20.0-beta.1" and "0.19.2", both not marked stable, Quilt takes "0.19.2"
// for its missing hyphen, and Fabric falls back to "0.20.0-beta.1".
orvel::expected<std::string, std::string> choose_fabric_loader_version(
    const std::vector<FabricLoaderEntry>& entries, const std::optional<std::string>& pinned,
    bool quilt) {
  if (pinned) {
    const bool listed = std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
      return entry.loader.version == *pinned;
    });
    // Being listed is not enough: the list comes from the network and the version goes into a URL.
    if (!listed || !is_valid_loader_version(*pinned)) return fail(kPinnedLoaderUnavailable);
    return *pinned;
  }
  auto first = [&](auto&& accept) -> const FabricLoaderEntry* {
    for (const auto& entry : entries) {
      if (is_valid_loader_version(entry.loader.version) && accept(entry.loader)) return &entry;
    }
    return nullptr;
  };
  const FabricLoaderEntry* chosen =
      quilt ? first([](const FabricLoaderVersion& v) {
        return v.stable || v.version.find('-') == std::string::npos;
      })
            : first([](const FabricLoaderVersion& v) { return v.stable; });
  // The second round drops the wish for stability but still skips malformed versions, so a null
  // after it means the list holds no usable version at all.
  if (!chosen) chosen = first([](const FabricLoaderVersion&) { return true; });
  if (!chosen) return fail(kLoaderUnsupported);
  return chosen->loader.version;
}

orvel::expected<VersionMetadata, std::string> resolve_loader_version(
    std::string_view loader, VersionMetadata vanilla, std::string_view game_version,
    const std::optional<std::string>& pinned_loader_version, const GameFileContext& context,
    const core::HttpClient& client, std::string_view progress_id,
    const GameDirectories& directories) {
  return resolve_loader_version(loader, std::move(vanilla), game_version, pinned_loader_version,
                                context, client, progress_id, directories, {});
}

orvel::expected<VersionMetadata, std::string> resolve_loader_version(
    std::string_view loader, VersionMetadata vanilla, std::string_view game_version,
    const std::optional<std::string>& pinned_loader_version, const GameFileContext& context,
    const core::HttpClient& client, std::string_view progress_id,
    const GameDirectories& directories, const LoaderResolutionOptions& options) {
  // Names are compared exactly, so "Fabric" is refused, and that happens before any progress is
  // reported.
  const bool fabric = loader == "fabric";
  const bool quilt = loader == "quilt";
  const bool forge = loader == "forge";
  const bool neoforge = loader == "neoforge";
  if (!fabric && !quilt && !forge && !neoforge) return fail(kLoaderUnsupported);
  const std::string_view detail = fabric  ? "Resolving Fabric Loader"
                                  : quilt ? "Resolving Quilt Loader"
                                  : forge ? "Resolving Forge"
                                          : "Resolving NeoForge";
  emit_download_progress(context, progress_id, 15, detail);
  if (fabric || quilt) {
    return resolve_fabric_like(quilt, std::move(vanilla), game_version, pinned_loader_version,
                               context, client);
  }
  return resolve_forge_like(neoforge, std::move(vanilla), game_version, pinned_loader_version,
                            context, client, progress_id, directories, options);
}

// The closure owns the options, so the resolver can outlive the caller's copy, and it passes them
// on by const reference, so it can be called repeatedly.
LoaderResolver standard_loader_resolver(LoaderResolutionOptions options) {
  return [options = std::move(options)](
             std::string_view loader, VersionMetadata vanilla, std::string_view game_version,
             const std::optional<std::string>& pinned_loader_version,
             const GameFileContext& context, const core::HttpClient& client,
             std::string_view progress_id, const GameDirectories& directories) {
    return resolve_loader_version(loader, std::move(vanilla), game_version, pinned_loader_version,
                                  context, client, progress_id, directories, options);
  };
}

}  // namespace orvel::launch_commands
