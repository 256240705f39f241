/*
 * Runs catalog installs and mod version changes from command arguments to the committed result.
 * Each command collects its arguments and hands a job to the blocking pool; the job checks the
 * window, finds the data roots and ends in install_release. That function holds the change permit
 * while it recovers old changes, snapshots the manifest, plans, downloads into staging, rechecks
 * the modpack and commits. The order matters: the snapshot and modpack details read early are what
 * the later steps compare against. Errors travel back as message texts and become command
 * rejections.
 */
#include "mod_install/install.hpp"

#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "core/http/body_sink.hpp"
#include "core/json/json_writer.hpp"
#include "core/text/text.hpp"
#include "core/url/url.hpp"
#include "main/guards.hpp"
#include "mod_catalog/catalog_client.hpp"
#include "mod_catalog/interface_records.hpp"
#include "mod_install/change_transaction.hpp"
#include "mod_install/content_recovery.hpp"
#include "mod_install/file_names.hpp"
#include "mod_install/release_file.hpp"
#include "mod_install/staging.hpp"
#include "modpacks/content_listing.hpp"
#include "modpacks/content_manifest.hpp"
#include "modpacks/launch_activity.hpp"
#include "modpacks/store.hpp"
#include "platform/file_faults.hpp"
#include "platform/file_system.hpp"

