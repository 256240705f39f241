/*
 * Decides which loaders a content kind may use and which file names may enter a content folder.
 * The name check runs on raw UTF-8 bytes and calls the smaller helpers here: device-name
 * detection, the forbidden-character scan and the case-blind comparison. The suffix helpers return
 * views into the caller's text, so that text must outlive them. No function keeps state or touches
 * the disk, so calls may come in any order.
 */
#include "mod_install/file_names.hpp"

#include <array>

#include "core/text/text.hpp"
#include "core/text/utf8.hpp"

namespace orvel::mod_install {
namespace {

constexpr std::size_t kMaxNameBytes = 180;

// The text before the first dot, less trailing white space, in ASCII upper case.
std::string device_stem(std::string_view name) {
  // Without a dot, find gives npos and the whole name becomes the stem. "con .tar.jar" gives "con
  // ", which ends up as "CON".
  std::string_view stem = name.substr(0, name.find('.'));
  const std::u32string chars = core::decode_utf8_lossy(stem);
  std::size_t keep = chars.size();
  while (keep > 0 && core::is_white_space(chars[keep - 1])) --keep;
  std::string out = core::encode_utf8(std::u32string_view(chars).substr(0, keep));
  for (char& c : out) {
    // Bytes of multi-byte UTF-8 characters are all 0x80 or above, so this range test never alters
    // them.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Expects the upper-cased stem from device_stem; a lower-case "con" would not match.
bool is_device_name(std::string_view stem) {
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  if (!stem.starts_with("COM") && !stem.starts_with("LPT")) return false;
  // Both accepted prefixes are three bytes long, so this substr cannot throw. "COM" alone leaves
  // an empty rest and "COM10" leaves two digits; neither counts as a device.
  const std::string_view rest = stem.substr(3);
  if (rest.size() == 1) return rest[0] >= '0' && rest[0] <= '9';
  // The superscript digits take two bytes each in UTF-8, so the one-byte test above cannot catch
  // them.
  return rest == "\u00B9" || rest == "\u00B2" || rest == "\u00B3";
}

}  // namespace

orvel::expected<std::vector<std::string>, std::string> loaders_for_kind(modpacks::Kind kind,
                                                                        std::string_view loader) {
  switch (kind) {
    case modpacks::Kind::mod: {
      static constexpr std::array<std::string_view, 5> kModLoaders = {"forge", "quilt", "fabric",
                                                                      "neoforge", "liteloader"};
      for (std::string_view known : kModLoaders) {
        if (loader == known) return std::vector<std::string>{std::string(known)};
      }
      return orvel::make_unexpected(std::string(kUnsupportedLoader));
    }
    case modpacks::Kind::resourcepack:
      return std::vector<std::string>{"minecraft"};
    case modpacks::Kind::shader:
      return std::vector<std::string>{"iris", "optifine", "canvas", "vanilla"};
    case modpacks::Kind::datapack:
      return std::vector<std::string>{"datapack"};
  }
  // Reached only when `kind` holds a value outside the enumerators handled above.
  return orvel::make_unexpected(std::string(kUnsupportedLoader));
}

bool has_forbidden_filename_char(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size()) {
    // Works on code points because the range 0x7F to 0x9F also occurs as continuation bytes: "À"
    // is C3 80 and a byte-wise test would refuse it. The call also moves `position` forward.
    const char32_t c = core::next_code_point(text, position);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
      case U'"':
      case U'*':
      case U'/':
      case U':':
      case U'<':
      case U'>':
      case U'?':
      case U'\\':
      case U'|':
        return true;
      default:
        break;
    }
  }
  return false;
}

bool same_name_ignore_case(std::string_view text, std::optional<std::string_view> other) {
  if (!other || other->size() != text.size()) return false;
  return core::ascii_equals_ignore_case(text, *other);
}

bool is_safe_content_file_name(std::string_view name, std::string_view extension) {
  // Names are file-system bytes: text that is not UTF-8 is never a name we write.
  if (!core::is_valid_utf8(name)) return false;
  // The device check looks at the text before the first dot, the extension check below at the text
  // after the last one. "nul.jar" is therefore refused although its extension fits.
  if (is_device_name(device_stem(name))) return false;
  if (name.size() > kMaxNameBytes) return false;
  if (name.starts_with('.')) return false;
  if (core::trim_white_space(name) != name) return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  // The extension is passed without its dot. "a.jar.disabled" fails for "jar", so callers holding
  // a disabled file's name must strip the suffix first.
  if (!same_name_ignore_case(name.substr(dot + 1), extension)) return false;
  return !has_forbidden_filename_char(name);
}

std::string_view strip_disabled_suffixes(std::string_view name) {
  while (name.ends_with(kDisabledSuffix)) name.remove_suffix(kDisabledSuffix.size());
  return name;
}

// "a.jar.disabled.disabled" becomes "a.jar.disabled" here, while strip_disabled_suffixes goes on
// to "a.jar".
std::string_view strip_one_disabled_suffix(std::string_view name) {
  if (name.ends_with(kDisabledSuffix)) name.remove_suffix(kDisabledSuffix.size());
  return name;
}

}  // namespace orvel::mod_install
