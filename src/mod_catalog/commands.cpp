/*
 * Connects three command names to the catalog functions behind them. Each handler extracts its
 * arguments in turn and rejects at the first one that does not read, before any job is started.
 * What was read then moves into a job for run_catalog_job, which waits for the outcome and turns
 * it into JSON or a rejection. The handlers do not judge the window themselves: they pass it on to
 * the catalog function along with the API client.
 */
#include "mod_catalog/commands.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "mod_catalog/catalog_client.hpp"
#include "mod_catalog/interface_records.hpp"
#include "mod_catalog/project_pages.hpp"
#include "mod_catalog/search.hpp"

namespace orvel::mod_catalog {
namespace {

using app::CommandContext;
using app::CommandResult;
using app::CommandValue;

// Runs the catalog work on the blocking pool and writes its answer with `encode`. A job that
// faulted or was dropped reads as the catalog being out of reach.
template <class F, class Encode>
CommandResult run_catalog_job(CommandContext& ctx, F&& job, Encode&& encode) {
  // get() blocks the calling thread until the job ends. The result has two layers: the outer one
  // says whether the job ran to its end, the inner one holds the catalog function's value or its
  // refusal sentence, hence the double dereference when encoding.
  auto result = ctx.runtime().spawn_blocking(std::forward<F>(job)).get();
  if (!result) return app::reject(kCatalogUnreachable);
  if (!*result) return app::reject(result->error());
  return CommandValue::json(encode(**result));
}

CommandResult search_command(CommandContext& ctx) {
  auto window = app::extract_window_arg(ctx);
  if (!window) return app::reject(window.error());
  auto filters = extract_filters_arg(ctx, "filters");
  if (!filters) return app::reject(filters.error());
  return run_catalog_job(
      ctx,
      [window = *window, filters = std::move(*filters)] {
        // The job owns its copies of the arguments, so it does not refer back to the handler's
        // locals. catalog_api_client() is called in here, so a first-use build of the client
        // happens on the pool thread.
        return search_minecraft_mods(window.get(), filters, catalog_api_client());
      },
      [](const ModSearchPage& page) { return encode_mod_search_page(page); });
}

CommandResult project_command(CommandContext& ctx) {
  auto window = app::extract_window_arg(ctx);
  if (!window) return app::reject(window.error());
  auto id = app::extract_string_arg(ctx, "id");
  if (!id) return app::reject(id.error());
  auto kind = extract_content_kind_arg(ctx, "kind");
  if (!kind) return app::reject(kind.error());
  return run_catalog_job(
      ctx,
      [window = *window, id = std::move(*id), kind = *kind] {
        return minecraft_mod_project(window.get(), id, kind, catalog_api_client());
      },
      [](const ModProject& project) { return encode_mod_project(project); });
}

CommandResult versions_command(CommandContext& ctx) {
  auto window = app::extract_window_arg(ctx);
  if (!window) return app::reject(window.error());
  auto id = app::extract_string_arg(ctx, "id");
  if (!id) return app::reject(id.error());
  auto offset = app::extract_unsigned_arg(ctx, "offset");
  if (!offset) return app::reject(offset.error());
  auto pack_id = app::extract_optional_string_arg(ctx, "packId");
  // Tests only whether the argument could be read. An absent packId is not an error and reaches
  // the job as an empty optional.
  if (!pack_id) return app::reject(pack_id.error());
  return run_catalog_job(
      ctx,
      [window = *window, id = std::move(*id), offset = *offset, pack_id = std::move(*pack_id)] {
        return minecraft_mod_versions(window.get(), id, offset, pack_id, catalog_api_client());
      },
      [](const ModVersionPage& page) { return encode_mod_version_page(page); });
}

}  // namespace

orvel::expected<void, std::string> register_mod_catalog_commands(app::CommandTable& table) {
  const std::pair<std::string_view, app::CommandHandler> handlers[] = {
      {"search_minecraft_mods", search_command},
      {"minecraft_mod_project", project_command},
      {"minecraft_mod_versions", versions_command},
  };
  // Stops at the first name that cannot be added and undoes nothing: if "minecraft_mod_project"
  // were taken, the search command would stay registered and the versions command would not be
  // added.
  for (const auto& [name, handler] : handlers) {
    if (auto added = table.register_async(name, handler); !added) return added;
  }
  return {};
}

}  // namespace orvel::mod_catalog