namespace orvel::mod_install {
namespace {

namespace fs = std::filesystem;
using app::CommandContext;
using app::CommandResult;
using app::CommandValue;

// One planned file into the staging folder under `name`. The staged file is made once the reply
// passed its status and length, and each chunk is counted and hashed before it is written, so a
// body longer than planned stops in mid-stream with nothing beyond the planned size on disk.
orvel::expected<fs::path, std::string> download_one(const core::HttpClient* client,
                                                    const PlannedFile& planned,
                                                    StagingFolder& staging,
                                                    const std::string& name) {
  if (client == nullptr) return fail(kDownloadFailed);
  auto url = core::Url::parse(planned.url);
  if (!url) return fail(kDownloadFailed);

  std::optional<StagedFile> staged;
  // The sink can hand back nothing but an error code, so the message meant for the user is kept
  // here and read once send returns.
  std::optional<std::string> failure;
  DownloadVerifier verifier;
  // May be called repeatedly: the first call creates the file, later ones find it open. On failure
  // it has always set `failure`, which the callers rely on when they dereference it.
  auto open_staged = [&]() -> bool {
    if (staged) return true;
    auto created = create_staged_file(staging, name);
    if (!created) {
      failure = std::move(created).error();
      return false;
    }
    staged.emplace(std::move(*created));
    return true;
  };
  auto sink = core::BodySink::callback([&](std::string_view chunk) -> std::error_code {
    if (!open_staged()) return std::make_error_code(std::errc::io_error);
    // Must stay ahead of the write. With a planned size of 100, a chunk that takes the count to
    // 101 has to be refused before any of its bytes reach the file.
    if (auto counted = hash_download_chunk(verifier, chunk, planned.size); !counted) {
      failure = std::move(counted).error();
      return std::make_error_code(std::errc::file_too_large);
    }
    // write_all answers with an error value, so a true condition means the write failed.
    if (platform::write_all(staged->fd.get(), chunk)) {
      failure = std::string(modpacks::kModpackNotWritable);
      return std::make_error_code(std::errc::io_error);
    }
    return {};
  });

  core::HttpRequest request;
  request.url = std::move(*url);
  request.accept_status = [](int status) { return status == 200; };
  const std::uint64_t size = planned.size;
  // A reply that declares no length is let through; its real size is then judged by the running
  // count and the final verification.
  request.accept_length = [size](std::optional<std::uint64_t> declared) {
    return !declared || *declared == size;
  };
  auto response = client->send(request, sink);
  // Looked at before the response, because an aborted sink also makes the transfer fail and the
  // general download message would hide the precise cause.
  if (failure) return orvel::make_unexpected(std::move(*failure));
  if (!response || response->status != 200) return fail(kDownloadFailed);
  if (response->content_length && *response->content_length != planned.size) {
    return fail(kNoVerifiableFile);
  }
  // An empty body may never call the sink, so the file is created here if it does not exist yet.
  // From this point on `staged` is set and can be dereferenced.
  if (!open_staged()) return orvel::make_unexpected(std::move(*failure));
  // The running count stops bodies that are too long; a short body or a wrong hash can be detected
  // only now that everything has arrived.
  if (auto verified = verify_download(verifier, planned.size, planned.sha512); !verified) {
    return orvel::make_unexpected(std::move(verified).error());
  }
  if (platform::flush_file(staged->fd.get())) return fail(modpacks::kModpackNotWritable);
  // release() gives up ownership of the descriptor first, so the destructor of `staged` does not
  // close it a second time. A failing close counts as a failed write.
  if (::close(staged->fd.release()) != 0) return fail(modpacks::kModpackNotWritable);
  return staged->path;
}

// Waits for the pool job and unwraps two layers: the outer one is empty when the job delivered no
// result at all, the inner one carries the change's own error message. Only the inner message is
// passed on as it is.
template <class F>
CommandResult run_change_job(CommandContext& ctx, F&& job) {
  auto result = ctx.runtime().spawn_blocking(std::forward<F>(job)).get();
  if (!result) return app::reject(modpacks::kModpackNotWritable);
  if (!*result) return app::reject(result->error());
  return CommandValue::json(encode_content_change_result(**result));
}

CommandResult install_command(CommandContext& ctx) {
  auto window = app::extract_window_arg(ctx);
  if (!window) return app::reject(window.error());
  auto pack_id = app::extract_string_arg(ctx, "packId");
  if (!pack_id) return app::reject(pack_id.error());
  auto kind = mod_catalog::extract_content_kind_arg(ctx, "kind");
  if (!kind) return app::reject(kind.error());
  auto project_id = app::extract_string_arg(ctx, "projectId");
  if (!project_id) return app::reject(project_id.error());
  auto release_id = app::extract_optional_string_arg(ctx, "releaseId");
  if (!release_id) return app::reject(release_id.error());
  // The job runs on a pool thread, so it captures its arguments by value instead of referring to
  // locals of this function.
  return run_change_job(ctx,
                        [window = *window, pack_id = std::move(*pack_id), kind = *kind,
                         project_id = std::move(*project_id), release_id = std::move(*release_id)] {
                          return install_minecraft_content(window.get(), pack_id, kind, project_id,
                                                           release_id, catalog_install_clients());
                        });
}

CommandResult change_version_command(CommandContext& ctx) {
  auto window = app::extract_window_arg(ctx);
  if (!window) return app::reject(window.error());
  std::string texts[5];
  // The order here fixes the index of each text: the call below reads texts[1] as the file name
  // and texts[3] as the current release. Reordering the keys means reordering that call; both
  // sides are plain strings, so the compiler would not notice.
  const std::string_view keys[] = {"packId", "fileName", "projectId", "currentReleaseId",
                                   "releaseId"};
  for (std::size_t i = 0; i < 5; ++i) {
    auto text = app::extract_string_arg(ctx, keys[i]);
    if (!text) return app::reject(text.error());
    texts[i] = std::move(*text);
  }
  return run_change_job(ctx, [window = *window, texts = std::move(texts)] {
    return change_installed_mod_version(window.get(), texts[0], texts[1], texts[2], texts[3],
                                        texts[4], catalog_install_clients());
  });
}

}  // namespace

// Two added files give {"added":2,"releaseId":"abc","fileName":"a.jar"}. The texts go through the
// JSON helpers for quoting and escaping; the number needs neither.
std::string encode_content_change_result(const ContentChangeResult& result) {
  std::string out = "{\"added\":" + std::to_string(result.added) + ",\"releaseId\":";
  core::append_json_string(out, result.release_id);
  out += ",\"fileName\":";
  core::append_optional_json_string(out, result.file_name);
  out += '}';
  return out;
}

InstallClients catalog_install_clients() {
  // Filled by position, api first and download second. Both members have the same pointer type, so
  // a swap would still compile.
  return {mod_catalog::catalog_api_client(), mod_catalog::catalog_download_client()};
}

orvel::expected<ContentChangeResult, std::string> install_release(
    const app::DataRoots& roots, std::string_view pack_id, modpacks::Kind kind,
    std::string_view project_id, const std::optional<std::string>& release_id,
    const std::optional<ReplaceTarget>& target, const InstallClients& clients) {
  // Ids are checked before the permit is taken, so a malformed request never occupies it. A
  // missing release id is valid and is passed on to the resolver.
  if (!mod_catalog::is_catalog_id(project_id) ||
      (release_id && !mod_catalog::is_catalog_id(*release_id))) {
    return fail(kInvalidProjectOrRelease);
  }
  // Held until the answer on every path, the already-satisfied answer included.
  auto permit = app::try_modpack_change();
  // This does not queue: when the permit cannot be had, the request ends with an error.
  if (!permit) return orvel::make_unexpected(std::move(permit).error());
  if (app::update_installing().load()) return fail(app::kUpdateInstalling);
  // The idle check comes after the permit is taken, so the modpack is judged while this change
  // already holds its place.
  if (auto idle = modpacks::ensure_modpack_idle(pack_id); !idle) {
    return orvel::make_unexpected(std::move(idle).error());
  }
  auto modpack = modpacks::load_modpack(roots.local, roots.existing, pack_id);
  if (!modpack) return orvel::make_unexpected(std::move(modpack).error());
  // These three values are kept as they were at the start; the reload after the downloads is
  // compared with them.
  const fs::path folder = modpack->folder;
  const std::string game_version = modpack->summary.game_version;
  const std::string loader = modpack->summary.loader;
  // A change of this modpack that a kill interrupted is finished or undone before anything is
  // read, so an install never starts over a half-applied change.
  recover_content_changes(folder);

  const auto& row = modpacks::content_kind(kind);
  // Settled before any catalog request, so a mod install for an unsupported loader fails without
  // network traffic. loaders_for_kind compares exact lower-case names, hence the folding.
  auto loaders = loaders_for_kind(kind, core::ascii_lowercase(loader));
  if (!loaders) return orvel::make_unexpected(std::move(loaders).error());
  if (game_version.empty()) return fail(kNoGameVersion);
  // Taken before the scan and the downloads, then handed to the commit unchanged, so that a
  // manifest edited in between can be noticed.
  auto snapshot = modpacks::read_content_manifest_snapshot(
      folder / std::string(modpacks::kContentManifestName));
  if (!snapshot) return orvel::make_unexpected(std::move(snapshot).error());
  auto scan = modpacks::scan_modpack_content(folder);
  if (!scan) return orvel::make_unexpected(std::move(scan).error());
  // A scan that was cut short cannot prove that a project or file name is absent, so the change is
  // refused instead of planned on partial knowledge.
  if (scan->limited) return fail(kTooManyFiles);

  const fs::path content_folder = folder / std::string(row.folder);
  auto index = build_installed_project_map(scan->entries, target, project_id, content_folder);
  if (!index) return orvel::make_unexpected(std::move(index).error());
  // Skipped for a replacement, where the project is expected to be installed already and the point
  // is to swap its release.
  if (!target) {
    auto satisfied = already_installed_release(index->projects, project_id, release_id);
    if (!satisfied) return orvel::make_unexpected(std::move(satisfied).error());
    // Answers with zero added files and no file name. No catalog request, staging folder or
    // manifest write has happened for this install by then.
    if (*satisfied) return ContentChangeResult{0, std::move(**satisfied), std::nullopt};
  }

  // `loaders` is moved from here and must not be read afterwards.
  ResolveRequest request{std::string(project_id), release_id, kind, std::move(*loaders),
                         game_version};
  auto plan = resolve_install_plan(request, index->projects, clients.api);
  if (!plan) return orvel::make_unexpected(std::move(plan).error());
  // Checked before staging, so a name clash is reported without downloading anything.
  if (auto clear = check_no_conflicting_files(content_folder, plan->planned, index->replaced);
      !clear) {
    return orvel::make_unexpected(std::move(clear).error());
  }

  auto staging = create_staging_folder(folder);
  if (!staging) return orvel::make_unexpected(std::move(staging).error());
  std::vector<fs::path> staged;
  staged.reserve(plan->planned.size());
  // Staged files are named "0", "1" and so on, independent of catalog names. Entry i of `staged`
  // belongs to entry i of `planned`; the commit receives both lists, so neither may be reordered
  // or filtered alone.
  for (std::size_t i = 0; i < plan->planned.size(); ++i) {
    auto file = download_one(clients.download, plan->planned[i], *staging, std::to_string(i));
    if (!file) return orvel::make_unexpected(std::move(file).error());
    staged.push_back(std::move(*file));
  }

  // Edits made outside the lock while the downloads ran; a new display name alone is harmless.
  auto again = modpacks::load_modpack(roots.local, roots.existing, pack_id);
  if (!again) return orvel::make_unexpected(std::move(again).error());
  // The loader is compared as stored, not in lower case, so even a change from "Fabric" to
  // "fabric" ends the install here. The downloads were chosen for the old values and may not fit
  // the new ones.
  if (again->folder != folder || again->summary.game_version != game_version ||
      again->summary.loader != loader) {
    return fail(kModpackChanged);
  }

  auto committed = commit_content_change(folder, content_folder, plan->planned, staged, *staging,
                                         *snapshot, index->replaced);
  // Stands before the test of `committed` so that it runs on both outcomes; moved below the test,
  // a failed commit would return without it.
  staging->release();
  if (!committed) return orvel::make_unexpected(std::move(committed).error());
  // The count covers every planned file, while the release id and file name are the plan's own
  // single values.
  return ContentChangeResult{plan->planned.size(), std::move(plan->release_id),
                             std::move(plan->file_name)};
}

orvel::expected<ContentChangeResult, std::string> install_minecraft_content(
    const app::Window* window, std::string_view pack_id, modpacks::Kind kind,
    std::string_view project_id, const std::optional<std::string>& release_id,
    const InstallClients& clients) {
  // Has to pass before `window` is dereferenced for the data roots below.
  if (auto allowed = mod_catalog::require_mod_browser_window(window); !allowed) {
    return orvel::make_unexpected(std::move(allowed).error());
  }
  auto roots = app::trusted_window_data_roots(*window);
  if (!roots) return orvel::make_unexpected(std::move(roots).error());
  return install_release(*roots, pack_id, kind, project_id, release_id, std::nullopt, clients);
}

orvel::expected<ContentChangeResult, std::string> change_installed_mod_version(
    const app::Window* window, std::string_view pack_id, std::string_view file_name,
    std::string_view project_id, std::string_view current_release_id, std::string_view release_id,
    const InstallClients& clients) {
  if (auto allowed = mod_catalog::require_mod_browser_window(window); !allowed) {
    return orvel::make_unexpected(std::move(allowed).error());
  }
  auto roots = app::trusted_window_data_roots(*window);
  if (!roots) return orvel::make_unexpected(std::move(roots).error());
  // Asking for the release already named as current would change nothing. The current id is
  // validated here because install_release checks just the project and the requested release; the
  // current one travels inside the target.
  if (release_id == current_release_id || !mod_catalog::is_catalog_id(current_release_id)) {
    return fail(kChooseDifferentVersion);
  }
  // The kind is fixed to mod, so this path always needs a supported mod loader.
  return install_release(*roots, pack_id, modpacks::Kind::mod, project_id, std::string(release_id),
                         ReplaceTarget{std::string(file_name), std::string(current_release_id)},
                         clients);
}

orvel::expected<void, std::string> register_content_install_commands(app::CommandTable& table) {
  // A failure here returns at once, leaving the second command unregistered.
  if (auto added = table.register_async("install_minecraft_content", install_command); !added) {
    return added;
  }
  return table.register_async("change_installed_mod_version", change_version_command);
}

}  // namespace orvel::mod_install
