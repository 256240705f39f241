#pragma once
// The small decisions that turn a version's metadata into work for this machine: which rules
// hold, which arguments apply, which files a library needs, and how a loader's profile folds
// into the game version it extends. All of them are pure functions of their inputs.
//
// The machine the launcher decides for is fixed: the operating system "linux" on x86-64 (the
// architecture names "amd64" and "x86_64"), with no launcher feature enabled.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "commands/launch_commands/version_metadata.hpp"

namespace orvel::launch_commands {

// The operating-system name rules and `natives` are matched against.
inline constexpr std::string_view kRuleOsName = "linux";
// What "${arch}" stands for in a natives classifier.
inline constexpr std::string_view kNativesArch = "64";
// Where a library without a download of its own is fetched from (trailing "/" included).
inline constexpr std::string_view kDefaultLibraryRepository = "https://libraries.minecraft.net/";

inline constexpr std::string_view kInvalidMavenCoordinate =
    "A library uses an invalid Maven coordinate.";

// True when the rules let a library or an argument apply here. An empty list allows; otherwise
// the last rule that applies decides, and a list where no rule applies denies.
bool rules_allow(const std::vector<Rule>& rules);

// The plain arguments of a conditional list, in order: plain texts as they are, ruled entries
// only where their rules allow them (each of their texts, in order).
std::vector<std::string> expand_arguments(const std::vector<ConditionalArgument>& arguments);

// The library's own jar: its published artifact unchanged, else derived from its Maven name under
// its repository (`url`, else `default_repository`), with no digest and no size. Fails with
// kInvalidMavenCoordinate for a name that is no group:artifact:version[:classifier].
orvel::expected<DownloadArtifact, std::string> maven_artifact_path(
    const Library& library, std::string_view default_repository = kDefaultLibraryRepository);

// The library's natives jar for this system, when it publishes one.
std::optional<DownloadArtifact> native_classifier(const Library& library);

// group:artifact of a Maven name (its first two ":"-separated parts); a name with fewer parts is
// its own key.
std::string library_key(std::string_view name);
void collect_library_keys(const std::vector<Library>& libraries, std::set<std::string>& keys);
bool library_key_is_new(const std::set<std::string>& keys, std::string_view name);

// Folds a loader's metadata (child) into the game version it extends (parent): the child's
// non-empty id and main class win, parent libraries the child replaces (same library key) are
// dropped and the child's appended, argument lists are concatenated, legacy argument texts
// joined with one space; every other field stays the parent's.
VersionMetadata merge_inherited_version(VersionMetadata parent, VersionMetadata child);

}  // namespace orvel::launch_commands
