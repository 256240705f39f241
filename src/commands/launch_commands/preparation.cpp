#include "commands/launch_commands/preparation.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "commands/launch_commands/command_line.hpp"
#include "commands/launch_commands/internal.hpp"
#include "commands/launch_commands/natives.hpp"
#include "commands/launch_commands/rules.hpp"
#include "core/files/files.hpp"
#include "core/runtime/task_group.hpp"
#include "platform/file_system.hpp"

namespace orvel::launch_commands {
namespace {

namespace fs = std::filesystem;

using internal::fail;
using internal::is_ascii_digit;
using internal::is_hex_digit;

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool valid_game_version(std::string_view version) {
  return version.size() <= 40 && std::any_of(version.begin(), version.end(), is_ascii_digit) &&
         !has_invalid_id_char(version);
}

// A single file name that cannot step out of its folder.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string_view::npos;
}

bool create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return !ec && fs::is_directory(folder, ec);
}

// The stored metadata is replaced through the same temporary sibling the downloads use, so a
// crash never leaves a half-written document under its name.
bool write_replacing(const fs::path& target, std::string_view bytes) {
  const fs::path temp = temporary_download_path(target);
  std::error_code ignored;
  fs::remove(temp, ignored);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  bool written = !platform::write_all(fd, bytes);
  written = (::close(fd) == 0) && written;
  if (written && !platform::replace_move(temp, target)) return true;
  fs::remove(temp, ignored);
  return false;
}

struct AssetDownload {
  std::string hash;
  std::uint64_t size = 0;
  std::size_t entries = 0;  // index entries naming this hash
};

// The distinct objects of an asset index and their files. Entries that share a hash share a
// target, and two downloads of one target would share its temporary file: each distinct hash is
// fetched once and counts for all its entries.
struct AssetFiles {
  std::vector<AssetDownload> downloads;
  std::vector<GameFileDownload> files;  // one for each of `downloads`
  std::size_t total = 1;                // index entries, at least one
};

orvel::expected<AssetFiles, std::string> asset_files(const AssetIndex& index,
                                                     const fs::path& assets_folder,
                                                     const GameServiceHosts& hosts) {
  AssetFiles out;
  // Keyed by views of the index's own hashes, which outlive this call: a warm check runs it for
  // thousands of objects before the files can be checked, on the caller's thread alone.
  std::unordered_map<std::string_view, std::size_t> by_hash;
  by_hash.reserve(index.objects.size());
  out.downloads.reserve(index.objects.size());
  for (const auto& [name, object] : index.objects) {
    (void)name;
    const std::string& hash = object.hash;
    if (hash.size() < 2 || !std::all_of(hash.begin(), hash.end(), is_hex_digit)) {
      return fail(kInvalidAssetHash);
    }
    auto [it, inserted] = by_hash.try_emplace(hash, out.downloads.size());
    if (inserted) out.downloads.push_back({hash, object.size, 0});
    ++out.downloads[it->second].entries;
  }
  out.total = index.objects.empty() ? 1 : index.objects.size();
  // "objects/<first two>/<hash>", each path made from its whole text at once rather than joined
  // a part at a time: the hash and its prefix are plain names, so the text is the same.
  const std::string objects = (assets_folder / "objects").string();
  const std::string base = asset_object_base(hosts);
  out.files.reserve(out.downloads.size());
  std::string below;
  for (const AssetDownload& asset : out.downloads) {
    below.assign(1, '/');
    below.append(asset.hash, 0, 2);
    below += '/';
    below += asset.hash;
    out.files.push_back({asset.size, base + below, fs::path(objects + below), asset.hash});
  }
  return out;
}

std::vector<const Library*> applicable_libraries(const std::vector<Library>& libraries) {
  std::vector<const Library*> applicable;
  for (const Library& library : libraries) {
    if (rules_allow(library.rules)) applicable.push_back(&library);
  }
  return applicable;
}

// The files of `libraries` and their natives archives that name a usable target. One that does
// not is left out here: the library step meets it in its place and fails there.
void append_library_targets(const std::vector<const Library*>& libraries,
                            const std::string& repository, const fs::path& folder,
                            std::vector<GameFileDownload>& out) {
  for (const Library* library : libraries) {
    if (auto artifact = maven_artifact_path(*library, repository)) {
      if (auto target = resolve_download_target(*artifact, folder)) out.push_back(*target);
    }
    if (auto natives = native_classifier(*library)) {
      if (auto target = resolve_download_target(*natives, folder)) out.push_back(*target);
    }
  }
}

