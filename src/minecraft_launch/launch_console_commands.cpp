/*
 * Answers the interface's launch queries with JSON taken from the run registry. Each command
 * handler extracts its arguments, passes them to a plain function that checks the calling window
 * before asking the registry, and encodes the result as compact JSON. The first step that fails
 * ends the command, and its error becomes the rejection. Both commands and the exported encoders
 * build on the same two helpers, so a run's summary has the same fields in the list reply as
 * inside a console reply.
 */
#include "minecraft_launch/launch_console_commands.hpp"

#include <nlohmann/json.hpp>

#include "core/json/json_writer.hpp"
#include "main/data_roots.hpp"

namespace orvel::minecraft_launch {
namespace {

// ordered_json keeps insertion order, so the order of these statements is the key order in the
// reply.
nlohmann::ordered_json summary_json(const LaunchRunSummary& summary) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["packId"] = summary.pack_id;
  out["runId"] = summary.run_id;
  out["status"] = std::string(launch_status_text(summary.status));
  out["detail"] = summary.detail;
  out["progress"] = summary.progress;
  // The explicit ordered_json gives both branches a common type. Exit code 0 is written as 0, and
  // a run without a code still has the key, set to null.
  out["exitCode"] = summary.exit_code ? nlohmann::ordered_json(*summary.exit_code) : nullptr;
  return out;
}

nlohmann::ordered_json line_json(const ConsoleLine& line) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["sequence"] = line.sequence;
  out["time"] = line.time;
  out["level"] = line.level;
  out["source"] = line.source;
  out["text"] = line.text;
  return out;
}

}  // namespace

std::string encode_launch_run_summary(const LaunchRunSummary& summary) {
  return core::dump_json_compact(summary_json(summary));
}

std::string encode_console_line(const ConsoleLine& line) {
  return core::dump_json_compact(line_json(line));
}

std::string encode_launch_console(const LaunchConsole& console) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["summary"] = summary_json(console.summary);
  // `lines` refers to an element inside `out`, and ordered_json keeps its members in a vector.
  // Adding another key can move them, so every push must come before "dropped" is set.
  auto& lines = out["lines"] = nlohmann::ordered_json::array();
  for (const auto& line : console.lines) lines.push_back(line_json(line));
  out["dropped"] = console.dropped;
  return core::dump_json_compact(out);
}

orvel::expected<std::vector<LaunchRunSummary>, std::string> list_minecraft_launches(
    const app::Window& window, LaunchRunRegistry& registry) {
  if (auto roots = app::trusted_window_data_roots(window); !roots) {
    return orvel::make_unexpected(std::move(roots).error());
  }
  return registry.list_runs();
}

orvel::expected<LaunchConsole, std::string> minecraft_launch_console(const app::Window& window,
                                                                     LaunchRunRegistry& registry,
                                                                     std::string_view id,
                                                                     std::string_view run_id,
                                                                     std::uint32_t after) {
  if (auto roots = app::trusted_window_data_roots(window); !roots) {
    return orvel::make_unexpected(std::move(roots).error());
  }
  return registry.console(id, run_id, after);
}

orvel::expected<void, std::string> register_launch_commands(app::CommandTable& table,
                                                            LaunchRunRegistry& registry) {
  // The handler captures the registry by reference, so the registry must outlive the table's use
  // of it.
  auto listed = table.register_sync("list_minecraft_launches",
                                    [&registry](app::CommandContext& ctx) -> app::CommandResult {
                                      auto window = app::extract_window_arg(ctx);
                                      if (!window) return app::reject(window.error());
                                      auto runs = list_minecraft_launches(**window, registry);
                                      if (!runs) return app::reject(runs.error());
                                      // Starting from an array makes an empty registry answer []
                                      // rather than null.
                                      nlohmann::ordered_json out = nlohmann::ordered_json::array();
                                      for (const auto& run : *runs)
                                        out.push_back(summary_json(run));
                                      return app::CommandValue::json(core::dump_json_compact(out));
                                    });
  // A failure here leaves the second command unregistered and goes to the caller.
  if (!listed) return listed;
  return table.register_sync(
      "minecraft_launch_console", [&registry](app::CommandContext& ctx) -> app::CommandResult {
        auto window = app::extract_window_arg(ctx);
        if (!window) return app::reject(window.error());
        // Arguments are checked in the order window, id, runId, after, so with several bad ones
        // the first decides the error.
        auto id = app::extract_string_arg(ctx, "id");
        if (!id) return app::reject(id.error());
        auto run_id = app::extract_string_arg(ctx, "runId");
        if (!run_id) return app::reject(run_id.error());
        auto after = app::extract_u32_arg(ctx, "after");
        if (!after) return app::reject(after.error());
        auto console = minecraft_launch_console(**window, registry, *id, *run_id, *after);
        if (!console) return app::reject(console.error());
        return app::CommandValue::json(encode_launch_console(*console));
      });
}

}  // namespace orvel::minecraft_launch
