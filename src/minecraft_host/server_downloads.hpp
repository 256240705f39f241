#pragma once
// The program the local server runs, and nothing else, fetched from four admitted hosts over
// https: the game publisher's server jar, found through the version manifest and the version's
// metadata and checked by size and SHA-1, or the Fabric server launcher for the running client's
// loader. Every failure is a finished sentence. Every body is under a cap that is tested on the
// declared length before any body byte and on the received total as it arrives; documents and the
// Fabric launcher are held in memory, the vanilla jar goes to a sibling file while it arrives and
// takes the jar's name only once it has passed its checks.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "core/http/http_client.hpp"
#include "core/url/url.hpp"
#include "minecraft_host/server_records.hpp"

namespace orvel::minecraft_host {

inline constexpr std::uint64_t kMetadataCap = 16'777'216;
inline constexpr std::uint64_t kServerFileCap = 134'217'728;
inline constexpr std::uint64_t kLauncherFloor = 16'384;
inline constexpr std::size_t kMaxVisitedUrls = 3;

inline constexpr std::string_view kServerUserAgent = "OrvelLauncher/Host";
inline constexpr std::string_view kClientNotPrepared = "Could not prepare the server download.";
inline constexpr std::string_view kInvalidServerUrl = "A server download URL is invalid.";
inline constexpr std::string_view kUntrustedServerHost =
    "A server file uses an untrusted download host.";
inline constexpr std::string_view kServiceUnreachable =
    "The Minecraft server download service could not be reached.";
inline constexpr std::string_view kDownloadFailedFormat =
    "The Minecraft server download failed (HTTP {}).";
inline constexpr std::string_view kOverSafetyLimit = "A server download exceeds its safety limit.";
inline constexpr std::string_view kDownloadUnreadable =
    "The Minecraft server download could not be read.";
inline constexpr std::string_view kInvalidServiceMetadata =
    "The Minecraft server service returned invalid metadata.";
inline constexpr std::string_view kVersionNotFoundFormat = "Minecraft version {} was not found.";
inline constexpr std::string_view kMetadataIntegrity =
    "Minecraft server metadata failed its integrity check.";
inline constexpr std::string_view kMetadataInvalid = "Minecraft server metadata is invalid.";
inline constexpr std::string_view kServerIntegrity =
    "The Minecraft server failed its integrity check.";
inline constexpr std::string_view kServerNotSaved = "The Minecraft server could not be saved.";
inline constexpr std::string_view kNoFabricLoaderFormat =
    "Fabric does not provide a loader for {}.";
inline constexpr std::string_view kNoFabricInstaller =
    "Fabric does not provide a server installer.";
inline constexpr std::string_view kIncompleteLauncher =
    "Fabric returned an incomplete server launcher.";
inline constexpr std::string_view kLauncherNotSaved =
    "The Fabric server launcher could not be saved.";

// The hosts server files may come from. Settings, so that a mirror can be configured; the
// defaults are the services' public hosts. Subdomains of them are not admitted.
struct ServerDownloadHosts {
  std::string launcher = "launcher.mojang.com";
  std::string manifest = "piston-meta.mojang.com";
  std::string data = "piston-data.mojang.com";
  std::string fabric_meta = "meta.fabricmc.net";
};

const ServerDownloadHosts& default_server_download_hosts();

// https on port 443 without user information, to one of the four hosts (compared in ASCII lower
// case); otherwise kUntrustedServerHost, or kInvalidServerUrl for a text that is no URL.
orvel::expected<core::Url, std::string> check_server_download_url(
    std::string_view url, const ServerDownloadHosts& hosts = default_server_download_hosts());

// Follows while at most three URLs have been visited and the target passes the check; otherwise
// the redirect response itself comes back, so the refusal reads as its 3xx status.
core::RedirectDecision server_download_redirect_policy(
    const core::Url& target, std::span<const core::Url> visited,
    const ServerDownloadHosts& hosts = default_server_download_hosts());

orvel::expected<core::HttpClient, std::string> server_download_client(
    const ServerDownloadHosts& hosts = default_server_download_hosts());

// The whole body under `cap` (a body of exactly the cap passes), or a sentence.
orvel::expected<std::string, std::string> download_server_file(
    const core::HttpClient& client, std::string_view url, std::uint64_t cap,
    const ServerDownloadHosts& hosts = default_server_download_hosts());

// The first entry whose id is the game version, byte for byte.
std::optional<VersionReference> find_version_reference(const VersionManifest& manifest,
                                                       std::string_view game_version);

// Puts the verified server jar of `game_version` at `jar`.
orvel::expected<void, std::string> provide_vanilla_server_jar(
    const core::HttpClient& client, std::string_view game_version, const std::filesystem::path& jar,
    const ServerDownloadHosts& hosts = default_server_download_hosts());

// Puts the Fabric server launcher for exactly `loader_version` and the first stable installer
// (else the first one listed) at `jar`.
orvel::expected<void, std::string> provide_fabric_server_launcher(
    const core::HttpClient& client, std::string_view game_version, std::string_view loader_version,
    const std::filesystem::path& jar,
    const ServerDownloadHosts& hosts = default_server_download_hosts());

// An installer version that may stand in a URL path: 1 to 79 ASCII letters, digits, ".", "-",
// "+" or "_".
bool is_plain_installer_version(std::string_view version);

}  // namespace orvel::minecraft_host
