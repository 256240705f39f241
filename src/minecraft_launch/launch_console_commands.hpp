#pragma once
// The two polling commands through which the interface follows every launch, and the JSON forms
// of their replies.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "main/command_api.hpp"
#include "main/command_table.hpp"
#include "minecraft_launch/launch_registry.hpp"

namespace orvel::minecraft_launch {

// {"packId","runId","status","detail","progress","exitCode"}, exitCode a number or null.
std::string encode_launch_run_summary(const LaunchRunSummary& summary);
// {"sequence","time","level","source","text"}.
std::string encode_console_line(const ConsoleLine& line);
// {"summary","lines","dropped"}.
std::string encode_launch_console(const LaunchConsole& console);

// The bodies. Both pass the caller check first (its refusal unchanged) and use none of the roots.
orvel::expected<std::vector<LaunchRunSummary>, std::string> list_minecraft_launches(
    const app::Window& window, LaunchRunRegistry& registry);
orvel::expected<LaunchConsole, std::string> minecraft_launch_console(const app::Window& window,
                                                                     LaunchRunRegistry& registry,
                                                                     std::string_view id,
                                                                     std::string_view run_id,
                                                                     std::uint32_t after);

// list_minecraft_launches and minecraft_launch_console, both synchronous, over `registry`.
orvel::expected<void, std::string> register_launch_commands(
    app::CommandTable& table, LaunchRunRegistry& registry = launch_run_registry());

}  // namespace orvel::minecraft_launch
