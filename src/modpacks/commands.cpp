/*
 * Answers the interface's modpack commands by turning each call into work on the blocking pool and
 * its outcome into a reply. A handler passes its arguments through command_front, hands a closure
 * to run_job and gives the result to a reply helper, so a bad argument or a refused caller ends
 * the call before any file work. Creating, renaming, trashing and saving a picture also hold the
 * modpack-change permit while their job runs; the listing, details, picture-reading and
 * open-folder commands take none. The version list source is the only state kept between calls
 * here, and a mutex guards it.
 */
#include "modpacks/commands.hpp"

#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "core/json/json_writer.hpp"
#include "core/text/text.hpp"
#include "main/data_roots.hpp"
#include "main/guards.hpp"
#include "modpacks/content_listing.hpp"
#include "modpacks/launch_activity.hpp"
#include "modpacks/lifecycle.hpp"
#include "modpacks/pictures.hpp"
#include "modpacks/store.hpp"

namespace orvel::modpacks {
namespace {

using app::CommandContext;
using app::CommandResult;
using app::CommandValue;
using app::DataRoots;

// The mutex guards source, which may be replaced while a creation is reading it. An empty source
// stands for the process-wide lists.
struct VersionSlot {
  std::mutex mutex;
  VersionListSource source;
};

// The slot is created on first use and never destroyed, so a call arriving while the process shuts
// down still finds a live mutex.
VersionSlot& version_slot() {
  static VersionSlot* slot = new VersionSlot();
  return *slot;
}

orvel::expected<minecraft_versions::VersionList, std::string> load_versions(
    std::string_view loader) {
  VersionListSource source;
  {
    // The source is copied under the lock and called after it is released, so a slow lookup does
    // not hold up set_version_list_source and a source may call that function without deadlocking.
    std::lock_guard lock(version_slot().mutex);
    source = version_slot().source;
  }
  if (source) return source(loader);
  return minecraft_versions::load_version_list(loader, false);
}

// The caller check every command runs after its arguments.
orvel::expected<DataRoots, std::string> caller_roots(const CommandContext& ctx) {
  if (!ctx.window()) return orvel::make_unexpected(std::string(kFolderUnavailable));
  return app::trusted_window_data_roots(*ctx.window());
}

// The front every command runs: the window argument, then the command's own arguments in their
// order, then the caller check. The first that fails is the rejection; the extractions only read
// the call, so taking them all up front answers the same.
template <class... T>
orvel::expected<std::tuple<DataRoots, T...>, app::CommandFailure> command_front(
    const CommandContext& ctx, app::ArgResult<T>... args) {
  if (auto window = app::extract_window_arg(ctx); !window) return app::reject(window.error());
  // The fold visits the arguments from left to right and skips the rest once failure is set. If
  // both version and loader are bad in a creation, the version error is the one reported.
  std::optional<app::ArgumentError> failure;
  ((failure || args ? void() : void(failure = args.error())), ...);
  if (failure) return app::reject(*failure);
  auto roots = caller_roots(ctx);
  if (!roots) return app::reject(roots.error());
  // Every argument is known to hold a value here, so dereferencing them is valid. The tuple holds
  // the roots, then the arguments as passed, an order the handlers' structured bindings rely on.
  return std::tuple<DataRoots, T...>(std::move(*roots), std::move(*args)...);
}

// Runs `job` on the blocking pool and waits. A job that faulted or was dropped reads as the
// folder being unavailable.
template <class F>
auto run_job(CommandContext& ctx, F&& job) -> decltype(job()) {
  // get() blocks the calling thread until the job ends, which keeps a permit held by the caller in
  // force for the whole job. The pool's result wraps the job's own expected: an outer failure
  // becomes the text below, an inner one passes through unchanged.
  auto result = ctx.runtime().spawn_blocking(std::forward<F>(job)).get();
  if (!result) return orvel::make_unexpected(std::string(kFolderUnavailable));
  return std::move(*result);
}

CommandResult reply_null(const orvel::expected<void, std::string>& result) {
  if (!result) return app::reject(result.error());
  return CommandValue::null();
}

CommandResult reply_list(const orvel::expected<std::vector<ModpackSummary>, std::string>& result) {
  if (!result) return app::reject(result.error());
  return CommandValue::json(core::dump_json_compact(modpack_summaries_json(*result)));
}

CommandResult list_command(CommandContext& ctx) {
  auto front = command_front(ctx);
  if (!front) return orvel::make_unexpected(std::move(front).error());
  auto [roots] = std::move(*front);
  return reply_list(run_job(ctx, [roots = roots] { return list_modpacks(roots); }));
}

CommandResult list_trashed_command(CommandContext& ctx) {
  auto front = command_front(ctx);
  if (!front) return orvel::make_unexpected(std::move(front).error());
  auto [roots] = std::move(*front);
  return reply_list(run_job(ctx, [roots = roots] { return list_trashed_modpacks(roots); }));
}

CommandResult create_command(CommandContext& ctx) {
  auto front = command_front(ctx, app::extract_string_arg(ctx, "name"),
                             app::extract_string_arg(ctx, "version"),
                             app::extract_string_arg(ctx, "loader"));
  if (!front) return orvel::make_unexpected(std::move(front).error());
  auto [roots, name, version, loader] = std::move(*front);

  // The list is asked before the lock is tried, so a creation the lock refuses has spent it.
  auto list = run_job(ctx, [loader = loader] { return load_versions(loader); });
  if (!list) return app::reject(list.error());
  // Only the comparison uses the trimmed text: a version sent as " 1.20.1 " matches the entry
  // 1.20.1, while create_modpack below receives it as sent.
  const std::string wanted = core::trim_white_space(version);
  bool offered = false;
  for (const auto& entry : list->versions) offered = offered || entry.id == wanted;
  if (!offered) return app::reject(kVersionNotOffered);

  // Held as a local until the function returns, so it covers the job that run_job waits for.
  auto permit = app::try_modpack_change();
  if (!permit) return app::reject(permit.error());
  return reply_null(
      run_job(ctx, [own = roots.local, name = name, version = version, loader = loader] {
        return create_modpack(own, name, version, loader);
      }));
}

// The shared frame of rename and trash: the lock, then the launch guard, then the job.
template <class F>
CommandResult guarded_change(CommandContext& ctx, const std::string& id, F&& job) {
  auto permit = app::try_modpack_change();
  if (!permit) return app::reject(permit.error());
  // The idle check runs with the permit already held, and on success the permit is kept from there
  // to the end of the job.
  if (auto idle = ensure_modpack_idle(id); !idle) {
    permit->release();
    return app::reject(idle.error());
  }
  return reply_null(run_job(ctx, std::forward<F>(job)));
}

CommandResult rename_command(CommandContext& ctx) {
  auto front =
      command_front(ctx, app::extract_string_arg(ctx, "id"), app::extract_string_arg(ctx, "name"));
  if (!front) return orvel::make_unexpected(std::move(front).error());
  auto [roots, id, name] = std::move(*front);
  return guarded_change(ctx, id, [roots = roots, id = id, name = name] {
    return rename_modpack(roots.local, roots.existing, id, name);
  });
}

CommandResult set_trashed_command(CommandContext& ctx) {
  auto front =
      command_front(ctx, app::extract_string_arg(ctx, "id"), app::extract_bool_arg(ctx, "trashed"));
  if (!front) return orvel::make_unexpected(std::move(front).error());
  auto [roots, id, trashed] = std::move(*front);
  return guarded_change(ctx, id, [roots = roots, id = id, trashed = trashed] {
    return set_modpack_trashed(roots.local, roots.existing, id, trashed);
  });
}

CommandResult details_command(CommandContext& ctx) {
  auto front = command_front(ctx, app::extract_string_arg(ctx, "id"));
  if (!front) return orvel::make_unexpected(std::move(front).error());
  auto [roots, id] = std::move(*front);
  auto reply =
      run_job(ctx, [roots = roots, id = id]() -> orvel::expected<std::string, std::string> {
        auto details = modpack_details(roots, id);
        if (!details) return orvel::make_unexpected(std::move(details).error());
        // The JSON text is built inside the job too, so the calling thread only wraps a finished
        // string.
        return core::dump_json_compact(modpack_details_json(*details));
      });
  if (!reply) return app::reject(reply.error());
  return CommandValue::json(std::move(*reply));
}

CommandResult open_folder_command(CommandContext& ctx) {
  auto front = command_front(ctx, app::extract_string_arg(ctx, "id"));
  if (!front) return orvel::make_unexpected(std::move(front).error());
  auto [roots, id] = std::move(*front);
  return reply_null(run_job(ctx, [roots = roots, id = id] {
    return open_modpack_folder(roots.local, roots.existing, id);
  }));
}

CommandResult read_image_command(CommandContext& ctx) {
  auto front = command_front(ctx, app::extract_string_arg(ctx, "id"),
                             app::extract_optional_string_arg(ctx, "shot"));
  if (!front) return orvel::make_unexpected(std::move(front).error());
  auto [roots, id, shot] = std::move(*front);
  auto bytes = run_job(ctx, [roots = roots, id = id, shot = shot] {
    return read_modpack_picture(roots.local, roots.existing, id, shot);
  });
  if (!bytes) return app::reject(bytes.error());
  return CommandValue::binary(std::move(*bytes));
}

CommandResult save_image_command(CommandContext& ctx) {
  auto front =
      command_front(ctx, app::extract_string_arg(ctx, "id"), app::extract_bytes_arg(ctx, "bytes"));
  if (!front) return orvel::make_unexpected(std::move(front).error());
  auto [roots, id, bytes] = std::move(*front);
  // No launch guard: the picture lives in the own data root, outside the modpack folder.
  auto permit = app::try_modpack_change();
  if (!permit) return app::reject(permit.error());
  // The picture bytes are moved into the closure to spare a copy, so bytes must not be read in
  // this function afterwards.
  return reply_null(run_job(ctx, [roots = roots, id = id, bytes = std::move(bytes)] {
    return save_modpack_picture(roots.local, roots.existing, id, bytes);
  }));
}

}  // namespace

// Takes effect for the next creation that reads the slot; a lookup that has already copied the old
// source finishes with it.
void set_version_list_source(VersionListSource source) {
  std::lock_guard lock(version_slot().mutex);
  version_slot().source = std::move(source);
}

orvel::expected<void, std::string> register_modpack_commands(app::CommandTable& table) {
  const std::pair<std::string_view, app::CommandHandler> handlers[] = {
      {"list_minecraft_modpacks", list_command},
      {"list_trashed_minecraft_modpacks", list_trashed_command},
      {"create_minecraft_modpack", create_command},
      {"rename_minecraft_modpack", rename_command},
      {"set_minecraft_modpack_trashed", set_trashed_command},
      {"minecraft_modpack_details", details_command},
      {"open_minecraft_modpack_folder", open_folder_command},
      {"read_minecraft_modpack_image", read_image_command},
      {"save_minecraft_modpack_image", save_image_command},
  };
  for (const auto& [name, handler] : handlers) {
    // The first refused name ends the loop with its error, and this function does not take back
    // the names added before it.
    if (auto added = table.register_async(name, handler); !added) return added;
  }
  return {};
}

}  // namespace orvel::modpacks
