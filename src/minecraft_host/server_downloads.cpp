/*
 * Fetches the server program for one game version, vanilla or Fabric, and puts it at the jar path
 * the caller names. Both routes first read small JSON documents into memory to find out what to
 * download, and each request's URL passes check_server_download_url before it is sent; a client
 * from server_download_client applies the same check to redirects. The vanilla route follows
 * digests from manifest to metadata to jar and streams the jar to disk, while the Fabric route
 * picks a loader and an installer version and holds the launcher in memory. The first failure ends
 * the route with a sentence for the user.
 */
#include "minecraft_host/server_downloads.hpp"

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/crypto/hash.hpp"
#include "core/http/body_sink.hpp"
#include "core/text/text.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::minecraft_host {
namespace {

orvel::unexpected<std::string> fail(std::string_view sentence) {
  return orvel::make_unexpected(std::string(sentence));
}

// Whole names are compared, not suffixes, so a subdomain of an admitted host is refused. Both
// sides are lowercased, so the case used in a configured host does not matter.
bool admitted_host(const std::string& host, const ServerDownloadHosts& hosts) {
  const std::string lower = core::ascii_lowercase(host);
  for (const std::string* admitted :
       {&hosts.launcher, &hosts.manifest, &hosts.data, &hosts.fabric_meta}) {
    if (lower == core::ascii_lowercase(*admitted)) return true;
  }
  return false;
}

// Both size errors, whether the length was announced or found while streaming, share one sentence.
// For the rest, response_started separates a reply that broke off from a service that never
// answered.
std::string sentence_of(const core::HttpError& error) {
  switch (error.kind) {
    case core::HttpErrorKind::declared_too_large:
    case core::HttpErrorKind::streamed_too_large:
      return std::string(kOverSafetyLimit);
    default:
      break;
  }
  return std::string(error.response_started ? kDownloadUnreadable : kServiceUnreachable);
}

// The body of `url` under `cap`, hashed on its way in when a hasher is given.
orvel::expected<std::string, std::string> fetch(const core::HttpClient& client,
                                                std::string_view url, std::uint64_t cap,
                                                const ServerDownloadHosts& hosts) {
  auto parsed = check_server_download_url(url, hosts);
  if (!parsed) return orvel::make_unexpected(std::move(parsed).error());
  core::HttpRequest request;
  request.url = std::move(*parsed);
  request.cap = cap;
  // A refused status ends the exchange at its head, so an error page is reported by its status
  // even when it declares a length past the cap.
  request.accept_status = [](int status) { return status >= 200 && status <= 299; };
  // The body grows in one buffer sized by its declared length, so a 128 MiB jar is not copied
  // over and over while it arrives.
  std::string body;
  // Only reserves memory and never refuses: a declared length above the cap gets no reservation,
  // and enforcing the limit is left to request.cap. An undeclared length lets the string grow as
  // pieces arrive.
  request.accept_length = [&body, cap](std::optional<std::uint64_t> declared) {
    if (declared && *declared <= cap) body.reserve(static_cast<std::size_t>(*declared));
    return true;
  };
  // An empty error code tells the sink to carry on. The callback refers to the local body, so the
  // sink must not be used after this function returns.
  core::BodySink sink = core::BodySink::callback([&body](std::string_view piece) {
    body.append(piece);
    return std::error_code();
  });
  auto response = client.send(request, sink);
  if (!response) return orvel::make_unexpected(sentence_of(response.error()));
  // A status refused by accept_status arrives as a response rather than an error, so it needs its
  // own check; otherwise an error reply would be returned as file content.
  if (!response->ok()) {
    return orvel::make_unexpected(
        fmt::format(fmt::runtime(kDownloadFailedFormat), response->status));
  }
  return body;
}

bool write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  platform::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return false;
  // write may take only part of the data: if 4 of 10 bytes are written, the remaining 6 go round
  // again. An interrupted call is repeated, while a result of zero counts as failure, so the loop
  // cannot spin without progress.
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd.get(), bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  // Some write errors only surface at close, so its result counts. release() gives up ownership
  // first, which keeps the destructor from closing the descriptor a second time.
  return ::close(fd.release()) == 0;
}

