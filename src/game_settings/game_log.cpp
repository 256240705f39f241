/*
 * Picks one log of a modpack, reads a bounded piece of it and turns that piece into clean text
 * with a truncation mark. read_game_log settles the path first: the fixed latest.log, or the
 * newest crash report found by passing each directory entry through crash_report_candidate.
 * read_window then reads the bytes together with the size and time of the same open file, and the
 * final steps trim, decode and strip them. A missing folder or log gives an empty success, while
 * other obstacles give the one sentence kLogUnreadable.
 */
#include "game_settings/game_log.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json/json_record.hpp"
#include "core/json/json_writer.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "platform/file_system.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::game_settings {
namespace {

// The sentence carries no path and no system error, so the causes look alike to the caller.
orvel::unexpected<std::string> fail() {
  return orvel::make_unexpected(std::string(kLogUnreadable));
}

// The size is the one fstat reported before reading, so it can be smaller than what the file holds
// by the time the bytes are read; read_game_log compares the two to notice growth.
struct Window {
  std::string bytes;  // at most kLogWindow + 1
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified_ms;
};

// Opens without following a link and without waiting on a FIFO, takes size and time from the
// open file itself, and reads at most one byte past the window from `from_end ? size - window :
// 0`. Nothing on any failure.
std::optional<Window> read_window(const std::filesystem::path& path, bool from_end) {
  int raw;
  do {
    // O_NONBLOCK lets the open of a FIFO return at once, so that the S_ISREG test below can turn
    // it away instead of the call hanging. O_NOFOLLOW covers only the last part of the path; the
    // folder above it is checked in read_game_log.
    raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  platform::UniqueFd fd(raw);
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;

  Window window;
  window.size = static_cast<std::uint64_t>(info.st_size);
  if (info.st_mtim.tv_sec >= 0) {
    const auto seconds = static_cast<std::uint64_t>(info.st_mtim.tv_sec);
    // The bound leaves room for the 999 milliseconds the nanosecond part can add, so the sum
    // cannot wrap. One second and 500,000,000 nanoseconds give 1000 + 500 = 1500.
    if (seconds <= (UINT64_MAX - 999) / 1000) {
      window.modified_ms =
          seconds * 1000 + static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
    }
  }
  // A file no longer than the window is read from its start. With a size of 100,000 the offset is
  // 100,000 - 98,304 = 1,696.
  if (from_end && window.size > kLogWindow) {
    if (::lseek(fd.get(), static_cast<off_t>(window.size - kLogWindow), SEEK_SET) < 0) {
      return std::nullopt;
    }
  }
  // The one extra byte is a probe: if it gets filled, the file holds more than the window,
  // whatever its size said earlier.
  window.bytes.resize(kLogWindow + 1);
  std::size_t filled = 0;
  // A read may return fewer bytes than asked for, so the loop goes on until the buffer is full or
  // the file ends. An interrupted read is repeated, and another error drops what was read so far.
  while (filled < window.bytes.size()) {
    const ssize_t got =
        ::read(fd.get(), window.bytes.data() + filled, window.bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  window.bytes.resize(filled);
  return window;
}

// Without a line feed the input comes back whole, so one very long line is still shown rather than
// nothing. A line feed as the last byte leaves an empty view.
std::string_view after_first_line_feed(std::string_view bytes) {
  const std::size_t feed = bytes.find('\n');
  return feed == std::string_view::npos ? bytes : bytes.substr(feed + 1);
}

}  // namespace

app::ArgResult<LogKind> extract_log_kind_arg(const app::CommandArgs& args, std::string_view key) {
  return app::extract_arg_with<LogKind>(
      args, key, [](core::JsonCursor& cursor) -> core::JsonResult<LogKind> {
        // read_variant answers with the position of the matched name in this list, so the list
        // order and the mapping below must change together.
        auto index = core::read_variant(cursor, {"latest", "crash"});
        if (!index) return orvel::make_unexpected(index.error());
        return *index == 0 ? LogKind::latest : LogKind::crash;
      });
}

std::string encode_game_log_excerpt(const GameLogExcerpt& excerpt) {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  document["fileName"] = excerpt.file_name;
  document["text"] = excerpt.text;
  document["truncated"] = excerpt.truncated;
  document["modifiedMs"] =
      excerpt.modified_ms ? nlohmann::ordered_json(*excerpt.modified_ms) : nullptr;
  return core::dump_json_compact(document);
}

std::optional<CrashReportCandidate> crash_report_candidate(
    const std::filesystem::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  if (!core::is_valid_utf8(name)) return std::nullopt;
  constexpr std::string_view kPrefix = "crash-";
  constexpr std::string_view kSuffix = ".txt";
  // The shortest name that passes is "crash-.txt", with ten characters.
  if (name.size() < kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  const auto kind = platform::entry_kind(entry.path());
  // Other special kinds, such as a FIFO, pass here and are stopped by the S_ISREG test in
  // read_window.
  if (!kind || *kind == platform::EntryKind::missing || *kind == platform::EntryKind::directory ||
      *kind == platform::EntryKind::symlink) {
    return std::nullopt;
  }
  std::error_code error;
  const auto modified = std::filesystem::last_write_time(entry.path(), error);
  if (error) return std::nullopt;
  return CrashReportCandidate{modified, entry.path()};
}

orvel::expected<std::optional<GameLogExcerpt>, std::string> read_game_log(
    const std::filesystem::path& modpack_folder, LogKind kind) {
  using Result = std::optional<GameLogExcerpt>;
  const std::filesystem::path base =
      modpack_folder / (kind == LogKind::latest ? "logs" : "crash-reports");
  const auto base_kind = platform::entry_kind(base);
  // A modpack that has not produced this folder is an ordinary state and gives an empty success. A
  // link or a plain file in the folder's place is a failure.
  if (base_kind && *base_kind == platform::EntryKind::missing) return Result{};
  if (!base_kind || *base_kind != platform::EntryKind::directory) return fail();

  std::filesystem::path chosen;
  if (kind == LogKind::latest) {
    chosen = base / "latest.log";
    const auto file_kind = platform::entry_kind(chosen);
    if (file_kind && *file_kind == platform::EntryKind::missing) return Result{};
    if (!file_kind || *file_kind == platform::EntryKind::directory ||
        *file_kind == platform::EntryKind::symlink) {
      return fail();
    }
  } else {
    std::error_code error;
    std::filesystem::directory_iterator entries(base, error);
    if (error) return fail();
    std::optional<CrashReportCandidate> newest;
    std::size_t looked = 0;
    // Each entry counts towards the limit, whether or not its name matches, which bounds the work
    // in a huge folder. Beyond 2,048 entries the result is the newest among those looked at.
    for (auto it = entries;
         it != std::filesystem::directory_iterator() && looked < kCrashEntriesLooked;
         it.increment(error)) {
      if (error) break;
      ++looked;
      auto candidate = crash_report_candidate(*it);
      if (!candidate) continue;
      // Equal times are settled by the greater file name, so the choice does not depend on listing
      // order: of crash-a.txt and crash-b.txt with the same time, crash-b.txt wins.
      if (!newest || candidate->modified > newest->modified ||
          (candidate->modified == newest->modified &&
           candidate->path.filename().native() > newest->path.filename().native())) {
        newest = std::move(candidate);
      }
    }
    // A listing that broke off is refused even if a candidate was found, since a newer report
    // might be among the entries not reached.
    if (error) return fail();
    if (!newest) return Result{};
    chosen = newest->path;
  }

  // The entry may have changed since it was chosen. A file that vanished in between is a failure
  // here, not an empty success.
  const auto chosen_kind = platform::entry_kind(chosen);
  if (!chosen_kind || *chosen_kind == platform::EntryKind::missing ||
      *chosen_kind == platform::EntryKind::directory ||
      *chosen_kind == platform::EntryKind::symlink) {
    return fail();
  }
  auto window = read_window(chosen, kind == LogKind::latest);
  if (!window) return fail();

  std::string_view kept = window->bytes;
  bool truncated = false;
  bool drop_first_line = false;
  const std::size_t n = window->bytes.size();
  if (window->size > kLogWindow) {
    // A log that grew during the read may have filled the probe byte too; the cut keeps the text
    // within the window.
    kept = kept.substr(0, std::min(n, kLogWindow));
    truncated = true;
    drop_first_line = kind == LogKind::latest;
  } else if (n >= kLogWindow) {
    // The file grew after its size was taken.
    kept = kept.substr(0, kLogWindow);
    truncated = n > kLogWindow;
    drop_first_line = kind == LogKind::latest && truncated;
  }
  if (drop_first_line) kept = after_first_line_feed(kept);

  GameLogExcerpt excerpt;
  excerpt.file_name = chosen.filename().string();
  // Decoding must be lossy because the window can cut through a multi-byte character, for instance
  // at the end of a long crash report.
  excerpt.text = core::strip_control_chars(core::utf8_lossy(kept));
  excerpt.truncated = truncated;
  excerpt.modified_ms = window->modified_ms;
  return Result(std::move(excerpt));
}

}  // namespace orvel::game_settings
