/*
 * Reads the start-up mode from the command line, checks the data folders, and asks the close
 * guards held by the application whether a window must stay open. The parts share no state.
 * Failures are folded into plain answers: bad arguments give no process id, and a guard that
 * throws does not hold the window.
 */
#include "main/hooks.hpp"

#include <string_view>
#include <vector>

#include "main/command_application.hpp"
#include "main/data_roots.hpp"
#include "platform/file_system.hpp"

namespace orvel::app {
namespace {

constexpr std::string_view kUpdateWorkerFlag = "--orvel-update-worker";

// The limit is tested after each digit, so the 64-bit value never exceeds 4294967295 before the
// next multiplication and cannot wrap. "4294967296" is refused at its last digit, "+" alone is
// empty once stripped, and "+0042" gives 42.
std::optional<std::uint32_t> parse_process_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Missing or a real folder (links not followed).
bool missing_or_real_directory(const std::filesystem::path& path) {
  const auto kind = platform::entry_kind(path);
  return kind && (*kind == platform::EntryKind::missing || *kind == platform::EntryKind::directory);
}

bool run_guard(const CloseGuard& guard, CommandApplication& app, const Window& window) {
  if (!guard) return false;
  try {
    return guard(app, window);
  } catch (...) {
    return false;
  }
}

}  // namespace

std::optional<std::uint32_t> is_update_worker_invocation(std::span<const std::string> argv) {
  if (argv.size() != 3) return std::nullopt;
  if (argv[1] != kUpdateWorkerFlag) return std::nullopt;
  return parse_process_id(argv[2]);
}

std::optional<std::uint32_t> is_update_worker_invocation(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // A null entry becomes an empty string, since building a std::string from a null pointer is
  // undefined; the argument count stays the same.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return is_update_worker_invocation(args);
}

orvel::expected<void, std::string> check_startup_data_roots() {
  const auto roots = resolve_data_roots();
  if (!roots || !missing_or_real_directory(roots->local) ||
      !missing_or_real_directory(roots->local / "skins")) {
    return orvel::make_unexpected(std::string(kDataFolderUnavailable));
  }
  return {};
}

bool guard_window_close(Application& app, const Window& window) {
  auto* commands = dynamic_cast<CommandApplication*>(&app);
  if (!commands) return false;
  // Each guard's answer is stored before the two are combined. Joining the calls directly with ||
  // would skip the second guard once the first returned true.
  const bool host_keeps_open = run_guard(commands->host_close_guard(), *commands, window);
  const bool game_keeps_open = run_guard(commands->bepinex_close_guard(), *commands, window);
  return host_keeps_open || game_keeps_open;
}

}  // namespace orvel::app