// The jar's bytes go to `temporary` while they arrive, hashed on the way; the number of bytes, or
// a sentence (a file that cannot be written is not saved; nothing is left behind on a failure).
orvel::expected<std::uint64_t, std::string> fetch_to_file(const core::HttpClient& client,
                                                          std::string_view url, std::uint64_t cap,
                                                          const ServerDownloadHosts& hosts,
                                                          const std::filesystem::path& temporary,
                                                          core::Hasher& hasher,
                                                          std::string_view not_saved) {
  auto parsed = check_server_download_url(url, hosts);
  if (!parsed) return orvel::make_unexpected(std::move(parsed).error());
  core::HttpRequest request;
  request.url = std::move(*parsed);
  request.cap = cap;
  request.accept_status = [](int status) { return status >= 200 && status <= 299; };
  core::BodySink sink = core::BodySink::file(temporary, 0644);
  // The caller owns the hasher and finishes it after this function succeeds; the digest is
  // compared there, not here.
  sink.hash_with(hasher);
  auto response = client.send(request, sink);
  std::error_code ignored;
  if (!response) {
    std::filesystem::remove(temporary, ignored);
    // A local write failure gets the caller's sentence, so a full disk is not reported as a
    // network problem.
    if (response.error().kind == core::HttpErrorKind::sink_write_failed) return fail(not_saved);
    return orvel::make_unexpected(sentence_of(response.error()));
  }
  if (!response->ok()) {
    std::filesystem::remove(temporary, ignored);
    return orvel::make_unexpected(
        fmt::format(fmt::runtime(kDownloadFailedFormat), response->status));
  }
  // The count lets the caller compare the size without asking the file system.
  return response->body_bytes;
}

std::string https(std::string_view host, std::string_view path) {
  return fmt::format("https://{}{}", host, path);
}

}  // namespace

const ServerDownloadHosts& default_server_download_hosts() {
  static const ServerDownloadHosts hosts{};
  return hosts;
}

// Text that does not parse and a URL that is refused get different sentences. Port 443 passes
// whether written out or implied by https, while 8443 is refused, as is any URL carrying a user
// name or password.
orvel::expected<core::Url, std::string> check_server_download_url(
    std::string_view url, const ServerDownloadHosts& hosts) {
  auto parsed = core::Url::parse(url);
  if (!parsed) return fail(kInvalidServerUrl);
  if (parsed->scheme() != "https" || parsed->has_credentials() ||
      parsed->port_or_default() != 443 || !admitted_host(parsed->host(), hosts)) {
    return fail(kUntrustedServerHost);
  }
  return std::move(*parsed);
}

core::RedirectDecision server_download_redirect_policy(const core::Url& target,
                                                       std::span<const core::Url> visited,
                                                       const ServerDownloadHosts& hosts) {
  // A visited list of exactly kMaxVisitedUrls entries may still be followed, one more stops. This
  // bounds redirect loops, and the check below keeps an admitted host from passing the request on
  // to one that is not.
  if (visited.size() > kMaxVisitedUrls) return core::RedirectDecision::stop();
  if (!check_server_download_url(target.href(), hosts)) return core::RedirectDecision::stop();
  return core::RedirectDecision::follow();
}

orvel::expected<core::HttpClient, std::string> server_download_client(
    const ServerDownloadHosts& hosts) {
  core::HttpClientSettings settings;
  settings.user_agent = std::string(kServerUserAgent);
  settings.connect_timeout = std::chrono::seconds(15);
  settings.total_timeout = std::chrono::seconds(120);
  // The hosts are captured by copy because the policy lives inside the client, which outlives this
  // call and perhaps the caller's reference.
  settings.redirect_policy = [hosts](const core::Url& target, std::span<const core::Url> visited) {
    return server_download_redirect_policy(target, visited, hosts);
  };
  auto client = core::HttpClient::create(std::move(settings));
  if (!client) return fail(kClientNotPrepared);
  return std::move(*client);
}

orvel::expected<std::string, std::string> download_server_file(const core::HttpClient& client,
                                                               std::string_view url,
                                                               std::uint64_t cap,
                                                               const ServerDownloadHosts& hosts) {
  return fetch(client, url, cap, hosts);
}

// The match is exact and case-sensitive, and the first hit wins. The reference is returned as a
// copy, so it does not depend on the manifest staying alive.
std::optional<VersionReference> find_version_reference(const VersionManifest& manifest,
                                                       std::string_view game_version) {
  for (const auto& reference : manifest.versions) {
    if (reference.id == game_version) return reference;
  }
  return std::nullopt;
}

