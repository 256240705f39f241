#pragma once
// The signed record that describes one release, the release version order, and the one check
// that decides whether a record is a genuine release of this channel. All of it is pure.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "launcher_updates/settings.hpp"

namespace orvel::launcher_updates {

struct UpdateManifest {
  std::string channel;
  std::string version;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  std::string signature;  // Ed25519 over signed_release_message, standard base64

  bool operator==(const UpdateManifest&) const = default;
};

struct ReleaseVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  auto operator<=>(const ReleaseVersion&) const = default;
};

inline constexpr std::size_t kManifestCap = 8'192;

inline constexpr std::string_view kEmbeddedKeyInvalid = "The embedded update key is invalid.";
inline constexpr std::string_view kVersionInvalid = "The update version is invalid.";
inline constexpr std::string_view kNotAValidRelease =
    "The update is not a valid Windows release for this Orvel channel.";
inline constexpr std::string_view kSignatureInvalid = "The update signature is invalid.";
inline constexpr std::string_view kNotSignedByOrvel = "The update was not signed by Orvel.";

// One JSON document: an object of exactly the six keys (any order) or an array of the six values
// in field order, with only white space around it. Nothing for anything else; callers say why in
// their own words.
std::optional<UpdateManifest> parse_update_manifest(std::string_view bytes);
// Compact JSON, keys in field order; nothing when a text is not valid UTF-8 (it could not be
// read back as written).
std::optional<std::string> write_update_manifest(const UpdateManifest& manifest);

// At most 24 bytes; three parts split at every "."; each part digits only, no leading zero
// unless it is "0", at most 4,294,967,295.
std::optional<ReleaseVersion> parse_release_version(std::string_view text);
ReleaseVersion own_release_version();

// channel, version, size, sha256 and url joined by line feeds, none at the end.
std::string signed_release_message(const UpdateManifest& manifest);
// "{base}/design-v{version}/Orvel_{version}_x64-setup.exe"
std::string expected_installer_url(std::string_view base, std::string_view version);

// The release's version, or the sentence of the first check that fails.
orvel::expected<ReleaseVersion, std::string> verify_release(const UpdateManifest& manifest,
                                                            const UpdateSettings& settings);

}  // namespace orvel::launcher_updates
