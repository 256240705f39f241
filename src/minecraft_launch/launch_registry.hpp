#pragma once
// The process-wide record of Minecraft launches: one run per modpack (its most recent launch) for
// at most 12 modpacks, at most one of them preparing or running, each with a bounded console of
// launcher and game lines. The interface learns everything about launches by polling it.
//
// Writers that act on an existing run name it by (pack id, run id): a write for a run that was
// replaced by a newer launch, or for a modpack that has no run, is dropped without a report.
//
// The registry's lock is held only for in-memory work. A holder that faults leaves the registry
// unusable for the rest of the process: every writer then does nothing, the active-run guard
// answers true and the readers refuse.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/expected.hpp"
#include "core/runtime/guarded.hpp"

namespace orvel::minecraft_launch {

inline constexpr std::string_view kAlreadyRunning =
    "Minecraft is already starting or running in Orvel.";
inline constexpr std::string_view kSessionUnavailable = "Launch session is no longer available.";
inline constexpr std::string_view kPreparingMinecraft = "Preparing Minecraft";
// Used only when no fresh run id can be drawn (the system's random source failed).
inline constexpr std::string_view kCouldNotStart = "Minecraft could not be started.";

inline constexpr std::size_t kMaxKeptRuns = 12;
inline constexpr std::size_t kLauncherLineCapacity = 160;
inline constexpr std::size_t kGameLineCapacity = 800;

inline constexpr std::string_view kLauncherSource = "launcher";
inline constexpr std::string_view kGameSource = "game";

enum class LaunchStatus { preparing, running, exited, failed };
std::string_view launch_status_text(LaunchStatus status);
inline bool is_active(LaunchStatus status) {
  return status == LaunchStatus::preparing || status == LaunchStatus::running;
}

struct ConsoleLine {
  std::uint32_t sequence = 0;
  std::uint64_t time = 0;  // milliseconds since the Unix epoch
  std::string level;
  std::string source;
  std::string text;

  friend bool operator==(const ConsoleLine&, const ConsoleLine&) = default;
};

// The started game process, as the local server reads it.
struct ActiveClient {
  std::string version_id;
  std::filesystem::path java;
  std::uint8_t memory_gb = 0;

  friend bool operator==(const ActiveClient&, const ActiveClient&) = default;
};

struct LaunchRunSummary {
  std::string pack_id;
  std::string run_id;
  LaunchStatus status = LaunchStatus::preparing;
  std::string detail;
  std::uint8_t progress = 0;
  std::optional<std::int32_t> exit_code;

  friend bool operator==(const LaunchRunSummary&, const LaunchRunSummary&) = default;
};

struct LaunchConsole {
  LaunchRunSummary summary;
  std::vector<ConsoleLine> lines;
  std::uint64_t dropped = 0;
};

// A console's lines, oldest first, at most `capacity` of them. Once it is full, each new line
// takes the place of the oldest and reuses its strings' storage, so a flood of game output moves
// and allocates nothing for each line it adds.
class ConsoleRing {
 public:
  explicit ConsoleRing(std::size_t capacity) : capacity_(capacity) {}

  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  bool full() const { return lines_.size() >= capacity_; }
  const ConsoleLine& back() const { return lines_[(oldest_ + lines_.size() - 1) % lines_.size()]; }
  // Only while it is not full.
  void push_back(ConsoleLine line) { lines_.push_back(std::move(line)); }
  // The oldest line, now the newest, for the caller to overwrite; only once it is full.
  ConsoleLine& turn_over() {
    ConsoleLine& line = lines_[oldest_];
    oldest_ = (oldest_ + 1) % lines_.size();
    return line;
  }
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) visit(lines_[(oldest_ + i) % lines_.size()]);
  }

 private:
  std::vector<ConsoleLine> lines_;
  std::size_t oldest_ = 0;
  std::size_t capacity_;
};

struct LaunchRun {
  std::string pack_id;
  std::string run_id;
  std::string detail;
  std::optional<std::int32_t> exit_code;
  LaunchStatus status = LaunchStatus::preparing;
  std::uint8_t progress = 0;
  ConsoleRing launcher_lines{kLauncherLineCapacity};
  ConsoleRing game_lines{kGameLineCapacity};
  std::optional<ActiveClient> active_client;
  std::uint64_t dropped = 0;
  std::uint32_t last_sequence = 0;

  LaunchRunSummary summary() const;
};