class Preparation {
 public:
  Preparation(const GameFileContext& context, const core::HttpClient& client,
              std::string_view progress_id)
      : context_(context), client_(client), progress_id_(progress_id) {}

  void report(std::uint8_t progress, std::string_view detail) const {
    emit_download_progress(context_, progress_id_, progress, detail);
  }

  orvel::expected<std::string, std::string> fetch_document(std::string_view url) const {
    return fetch_game_bytes(client_, url, kDocumentCap, context_.hosts, context_.stop);
  }

  orvel::expected<void, std::string> download(const GameFileDownload& d) const {
    return download_verified_file(client_, d, context_.hosts, context_.stop);
  }

  // `known_intact`, when given, tells for each of `assets.files` what an earlier check found.
  orvel::expected<void, std::string> download_assets(
      AssetFiles assets, const std::vector<char>* known_intact = nullptr) const;

 private:
  const GameFileContext& context_;
  const core::HttpClient& client_;
  std::string progress_id_;
};

orvel::expected<void, std::string> Preparation::download_assets(
    AssetFiles assets, const std::vector<char>* known_intact) const {
  const std::vector<AssetDownload>& downloads = assets.downloads;
  std::vector<GameFileDownload>& files = assets.files;
  const std::size_t total = assets.total;

  // Counted and reported under one lock, so the reports arrive in increasing order.
  std::mutex count_mutex;
  std::size_t finished = 0;
  auto count_finished = [&](std::size_t entries) {
    std::lock_guard lock(count_mutex);
    for (std::size_t k = 0; k < entries; ++k) {
      ++finished;
      if (finished % 25 == 0 || finished == total) {
        report(asset_progress(finished, total),
               fmt::format("Checking assets {} of {}", finished, total));
      }
    }
  };

  // On a warm install nearly every object is already intact: one pass of a few chunks per core
  // finds those without a download slot each, counting them as each chunk ends. The downloads'
  // own limit is about requests, and an intact object makes none.
  std::vector<char> intact;
  if (known_intact && known_intact->size() == files.size()) {
    intact = *known_intact;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (intact[i]) count_finished(downloads[i].entries);
    }
  } else {
    intact =
        check_game_files_intact(context_.tasks(), files, context_.stop,
                                [&](std::size_t first, std::size_t count, const char* checked) {
                                  for (std::size_t i = 0; i < count; ++i) {
                                    if (checked[i]) count_finished(downloads[first + i].entries);
                                  }
                                });
  }
  if (context_.stop.stop_requested()) return fail(kAssetTaskStopped);

  core::TaskGroup<std::string> group(context_.tasks(), kAssetDownloadsInFlight,
                                     std::string(kAssetTaskStopped));
  std::stop_callback cancel_on_stop(context_.stop, [&group] { group.cancel(); });
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (intact[i]) continue;
    bool started =
        group.spawn([&count_finished, entries = downloads[i].entries, client = client_,
                     file = std::move(files[i]), hosts = context_.hosts](
                        std::stop_token stop) mutable -> orvel::expected<void, std::string> {
          auto result = download_asset_object(std::move(client), std::move(file), std::move(hosts),
                                              std::move(stop));
          if (!result) return result;
          count_finished(entries);
          return {};
        });
    if (!started) break;
  }
  auto result = group.wait();
  if (!result) return orvel::make_unexpected(std::move(result).error());
  if (context_.stop.stop_requested()) return fail(kAssetTaskStopped);
  return {};
}

}  // namespace

bool has_invalid_id_char(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return !(letter || is_ascii_digit(c) || c == '+' || c == '-' || c == '.' || c == '_');
  });
}

std::optional<VersionReference> find_version_entry(std::vector<VersionReference> versions,
                                                   std::string_view id) {
  for (VersionReference& entry : versions) {
    if (entry.id == id) return std::move(entry);
  }
  return std::nullopt;
}

