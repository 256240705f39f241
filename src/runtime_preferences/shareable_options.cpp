/*
 * Filters the game's option lines down to a fixed set of keys with checked values, and translates
 * key bindings between names and legacy numbers. Going in, a line is split, a numeric binding
 * becomes its name, and the pair must satisfy the rule of its key before it enters an ordered map.
 * Going out, option_for_target checks each pair again and looks up the number when the target is
 * legacy. Both directions use the same two constant tables, so a change to an entry affects
 * reading and writing alike. The functions keep no state between calls.
 */
#include "runtime_preferences/shareable_options.hpp"

#include <array>
#include <cmath>

#include "game_settings/options_text.hpp"

namespace orvel::runtime_preferences {
namespace {

using game_settings::parse_decimal;
using game_settings::parse_whole_number;

// Counted in bytes and applied before the rule of the key. It is the only length limit for key
// names, whose rule checks characters but not size.
constexpr std::size_t kMaxValueBytes = 128;

// How the value of a key is judged. `unit` takes a decimal from 0 to 1, `signed_unit` one from -1
// to 1, and `whole` an integer within the limits of the entry.
enum class Rule { key_name, boolean, unit, signed_unit, whole, main_hand, language };

struct ShareableKey {
  std::string_view key;
  Rule rule;
  // Both limits are inclusive and are read for Rule::whole alone; entries with another rule leave
  // them at 0.
  std::uint32_t min = 0;
  std::uint32_t max = 0;
};

// The size must be kept in step with the list: too many entries do not compile, but too few
// compile and leave blank entries with an empty key at the end. A key that is not listed here is
// neither collected nor written.
constexpr std::array<ShareableKey, 76> kShareableKeys{{
    {"key_key.attack", Rule::key_name},
    {"key_key.use", Rule::key_name},
    {"key_key.forward", Rule::key_name},
    {"key_key.left", Rule::key_name},
    {"key_key.back", Rule::key_name},
    {"key_key.right", Rule::key_name},
    {"key_key.jump", Rule::key_name},
    {"key_key.sneak", Rule::key_name},
    {"key_key.sprint", Rule::key_name},
    {"key_key.drop", Rule::key_name},
    {"key_key.inventory", Rule::key_name},
    {"key_key.chat", Rule::key_name},
    {"key_key.playerlist", Rule::key_name},
    {"key_key.pickItem", Rule::key_name},
    {"key_key.command", Rule::key_name},
    {"key_key.screenshot", Rule::key_name},
    {"key_key.togglePerspective", Rule::key_name},
    {"key_key.smoothCamera", Rule::key_name},
    {"key_key.fullscreen", Rule::key_name},
    {"key_key.swapOffhand", Rule::key_name},
    {"key_key.hotbar.1", Rule::key_name},
    {"key_key.hotbar.2", Rule::key_name},
    {"key_key.hotbar.3", Rule::key_name},
    {"key_key.hotbar.4", Rule::key_name},
    {"key_key.hotbar.5", Rule::key_name},
    {"key_key.hotbar.6", Rule::key_name},
    {"key_key.hotbar.7", Rule::key_name},
    {"key_key.hotbar.8", Rule::key_name},
    {"key_key.hotbar.9", Rule::key_name},
    {"bobView", Rule::boolean},
    {"autoJump", Rule::boolean},
    // The game's own key, and the one shared-settings files written by earlier builds may hold:
    // a stored file with either must keep syncing.
    {"enableVsync", Rule::boolean},
    {"useVsync", Rule::boolean},
    {"chatLinks", Rule::boolean},
    {"fullscreen", Rule::boolean},
    {"chatColors", Rule::boolean},
    {"touchscreen", Rule::boolean},
    {"invertYMouse", Rule::boolean},
    {"showSubtitles", Rule::boolean},
    {"entityShadows", Rule::boolean},
    {"rawMouseInput", Rule::boolean},
    {"chatLinksPrompt", Rule::boolean},
    {"forceUnicodeFont", Rule::boolean},
    {"heldItemTooltips", Rule::boolean},
    {"hideMatchedNames", Rule::boolean},
    {"hideServerAddress", Rule::boolean},
    {"advancedItemTooltips", Rule::boolean},
    {"gamma", Rule::unit},
    {"chatScale", Rule::unit},
    {"chatWidth", Rule::unit},
    {"chatOpacity", Rule::unit},
    {"fovEffectScale", Rule::unit},
    {"mouseSensitivity", Rule::unit},
    {"chatHeightFocused", Rule::unit},
    {"chatHeightUnfocused", Rule::unit},
    {"screenEffectScale", Rule::unit},
    {"darknessEffectScale", Rule::unit},
    {"soundCategory_master", Rule::unit},
    {"soundCategory_music", Rule::unit},
    {"soundCategory_record", Rule::unit},
    {"soundCategory_weather", Rule::unit},
    {"soundCategory_block", Rule::unit},
    {"soundCategory_hostile", Rule::unit},
    {"soundCategory_neutral", Rule::unit},
    {"soundCategory_player", Rule::unit},
    {"soundCategory_ambient", Rule::unit},
    {"soundCategory_voice", Rule::unit},
    {"fov", Rule::signed_unit},
    {"particles", Rule::whole, 0, 2},
    {"chatVisibility", Rule::whole, 0, 2},
    {"attackIndicator", Rule::whole, 0, 2},
    {"guiScale", Rule::whole, 0, 4},
    {"renderDistance", Rule::whole, 2, 32},
    {"maxFps", Rule::whole, 10, 260},
    {"mainHand", Rule::main_hand},
    {"lang", Rule::language},
}};

struct KeyCode {
  std::int32_t code;
  std::string_view name;
};

// Names stand here without the leading "key.", which callers add or strip. Each code and each name
// occurs once, so a translation there and back returns the same value. Names outside the table,
// such as "keyboard.f13", have no number and cannot be carried into a legacy modpack.
constexpr std::array<KeyCode, 85> kLegacyKeyCodes{{
    {0, "unknown"},
    {-100, "mouse.left"},
    {-99, "mouse.right"},
    {-98, "mouse.middle"},
    {1, "keyboard.escape"},
    {2, "keyboard.1"},
    {3, "keyboard.2"},
    {4, "keyboard.3"},
    {5, "keyboard.4"},
    {6, "keyboard.5"},
    {7, "keyboard.6"},
    {8, "keyboard.7"},
    {9, "keyboard.8"},
    {10, "keyboard.9"},
    {11, "keyboard.0"},
    {12, "keyboard.minus"},
    {13, "keyboard.equal"},
    {14, "keyboard.backspace"},
    {15, "keyboard.tab"},
    {16, "keyboard.q"},
    {17, "keyboard.w"},
    {18, "keyboard.e"},
    {19, "keyboard.r"},
    {20, "keyboard.t"},
    {21, "keyboard.y"},
    {22, "keyboard.u"},
    {23, "keyboard.i"},
    {24, "keyboard.o"},
    {25, "keyboard.p"},
    {26, "keyboard.left.bracket"},
    {27, "keyboard.right.bracket"},
    {28, "keyboard.enter"},
    {29, "keyboard.left.control"},
    {30, "keyboard.a"},
    {31, "keyboard.s"},
    {32, "keyboard.d"},
    {33, "keyboard.f"},
    {34, "keyboard.g"},
    {35, "keyboard.h"},
    {36, "keyboard.j"},
    {37, "keyboard.k"},
    {38, "keyboard.l"},
    {39, "keyboard.semicolon"},
    {40, "keyboard.apostrophe"},
    {41, "keyboard.grave.accent"},
    {42, "keyboard.left.shift"},
    {43, "keyboard.backslash"},
    {44, "keyboard.z"},
    {45, "keyboard.x"},
    {46, "keyboard.c"},
    {47, "keyboard.v"},
    {48, "keyboard.b"},
    {49, "keyboard.n"},
    {50, "keyboard.m"},
    {51, "keyboard.comma"},
    {52, "keyboard.period"},
    {53, "keyboard.slash"},
    {54, "keyboard.right.shift"},
    {56, "keyboard.left.alt"},
    {57, "keyboard.space"},
    {58, "keyboard.caps.lock"},
    {59, "keyboard.f1"},
    {60, "keyboard.f2"},
    {61, "keyboard.f3"},
    {62, "keyboard.f4"},
    {63, "keyboard.f5"},
    {64, "keyboard.f6"},
    {65, "keyboard.f7"},
    {66, "keyboard.f8"},
    {67, "keyboard.f9"},
    {68, "keyboard.f10"},
    {87, "keyboard.f11"},
    {88, "keyboard.f12"},
    {157, "keyboard.right.control"},
    {184, "keyboard.right.alt"},
    {199, "keyboard.home"},
    {200, "keyboard.up"},
    {201, "keyboard.page.up"},
    {203, "keyboard.left"},
    {205, "keyboard.right"},
    {207, "keyboard.end"},
    {208, "keyboard.down"},
    {209, "keyboard.page.down"},
    {210, "keyboard.insert"},
    {211, "keyboard.delete"},
}};

// Also the mark that tells the two stored forms apart: a binding that starts with it is already a
// name, and one that does not is read as a number.
constexpr std::string_view kKeyPrefix = "key.";

// Matches the exact spelling, case included. The result points into the constant table, so it
// stays valid for the whole run; null means the key is not shared.
const ShareableKey* find_key(std::string_view key) {
  for (const auto& entry : kShareableKeys) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// No C0 control, no DEL and no C1 control (U+0080 to U+009F are C2 80 to C2 9F in UTF-8).
bool value_has_control_character(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Where plain char is signed, bytes above 0x7F are negative and would count as below 0x20,
    // which would refuse text outside ASCII.
    const auto byte = static_cast<unsigned char>(value[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // C2 alone decides nothing, because it also starts ordinary characters: C2 85 is refused,
    // while C2 A0 passes.
    if (byte == 0xC2 && i + 1 < value.size()) {
      const auto next = static_cast<unsigned char>(value[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Lower-case letters, digits and dots only, so "left.shift" passes and "Left_Shift" does not.
bool is_key_name_tail(std::string_view tail) {
  for (char c : tail) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.')) return false;
  }
  return true;
}

bool is_key_name_value(std::string_view value) {
  // This name has neither of the two device prefixes below, so it needs a case of its own.
  if (value == "key.unknown") return true;
  for (std::string_view prefix :
       {std::string_view("key.keyboard."), std::string_view("key.mouse.")}) {
    // The form is enough here and the name need not be in the legacy table: "key.keyboard.f13" can
    // still be shared between modern modpacks.
    if (value.substr(0, prefix.size()) == prefix)
      return is_key_name_tail(value.substr(prefix.size()));
  }
  return false;
}

// Both ends count as inside, and text that does not parse as a number gives false. The finite
// check keeps infinities and NaN out whatever the limits are.
bool decimal_within(std::string_view value, double low, double high) {
  const auto number = parse_decimal(value);
  return number && std::isfinite(*number) && *number >= low && *number <= high;
}

bool satisfies(const ShareableKey& key, std::string_view value) {
  switch (key.rule) {
    case Rule::key_name:
      return is_key_name_value(value);
    case Rule::boolean:
      return value == "true" || value == "false";
    case Rule::unit:
      return decimal_within(value, 0.0, 1.0);
    case Rule::signed_unit:
      return decimal_within(value, -1.0, 1.0);
    case Rule::whole: {
      const auto number = parse_whole_number(value);
      // For guiScale, with limits 0 and 4, "4" passes and "5" is refused; the value is not pulled
      // back into range.
      return number && *number >= key.min && *number <= key.max;
    }
    case Rule::main_hand:
      return value == "left" || value == "right";
    case Rule::language:
      // Letters of either case and underscores are allowed, so both "en_us" and "en_US" pass.
      if (value.size() < 4 || value.size() > 16) return false;
      for (char c : value) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return false;
      }
      return true;
  }
  // Each listed rule returns inside the switch, so this is reached only by a Rule value outside
  // the enumeration and refuses it.
  return false;
}

}  // namespace

// Every piece between dots must be a whole number, but only the first two choose the class.
// "1.12.2" splits into 1, 12 and 2 and is legacy, "1.13" is modern, "24.5" is unsupported and
// "26.1" is modern. A text such as "1.20-pre1" fails at its second piece.
SharedVersionClass shared_version_class(std::string_view version) {
  std::vector<std::uint32_t> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = version.find('.', start);
    // After the last dot the length is npos, so the piece runs to the end of the text and the loop
    // stops once it is stored.
    const std::string_view piece =
        version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    const auto number = parse_whole_number(piece);
    if (!number) return SharedVersionClass::unsupported;
    pieces.push_back(*number);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A lone number is settled first because the test below reads pieces[1]. So "1" is unsupported
  // and "26" is modern.
  if (pieces.size() == 1) {
    return pieces[0] < 26 ? SharedVersionClass::unsupported : SharedVersionClass::modern;
  }
  if (pieces[0] == 1)
    return pieces[1] > 12 ? SharedVersionClass::modern : SharedVersionClass::legacy;
  if (pieces[0] < 26) return SharedVersionClass::unsupported;
  return SharedVersionClass::modern;
}

bool is_shared_key_binding(std::string_view key) {
  const ShareableKey* entry = find_key(key);
  return entry && entry->rule == Rule::key_name;
}

bool is_shareable_option(std::string_view key, std::string_view value) {
  const ShareableKey* entry = find_key(key);
  if (!entry) return false;
  // Length and control characters are checked for every key in one place, so the rules need not
  // repeat it. A line break inside a value would otherwise split the option line it is written to.
  if (value.size() > kMaxValueBytes || value_has_control_character(value)) return false;
  return satisfies(*entry, value);
}

std::optional<std::string_view> legacy_key_name(std::int32_t code) {
  for (const auto& entry : kLegacyKeyCodes) {
    if (entry.code == code) return entry.name;
  }
  return std::nullopt;
}

std::optional<std::int32_t> legacy_key_code(std::string_view name) {
  for (const auto& entry : kLegacyKeyCodes) {
    if (entry.name == name) return entry.code;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> shareable_option_of_line(std::string_view line) {
  const auto split = game_settings::split_option_line(line);
  if (!split) return std::nullopt;
  const auto [key, raw_value] = *split;
  std::string value(raw_value);
  // For "key_key.jump" with the value "57", the number maps to "keyboard.space" and the value
  // becomes "key.keyboard.space". A value that already starts with "key." skips this step.
  if (is_shared_key_binding(key) && raw_value.substr(0, kKeyPrefix.size()) != kKeyPrefix) {
    const auto code = game_settings::parse_signed_number(raw_value);
    if (!code) return std::nullopt;
    const auto name = legacy_key_name(*code);
    // A number with no known name drops the whole line, so it cannot reach a modpack where it
    // would mean nothing.
    if (!name) return std::nullopt;
    value = std::string(kKeyPrefix) + std::string(*name);
  }
  // The rule sees the translated value, since a key binding still in its numeric form would fail
  // it.
  if (!is_shareable_option(key, value)) return std::nullopt;
  return std::make_pair(std::string(key), std::move(value));
}

OptionMap collect_shareable_options(const std::vector<std::pair<std::string, std::string>>& pairs) {
  OptionMap map;
  // insert_or_assign replaces an earlier value; insert would keep the first one and reverse the
  // rule that the later line wins.
  for (const auto& [key, value] : pairs) map.insert_or_assign(key, value);
  return map;
}

OptionMap shareable_options_of_text(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::string_view line : game_settings::option_lines(text)) {
    // A line that is not shareable is passed over without an error. It also replaces nothing: a
    // valid line followed by an invalid one for the same key leaves the valid value.
    if (auto pair = shareable_option_of_line(line)) pairs.push_back(std::move(*pair));
  }
  return collect_shareable_options(pairs);
}

std::optional<std::string> option_for_target(std::string_view key, std::string_view value,
                                             SharedVersionClass target) {
  // Checked again because the pair need not come from shareable_option_of_line; callers may pass
  // any map.
  if (!is_shareable_option(key, value)) return std::nullopt;
  // Only bindings differ between the classes, so other options keep the same text in a legacy
  // modpack too.
  if (target != SharedVersionClass::legacy || !is_shared_key_binding(key)) {
    return std::string(value);
  }
  // Guards the substr below, which throws when its start lies past the end of the value.
  if (value.substr(0, kKeyPrefix.size()) != kKeyPrefix) return std::nullopt;
  const auto code = legacy_key_code(value.substr(kKeyPrefix.size()));
  // "key.mouse.left" gives "-100", but a name without a number gives nothing, so the caller writes
  // no override for it.
  if (!code) return std::nullopt;
  return std::to_string(*code);
}

std::string merge_shared_options(std::string_view text, const OptionMap& values,
                                 SharedVersionClass target) {
  // The map is ordered by key bytes, so appended lines come in ascending key order.
  std::vector<std::pair<std::string, std::string>> overrides;
  for (const auto& [key, value] : values) {
    // A pair that cannot be converted is left out of the overrides, so the target keeps its own
    // line for that key.
    if (auto converted = option_for_target(key, value, target)) {
      overrides.emplace_back(key, std::move(*converted));
    }
  }
  return game_settings::rewrite_option_lines(text, overrides);
}

}  // namespace orvel::runtime_preferences
