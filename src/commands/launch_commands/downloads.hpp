#pragma once
// Every byte of game data the launcher takes from the network passes through here: the allow-list
// of download URLs, whole-document fetches under a cap, and files put on disk only once their size
// and SHA-1 are right (written to a ".orvel-download" sibling, then renamed into place).
//
// Nothing here keeps state between calls. The HTTP client always comes from the caller.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "commands/launch_commands/version_metadata.hpp"
#include "core/http/http_client.hpp"
#include "core/runtime/runtime.hpp"
#include "core/url/url.hpp"

namespace orvel::launch_commands {

// ---- where game files come from ----

// The twelve hosts game data may come from. They are settings so that a mirror can be configured;
// the defaults are the services' public hosts.
struct GameServiceHosts {
  std::string launcher = "launcher.mojang.com";
  std::string launcher_meta = "launchermeta.mojang.com";
  std::string meta = "piston-meta.mojang.com";  // version manifest, Java runtime index
  std::string data = "piston-data.mojang.com";
  std::string libraries = "libraries.minecraft.net";
  std::string assets = "resources.download.minecraft.net";
  std::string forge_maven = "maven.minecraftforge.net";
  std::string neoforge_maven = "maven.neoforged.net";
  std::string fabric_meta = "meta.fabricmc.net";
  std::string fabric_maven = "maven.fabricmc.net";
  std::string quilt_meta = "meta.quiltmc.org";
  std::string quilt_maven = "maven.quiltmc.org";
};

const GameServiceHosts& default_game_service_hosts();

// "https://{meta}/mc/game/version_manifest_v2.json"
std::string version_manifest_url(const GameServiceHosts& hosts);
// "https://{assets}": objects live at "{base}/{first two hash characters}/{hash}".
std::string asset_object_base(const GameServiceHosts& hosts);

// ---- size caps ----

inline constexpr std::uint64_t kInstallerChecksumCap = 1'024;
inline constexpr std::uint64_t kMavenMetadataCap = 4'194'304;
inline constexpr std::uint64_t kDocumentCap = 16'777'216;
inline constexpr std::uint64_t kGameFileCap = 805'306'368;

// ---- sentences ----

inline constexpr std::string_view kInvalidDownloadUrl = "A game download URL is invalid.";
inline constexpr std::string_view kUntrustedDownloadHost =
    "A game file uses an untrusted download host.";
inline constexpr std::string_view kServicesUnreachable =
    "Minecraft download services could not be reached.";
inline constexpr std::string_view kDownloadRejectedFormat =
    "Minecraft rejected a download (HTTP {}).";
inline constexpr std::string_view kDownloadTooLarge = "A game download exceeds its safety limit.";
inline constexpr std::string_view kDownloadUnreadable = "A game download could not be read.";
inline constexpr std::string_view kIntegrityFailed =
    "A downloaded Minecraft file failed its integrity check.";
inline constexpr std::string_view kNoParentFolder = "A game file has no parent folder.";
inline constexpr std::string_view kFolderNotCreated =
    "A game download folder could not be created.";
inline constexpr std::string_view kFileNotSaved = "A downloaded game file could not be saved.";
inline constexpr std::string_view kFileNotFinalized =
    "A downloaded game file could not be finalized.";
inline constexpr std::string_view kUnsafePath = "A game file path is unsafe.";
inline constexpr std::string_view kDataFolderUnavailable =
    "The launcher data folder is unavailable.";

// ---- progress ----

// Where the "download-progress" reports of a preparation go: the launch passes the command
// layer's emitter, tests a recorder. Called from any thread; it must not block for long.
using DownloadProgressReporter =
    std::function<void(std::string_view id, std::uint8_t progress, std::string_view detail)>;

// What the game-file steps need from the application around them.
struct GameFileContext {
  // The launcher's own data root; none: resolved from the user's local data folder.
  std::optional<std::filesystem::path> data_root{};
  DownloadProgressReporter progress{};
  GameServiceHosts hosts{};
  core::Runtime* runtime = nullptr;  // none: the process-wide runtime
  // Set when the caller gives up on the operation: transfers abort and the steps stop.
  std::stop_token stop{};

