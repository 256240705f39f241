/*
 * Keeps the launches and their consoles in one guarded state. start_launch_run creates a run and
 * hands out its id; status, log and game writes then name the run by pack and run id, and do
 * nothing when it no longer matches. Text ends up in append_line, which numbers lines from one
 * counter per run across two separate rings, so that console can merge them back into order. The
 * state pairs a map of runs with a list of the same pack ids by recency, and both must change
 * together.
 */
#include "minecraft_launch/launch_registry.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/crypto/random.hpp"

namespace orvel::minecraft_launch {
namespace {

constexpr std::string_view kCloseModpackFirst =
    "Close this Minecraft modpack before changing its files.";

// The starting step has only a plain fallback here, because its real text needs the version id and
// is formatted in log_launch_step.
std::string_view step_text(LaunchStep step) {
  switch (step) {
    case LaunchStep::applying:
      return "Applying shared Minecraft settings";
    case LaunchStep::saved:
      return "Shared Minecraft settings saved";
    case LaunchStep::starting:
      break;
  }
  return "Starting";
}

// An exited run is logged as success whatever its exit code; a caller that wants an error line has
// to set the status to failed.
std::string_view status_line_level(LaunchStatus status) {
  switch (status) {
    case LaunchStatus::failed:
      return "error";
    case LaunchStatus::exited:
    case LaunchStatus::running:
      return "success";
    case LaunchStatus::preparing:
      break;
  }
  return "info";
}

// The random source's own error is replaced by a text fit for the user, which start_launch_run
// passes on unchanged.
orvel::expected<std::string, std::string> random_run_id() {
  auto id = core::uuid_v4();
  if (!id) return orvel::make_unexpected(std::string(kCouldNotStart));
  return std::move(*id);
}

}  // namespace

// Any value outside the enumeration also reads as "failed", since that is the return after the
// switch.
std::string_view launch_status_text(LaunchStatus status) {
  switch (status) {
    case LaunchStatus::preparing:
      return "preparing";
    case LaunchStatus::running:
      return "running";
    case LaunchStatus::exited:
      return "exited";
    case LaunchStatus::failed:
      break;
  }
  return "failed";
}

LaunchRunSummary LaunchRun::summary() const {
  return LaunchRunSummary{pack_id, run_id, status, detail, progress, exit_code};
}

std::uint64_t system_now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A negative count cast to unsigned would turn into a huge time, so a clock set before the epoch
  // gives 0.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Empty functions are replaced once here, so the rest of the class can call both without testing
// them; calling an empty std::function would throw.
LaunchRunRegistry::LaunchRunRegistry(RegistryOptions options) : options_(std::move(options)) {
  if (!options_.now_ms) options_.now_ms = system_now_ms;
  if (!options_.new_run_id) options_.new_run_id = random_run_id;
}

// The returned pointer leads into the map and is valid only while the caller holds the lock.
// Comparing the run id is what keeps a late writer of an earlier launch from touching the newer
// run of the same modpack.
LaunchRun* LaunchRunRegistry::find_run(State& state, std::string_view pack_id,
                                       std::string_view run_id) {
  const auto it = state.runs.find(std::string(pack_id));
  if (it == state.runs.end() || it->second.run_id != run_id) return nullptr;
  return &it->second;
}

void LaunchRunRegistry::append_line(LaunchRun& run, std::string_view source, std::string_view level,
                                    std::string_view text) {
  // Tested before the clock is read, so an empty text costs no call to now_ms.
  if (text.empty()) return;
  append_line(run, source, level, text, options_.now_ms());
}

void LaunchRunRegistry::append_line(LaunchRun& run, std::string_view source, std::string_view level,
                                    std::string_view text, std::uint64_t time) {
  // Repeated from the other overload because append_game_lines calls this one directly.
  if (text.empty()) return;
  const bool launcher = source == kLauncherSource;
  // Separate rings keep a flood of game output from pushing out the launcher's own messages.
  auto& buffer = launcher ? run.launcher_lines : run.game_lines;
  // A launcher message repeated by consecutive reports shows once; game output is kept as is.
  if (launcher && !buffer.empty() && buffer.back().level == level && buffer.back().text == text) {
    return;
  }
  // Raised before use, so the first line gets number 1 and console with `after` 0 returns every
  // kept line. At the maximum the counter stays put instead of wrapping, since a wrap to 0 would
  // put new lines before old ones.
  if (run.last_sequence < std::numeric_limits<std::uint32_t>::max()) ++run.last_sequence;
  if (!buffer.full()) {
    buffer.push_back(ConsoleLine{run.last_sequence, time, std::string(level), std::string(source),
                                 std::string(text)});
    return;
  }
  // A full console turns over a line for each one added: the dropped line's strings take the new
  // text, so a flood of output reuses their storage instead of allocating for every line.
  ConsoleLine& line = buffer.turn_over();
  // One count for both rings: a line lost from either adds to the number console reports.
  if (run.dropped < std::numeric_limits<std::uint64_t>::max()) ++run.dropped;
  line.sequence = run.last_sequence;
  line.time = time;
  line.level.assign(level);
  line.source.assign(source);
  line.text.assign(text);
}

// The callback runs while the lock is held, so it should do no more than change the run in memory;
// callers format longer texts beforehand.
void LaunchRunRegistry::write_run(std::string_view pack_id, std::string_view run_id,
                                  const std::function<void(LaunchRun&)>& write) {
  try {
    auto lock = state_.lock();
    if (!lock) return;
    if (LaunchRun* run = find_run(**lock, pack_id, run_id)) write(*run);
  } catch (...) {
    // The faulting holder has broken the lock on its way out; writers never report.
  }
}

orvel::expected<LaunchRunSummary, std::string> LaunchRunRegistry::start_launch_run(
    std::string_view pack_id) {
  // Drawn before the lock: nothing but in-memory work happens while it is held.
  auto run_id = options_.new_run_id();
  if (!run_id) return orvel::make_unexpected(std::move(run_id).error());
  try {
    auto lock = state_.lock();
    if (!lock) return orvel::make_unexpected(std::string(kAlreadyRunning));
    State& state = **lock;
    // Checks the runs of all modpacks, not just this one, before anything is changed. It also
    // means that every run replaced or evicted below has already ended.
    for (const auto& [id, run] : state.runs) {
      if (is_active(run.status)) return orvel::make_unexpected(std::string(kAlreadyRunning));
    }
    LaunchRun run;
    run.pack_id = std::string(pack_id);
    run.run_id = std::move(*run_id);
    run.detail = std::string(kPreparingMinecraft);
    // The run is still local, so its first console line is in place before any reader can find it.
    append_line(run, kLauncherSource, "info", kPreparingMinecraft);
    // Taken now because the run is moved into the map below.
    LaunchRunSummary summary = run.summary();

    // Removing an earlier entry first keeps each modpack in the list once, so its length matches
    // the number of runs.
    std::erase(state.order, run.pack_id);
    state.order.push_front(run.pack_id);
    state.runs.insert_or_assign(run.pack_id, std::move(run));
    // With 12 modpacks kept, launching a 13th drops the one started longest ago, while launching
    // one of the 12 again drops none. The new run is at the front and cannot be the one removed.
    while (state.order.size() > kMaxKeptRuns) {
      state.runs.erase(state.order.back());
      state.order.pop_back();
    }
    return summary;
  } catch (...) {
    return orvel::make_unexpected(std::string(kAlreadyRunning));
  }
}

// Overwrites without checking the earlier status, and the exit code is replaced even by none. An
// empty detail clears the run's detail but adds no console line.
void LaunchRunRegistry::set_launch_status(std::string_view pack_id, std::string_view run_id,
                                          LaunchStatus status, std::string_view detail,
                                          std::optional<std::int32_t> exit_code) {
  write_run(pack_id, run_id, [&](LaunchRun& run) {
    run.status = status;
    run.detail = std::string(detail);
    run.exit_code = exit_code;
    // Other statuses leave the progress where it was, so a run that fails at 88 still shows 88.
    if (status == LaunchStatus::running) run.progress = 100;
    append_line(run, kLauncherSource, status_line_level(status), detail);
  });
}

void LaunchRunRegistry::record_active_client(std::string_view pack_id, std::string_view run_id,
                                             ActiveClient client) {
  write_run(pack_id, run_id, [&](LaunchRun& run) { run.active_client = std::move(client); });
}

void LaunchRunRegistry::log_launch_overview(std::string_view pack_id, std::string_view run_id,
                                            std::string_view game_version, std::string_view loader,
                                            std::uint8_t memory_gb) {
  // Formatted before write_run takes the lock. The cast makes the memory size print as a number
  // rather than risk being treated as a character type.
  const std::string text = fmt::format("Minecraft {} \u00b7 {} \u00b7 {} GB RAM", game_version,
                                       loader, static_cast<unsigned>(memory_gb));
  write_run(pack_id, run_id,
            [&](LaunchRun& run) { append_line(run, kLauncherSource, "info", text); });
}

void LaunchRunRegistry::log_launch_step(std::string_view pack_id, std::string_view run_id,
                                        LaunchStep step, std::string_view version_id) {
  const std::string text = step == LaunchStep::starting ? fmt::format("Starting {}", version_id)
                                                        : std::string(step_text(step));
  const std::string_view level = step == LaunchStep::saved ? "success" : "info";
  write_run(pack_id, run_id,
            [&](LaunchRun& run) { append_line(run, kLauncherSource, level, text); });
}

void LaunchRunRegistry::log_launch_warning(std::string_view pack_id, std::string_view run_id,
                                           std::string_view text) {
  write_run(pack_id, run_id,
            [&](LaunchRun& run) { append_line(run, kLauncherSource, "warning", text); });
}

void LaunchRunRegistry::append_game_line(std::string_view pack_id, std::string_view run_id,
                                         std::string_view level, std::string_view text) {
  // The span covers this one local line; its views need to last only for the call, because
  // append_line copies the text.
  const GameLine line{level, text};
  append_game_lines(pack_id, run_id, std::span(&line, 1));
}

void LaunchRunRegistry::append_game_lines(std::string_view pack_id, std::string_view run_id,
                                          std::span<const GameLine> lines) {
  if (lines.empty()) return;
  try {
    auto lock = state_.lock();
    if (!lock) return;
    // One lookup serves the whole batch: the run cannot be replaced while the lock is held.
    LaunchRun* run = find_run(**lock, pack_id, run_id);
    if (!run) return;
    const std::uint64_t time = options_.now_ms();
    for (const GameLine& line : lines) append_line(*run, kGameSource, line.level, line.text, time);
  } catch (...) {
    // As in write_run: the faulting holder has broken the lock on its way out.
  }
}

// Progress events carry no modpack id, so the run is found by scanning the few kept runs for its
// run id.
void LaunchRunRegistry::track_progress(std::string_view run_id, std::uint8_t progress,
                                       std::string_view detail) {
  try {
    auto lock = state_.lock();
    if (!lock) return;
    for (auto& [id, run] : (*lock)->runs) {
      if (run.run_id != run_id || run.status != LaunchStatus::preparing) continue;
      // Only the change to "running" shows 100; late or out-of-order reports never pull back.
      run.progress = std::max(run.progress, std::min<std::uint8_t>(progress, 99));
      run.detail = std::string(detail);
      append_line(run, kLauncherSource, "info", detail);
      return;
    }
  } catch (...) {
  }
}

orvel::expected<std::vector<LaunchRunSummary>, std::string> LaunchRunRegistry::list_runs() {
  try {
    auto lock = state_.lock();
    if (!lock) return orvel::make_unexpected(std::string(kAlreadyRunning));
    std::vector<LaunchRunSummary> summaries;
    summaries.reserve((*lock)->order.size());
    for (const auto& id : (*lock)->order) {
      const auto it = (*lock)->runs.find(id);
      if (it != (*lock)->runs.end()) summaries.push_back(it->second.summary());
    }
    return summaries;
  } catch (...) {
    return orvel::make_unexpected(std::string(kAlreadyRunning));
  }
}

// An unknown or replaced run gives kSessionUnavailable, whereas kAlreadyRunning here means the
// registry itself cannot be used.
orvel::expected<LaunchConsole, std::string> LaunchRunRegistry::console(std::string_view pack_id,
                                                                       std::string_view run_id,
                                                                       std::uint32_t after) {
  try {
    auto lock = state_.lock();
    if (!lock) return orvel::make_unexpected(std::string(kAlreadyRunning));
    const LaunchRun* run = find_run(**lock, pack_id, run_id);
    if (!run) return orvel::make_unexpected(std::string(kSessionUnavailable));

    LaunchConsole reply{run->summary(), {}, run->dropped};
    const auto newer = [after](const ConsoleLine& line) { return line.sequence > after; };
    // Matching lines are copied out, so the reply stays valid after the lock is released and the
    // rings move on.
    std::vector<ConsoleLine> launcher;
    std::vector<ConsoleLine> game;
    run->launcher_lines.for_each([&](const ConsoleLine& line) {
      if (newer(line)) launcher.push_back(line);
    });
    run->game_lines.for_each([&](const ConsoleLine& line) {
      if (newer(line)) game.push_back(line);
    });
    reply.lines.reserve(launcher.size() + game.size());
    // Each buffer is already in sequence order; merging keeps launcher lines first on a tie
    // (equal numbers occur only once the counter has saturated).
    std::merge(launcher.begin(), launcher.end(), game.begin(), game.end(),
               std::back_inserter(reply.lines),
               [](const ConsoleLine& a, const ConsoleLine& b) { return a.sequence < b.sequence; });
    return reply;
  } catch (...) {
    return orvel::make_unexpected(std::string(kAlreadyRunning));
  }
}

bool LaunchRunRegistry::any_run_active() {
  try {
    auto lock = state_.lock();
    // When the state cannot be read the answer is true, so callers that wait for no active run
    // hold back rather than go ahead.
    if (!lock) return true;
    return std::any_of((*lock)->runs.begin(), (*lock)->runs.end(),
                       [](const auto& entry) { return is_active(entry.second.status); });
  } catch (...) {
    return true;
  }
}

// Looks at this modpack alone: one that was never launched is idle, and a run of another modpack
// does not block it.
orvel::expected<void, std::string> LaunchRunRegistry::ensure_pack_idle(std::string_view pack_id) {
  try {
    auto lock = state_.lock();
    if (!lock) return orvel::make_unexpected(std::string(kAlreadyRunning));
    const auto it = (*lock)->runs.find(std::string(pack_id));
    if (it != (*lock)->runs.end() && is_active(it->second.status)) {
      return orvel::make_unexpected(std::string(kCloseModpackFirst));
    }
    return {};
  } catch (...) {
    return orvel::make_unexpected(std::string(kAlreadyRunning));
  }
}

// Also empty for a run that is already running but whose client has not been recorded yet, so an
// empty result does not prove that the game is not running.
std::optional<ActiveClient> LaunchRunRegistry::running_launch_of_pack(std::string_view pack_id) {
  try {
    auto lock = state_.lock();
    if (!lock) return std::nullopt;
    const auto it = (*lock)->runs.find(std::string(pack_id));
    if (it == (*lock)->runs.end() || it->second.status != LaunchStatus::running) {
      return std::nullopt;
    }
    return it->second.active_client;
  } catch (...) {
    return std::nullopt;
  }
}

#ifdef ORVEL_TEST_HOOKS
void LaunchRunRegistry::set_last_sequence_for_tests(std::string_view pack_id, std::uint32_t value) {
  auto lock = state_.lock();
  if (!lock) return;
  const auto it = (*lock)->runs.find(std::string(pack_id));
  if (it != (*lock)->runs.end()) it->second.last_sequence = value;
}

void LaunchRunRegistry::fault_while_locked_for_tests() {
  try {
    auto lock = state_.lock();
    // The exception has to leave the scope while the lock object is alive, because unwinding
    // through it is what breaks the state; it is caught outside so the test can go on.
    if (lock) throw std::logic_error("a holder faulted");
  } catch (const std::logic_error&) {
  }
}
#endif

LaunchRunRegistry& launch_run_registry() {
  // Allocated and never deleted, so no destructor runs at exit while another thread may still be
  // writing to it. The language makes the first initialization of a local static thread-safe.
  static auto* registry = new LaunchRunRegistry();
  return *registry;
}

}  // namespace orvel::minecraft_launch
