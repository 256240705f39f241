/*
 * Collects the folders that may hold Steam libraries. steam_roots() gives the client's own root
 * and those named by environment variables; steam_library_folders() adds the folders listed in
 * each root's libraryfolders.vdf. The list is read line by line: vdf_line_value() picks out a
 * quoted value, backslashes are undoubled, and only absolute paths go on to insert_ordered(). That
 * insertion relies on compare_steam_paths() for both sorting and dropping duplicates, so the
 * result must stay in that order throughout.
 */
#include "platform/steam_libraries.hpp"

#include <cstdlib>

#include "platform/file_system.hpp"
#include "platform/known_folders.hpp"

namespace orvel::platform {
namespace {

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF). The platform layer
// sits below the text helpers, so it keeps this small check of its own.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  while (i < text.size()) {
    unsigned char lead = byte(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    // The limits for the second byte narrow with some leads: e0 80 80 would be an overlong form,
    // ed a0 80 is the surrogate U+D800, and f4 90 80 80 would be U+110000.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return false;
    }
    // Must come before the continuation bytes are read, as a sequence cut off at the end would be
    // read past the text.
    if (text.size() - i < length) return false;
    if (byte(i + 1) < low || byte(i + 1) > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return false;
    }
    i += length;
  }
  return true;
}

// The Unicode White_Space code points (a fixed set of 25).
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// The length of the well-formed sequence starting at `at` and its value; a byte that starts no
// well-formed sequence counts as one character that is not white space.
std::size_t sequence_at(std::string_view text, std::size_t at, char32_t& value) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  // Only a first guess from the lead byte. A stray continuation byte such as 0x80 gets length 2
  // here and is then rejected by is_valid_utf8().
  std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
  if (length > text.size() - at || !is_valid_utf8(text.substr(at, length))) {
    value = 0xfffd;
    return 1;
  }
  static constexpr unsigned char kLeadMask[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
  // The mask keeps the payload bits of the lead, and each further byte adds six: e3 80 80 starts
  // as 3, becomes 0xc0, then 0x3000, which is white space.
  value = lead & kLeadMask[length];
  for (std::size_t k = 1; k < length; ++k) {
    value = (value << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3f);
  }
  return length;
}

// One forward pass notes where the first visible character starts and where the last one ends;
// first == text.size() stands for none found. For "  a b " first is 2 and end is 5, giving "a b".
std::string_view trim_white_space(std::string_view text) {
  std::size_t first = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    char32_t value = 0;
    std::size_t length = sequence_at(text, at, value);
    if (!is_white_space(value)) {
      if (first == text.size()) first = at;
      end = at + length;
    }
    at += length;
  }
  if (first == text.size()) return {};
  return text.substr(first, end - first);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The next component at or after `at`, skipping separators; empty at the end.
std::string_view next_component(std::string_view path, std::size_t& at) {
  while (at < path.size() && path[at] == '/') ++at;
  std::size_t start = at;
  while (at < path.size() && path[at] != '/') ++at;
  return path.substr(start, at - start);
}

// Keeps `paths` sorted under the library order; an entry equal to one present is dropped, so the
// first written form stays.
void insert_ordered(std::vector<std::filesystem::path>& paths, std::filesystem::path path) {
  // Binary search, which works only while paths is sorted by the same comparison. At the end low
  // is the place before the first greater entry.
  std::size_t low = 0;
  std::size_t high = paths.size();
  while (low < high) {
    std::size_t middle = (low + high) / 2;
    int order = compare_steam_paths(paths[middle].native(), path.native());
    if (order == 0) return;
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  paths.insert(paths.begin() + static_cast<std::ptrdiff_t>(low), std::move(path));
}

// Turns each pair of backslashes into one and keeps a single one as it is, so three in a row
// become two.
std::string undouble_backslashes(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    out.push_back(value[i]);
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
  }
  return out;
}

void add_library_values(std::vector<std::filesystem::path>& result, std::string_view text) {
  std::size_t taken = 0;
  std::size_t at = 0;
  // The last line sets at to size + 1, which ends the loop even when the text has no final
  // newline.
  while (at <= text.size() && taken < kSteamLibraryValuesPerList) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto value = vdf_line_value(line, "path")) {
      // Counted before the path is checked, so relative and duplicate values also use up the
      // limit.
      ++taken;
      std::string folder = undouble_backslashes(*value);
      if (is_absolute_steam_path(folder)) insert_ordered(result, std::filesystem::path(folder));
    }
    at = end + 1;
  }
}

}  // namespace

bool is_absolute_steam_path(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

// Compares component by component, so repeated and trailing slashes do not matter: "/a//b/" equals
// "/a/b". "/a/b" sorts before "/a-b", although plain byte order would put "-" ahead of "/". A
// leading slash is ignored as well, so callers check for absolute paths first.
int compare_steam_paths(std::string_view a, std::string_view b) {
  std::size_t at_a = 0;
  std::size_t at_b = 0;
  while (true) {
    std::string_view part_a = next_component(a, at_a);
    std::string_view part_b = next_component(b, at_b);
    // An empty part means that path has ended, so a parent folder sorts before its contents.
    if (part_a.empty() || part_b.empty()) {
      return part_a.empty() ? (part_b.empty() ? 0 : -1) : 1;
    }
    if (int order = part_a.compare(part_b); order != 0) return order < 0 ? -1 : 1;
  }
}

// The client's root comes first, and duplicates are kept. Variable values count only when they
// start with "/", so a drive path such as "C:\Program Files" is passed over.
std::vector<std::filesystem::path> steam_roots() {
  std::vector<std::filesystem::path> roots;
  if (auto client = find_steam_root(); client && is_absolute_steam_path(client->native())) {
    roots.push_back(*client);
  }
  for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && is_absolute_steam_path(value)) {
      roots.push_back(std::filesystem::path(value) / "Steam");
    }
  }
  return roots;
}

std::vector<std::filesystem::path> steam_library_folders() {
  std::vector<std::filesystem::path> result;
  for (auto& root : steam_roots()) insert_ordered(result, root);
  // A copy, because add_library_values() inserts into result and would invalidate a loop over it.
  // It also means that listed folders are not searched for lists of their own.
  const std::vector<std::filesystem::path> roots = result;
  for (const auto& root : roots) {
    auto text = read_capped_file(root / "steamapps" / "libraryfolders.vdf", kSteamLibraryListCap);
    // A root whose list is missing or not valid UTF-8 adds nothing more but stays in the result
    // itself.
    if (!text || !is_valid_utf8(*text)) continue;
    add_library_values(result, *text);
  }
  return result;
}

// Takes the first quoted text as the key and the next as the value: "path" followed by
// "/mnt/games" gives /mnt/games. A line with no quoted value, such as a section name, gives
// nothing. The value ends at the next quote, or at the end of the trimmed line if there is none.
std::optional<std::string> vdf_line_value(std::string_view line, std::string_view key) {
  std::string_view text = trim_white_space(line);
  if (text.empty() || text.front() != '"') return std::nullopt;
  std::size_t key_end = text.find('"', 1);
  if (key_end == std::string_view::npos) return std::nullopt;
  if (!equals_ignoring_ascii_case(text.substr(1, key_end - 1), key)) return std::nullopt;
  std::size_t value_start = text.find('"', key_end + 1);
  if (value_start == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(value_start + 1);
  return std::string(rest.substr(0, rest.find('"')));
}

}  // namespace orvel::platform
