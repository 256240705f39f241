/*
 * Runs an external scanner on a path and turns its outcome into success or a message for the user.
 * The program and time limit come from process-wide settings that set_scan_settings stores and
 * scan_settings copies out, both under one mutex. scan_with_defender succeeds only when the
 * scanner ran, finished in time and exited successfully.
 */
#include "lethal_company/security_scan.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "lethal_company/library.hpp"
#include "platform/process.hpp"

namespace orvel::lethal_company {
namespace {

// A static inside a function is built on first use, so the settings can be used during start-up
// whatever the order of initialisation.
std::mutex& settings_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Hands out a bare reference, so callers must hold settings_mutex for as long as they use it.
ScanSettings& settings_slot() {
  static ScanSettings settings;
  return settings;
}

// Lines end at a line feed, one carriage return before it dropped; a last line without one counts.
std::string first_filled_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    std::string trimmed = core::trim_white_space(core::utf8_lossy(line));
    if (!trimmed.empty()) return trimmed;
    // No line feed was found, so this was the last line and nothing remains to cut off.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

bool is_regular_file_followed(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void set_scan_settings(ScanSettings settings) {
  std::lock_guard lock(settings_mutex());
  settings_slot() = std::move(settings);
}

ScanSettings scan_settings() {
  std::lock_guard lock(settings_mutex());
  // Returns a copy made under the lock, so callers can read it without holding the mutex.
  return settings_slot();
}

std::filesystem::path scanner_program() {
#ifdef ORVEL_TEST_HOOKS
  // In builds with the test hooks, a non-empty variable takes precedence over the configured
  // program.
  if (const char* stand_in = std::getenv("ORVEL_TEST_SCANNER"); stand_in && *stand_in) {
    return stand_in;
  }
#endif
  return scan_settings().program;
}

// Uses the largest unit that divides the limit evenly: 120000 gives "2 minutes", 90000 gives "90
// seconds" and 1500 gives "1500 milliseconds".
std::string describe_time_limit(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms > 0 && ms % 60'000 == 0) {
    const auto minutes = ms / 60'000;
    return fmt::format("{} minute{}", minutes, minutes == 1 ? "" : "s");
  }
  if (ms > 0 && ms % 1000 == 0) {
    const auto seconds = ms / 1000;
    return fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
  }
  return fmt::format("{} milliseconds", ms);
}

// Standard output is searched before standard error, and kScanNoReason stands in when both hold
// only blank lines.
std::string scan_refusal_reason(std::string_view out, std::string_view err) {
  std::string reason = first_filled_line(out);
  if (reason.empty()) reason = first_filled_line(err);
  if (reason.empty()) reason = std::string(kScanNoReason);
  return reason;
}

orvel::expected<void, std::string> scan_with_defender(const std::filesystem::path& path) {
  // One copy serves the whole call, so the limit named in the timeout message is the one the run
  // was given.
  const ScanSettings settings = scan_settings();
  std::filesystem::path program = scanner_program();
  if (!program.is_absolute()) program = std::filesystem::absolute(program);
  if (!is_regular_file_followed(program)) return orvel::fail(std::string(kScannerUnavailable));

  // The "--" ahead of the path ends the options, so a path that starts with a dash is not read as
  // one.
  platform::SpawnOptions options;
  options.program = program;
  // Without these a match deeper than 15 folders, or a file over the default size limits, is
  // skipped and reported clean; a profile can be far deeper than that.
  options.args = {"--no-summary",
                  "--infected",
                  "--recursive",
                  "--max-dir-recursion=64",
                  "--max-filesize=2047M",
                  "--max-scansize=2047M",
                  "--alert-exceeds-max=yes",
                  "--",
                  path.string()};
  auto run = platform::run_captured(std::move(options), settings.time_limit);
  if (!run) {
    return orvel::fail(
        fmt::format("Microsoft Defender could not scan the file: {}", os_error_text(run.error())));
  }
  // Tested before the exit status, so that a scan cut short is reported as a timeout and not as a
  // blocked file.
  if (run->timed_out) {
    return orvel::fail(fmt::format(
        "Microsoft Defender could not scan the file: the scan did not finish within {}.",
        describe_time_limit(settings.time_limit)));
  }
  if (run->status.success()) return {};
  return orvel::fail(
      fmt::format("Security scan blocked this file: {}", scan_refusal_reason(run->out, run->err)));
}

}  // namespace orvel::lethal_company