// Each document vouches for the next: the manifest names the metadata's SHA-1, and the metadata
// names the jar's size and SHA-1. The order of the three downloads therefore cannot change.
orvel::expected<void, std::string> provide_vanilla_server_jar(const core::HttpClient& client,
                                                              std::string_view game_version,
                                                              const std::filesystem::path& jar,
                                                              const ServerDownloadHosts& hosts) {
  auto manifest_bytes = download_server_file(
      client, https(hosts.manifest, "/mc/game/version_manifest_v2.json"), kMetadataCap, hosts);
  if (!manifest_bytes) return orvel::make_unexpected(std::move(manifest_bytes).error());
  auto manifest = read_server_version_manifest(*manifest_bytes);
  if (!manifest) return fail(kInvalidServiceMetadata);
  auto reference = find_version_reference(*manifest, game_version);
  if (!reference) {
    return orvel::make_unexpected(fmt::format(fmt::runtime(kVersionNotFoundFormat), game_version));
  }

  auto metadata_bytes = download_server_file(client, reference->url, kMetadataCap, hosts);
  if (!metadata_bytes) return orvel::make_unexpected(std::move(metadata_bytes).error());
  // The digest covers the raw bytes, so it is compared before they are parsed. Only the manifest's
  // side is lowercased, which relies on sha1_hex giving lower-case digits.
  if (core::ascii_lowercase(reference->sha1) != core::sha1_hex(*metadata_bytes)) {
    return fail(kMetadataIntegrity);
  }
  auto metadata = read_server_version_metadata(*metadata_bytes);
  if (!metadata) return fail(kMetadataInvalid);
  const ServerDownload& server = metadata->downloads.server;

  // Written beside the jar while it arrives and put in place only once its size and digest are
  // right, so the jar path never holds unchecked bytes and the jar is never held in memory.
  std::filesystem::path temporary = jar;
  // Appending to the full name turns server.jar into server.jar.orvel-download in the same folder,
  // so the rename below stays within one directory and replaces the target in a single step.
  temporary += ".orvel-download";
  core::Hasher hasher(core::HashAlgorithm::sha1);
  auto received =
      fetch_to_file(client, server.url, kServerFileCap, hosts, temporary, hasher, kServerNotSaved);
  if (!received) return orvel::make_unexpected(std::move(received).error());
  std::error_code ignored;
  // The size is compared first; the hasher is finished only when it matches, and only after the
  // whole transfer has been fed to it.
  if (*received != server.size ||
      !core::ascii_equals_ignore_case(hasher.finish_hex(), server.sha1)) {
    std::filesystem::remove(temporary, ignored);
    return fail(kServerIntegrity);
  }
  if (std::error_code moved; std::filesystem::rename(temporary, jar, moved), moved) {
    std::filesystem::remove(temporary, ignored);
    return fail(kServerNotSaved);
  }
  return {};
}

// Accepts 1 to 79 characters from a fixed ASCII set. A version such as 1.0.1 passes, while a
// slash, a question mark, a percent sign or a space fails.
bool is_plain_installer_version(std::string_view version) {
  if (version.empty() || version.size() > 79) return false;
  for (const char c : version) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '+' || c == '_';
    if (!plain) return false;
  }
  return true;
}

orvel::expected<void, std::string> provide_fabric_server_launcher(
    const core::HttpClient& client, std::string_view game_version, std::string_view loader_version,
    const std::filesystem::path& jar, const ServerDownloadHosts& hosts) {
  const std::string loader_base = https(hosts.fabric_meta, "/v2/versions/loader/");
  auto loader_bytes =
      download_server_file(client, loader_base + std::string(game_version), kMetadataCap, hosts);
  if (!loader_bytes) return orvel::make_unexpected(std::move(loader_bytes).error());
  auto loaders = read_fabric_loader_list(*loader_bytes);
  if (!loaders) return fail(kInvalidServiceMetadata);
  const FabricLoaderEntry* picked_loader = nullptr;
  for (const auto& entry : *loaders) {
    // The requested loader must be listed for this game version; a loader that exists only for
    // another version ends in the not-found sentence below.
    if (entry.loader.version == loader_version) {
      picked_loader = &entry;
      break;
    }
  }
  if (!picked_loader) {
    return orvel::make_unexpected(fmt::format(fmt::runtime(kNoFabricLoaderFormat), game_version));
  }

  auto installer_bytes = download_server_file(
      client, https(hosts.fabric_meta, "/v2/versions/installer"), kMetadataCap, hosts);
  if (!installer_bytes) return orvel::make_unexpected(std::move(installer_bytes).error());
  auto installers = read_fabric_installer_list(*installer_bytes);
  if (!installers) return fail(kInvalidServiceMetadata);
  if (installers->empty()) return fail(kNoFabricInstaller);
  // Starts from the first entry as a fallback, which is why the list must not be empty, then takes
  // the first stable one. With an unstable 1.1 before a stable 1.0 the choice is 1.0; with no
  // stable entry it is 1.1.
  const FabricInstallerVersion* installer = &installers->front();
  for (const auto& candidate : *installers) {
    if (candidate.stable) {
      installer = &candidate;
      break;
    }
  }
  // The version goes into the launcher's path unescaped: anything but a plain version text could
  // turn it into another path or a query on the service.
  if (!is_plain_installer_version(installer->version)) return fail(kInvalidServiceMetadata);

  // loader_base already ends in a slash, so the path continues as game version, loader version,
  // installer version, then server/jar.
  const std::string launcher_url = fmt::format("{}{}/{}/{}/server/jar", loader_base, game_version,
                                               picked_loader->loader.version, installer->version);
  auto launcher = download_server_file(client, launcher_url, kServerFileCap, hosts);
  if (!launcher) return orvel::make_unexpected(std::move(launcher).error());
  // Neither list supplies a size or digest for the launcher, so its length is held against a fixed
  // minimum; a body of exactly kLauncherFloor bytes passes. This happens before anything is
  // written to the jar path.
  if (launcher->size() < kLauncherFloor) return fail(kIncompleteLauncher);
  if (!write_whole_file(jar, *launcher)) return fail(kLauncherNotSaved);
  return {};
}

}  // namespace orvel::minecraft_host
