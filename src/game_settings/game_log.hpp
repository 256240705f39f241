#pragma once
// The end of a modpack's current game log and the beginning of its newest crash report, as
// cleaned text. Only reads; the game may go on writing the file meanwhile.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "main/arguments.hpp"

namespace orvel::game_settings {

inline constexpr std::size_t kLogWindow = 98'304;
inline constexpr std::size_t kCrashEntriesLooked = 2'048;
inline constexpr std::string_view kLogUnreadable = "This log could not be read.";

// "latest": logs/latest.log, its last 98,304 bytes from the first line start inside them;
// "crash": the newest crash-reports/crash-*.txt, its first 98,304 bytes.
enum class LogKind { latest, crash };

// The JSON string "latest" or "crash"; a reading error rejects the call.
app::ArgResult<LogKind> extract_log_kind_arg(const app::CommandArgs& args,
                                             std::string_view key = "kind");

struct GameLogExcerpt {
  std::string file_name;
  std::string text;  // decoded lossily, control characters other than tab, CR and LF removed
  bool truncated = false;
  std::optional<std::uint64_t> modified_ms;  // nothing before 1970
  bool operator==(const GameLogExcerpt&) const = default;
};

// {"fileName", "text", "truncated", "modifiedMs"}.
std::string encode_game_log_excerpt(const GameLogExcerpt& excerpt);

struct CrashReportCandidate {
  std::filesystem::file_time_type modified;
  std::filesystem::path path;
};
// An entry named "crash-…​.txt" (letter case included) that is neither a folder nor a link.
std::optional<CrashReportCandidate> crash_report_candidate(
    const std::filesystem::directory_entry& entry);

// Nothing when the folder or the file does not exist.
orvel::expected<std::optional<GameLogExcerpt>, std::string> read_game_log(
    const std::filesystem::path& modpack_folder, LogKind kind);

}  // namespace orvel::game_settings
