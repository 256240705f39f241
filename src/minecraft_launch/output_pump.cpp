#include "minecraft_launch/output_pump.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include <unistd.h>

#include "core/text/text.hpp"
#include "core/text/utf8.hpp"

namespace orvel::minecraft_launch {
namespace {

constexpr char32_t kEsc = 0x1b;

constexpr std::string_view kSensitiveMarkers[] = {
    "--accesstoken", "access_token", "refresh_token",  "accesstoken",
    "refreshtoken",  "bearer ",      "authorization:", "xsts token",
};
constexpr std::string_view kErrorMarkers[] = {"/error]", "[error]", "/fatal]", "[fatal]",
                                              "exception in thread"};
constexpr std::string_view kWarningMarkers[] = {"/warn]", "[warn]", "[warning]"};

bool contains_any(std::string_view text, std::span<const std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(), [text](std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
  });
}

bool is_dropped_control(char32_t c) {
  return c != U'\t' && (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f));
}

// Whether a line holds anything strip_terminal_controls would change: a control byte (ESC among
// them), a C1 control (always C2 80..C2 9F in UTF-8) or bytes that are not UTF-8.
bool needs_cleaning(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto b = static_cast<unsigned char>(raw[i]);
    if ((b < 0x20 && b != '\t') || b == 0x7f) return true;
    if (b == 0xc2 && i + 1 < raw.size()) {
      const auto next = static_cast<unsigned char>(raw[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return !core::is_valid_utf8(raw);
}

// Control characters and terminal escape sequences out; TAB stays.
std::string strip_terminal_controls(std::string_view raw) {
  // Most game lines are clean text, which would come out byte for byte the same.
  if (!needs_cleaning(raw)) return std::string(raw);
  const std::u32string chars = core::decode_utf8_lossy(raw);
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < chars.size()) {
    const char32_t c = chars[i];
    if (c == kEsc) {
      if (i + 1 < chars.size() && chars[i + 1] == U'[') {
        // A control sequence runs up to and including its final character (@ to ~).
        std::size_t end = i + 2;
        while (end < chars.size() && !(chars[end] >= 0x40 && chars[end] <= 0x7e)) ++end;
        i = end < chars.size() ? end + 1 : chars.size();
      } else {
        ++i;  // a lone ESC; what follows is judged on its own
      }
      continue;
    }
    if (!is_dropped_control(c)) core::append_utf8(out, c);
    ++i;
  }
  return out;
}

void replace_all(std::string& text, std::string_view needle, std::string_view replacement) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, from)) {
    out.append(text, from, at - from);
    out.append(replacement);
    from = at + needle.size();
  }
  if (from == 0) return;
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

std::string_view trim_trailing_white_space(std::string_view text) {
  // From the end, since only the tail matters: most lines end in a plain ASCII character.
  std::size_t end = text.size();
  while (end > 0) {
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) {
      if (last == ' ' || (last >= '\t' && last <= '\r')) {
        --end;
        continue;
      }
      break;
    }
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) {
      --start;
    }
    std::size_t position = start;
    const char32_t c = core::next_code_point(text, position);
    if (position != end || !core::is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

bool is_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xc0) == 0x80;
}

// Whether a character of `secret` ends after its first `k` bytes.
bool ends_whole_character(std::string_view secret, std::size_t k) {
  return k == secret.size() || !is_continuation_byte(secret[k]);
}

// A secret cut off where the pump stopped keeping the line: its visible end is the start of the
// secret, or the start is visible anywhere. Errs towards hiding.
bool shows_cut_secret(std::string_view text, std::string_view secret) {
  const std::string_view tail = trim_trailing_white_space(text);
  const std::size_t longest = std::min<std::size_t>(16, secret.size());
  for (std::size_t k = 1; k <= longest; ++k) {
    if (ends_whole_character(secret, k) && tail.ends_with(secret.substr(0, k))) return true;
  }
  if (secret.size() < 16) return false;
  std::size_t k = 16;
  while (k > 0 && !ends_whole_character(secret, k)) --k;
  return k > 0 && text.find(secret.substr(0, k)) != std::string_view::npos;
}

void append_line(std::string_view raw, std::string_view pack_id, std::string_view run_id,
                 const SessionSecrets& secrets, StreamKind stream, LaunchRunRegistry& registry) {
  const std::string text = sanitize_game_output_line(raw, raw.size(), secrets);
  if (text.empty()) return;
  registry.append_game_line(pack_id, run_id, classify_game_output_line(text, stream), text);
}

}  // namespace

std::string sanitize_game_output_line(std::string_view raw, std::size_t raw_length,
                                      const SessionSecrets& secrets) {
  std::string text = strip_terminal_controls(raw);
  for (const std::string* secret : {&secrets.access_token, &secrets.refresh_token}) {
    if (secret->empty()) continue;
    replace_all(text, *secret, kRedacted);
    if (raw_length >= kMaxLineBytes && shows_cut_secret(text, *secret)) {
      return std::string(kSensitiveOutputHidden);
    }
  }
  if (contains_any(core::ascii_lowercase(text), kSensitiveMarkers)) {
    return std::string(kSensitiveOutputHidden);
  }
  return std::string(trim_trailing_white_space(text));
}

std::string_view classify_game_output_line(std::string_view text, StreamKind stream) {
  const std::string lower = core::ascii_lowercase(text);
  if (contains_any(lower, kErrorMarkers)) return "error";
  if (stream == StreamKind::standard_error) return "warning";
  if (contains_any(lower, kWarningMarkers)) return "warning";
  return "output";
}

void pump_game_output(platform::UniqueFd pipe, std::string_view pack_id, std::string_view run_id,
                      const SessionSecrets& secrets, StreamKind stream,
                      LaunchRunRegistry& registry) {
  std::array<char, kPumpReadBytes> buffer;
  std::string line;
  line.reserve(kMaxLineBytes);
  for (;;) {
    const ssize_t got = ::read(pipe.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
    while (!chunk.empty()) {
      const std::size_t lf = chunk.find('\n');
      const std::string_view part = chunk.substr(0, lf);
      // Past the cap the rest of the line is skipped, so memory per pump stays bounded.
      line.append(part.substr(0, kMaxLineBytes - std::min(kMaxLineBytes, line.size())));
      if (lf == std::string_view::npos) break;
      append_line(line, pack_id, run_id, secrets, stream, registry);
      line.clear();
      chunk.remove_prefix(lf + 1);
    }
  }
  if (!line.empty()) append_line(line, pack_id, run_id, secrets, stream, registry);
  pipe.reset();
}

std::optional<PumpHandle> spawn_output_pump(core::Runtime& runtime, platform::UniqueFd pipe,
                                            std::string pack_id, std::string run_id,
                                            std::shared_ptr<const SessionSecrets> secrets,
                                            StreamKind stream, LaunchRunRegistry& registry) {
  if (!pipe.valid()) return std::nullopt;
  if (!secrets) secrets = std::make_shared<const SessionSecrets>();
  return runtime.spawn_blocking([pipe = std::move(pipe), pack_id = std::move(pack_id),
                                 run_id = std::move(run_id), secrets = std::move(secrets), stream,
                                 &registry]() mutable {
    pump_game_output(std::move(pipe), pack_id, run_id, *secrets, stream, registry);
  });
}

std::size_t drain_output_pumps(std::span<std::optional<PumpHandle>> pumps,
                               std::chrono::milliseconds limit) {
  std::size_t done = 0;
  for (auto& pump : pumps) {
    if (pump && pump->valid() && pump->wait_for(limit)) ++done;
  }
  return done;
}

}  // namespace orvel::minecraft_launch