// One cleaned and classified line of the game's output, as a pump hands it over.
struct GameLine {
  std::string_view level;
  std::string_view text;
};

// The steps the launch task reports by name.
enum class LaunchStep { applying, starting, saved };

// Seams for tests: the wall clock and the run ids.
struct RegistryOptions {
  std::function<std::uint64_t()> now_ms;
  std::function<orvel::expected<std::string, std::string>()> new_run_id;
};

// Milliseconds since the Unix epoch from the system clock; 0 when it reads earlier.
std::uint64_t system_now_ms();

class LaunchRunRegistry {
 public:
  explicit LaunchRunRegistry(RegistryOptions options = {});
  LaunchRunRegistry(const LaunchRunRegistry&) = delete;
  LaunchRunRegistry& operator=(const LaunchRunRegistry&) = delete;

  // Creates the modpack's new run in "preparing", replacing its earlier run, or refuses while any
  // run of any modpack is preparing or running (kAlreadyRunning; nothing changes, not the order).
  orvel::expected<LaunchRunSummary, std::string> start_launch_run(std::string_view pack_id);

  void set_launch_status(std::string_view pack_id, std::string_view run_id, LaunchStatus status,
                         std::string_view detail, std::optional<std::int32_t> exit_code);
  void record_active_client(std::string_view pack_id, std::string_view run_id, ActiveClient client);
  void log_launch_overview(std::string_view pack_id, std::string_view run_id,
                           std::string_view game_version, std::string_view loader,
                           std::uint8_t memory_gb);
  // `version_id` is read only for the starting step.
  void log_launch_step(std::string_view pack_id, std::string_view run_id, LaunchStep step,
                       std::string_view version_id = {});
  void log_launch_warning(std::string_view pack_id, std::string_view run_id, std::string_view text);
  // One line of the game's output (source "game"), already cleaned and classified.
  void append_game_line(std::string_view pack_id, std::string_view run_id, std::string_view level,
                        std::string_view text);
  // The same for lines in the order given, under one hold of the lock and with one reading of
  // the clock: a pump hands over everything it read at once.
  void append_game_lines(std::string_view pack_id, std::string_view run_id,
                         std::span<const GameLine> lines);
  // A preparation report for the preparing run whose run id is `run_id` (of any modpack):
  // progress only rises and stays below 100, the detail is replaced and logged. Reports for a run
  // that is not preparing change nothing.
  void track_progress(std::string_view run_id, std::uint8_t progress, std::string_view detail);

  // The kept runs, most recently started first.
  orvel::expected<std::vector<LaunchRunSummary>, std::string> list_runs();
  // The run's summary, its lines newer than `after` in sequence order, and its dropped count.
  orvel::expected<LaunchConsole, std::string> console(std::string_view pack_id,
                                                      std::string_view run_id, std::uint32_t after);

  bool any_run_active();
  // Nothing, "Close this Minecraft modpack before changing its files.", or kAlreadyRunning when
  // the registry is unusable.
  orvel::expected<void, std::string> ensure_pack_idle(std::string_view pack_id);
  std::optional<ActiveClient> running_launch_of_pack(std::string_view pack_id);

  bool is_unusable() const { return state_.is_broken(); }

#ifdef ORVEL_TEST_HOOKS
  // Fills a run's sequence counter (to reach saturation without four billion lines).
  void set_last_sequence_for_tests(std::string_view pack_id, std::uint32_t value);
  // A holder that faults while it holds the lock, as a programming error would.
  void fault_while_locked_for_tests();
#endif

 private:
  struct State {
    std::deque<std::string> order;
    std::unordered_map<std::string, LaunchRun> runs;
  };

  using Lock = core::Guarded<State>::Lock;
  // The addressed run under the held lock, or nothing.
  static LaunchRun* find_run(State& state, std::string_view pack_id, std::string_view run_id);
  void append_line(LaunchRun& run, std::string_view source, std::string_view level,
                   std::string_view text);
  void append_line(LaunchRun& run, std::string_view source, std::string_view level,
                   std::string_view text, std::uint64_t time);
  // Runs `write` on the addressed run; drops it when the run is gone, replaced or unusable.
  void write_run(std::string_view pack_id, std::string_view run_id,
                 const std::function<void(LaunchRun&)>& write);

  RegistryOptions options_;
  core::Guarded<State> state_;
};

// The one registry of the process, created on first use and kept until the process ends.
LaunchRunRegistry& launch_run_registry();

}  // namespace orvel::minecraft_launch
