/*
 * Resizes the calling window within fixed limits and the room its monitor offers. The command
 * reads its arguments, checks the data roots and lets fit_window_size settle the size before it
 * touches the window. A failure at one step rejects the command and skips the later ones.
 */
#include "main/window_commands.hpp"

#include <algorithm>
#include <cmath>

#include "main/data_roots.hpp"

namespace orvel::app {
namespace {

constexpr std::string_view kSizeNotSupported = "That window size is not supported.";
constexpr std::string_view kCouldNotResize = "Orvel could not resize this window.";

// The monitor's logical extent along one axis, rounded down so the window never overhangs it.
std::uint32_t logical_extent(std::uint32_t physical, double scale) {
  // The scale must be finite and above zero, which fit_window_size checks first. 1366 physical
  // pixels at 1.5 give 910, not 911.
  return static_cast<std::uint32_t>(std::floor(static_cast<double>(physical) / scale));
}

}  // namespace

orvel::expected<LogicalSize, std::string> fit_window_size(
    LogicalSize requested, const std::optional<MonitorInfo>& monitor) {
  if (requested.width < kMinWindowSize.width || requested.width > kMaxWindowSize.width ||
      requested.height < kMinWindowSize.height || requested.height > kMaxWindowSize.height) {
    return orvel::make_unexpected(std::string(kSizeNotSupported));
  }
  if (!monitor || !std::isfinite(monitor->scale_factor) || monitor->scale_factor <= 0) {
    return requested;
  }
  // The minimum wins over a small monitor: 1024 x 768 at scale 2 is 512 x 384 logical, raised here
  // to 740 x 480. On 1920 x 1080 at 1.5 the limits are 1280 x 720, so a request for 1600 x 700
  // becomes 1280 x 700.
  const std::uint32_t max_width = std::max(
      logical_extent(monitor->physical_width, monitor->scale_factor), kMinWindowSize.width);
  const std::uint32_t max_height = std::max(
      logical_extent(monitor->physical_height, monitor->scale_factor), kMinWindowSize.height);
  return LogicalSize{std::min(requested.width, max_width), std::min(requested.height, max_height)};
}

CommandResult resize_launcher_window(CommandContext& ctx) {
  auto window = extract_window_arg(ctx);
  if (!window) return reject(window.error());
  auto width = extract_u32_arg(ctx, "width");
  if (!width) return reject(width.error());
  auto height = extract_u32_arg(ctx, "height");
  if (!height) return reject(height.error());

  // Only success or failure matters here; the roots themselves are not used for the resize.
  if (auto roots = trusted_window_data_roots(**window); !roots) return reject(roots.error());
  auto size = fit_window_size({*width, *height}, (*window)->current_monitor());
  if (!size) return reject(size.error());
  if (!(*window)->set_logical_size(size->width, size->height)) return reject(kCouldNotResize);
  return CommandValue::null();
}

orvel::expected<void, std::string> register_window_commands(CommandTable& table) {
  return table.register_sync("resize_launcher_window", resize_launcher_window);
}

}  // namespace orvel::app
