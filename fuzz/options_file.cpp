// The game's options file as the settings editor reads and rewrites it. A rewrite without changes
// keeps every byte; writing back what was read changes no setting; a patch lands exactly where it
// says and leaves every other setting and every other line alone. The snapshot the editor answers
// with reads back to the same settings, and so does any settings value the reader accepts. The
// number readers agree with the C library on every value they accept.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json_cursor.hpp"
#include "fuzz_support.hpp"
#include "game_settings/game_options.hpp"
#include "game_settings/options_file.hpp"
#include "game_settings/options_text.hpp"

namespace gs = orvel::game_settings;

namespace {

// A patch in the editor's ranges, drawn from the input's hash so that every document meets
// several.
gs::GameOptions patch_from(std::uint64_t h) {
  auto take = [&h](std::uint64_t n) {
    const std::uint64_t v = h % n;
    h /= n;
    return v;
  };
  gs::GameOptions p;
  const std::uint64_t present = take(256);
  auto pick_bool = [&](int bit) -> std::optional<bool> {
    const bool value = take(2) == 1;
    if (!(present & (1u << bit))) return std::nullopt;
    return value;
  };
  auto pick_whole = [&](int bit, std::uint16_t low, std::uint16_t high) {
    const auto value = static_cast<std::uint16_t>(low + take(high - low + 1u));
    return (present & (1u << bit)) ? std::optional<std::uint16_t>(value) : std::nullopt;
  };
  p.fullscreen = pick_bool(0);
  p.vsync = pick_bool(1);
  p.limit_fps = pick_whole(2, 10, 260);
  p.render_distance = pick_whole(3, 2, 32);
  p.fov = pick_whole(4, 30, 110);
  p.master_volume = pick_whole(5, 0, 100);
  p.mouse_sensitivity = pick_whole(6, 0, 100);
  p.invert_mouse = pick_bool(7);
  return p;
}

std::string shown(const std::optional<bool>& v) {
  return v ? (*v ? "true" : "false") : "none";
}
std::string shown(const std::optional<std::uint16_t>& v) {
  return v ? std::to_string(*v) : "none";
}

// A patched setting reads as the patch; any other reads as before. "Before" has a second reading
// when the text's last line ends in a lone "\r": the line ending put after it ahead of appended
// lines turns that "\r" from part of the value into part of a "\r\n".
template <class T>
void require_patched(const char* field, const std::optional<T>& after,
                     const std::optional<T>& patch, const std::optional<T>& before,
                     const std::optional<T>& before_ended) {
  const bool kept = patch ? after == patch : (after == before || after == before_ended);
  if (!kept) {
    std::fprintf(stderr, "%s: before %s, patch %s, after %s\n", field, shown(before).c_str(),
                 shown(patch).c_str(), shown(after).c_str());
  }
  FUZZ_REQUIRE(kept);
}

std::vector<std::string_view> lines_without(std::string_view text,
                                            const std::set<std::string, std::less<>>& keys) {
  std::vector<std::string_view> kept;
  for (std::string_view line : gs::option_lines(text)) {
    const auto split = gs::split_option_line(line);
    if (split && keys.count(split->first)) continue;
    kept.push_back(line);
  }
  return kept;
}

// The game's own number grammar read by the C library as a second opinion: what the reader
// accepts, strtod reads to the same value (except that the reader turns what would be a
// subnormal number into zero).
void check_numbers(std::string_view value) {
  const std::string text(value);
  if (auto decimal = gs::parse_decimal(value)) {
    char* end = nullptr;
    const double c_value = std::strtod(text.c_str(), &end);
    if (std::isnan(*decimal)) {
      FUZZ_REQUIRE(std::isnan(c_value));
    } else if (*decimal == 0.0 && c_value != 0.0) {
      FUZZ_REQUIRE(std::fabs(c_value) < std::numeric_limits<double>::min());
    } else {
      FUZZ_REQUIRE(c_value == *decimal);
    }
  }
  if (auto whole = gs::parse_whole_number(value)) {
    FUZZ_REQUIRE(std::strtoull(text.c_str(), nullptr, 10) == *whole && value.front() != '-');
  }
  if (auto signed_number = gs::parse_signed_number(value)) {
    FUZZ_REQUIRE(std::strtoll(text.c_str(), nullptr, 10) == *signed_number);
  }
}

gs::GameOptions options_of_snapshot(const std::string& encoded) {
  orvel::core::JsonCursor c(encoded);
  FUZZ_REQUIRE(c.begin_object());
  while (true) {
    auto key = c.next_key();
    FUZZ_REQUIRE(key && *key);
    if (**key == "options") break;
    FUZZ_REQUIRE(c.skip_value());
  }
  auto options = gs::read_game_options_value(c);
  FUZZ_REQUIRE(options);
  return *options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  {
    orvel::core::JsonCursor c(text);
    auto value = gs::read_game_options_value(c);
    if (value && c.finish()) {
      gs::GameSettingsSnapshot snapshot;
      snapshot.options = *value;
      FUZZ_REQUIRE(options_of_snapshot(gs::encode_game_settings_snapshot(snapshot)) == *value);
    }
  }

  if (size > gs::kOptionsFileCap) return 0;
  const gs::GameSettingsSnapshot read = gs::parse_game_settings(text, true);
  FUZZ_REQUIRE(read.has_options_file && read.revision == gs::options_revision(text));
  FUZZ_REQUIRE(options_of_snapshot(gs::encode_game_settings_snapshot(read)) == read.options);
  FUZZ_REQUIRE(gs::rewrite_option_lines(text, {}) == text);
  for (std::string_view line : gs::option_lines(text)) {
    if (const auto split = gs::split_option_line(line)) check_numbers(split->second);
  }

  // The second reading of a last line ending in a lone "\r" (see require_patched).
  const gs::GameOptions ended =
      text.ends_with('\r') ? gs::parse_game_settings(text + "\n", true).options : read.options;
  const std::string written_back = gs::rewrite_option_lines(text, gs::option_changes(read.options));
  const gs::GameOptions reread = gs::parse_game_settings(written_back, true).options;
  FUZZ_REQUIRE(reread == read.options || reread == ended);

  const gs::GameOptions patch = patch_from(std::hash<std::string>{}(text));
  const auto changes = gs::option_changes(patch);
  const std::string patched = gs::rewrite_option_lines(text, changes);
  const gs::GameOptions after = gs::parse_game_settings(patched, true).options;
  require_patched("fullscreen", after.fullscreen, patch.fullscreen, read.options.fullscreen,
                  ended.fullscreen);
  require_patched("vsync", after.vsync, patch.vsync, read.options.vsync, ended.vsync);
  require_patched("limit_fps", after.limit_fps, patch.limit_fps, read.options.limit_fps,
                  ended.limit_fps);
  require_patched("render_distance", after.render_distance, patch.render_distance,
                  read.options.render_distance, ended.render_distance);
  require_patched("fov", after.fov, patch.fov, read.options.fov, ended.fov);
  require_patched("master_volume", after.master_volume, patch.master_volume,
                  read.options.master_volume, ended.master_volume);
  require_patched("mouse_sensitivity", after.mouse_sensitivity, patch.mouse_sensitivity,
                  read.options.mouse_sensitivity, ended.mouse_sensitivity);
  require_patched("invert_mouse", after.invert_mouse, patch.invert_mouse, read.options.invert_mouse,
                  ended.invert_mouse);

  std::set<std::string, std::less<>> changed_keys;
  for (const auto& change : changes) changed_keys.insert(change.first);
  const auto before_lines = lines_without(text, changed_keys);
  auto after_lines = lines_without(patched, changed_keys);
  // Lines of other keys keep their order and bytes. A last line without "\n" gets one before
  // the appended lines, so a "\r" it ended with now reads as part of its ending.
  FUZZ_REQUIRE(after_lines.size() >= before_lines.size());
  for (std::size_t i = 0; i < before_lines.size(); ++i) {
    const bool last = i + 1 == before_lines.size();
    FUZZ_REQUIRE(after_lines[i] == before_lines[i] ||
                 (last && before_lines[i] == std::string(after_lines[i]) + "\r"));
  }
  return 0;
}
