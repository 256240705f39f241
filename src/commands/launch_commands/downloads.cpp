/*
 * Downloads game files over HTTPS from a fixed set of hosts, checks them against an expected size
 * and SHA-1, and works out where they belong on disk. A file download first tests the copy already
 * there, then streams the body to a temporary sibling while hashing it, and renames it over the
 * target only after the checks pass. The URL is checked before the request, and the final URL
 * again after the response. A separate parallel check reports which of many files are intact
 * without fetching anything. Failures come back as sentences in the expected's error.
 */
#include "commands/launch_commands/downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/launch_commands/internal.hpp"
#include "core/crypto/hash.hpp"
#include "core/http/body_sink.hpp"
#include "core/runtime/task_group.hpp"
#include "platform/file_system.hpp"
#include "platform/known_folders.hpp"

namespace orvel::launch_commands {
namespace {

namespace fs = std::filesystem;

// Must match the command layer's application identifier: both name the same data root.
constexpr std::string_view kApplicationIdentifier = "dev.orvel.design-preview";
constexpr std::string_view kTemporaryExtension = "orvel-download";

using internal::fail;

// More chunks than workers lets a worker that drew light files take further ones while another is
// busy with a large file.
constexpr std::size_t kIntactChunksPerCore = 8;

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Used for hex digests, which may be written in either case. Only A to Z are folded, so the result
// does not depend on the locale.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Our URL parser knows only the web's special schemes; any other well-formed scheme ("ftp:",
// "file:", "mailto:") still parses as a URL by the standard's rules, so it is an untrusted URL
// rather than an invalid one.
bool has_other_scheme(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  std::size_t colon = text.find(':');
  // Empty text has no colon and leaves at the first test, so text[0] is read only when there is a
  // character.
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_letter(text[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    bool ok = is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  std::string scheme;
  for (char c : text.substr(0, colon)) scheme.push_back(ascii_lower(c));
  return scheme != "http" && scheme != "https" && scheme != "orvel" && scheme != "ipc";
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool is_allowed_host(std::string_view host, const GameServiceHosts& hosts) {
  const std::string h = lower_ascii(host);
  // A host added to GameServiceHosts is accepted only once it is listed here as well, with the
  // array size raised to match.
  const std::array<const std::string*, 12> allowed{
      &hosts.launcher,    &hosts.launcher_meta, &hosts.meta,        &hosts.data,
      &hosts.libraries,   &hosts.assets,        &hosts.forge_maven, &hosts.neoforge_maven,
      &hosts.fabric_meta, &hosts.fabric_maven,  &hosts.quilt_meta,  &hosts.quilt_maven};
  // Whole names are compared, so a subdomain of an allowed host does not pass. An empty setting is
  // skipped and therefore matches nothing.
  return std::any_of(allowed.begin(), allowed.end(),
                     [&](const std::string* a) { return !a->empty() && lower_ascii(*a) == h; });
}

// A transport failure in the words of the game-file downloads.
std::string http_failure_sentence(const core::HttpError& error) {
  using K = core::HttpErrorKind;
  // A bad status goes before the error kind: a 404 whose body also broke off is reported as a
  // rejection with 404, not as an unreadable download.
  if (error.response_started && (error.status < 200 || error.status > 299)) {
    return fmt::format(kDownloadRejectedFormat, error.status);
  }
  switch (error.kind) {
    case K::declared_too_large:
    case K::streamed_too_large:
      return std::string(kDownloadTooLarge);
    case K::refused_by_policy:
      return error.detail;
    case K::sink_write_failed:
      return std::string(kFileNotSaved);
    default:
      break;
  }
  // The remaining kinds differ only in whether a response had begun: if so the body could not be
  // read, otherwise the service was not reached.
  return std::string(error.response_started ? kDownloadUnreadable : kServicesUnreachable);
}

struct StreamedBody {
  std::uint64_t bytes = 0;
  std::string sha1;
  std::string memory;  // the body, for a memory sink
};

// One checked GET into `sink`; answers the byte count and the body's SHA-1 as it arrived.
orvel::expected<StreamedBody, std::string> fetch_into(const core::HttpClient& client,
                                                      std::string_view url, std::uint64_t cap,
                                                      const GameServiceHosts& hosts,
                                                      std::stop_token stop, core::BodySink& sink) {
  auto parsed = check_game_download_url(url, hosts);
  if (!parsed) return orvel::make_unexpected(std::move(parsed).error());
  core::Hasher hasher(core::HashAlgorithm::sha1);
  // The hasher has to be attached before the request is sent, since it sees the body only as it
  // passes into the sink. It must also outlive the send.
  sink.hash_with(hasher);
  core::HttpRequest request;
  request.url = *parsed;
  request.cap = cap;
  request.stop = std::move(stop);
  auto response = client.send(request, sink);
  if (!response) return orvel::make_unexpected(http_failure_sentence(response.error()));
  if (!response->ok()) return fail(fmt::format(kDownloadRejectedFormat, response->status));
  // Redirects may have led elsewhere, so the address that finally answered must pass the same test
  // as the first. By now the body is already in the sink, so a caller has to discard what the sink
  // holds when this function fails.
  if (!is_trusted_game_url(response->final_url, hosts)) return fail(kUntrustedDownloadHost);
  return StreamedBody{response->body_bytes, hasher.finish_hex(), std::move(response->body)};
}

bool digest_matches(std::string_view actual_lower_hex, const std::optional<std::string>& expected) {
  // An absent or empty expected digest matches every body, leaving the size as the only possible
  // check.
  return !expected || expected->empty() || equals_ignoring_ascii_case(*expected, actual_lower_hex);
}

// The check of a file already on disk, hashed as it is read so that a large runtime file never
// sits in memory whole. Anything but a readable regular file counts as damaged.
constexpr std::size_t kVerifyChunk = std::size_t{1} << 20;

bool existing_file_intact(const fs::path& path, const std::optional<std::string>& sha1,
                          std::optional<std::uint64_t> size) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a named pipe, and O_NOCTTY
  // keeps a terminal from becoming the controlling one. Neither kind passes the regular-file test
  // that follows.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool intact = false;
  // The size is compared before any reading, so a file of the wrong length is turned down without
  // being hashed.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      (!size || static_cast<std::uint64_t>(st.st_size) == *size)) {
    // Without a digest the matching size is enough, and without a size as well, any regular file
    // that opens counts as intact.
    if (!sha1 || sha1->empty()) {
      intact = true;
    } else {
      core::Hasher hasher(core::HashAlgorithm::sha1);
      // One buffer per thread, never zero-filled: a warm check reads thousands of small files.
      thread_local const std::unique_ptr<char[]> storage(new char[kVerifyChunk]);
      const std::span<char> buffer(storage.get(), kVerifyChunk);
      std::uint64_t total = 0;
      bool read_ok = true;
      for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal has delivered nothing and is repeated; treating it as an
        // error would mark a good file as damaged.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          read_ok = false;
          break;
        }
        if (n == 0) break;
        hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        total += static_cast<std::uint64_t>(n);
      }
      // The length is compared again with the bytes really read, because the file may have grown
      // or shrunk since fstat.
      intact = read_ok && (!size || total == *size) && digest_matches(hasher.finish_hex(), sha1);
    }
  }
  ::close(fd);
  return intact;
}

void remove_quietly(const fs::path& path) {
  // With an error code the removal does not throw on a file system error, and a file that is not
  // there is no error either.
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

const GameServiceHosts& default_game_service_hosts() {
  // Built on the first call, then shared; the reference stays valid until the program's static
  // objects are destroyed.
  static const GameServiceHosts hosts{};
  return hosts;
}

std::string version_manifest_url(const GameServiceHosts& hosts) {
  return fmt::format("https://{}/mc/game/version_manifest_v2.json", hosts.meta);
}

std::string asset_object_base(const GameServiceHosts& hosts) {
  return fmt::format("https://{}", hosts.assets);
}

void emit_download_progress(const GameFileContext& context, std::string_view id,
                            std::uint8_t progress, std::string_view detail) {
  if (!context.progress) return;
  // An exception from the progress callback is dropped here, so a failing listener cannot break
  // off the work it is only told about.
  try {
    context.progress(id, progress, detail);
  } catch (...) {
  }
}

bool is_trusted_game_url(const core::Url& url, const GameServiceHosts& hosts) {
  // Every condition must hold: https, no user name or password, no port in the parsed URL, and a
  // listed host. This one test serves both the requested and the final URL.
  return url.scheme() == "https" && url.username().empty() && url.password().empty() &&
         !url.port().has_value() && is_allowed_host(url.host(), hosts);
}

orvel::expected<core::Url, std::string> check_game_download_url(std::string_view url,
                                                                const GameServiceHosts& hosts) {
  auto parsed = core::Url::parse(url);
  // A URL that parses but is not allowed and one of a foreign scheme get the same answer; only
  // text that is no URL at all is called invalid.
  if (!parsed) return fail(has_other_scheme(url) ? kUntrustedDownloadHost : kInvalidDownloadUrl);
  if (!is_trusted_game_url(*parsed, hosts)) return fail(kUntrustedDownloadHost);
  return std::move(*parsed);
}

orvel::expected<std::string, std::string> fetch_game_bytes(const core::HttpClient& client,
                                                           std::string_view url, std::uint64_t cap,
                                                           const GameServiceHosts& hosts,
                                                           std::stop_token stop) {
  // The body is held in memory, so cap is what limits its size. No digest is compared here; a
  // caller that has one passes the bytes to verify_download_bytes.
  core::BodySink sink = core::BodySink::memory();
  auto body = fetch_into(client, url, cap, hosts, std::move(stop), sink);
  if (!body) return orvel::make_unexpected(std::move(body).error());
  return std::move(body->memory);
}

bool verify_download_bytes(std::string_view bytes, const std::optional<std::string>& sha1,
                           std::optional<std::uint64_t> size) {
  // The cheap length test comes first, so bytes of the wrong length are not hashed.
  if (size && bytes.size() != *size) return false;
  if (!sha1 || sha1->empty()) return true;
  return equals_ignoring_ascii_case(*sha1, core::sha1_hex(bytes));
}

fs::path temporary_download_path(const fs::path& target) {
  // Being in the target's own folder lets the final rename stay on one file system. "client.jar"
  // becomes "client.jar.orvel-download"; the name depends on the target alone, so a later attempt
  // finds and removes what an earlier one left.
  return target.parent_path() /
         (target.filename().string() + "." + std::string(kTemporaryExtension));
}

orvel::expected<void, std::string> download_verified_file(const core::HttpClient& client,
                                                          const GameFileDownload& download,
                                                          const GameServiceHosts& hosts,
                                                          std::stop_token stop) {
  // An intact file ends the call before the URL is looked at or any request is made.
  if (existing_file_intact(download.path, download.sha1, download.size)) return {};
  // The body is streamed to the temporary sibling and hashed on the way rather than held whole,
  // so the folder has to exist before the request; the URL is still checked first.
  auto parsed = check_game_download_url(download.url, hosts);
  // Only the verdict is used here; fetch_into parses and checks the URL again for the request
  // itself.
  if (!parsed) return orvel::make_unexpected(std::move(parsed).error());
  const fs::path parent = download.path.parent_path();
  if (!download.path.has_filename() || parent.empty()) return fail(kNoParentFolder);
  std::error_code ec;
  fs::create_directories(parent, ec);
  // An existing folder is no error for create_directories, and the second test makes sure that a
  // folder really stands there.
  if (ec || !fs::is_directory(parent, ec)) return fail(kFolderNotCreated);

  const fs::path temp = temporary_download_path(download.path);
  remove_quietly(temp);  // a leftover of an earlier attempt
  core::BodySink sink = core::BodySink::file(temp);
  auto body = fetch_into(client, download.url, kGameFileCap, hosts, std::move(stop), sink);
  if (!body) {
    remove_quietly(temp);
    return orvel::make_unexpected(std::move(body).error());
  }
  // The target has not been touched yet, so on a mismatch only the temporary file goes and an
  // older target stays as it was.
  if ((download.size && body->bytes != *download.size) ||
      !digest_matches(body->sha1, download.sha1)) {
    remove_quietly(temp);
    return fail(kIntegrityFailed);
  }
  // Size and digest were compared above, so an empty body gets here only if the expected values
  // allow one.
  if (body->bytes == 0) {
    // An empty body never opens the sink; the file still has to exist.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return fail(kFileNotSaved);
    ::close(fd);
  }
  // rename(2) replaces the target in one step, so there is no moment without a target file.
  if (platform::replace_move(temp, download.path)) return fail(kFileNotFinalized);
  return {};
}

bool game_file_intact(const GameFileDownload& download) {
  // The same test that download_verified_file starts with, so a file that passes here and stays
  // unchanged is not fetched again.
  return existing_file_intact(download.path, download.sha1, download.size);
}

std::vector<char> check_game_files_intact(core::Runtime& runtime,
                                          std::span<const GameFileDownload> files,
                                          std::stop_token stop,
                                          const IntactChunkChecked& chunk_checked,
                                          std::size_t workers) {
  // Workers write different elements at the same time, which is sound for char but would not be
  // for vector<bool>, whose elements share bytes. Zero means not shown to be intact, which
  // includes files that were never reached.
  std::vector<char> intact(files.size(), 0);
  // Zero files would give zero chunks and a division by zero below.
  if (files.empty()) return intact;
  // hardware_concurrency may answer 0 when the count is unknown, so at least one core is assumed.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // One task a core, each taking the next chunk as it is done: chunks of very different weight
  // (a large jar among small objects) still even out, and only a few dozen hand-overs happen.
  const std::size_t chunks = std::min(files.size(), cores * kIntactChunksPerCore);
  // Rounded up so that the chunks cover every file. With 1000 files and 8 cores there are 64
  // chunks of 16, room for 1024 files.
  const std::size_t per_chunk = (files.size() + chunks - 1) / chunks;
  // Zero workers asks for one per core. More workers than chunks would have nothing to take.
  workers = std::min(workers == 0 ? cores : workers, chunks);
  std::atomic<std::size_t> next_chunk{0};
  std::mutex report_mutex;
  {
    // The chunks never fail; the group only waits for them.
    core::TaskGroup<char> group(runtime, workers, 0);
    for (std::size_t w = 0; w < workers; ++w) {
      // The task captures this function's locals by reference, so the wait at the end of the block
      // must stay ahead of their destruction.
      const bool started = group.spawn([&]() -> orvel::expected<void, char> {
        for (;;) {
          // The atomic step gives each chunk to one worker only. In the example of 1000 files,
          // chunk 62 starts at 992 and holds the last 8, while chunk 63 would start at 1008 and
          // ends the loop.
          const std::size_t first = next_chunk.fetch_add(1) * per_chunk;
          if (first >= files.size()) break;
          const std::size_t count = std::min(per_chunk, files.size() - first);
          for (std::size_t i = first; i < first + count; ++i) {
            // After a stop the remaining files keep 0, yet their chunks are still reported. A
            // caller has to look at its stop token before taking 0 for a damaged file.
            if (stop.stop_requested()) break;
            intact[i] = game_file_intact(files[i]) ? 1 : 0;
          }
          if (chunk_checked) {
            // The callback runs for one chunk at a time, though not in file order. Its pointer
            // begins at the chunk, so element 0 belongs to files[first].
            std::lock_guard lock(report_mutex);
            chunk_checked(first, count, intact.data() + first);
          }
        }
        return {};
      });
      // Workers already started go on to take all the chunks, as the counter is shared and no
      // chunk belongs to a particular worker.
      if (!started) break;
    }
    (void)group.wait();
  }
  return intact;
}

orvel::expected<void, std::string> download_asset_object(core::HttpClient client,
                                                         GameFileDownload download,
                                                         GameServiceHosts hosts,
                                                         std::stop_token stop) {
  // The parameters are taken by value, so the call has its own copies to lend by reference for as
  // long as the download runs.
  return download_verified_file(client, download, hosts, std::move(stop));
}

orvel::expected<void, std::string> download_runtime_file(core::HttpClient client,
                                                         GameFileDownload download,
                                                         GameServiceHosts hosts,
                                                         std::stop_token stop) {
  return download_verified_file(client, download, hosts, std::move(stop));
}

orvel::expected<std::string, std::string> safe_relative_path(std::string_view text) {
  if (text.empty()) return fail(kUnsafePath);
  std::string converted(text);
  // Backslashes become slashes first, so the tests below need to know only one separator.
  std::replace(converted.begin(), converted.end(), '\\', '/');
  if (converted.front() == '/') return fail(kUnsafePath);  // a root, or a "//server" prefix
  if (converted.size() >= 2 && is_ascii_letter(converted[0]) && converted[1] == ':') {
    return fail(kUnsafePath);  // a drive
  }
  std::vector<std::string_view> parts;
  std::string_view rest(converted);
  bool first = true;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    // Doubled and trailing slashes are dropped, so "a//b/" becomes "a/b".
    if (part.empty()) continue;
    // A dot is refused at the start and skipped later: "./a" fails, while "a/./b" gives "a/b".
    if (part == ".") {
      if (first) return fail(kUnsafePath);
      continue;
    }
    // Refused even where it would stay inside, as in "a/../b", so the joined result can never
    // climb out of its folder by name.
    if (part == "..") return fail(kUnsafePath);
    parts.push_back(part);
    first = false;
  }
  if (parts.empty()) return fail(kUnsafePath);
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  return out;
}

orvel::expected<GameFileDownload, std::string> resolve_download_target(
    const DownloadArtifact& artifact, const fs::path& folder) {
  std::string_view name;
  if (artifact.path) {
    name = *artifact.path;
  } else {
    std::string_view url(artifact.url);
    std::size_t slash = url.rfind('/');
    // Without a path of its own, the artifact is named by what follows the last slash of its URL.
    // A URL that ends in a slash leaves an empty name, which safe_relative_path refuses.
    name = slash == std::string_view::npos ? url : url.substr(slash + 1);
  }
  auto relative = safe_relative_path(name);
  if (!relative) return fail(kUnsafePath);
  // The name has to be relative at this point, because joining an absolute path would replace the
  // folder instead of extending it.
  return GameFileDownload{artifact.size, artifact.url, folder / *relative, artifact.sha1};
}

std::optional<fs::path> own_data_root() {
  auto base = platform::local_app_data_dir();
  if (!base) return std::nullopt;
  return *base / kApplicationIdentifier;
}

GameDirectories game_directories_under(const fs::path& data_root, std::string_view version_name) {
  // Only paths are computed and no folder is created. The natives folder is separate for each
  // version name, while the others are shared by all versions.
  GameDirectories d;
  d.minecraft = data_root / "minecraft";
  d.versions = d.minecraft / "versions";
  d.libraries = d.minecraft / "libraries";
  d.assets = d.minecraft / "assets";
  d.natives = d.minecraft / "natives" / std::string(version_name);
  d.log_configs = d.minecraft / "log-configs";
  return d;
}

orvel::expected<GameDirectories, std::string> game_directories(const GameFileContext& context,
                                                               std::string_view version_name) {
  // A data root set in the context takes precedence, and the platform's folder is looked up only
  // when there is none.
  std::optional<fs::path> root = context.data_root ? context.data_root : own_data_root();
  if (!root) return fail(kDataFolderUnavailable);
  return game_directories_under(*root, version_name);
}

}  // namespace orvel::launch_commands
