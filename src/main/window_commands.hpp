#pragma once
// The window-size command of the shell.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/expected.hpp"
#include "main/command_table.hpp"

namespace orvel::app {

struct LogicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const LogicalSize&) const = default;
};

inline constexpr LogicalSize kMinWindowSize{740, 480};
inline constexpr LogicalSize kMaxWindowSize{3840, 2400};

// The size to set for a requested one: refused outside 740..3840 x 480..2400 ("That window size
// is not supported."), else lowered to the monitor's logical size when the monitor is known,
// never below 740 x 480.
orvel::expected<LogicalSize, std::string> fit_window_size(
    LogicalSize requested, const std::optional<MonitorInfo>& monitor);

// resize_launcher_window {width, height}: synchronous, on the interface thread.
CommandResult resize_launcher_window(CommandContext& ctx);

orvel::expected<void, std::string> register_window_commands(CommandTable& table);

}  // namespace orvel::app
