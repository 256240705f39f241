/*
 * Turns the Nexus commands of the workspace into calls on the client, the catalogue and the
 * installer, and their outcomes into a reply or a rejection sentence. Arguments are read before
 * any network or disk work, so a malformed call ends early. Connecting asks Nexus about the key
 * first and only then enters the workspace body that encrypts and stores it; disconnecting removes
 * that same file. Search and details answer with compact JSON, the others with null. The handlers
 * share no state in memory; the stored key file is what links connecting with disconnecting.
 */
#include "rdr2_nexus/commands.hpp"

#include <system_error>
#include <utility>

#include "core/json/json_writer.hpp"
#include "core/text/text.hpp"
#include "main/command_reply.hpp"
#include "protected_store/protected_data.hpp"
#include "rdr2/command_body.hpp"
#include "rdr2/nexus_key.hpp"
#include "rdr2_nexus/catalog.hpp"
#include "rdr2_nexus/client.hpp"
#include "rdr2_nexus/install.hpp"

namespace orvel::rdr2_nexus {
namespace {

using app::CommandContext;
using app::CommandResult;
using app::CommandValue;

// Success carries no data, so it becomes null; a failure keeps its own message as the rejection.
CommandResult reply_null(const rdr2::Rdr2Result<void>& done) {
  if (!done) return app::reject(done.error().message());
  return CommandValue::null();
}

// Asks Nexus Mods whether it knows the key. Any 2xx accepts it; the body is never read.
NexusResult<void> check_key(const std::string& key) {
  auto client = nexus_http_client(false);
  if (!client) return orvel::make_unexpected(std::move(client).error());
  auto url = core::Url::parse(std::string(kNexusApiEndpoint) + "/v1/users/validate.json");
  if (!url) return nexus_fail(kKeyCheckUnreachable);
  core::HttpRequest request;
  request.url = std::move(*url);
  nexus_app_headers(request);
  // The key is only a candidate here. A refusal returns before anything is written, so a key
  // stored earlier stays in place.
  request.headers.push_back({"apikey", key});
  // Every status ends the exchange at the head: nothing of the body is needed.
  request.accept_status = [](int) { return false; };
  auto response = (*client)->send(request);
  if (!response) return nexus_fail(kKeyCheckUnreachable);
  const int status = response->status;
  // Keeps the cast below lossless: 65736 would otherwise wrap to 200 and pass for an accepted key.
  if (status < 0 || status > 0xFFFF) return nexus_fail(kNexusUnsuccessful);
  if (auto sentence = nexus_status_error(static_cast<std::uint16_t>(status))) {
    return nexus_fail(*sentence);
  }
  return {};
}

CommandResult connect_command(CommandContext& ctx) {
  auto given = app::extract_string_arg(ctx, "key");
  if (!given) return app::reject(given.error());
  // The trimmed text is what gets judged, sent and stored, so white space pasted around a key does
  // not make it invalid.
  std::string key = core::trim_white_space(*given);
  if (!is_acceptable_nexus_key(key)) return app::reject(kInvalidKey);
  // The check runs before the lock, so a slow Nexus never holds up other workspace commands.
  if (auto checked = check_key(key); !checked) return app::reject(checked.error());
  return reply_null(rdr2::run_rdr2_body(
      ctx.runtime(),
      [key = std::move(key)](rdr2::Rdr2WorkspaceHandle& ws) -> rdr2::Rdr2Result<void> {
        // DPAPI gives the text back only with the entropy it was sealed with, so changing
        // kNexusKeyEntropy would make stored keys unreadable.
        auto sealed = protected_store::dpapi_transform(key, rdr2::kNexusKeyEntropy, true);
        if (!sealed) return rdr2::fail(kKeyNotEncrypted);
        return rdr2::write_workspace_file(ws.root, rdr2::kNexusKeyFile, *sealed);
      }));
}

CommandResult disconnect_command(CommandContext& ctx) {
  return reply_null(rdr2::run_rdr2_body(
      ctx.runtime(), [](rdr2::Rdr2WorkspaceHandle& ws) -> rdr2::Rdr2Result<void> {
        const auto path = ws.root / rdr2::kNexusKeyFile;
        auto meta = rdr2::plain_metadata(path);
        if (!meta) return orvel::make_unexpected(meta.error());
        // Nothing stored counts as success, so disconnecting twice replies null both times.
        if (!meta->present) return {};
        // std::filesystem::remove would also delete a link or an empty folder under this name, so
        // anything but a regular file is refused first.
        if (!meta->regular) return rdr2::fail(kKeyNotRegular);
        std::error_code error;
        // This overload reports through the error code instead of throwing. A file that vanished
        // since the test above leaves the code clear and counts as removed.
        std::filesystem::remove(path, error);
        if (error) return rdr2::fail_system(error);
        return {};
      }));
}

CommandResult search_command(CommandContext& ctx) {
  auto query = app::extract_string_arg(ctx, "query");
  if (!query) return app::reject(query.error());
  auto offset = app::extract_u32_arg(ctx, "offset");
  if (!offset) return app::reject(offset.error());
  auto sort = app::extract_string_arg(ctx, "sort");
  if (!sort) return app::reject(sort.error());
  // The values are passed on as extracted; limits on them are not judged in this handler.
  auto page = search_nexus_mods(*query, *offset, *sort);
  if (!page) return app::reject(page.error());
  return CommandValue::json(core::dump_json_compact(to_json(*page)));
}

CommandResult details_command(CommandContext& ctx) {
  auto id = app::extract_u32_arg(ctx, "modId");
  if (!id) return app::reject(id.error());
  auto details = fetch_nexus_mod(*id);
  if (!details) return app::reject(details.error());
  return CommandValue::json(core::dump_json_compact(to_json(*details)));
}

CommandResult install_command(CommandContext& ctx) {
  auto profile_id = app::extract_string_arg(ctx, "profileId");
  if (!profile_id) return app::reject(profile_id.error());
  auto mod_id = app::extract_u32_arg(ctx, "modId");
  if (!mod_id) return app::reject(mod_id.error());
  auto file_id = app::extract_u32_arg(ctx, "fileId");
  if (!file_id) return app::reject(file_id.error());
  // Runs the whole install before replying, so null means the import is already in the profile.
  auto installed = install_nexus_file(ctx.runtime(), *profile_id, *mod_id, *file_id);
  if (!installed) return app::reject(installed.error());
  return CommandValue::null();
}

}  // namespace

bool is_acceptable_nexus_key(std::string_view key) {
  if (key.size() < 20 || key.size() > 512) return false;
  for (char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    // Excludes space, CR and LF, so an accepted key fits on one header line, and also UTF-8 beyond
    // ASCII: an e with an acute accent arrives as 195 and 169, both above 126.
    if (byte < 33 || byte > 126) return false;
  }
  return true;
}

orvel::expected<void, std::string> register_rdr2_nexus_commands(app::CommandTable& table) {
  const std::pair<std::string_view, app::CommandHandler> handlers[] = {
      {"rdr2_nexus_connect", connect_command}, {"rdr2_nexus_disconnect", disconnect_command},
      {"rdr2_nexus_search", search_command},   {"rdr2_nexus_details", details_command},
      {"rdr2_nexus_install", install_command},
  };
  for (const auto& [name, handler] : handlers) {
    // The first refusal ends the loop and is returned; names added before it are not taken back
    // here.
    if (auto added = table.register_async(name, handler); !added) return added;
  }
  return {};
}

}  // namespace orvel::rdr2_nexus