  core::Runtime& tasks() const { return runtime ? *runtime : core::runtime(); }
};

// One report. A reporter that throws is ignored, as is a missing one.
void emit_download_progress(const GameFileContext& context, std::string_view id,
                            std::uint8_t progress, std::string_view detail);

// ---- URLs and documents ----

// HTTPS, no user name or password, the scheme's default port, and one of the twelve hosts.
orvel::expected<core::Url, std::string> check_game_download_url(
    std::string_view url, const GameServiceHosts& hosts = default_game_service_hosts());
// The same rule for a URL already parsed (a redirect target, a final URL).
bool is_trusted_game_url(const core::Url& url,
                         const GameServiceHosts& hosts = default_game_service_hosts());

// One GET whose whole body is returned, refused once it passes `cap` bytes (a body of exactly the
// cap is fine). The URL is checked before the request and again after the redirects.
orvel::expected<std::string, std::string> fetch_game_bytes(
    const core::HttpClient& client, std::string_view url, std::uint64_t cap,
    const GameServiceHosts& hosts = default_game_service_hosts(), std::stop_token stop = {});

// Size first (when given), then SHA-1 ignoring letter case (when given and not empty).
bool verify_download_bytes(std::string_view bytes, const std::optional<std::string>& sha1,
                           std::optional<std::uint64_t> size);

// ---- files ----

struct GameFileDownload {
  std::optional<std::uint64_t> size{};
  std::string url{};
  std::filesystem::path path{};       // absolute target
  std::optional<std::string> sha1{};  // 40 hex digits in either case; absent or empty: unchecked
};

// The sibling a download is written to before it replaces its target: the whole file name with
// ".orvel-download" appended (java.policy -> java.policy.orvel-download). Keeping the extension
// keeps targets that differ only in it (java.policy and java.security, client.jar and
// client.json) from sharing one temporary while they are fetched side by side.
std::filesystem::path temporary_download_path(const std::filesystem::path& target);

// Keeps an intact file (right size and digest, or nothing to check against) without a request;
// otherwise fetches it (cap kGameFileCap), verifies it and moves it into place. A failure never
// leaves partial bytes under the target's name.
orvel::expected<void, std::string> download_verified_file(
    const core::HttpClient& client, const GameFileDownload& download,
    const GameServiceHosts& hosts = default_game_service_hosts(), std::stop_token stop = {});

// Whether `download` is already on disk as download_verified_file would keep it, without a
// request.
bool game_file_intact(const GameFileDownload& download);

// Called as each chunk of a check ends, one call at a time: `intact[i]` tells about
// `files[first + i]`, for `count` files.
using IntactChunkChecked =
    std::function<void(std::size_t first, std::size_t count, const char* intact)>;

// game_file_intact for every file, side by side on the worker pool: one task a core working
// through a few contiguous chunks each, so that a warm check of thousands of small files hands
// over a few dozen tasks, not one per file. Files not reached once `stop` is requested count as
// not intact. `workers` caps the tasks (0: one a core) for a caller keeping a core busy itself.
std::vector<char> check_game_files_intact(core::Runtime& runtime,
                                          std::span<const GameFileDownload> files,
                                          std::stop_token stop,
                                          const IntactChunkChecked& chunk_checked = {},
                                          std::size_t workers = 0);

// The task forms run inside a caller's bounded group: each owns its download and a copy of the
// client (copies share one connection pool).
orvel::expected<void, std::string> download_asset_object(core::HttpClient client,
                                                         GameFileDownload download,
                                                         GameServiceHosts hosts,
                                                         std::stop_token stop);
orvel::expected<void, std::string> download_runtime_file(core::HttpClient client,
                                                         GameFileDownload download,
                                                         GameServiceHosts hosts,
                                                         std::stop_token stop);

// A relative path that cannot leave its folder: backslashes become "/", empty and inner "."
// parts are dropped; a root, a drive ("C:"), a "//" prefix, a leading "." and any ".." are
// refused with kUnsafePath.
orvel::expected<std::string, std::string> safe_relative_path(std::string_view text);

// The artifact's target below `folder`: its `path`, else the last segment of its URL.
orvel::expected<GameFileDownload, std::string> resolve_download_target(
    const DownloadArtifact& artifact, const std::filesystem::path& folder);

// ---- folders ----

struct GameDirectories {
  std::filesystem::path minecraft;
  std::filesystem::path versions;
  std::filesystem::path libraries;
  std::filesystem::path assets;
  std::filesystem::path natives;  // one per game version
  std::filesystem::path log_configs;
};

// The launcher's own data root: the user's local data folder joined with the application
// identifier; nothing when the local data folder is unknown.
std::optional<std::filesystem::path> own_data_root();

// Paths only; creates nothing. The version name is used as given.
orvel::expected<GameDirectories, std::string> game_directories(const GameFileContext& context,
                                                               std::string_view version_name);
GameDirectories game_directories_under(const std::filesystem::path& data_root,
                                       std::string_view version_name);

}  // namespace orvel::launch_commands
