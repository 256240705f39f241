#pragma once
// Which of the game's options a player carries from one modpack to the others, and how their
// values move between game versions. Pure text work; nothing here touches a file.
//
// Old releases (up to 1.12) store key bindings as numeric key codes, newer ones as names such as
// "key.keyboard.space"; shared values are always kept in the name form and turned back into codes
// only when they are written into an old modpack.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel::runtime_preferences {

using OptionMap = std::map<std::string, std::string, std::less<>>;

enum class SharedVersionClass { legacy, modern, unsupported };

// 1.0 to 1.12.x legacy; 1.13 and later, and versions whose first number is 26 or more, modern;
// everything else (pre-releases, snapshots, texts that are not dot-separated numbers) unsupported.
SharedVersionClass shared_version_class(std::string_view version);

bool is_shared_key_binding(std::string_view key);
// One of the 76 shareable keys with a value that satisfies the key's rule.
bool is_shareable_option(std::string_view key, std::string_view value);

// The key name paired with a legacy key code ("keyboard.space" for 57), and back.
std::optional<std::string_view> legacy_key_name(std::int32_t code);
std::optional<std::int32_t> legacy_key_code(std::string_view name);

// The shareable pair a line of "options.txt" (without its line ending) contributes; a numeric key
// code of a key binding comes back as its "key." name.
std::optional<std::pair<std::string, std::string>> shareable_option_of_line(std::string_view line);

// Every shareable pair of a whole text, a later line of the same key replacing an earlier one.
OptionMap shareable_options_of_text(std::string_view text);

// The later of two equal keys wins.
OptionMap collect_shareable_options(const std::vector<std::pair<std::string, std::string>>& pairs);

// The value to write into a modpack of class `legacy` or `modern`: nothing for a pair that is not
// shareable, or for a key name that has no legacy code when the target is legacy.
std::optional<std::string> option_for_target(std::string_view key, std::string_view value,
                                             SharedVersionClass target);

// The text with the shared values in place (legacy codes for a legacy target); every other byte
// stays. With nothing to write the text comes back unchanged.
std::string merge_shared_options(std::string_view text, const OptionMap& values,
                                 SharedVersionClass target);

}  // namespace orvel::runtime_preferences