orvel::expected<VersionMetadata, std::string> parse_version_metadata(
    core::JsonResult<VersionMetadata> read) {
  if (!read) return fail(kInvalidVersionMetadata);
  return std::move(*read);
}

orvel::expected<DownloadArtifact, std::string> require_client_download(
    const std::optional<VersionDownloads>& downloads) {
  if (!downloads) return fail(kClientDownloadMissing);
  return downloads->client;
}

std::string substitute_log_config_path(std::string_view argument, std::string_view path) {
  constexpr std::string_view placeholder = "${path}";
  std::string out;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = argument.find(placeholder, from);
    if (at == std::string_view::npos) break;
    out.append(argument.substr(from, at - from));
    out.append(path);
    from = at + placeholder.size();
  }
  out.append(argument.substr(from));
  return out;
}

std::uint8_t library_progress(std::size_t i, std::size_t n) {
  std::uint64_t value = 15 + (static_cast<std::uint64_t>(i) + 1) * 28 / std::max<std::size_t>(n, 1);
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(value, 43));
}

std::uint8_t asset_progress(std::size_t c, std::size_t t) {
  std::uint64_t value = 45 + static_cast<std::uint64_t>(c) * 38 / std::max<std::size_t>(t, 1);
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(value, 83));
}

orvel::expected<PreparedVersion, std::string> prepare_game_version(
    const GameFileContext& context, const core::HttpClient& client, std::string_view progress_id,
    std::string_view game_version, std::string_view loader_name,
    const std::optional<std::string>& pinned_loader_version, const LoaderResolver& resolve_loader) {
  if (!valid_game_version(game_version)) return fail(kInvalidGameVersion);
  auto dirs = game_directories(context, game_version);
  if (!dirs) return orvel::make_unexpected(std::move(dirs).error());
  for (const fs::path* folder :
       {&dirs->minecraft, &dirs->versions, &dirs->libraries, &dirs->assets, &dirs->log_configs}) {
    if (!create_folder(*folder)) return fail(kRuntimeFolderNotCreated);
  }
  Preparation prep(context, client, progress_id);
  const std::string version(game_version);

  // The version's own metadata.
  prep.report(5, "Reading Minecraft version metadata");
  auto manifest_bytes = prep.fetch_document(version_manifest_url(context.hosts));
  if (!manifest_bytes) return orvel::make_unexpected(std::move(manifest_bytes).error());
  auto manifest = read_version_manifest(*manifest_bytes);
  if (!manifest) return fail(kInvalidManifest);
  auto entry = find_version_entry(std::move(manifest->versions), version);
  if (!entry) return fail(fmt::format(kVersionNotFoundFormat, version));
  auto metadata_bytes = prep.fetch_document(entry->url);
  if (!metadata_bytes) return orvel::make_unexpected(std::move(metadata_bytes).error());
  if (!verify_download_bytes(*metadata_bytes, entry->sha1, std::nullopt)) {
    return fail(kMetadataIntegrityFailed);
  }
  const fs::path version_folder = dirs->versions / version;
  if (!create_folder(version_folder)) return fail(kVersionFolderNotCreated);
  if (!write_replacing(version_folder / (version + ".json"), *metadata_bytes)) {
    return fail(kMetadataNotSaved);
  }
  auto vanilla = parse_version_metadata(read_version_metadata(*metadata_bytes));
  if (!vanilla) return orvel::make_unexpected(std::move(vanilla).error());

  // The client.
  auto client_artifact = require_client_download(vanilla->downloads);
  if (!client_artifact) return orvel::make_unexpected(std::move(client_artifact).error());
  const fs::path client_jar = version_folder / (version + ".jar");
  const std::string loader = ascii_lowercase(loader_name);
  const std::string library_repository = fmt::format("https://{}/", context.hosts.libraries);
  prep.report(12, "Checking Minecraft client");
  // The client and the libraries are checked side by side in one pass; the steps below then
  // download only what it did not find intact, each in its own place and order. A loader's
  // step may put library files in place itself, so its libraries are checked once it is done.
  // Keyed by what was checked, not only the path: two entries may name one file with different
  // digests, and a download into a path makes what was found there earlier count no more.
  using Expectation = std::pair<std::optional<std::string>, std::optional<std::uint64_t>>;
  std::map<fs::path, std::vector<Expectation>> intact_files;
  auto check_intact = [&](const std::vector<GameFileDownload>& files) {
    const std::vector<char> intact = check_game_files_intact(context.tasks(), files, context.stop);
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (intact[i]) intact_files[files[i].path].emplace_back(files[i].sha1, files[i].size);
    }
  };
  const GameFileDownload client_file{client_artifact->size, client_artifact->url, client_jar,
                                     client_artifact->sha1};
  // For Vanilla nothing runs between here and the assets, so an intact asset index is read now
  // and its objects join the same pass: the client, the largest file, no longer hashes alone.
  std::optional<AssetFiles> early_assets;
  std::vector<char> early_assets_intact;
  {
    // The client is by far the largest file: it is hashed from the start on one core, while the
    // rest of the pass is listed and checked on the others.
    auto client_check =
        context.tasks().spawn([file = client_file] { return game_file_intact(file); });
    std::vector<GameFileDownload> files;
    if (loader == "vanilla") {
      append_library_targets(applicable_libraries(vanilla->libraries), library_repository,
                             dirs->libraries, files);
      if (vanilla->assetIndex && is_plain_file_name(vanilla->assetIndex->id)) {
        const AssetIndexReference& ref = *vanilla->assetIndex;
        const fs::path index_path = dirs->assets / "indexes" / (ref.id + ".json");
        // Anything unusable here is left to the asset step, which fails in its own place.
        if (game_file_intact({ref.size, ref.url, index_path, ref.sha1})) {
          if (auto bytes = core::read_capped_regular_file(index_path, kGameFileCap)) {
            if (auto read = parse_asset_index(*bytes)) {
              if (auto found = asset_files(*read, dirs->assets, context.hosts)) {
                early_assets = std::move(*found);
              }
            }
          }
        }
      }
    }
    const std::size_t own = files.size();
    // The objects join the pass and go back to the asset step after it, moved, not copied.
    if (early_assets) {
      files.insert(files.end(), std::make_move_iterator(early_assets->files.begin()),
                   std::make_move_iterator(early_assets->files.end()));
    }
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::vector<char> intact = check_game_files_intact(
        context.tasks(), files, context.stop, {}, std::max<std::size_t>(cores - 1, 1));
    if (early_assets) {
      std::move(files.begin() + static_cast<std::ptrdiff_t>(own), files.end(),
                early_assets->files.begin());
    }
    for (std::size_t i = 0; i < own; ++i) {
      if (intact[i]) intact_files[files[i].path].emplace_back(files[i].sha1, files[i].size);
    }
    early_assets_intact.assign(intact.begin() + static_cast<std::ptrdiff_t>(own), intact.end());
    // A check the runtime dropped unrun counts as not intact: the client step then decides.
    if (auto client_intact = client_check.get(); client_intact && *client_intact) {
      intact_files[client_file.path].emplace_back(client_file.sha1, client_file.size);
    }
  }
  auto download_unless_intact = [&](const GameFileDownload& file) {
    const auto found = intact_files.find(file.path);
    if (found != intact_files.end()) {
      const Expectation wanted{file.sha1, file.size};
      if (std::find(found->second.begin(), found->second.end(), wanted) != found->second.end()) {
        return orvel::expected<void, std::string>{};
      }
      intact_files.erase(found);
    }
    return prep.download(file);
  };
  auto client_done = download_unless_intact(client_file);
  if (!client_done) return orvel::make_unexpected(std::move(client_done).error());

  // The loader.
  VersionMetadata effective;
  if (loader == "vanilla") {
    effective = std::move(*vanilla);
  } else if ((loader == "fabric" || loader == "quilt" || loader == "forge" ||
              loader == "neoforge") &&
             resolve_loader) {
    auto merged = resolve_loader(loader, std::move(*vanilla), version, pinned_loader_version,
                                 context, client, progress_id, *dirs);
    if (!merged) return orvel::make_unexpected(std::move(merged).error());
    effective = std::move(*merged);
  } else {
    return fail(fmt::format(kLoaderNotReadyFormat, loader_name));
  }

  // Libraries and their natives archives.
  const std::vector<const Library*> applicable = applicable_libraries(effective.libraries);
  if (loader != "vanilla") {
    std::vector<GameFileDownload> files;
    append_library_targets(applicable, library_repository, dirs->libraries, files);
    check_intact(files);
  }
  PreparedVersion prepared;
  std::vector<fs::path> natives_archives;
  for (std::size_t i = 0; i < applicable.size(); ++i) {
    const Library& library = *applicable[i];
    auto artifact = maven_artifact_path(library, library_repository);
    if (!artifact) return orvel::make_unexpected(std::move(artifact).error());
    auto target = resolve_download_target(*artifact, dirs->libraries);
    if (!target) return orvel::make_unexpected(std::move(target).error());
    auto done = download_unless_intact(*target);
    if (!done) return orvel::make_unexpected(std::move(done).error());
    prepared.classpath.push_back(target->path);
    if (auto natives = native_classifier(library)) {
      auto natives_target = resolve_download_target(*natives, dirs->libraries);
      if (!natives_target) return orvel::make_unexpected(std::move(natives_target).error());
      auto natives_done = download_unless_intact(*natives_target);
      if (!natives_done) return orvel::make_unexpected(std::move(natives_done).error());
      natives_archives.push_back(natives_target->path);
    }
    if (i % 8 == 0 || i + 1 == applicable.size()) {
      prep.report(library_progress(i, applicable.size()),
                  fmt::format("Checking libraries {} of {}", i + 1, applicable.size()));
    }
  }
  if (loader != "neoforge" && effective.mainClass != kBootstrapLauncherClass) {
    prepared.classpath.push_back(client_jar);
  }

  // Assets.
  if (!effective.assetIndex) return fail(kAssetMetadataMissing);
  const AssetIndexReference& index_ref = *effective.assetIndex;
  if (!is_plain_file_name(index_ref.id)) return fail(kUnsafePath);
  orvel::expected<void, std::string> assets_done;
  if (early_assets) {
    assets_done = prep.download_assets(std::move(*early_assets), &early_assets_intact);
  } else {
    const fs::path index_path = dirs->assets / "indexes" / (index_ref.id + ".json");
    auto index_done = prep.download({index_ref.size, index_ref.url, index_path, index_ref.sha1});
    if (!index_done) return orvel::make_unexpected(std::move(index_done).error());
    auto index_bytes = core::read_capped_regular_file(index_path, kGameFileCap);
    if (!index_bytes) return fail(kAssetIndexUnreadable);
    auto index = parse_asset_index(*index_bytes);
    if (!index) return fail(kAssetIndexInvalid);
    index_bytes.reset();
    auto files = asset_files(*index, dirs->assets, context.hosts);
    if (!files) return orvel::make_unexpected(std::move(files).error());
    assets_done = prep.download_assets(std::move(*files));
  }
  if (!assets_done) return orvel::make_unexpected(std::move(assets_done).error());

  // Native libraries, rebuilt from scratch every time.
  prep.report(86, "Preparing native libraries");
  {
    std::error_code ignored;
    fs::remove_all(dirs->natives, ignored);
  }
  if (!create_folder(dirs->natives)) return fail(kNativesFolderNotCreated);
  for (const fs::path& archive : natives_archives) {
    auto extracted = extract_natives(archive, dirs->natives);
    if (!extracted) return orvel::make_unexpected(std::move(extracted).error());
  }

  // Logging configuration.
  if (effective.logging && effective.logging->client) {
    const ClientLoggingConfiguration& logging = *effective.logging->client;
    if (!is_plain_file_name(logging.file.id)) return fail(kUnsafePath);
    const fs::path log_path = dirs->log_configs / logging.file.id;
    auto log_done =
        prep.download({logging.file.size, logging.file.url, log_path, logging.file.sha1});
    if (!log_done) return orvel::make_unexpected(std::move(log_done).error());
    prepared.logging_argument = substitute_log_config_path(logging.argument, path_text(log_path));
  }

  prepared.version_id = effective.id.empty() ? version : effective.id;
  prepared.libraries_folder = dirs->libraries;
  prepared.natives_folder = dirs->natives;
  prepared.assets_folder = dirs->assets;
  prepared.asset_index_name = index_ref.id;
  prepared.java_major_version = effective.javaVersion ? effective.javaVersion->majorVersion : 8;
  prepared.metadata = std::move(effective);
  return prepared;
}

}  // namespace orvel::launch_commands
