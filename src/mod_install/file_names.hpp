#pragma once
// The fixed naming rules of content files: which catalog loaders fit a kind, which file names may
// enter a content folder, and how two names compare without regard to letter case. Pure
// functions; no file system.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "modpacks/content_kind.hpp"

namespace orvel::mod_install {

inline constexpr std::string_view kUnsupportedLoader =
    "Choose a modpack with a supported mod loader to install mods.";
inline constexpr std::string_view kDisabledSuffix = ".disabled";

// The catalog loader names allowed for `kind`; `loader` is the modpack's loader text already in
// ASCII lower case and matters only for mods.
orvel::expected<std::vector<std::string>, std::string> loaders_for_kind(modpacks::Kind kind,
                                                                        std::string_view loader);

// True at the first control character (U+0000–U+001F, U+007F–U+009F) or one of " * / : < > ? \ |.
bool has_forbidden_filename_char(std::string_view text);

// False when `other` is absent or the byte lengths differ; else the bytes compared with ASCII
// letters folded.
bool same_name_ignore_case(std::string_view text, std::optional<std::string_view> other);

// A name that may be a content file on every system the launcher supports: no device name, at
// most 180 bytes, no leading dot, no surrounding white space, ending in "." and `extension`
// (ignoring case), and no forbidden character.
bool is_safe_content_file_name(std::string_view name, std::string_view extension);

// `name` less every trailing ".disabled" (exact case).
std::string_view strip_disabled_suffixes(std::string_view name);
// `name` less one trailing ".disabled" (exact case).
std::string_view strip_one_disabled_suffix(std::string_view name);

}  // namespace orvel::mod_install
