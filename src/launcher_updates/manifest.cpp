/*
 * Converts release records between JSON and UpdateManifest and decides whether one is a valid
 * signed release. Parsing settles only the JSON shape and the field types; what the values mean is
 * left to verify_release. That function first checks the version, channel, URL, size and digest,
 * and only then builds the signed text from them and tests the signature. The URL must equal one
 * rebuilt from the settings and the version text, which ties the strict version grammar to the
 * download address.
 */
#include "launcher_updates/manifest.hpp"

#include <charconv>

#include "core/crypto/base64.hpp"
#include "core/crypto/signature.hpp"
#include "core/json/json_record.hpp"
#include "core/json/json_writer.hpp"
#include "core/text/utf8.hpp"

namespace orvel::launcher_updates {
namespace {

constexpr core::JsonField<UpdateManifest> kManifestFields[] = {
    core::json_field<&UpdateManifest::channel>("channel", core::JsonPresence::required),
    core::json_field<&UpdateManifest::version>("version", core::JsonPresence::required),
    core::json_field<&UpdateManifest::url>("url", core::JsonPresence::required),
    core::json_field<&UpdateManifest::size>("size", core::JsonPresence::required),
    core::json_field<&UpdateManifest::sha256>("sha256", core::JsonPresence::required),
    core::json_field<&UpdateManifest::signature>("signature", core::JsonPresence::required),
};

// The whole text is capped as well as each part: three ten-digit parts with their dots would take
// 32 bytes and are refused, while 4294967295.4294967295.1 takes 23 and passes.
constexpr std::size_t kVersionTextLimit = 24;

// The next "."-separated part of `rest`, consumed from it; nothing when it is not a number.
std::optional<std::uint32_t> release_version_part(std::string_view& rest, bool last) {
  const std::size_t dot = rest.find('.');
  if (last != (dot == std::string_view::npos)) return std::nullopt;
  const std::string_view part = rest.substr(0, dot);
  rest = last ? std::string_view{} : rest.substr(dot + 1);
  // Refusing leading zeros gives each version a single spelling, which matters because the text
  // itself goes into the installer URL and is compared as text when a download starts.
  if (part.empty() || (part.size() > 1 && part.front() == '0')) return std::nullopt;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // A part such as 4294967296 is all digits but overflows 32 bits; from_chars reports that as an
  // error instead of wrapping.
  if (error != std::errc{} || end != part.data() + part.size()) return std::nullopt;
  return value;
}

bool is_lower_hex_digest(std::string_view text) {
  // 64 hex digits are the 32 bytes of a SHA-256 digest. Upper case is refused because the download
  // later compares digests as text.
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

core::JsonResult<void> json_read_into(core::JsonCursor& c, UpdateManifest& out) {
  return core::read_record(c,
                           {.expecting = "struct UpdateManifest",
                            .fields = kManifestFields,
                            .array_form = true,
                            .reject_unknown_keys = true},
                           out);
}

std::optional<UpdateManifest> parse_update_manifest(std::string_view bytes) {
  auto manifest = core::read_json_document<UpdateManifest>(bytes);
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

std::optional<std::string> write_update_manifest(const UpdateManifest& manifest) {
  for (const std::string* text : {&manifest.channel, &manifest.version, &manifest.url,
                                  &manifest.sha256, &manifest.signature}) {
    if (!core::is_valid_utf8(*text)) return std::nullopt;
  }
  // ordered_json keeps insertion order, so the assignments below fix the order of the keys in the
  // output.
  nlohmann::ordered_json json;
  json["channel"] = manifest.channel;
  json["version"] = manifest.version;
  json["url"] = manifest.url;
  json["size"] = manifest.size;
  json["sha256"] = manifest.sha256;
  json["signature"] = manifest.signature;
  return core::dump_json_compact(json);
}

std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
  if (text.size() > kVersionTextLimit) return std::nullopt;
  std::string_view rest = text;
  auto major = release_version_part(rest, false);
  if (!major) return std::nullopt;
  auto minor = release_version_part(rest, false);
  if (!minor) return std::nullopt;
  auto patch = release_version_part(rest, true);
  if (!patch) return std::nullopt;
  return ReleaseVersion{*major, *minor, *patch};
}

ReleaseVersion own_release_version() {
  // The result is dereferenced unchecked, so kOwnVersion must keep to the form
  // parse_release_version accepts; "0.1.77" gives 0, 1 and 77.
  return *parse_release_version(kOwnVersion);
}

std::string signed_release_message(const UpdateManifest& manifest) {
  // The signature covers these exact bytes, so a change to the order, the separator or the decimal
  // form of the size makes every existing signature fail.
  return manifest.channel + '\n' + manifest.version + '\n' + std::to_string(manifest.size) + '\n' +
         manifest.sha256 + '\n' + manifest.url;
}

std::string expected_installer_url(std::string_view base, std::string_view version) {
  std::string url(base);
  url += "/design-v";
  url += version;
  url += "/Orvel_";
  url += version;
  url += "_x64-setup.exe";
  return url;
}

orvel::expected<ReleaseVersion, std::string> verify_release(const UpdateManifest& manifest,
                                                            const UpdateSettings& settings) {
  const auto key = core::base64_decode(settings.update_public_key);
  if (!key) return orvel::make_unexpected(std::string(kEmbeddedKeyInvalid));
  const auto version = parse_release_version(manifest.version);
  if (!version) return orvel::make_unexpected(std::string(kVersionInvalid));
  // Size 0 is refused and the limit itself is allowed. With these checks passed, no field can
  // contain a line feed, so the signed text splits into its five fields in only one way.
  const bool release_form =
      manifest.channel == kReleaseChannel &&
      manifest.url == expected_installer_url(settings.release_download_base, manifest.version) &&
      manifest.size >= 1 && manifest.size <= kInstallerSizeLimit &&
      is_lower_hex_digest(manifest.sha256);
  if (!release_form) return orvel::make_unexpected(std::string(kNotAValidRelease));
  const auto signature = core::base64_decode(manifest.signature);
  if (!signature) return orvel::make_unexpected(std::string(kSignatureInvalid));
  if (!core::verify_ed25519(*key, signed_release_message(manifest), *signature)) {
    return orvel::make_unexpected(std::string(kNotSignedByOrvel));
  }
  return *version;
}

}  // namespace orvel::launcher_updates
