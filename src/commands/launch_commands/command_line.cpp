/*
 * Turns a prepared version, an account and a memory size into the JVM and game argument lists. The
 * class path is joined first and goes into a placeholder table, through which the version's
 * argument templates are then filled. After the templates, the JVM list is completed with the
 * class path and natives folder if no template supplied them, and with the launcher's own
 * properties. That order matters, since the checks look at what the templates have already added.
 */
#include "commands/launch_commands/command_line.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "commands/launch_commands/launcher_identity.hpp"
#include "commands/launch_commands/rules.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"

namespace orvel::launch_commands {

namespace {

// Pieces of a legacy argument text, split at every run of Unicode white space.
std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t start = position;
    const char32_t c = core::next_code_point(text, position);
    if (core::is_white_space(c)) {
      // For "a  b" the second space finds current empty and adds no piece. The clear that follows
      // is needed because a moved-from string has no guaranteed content.
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(start, position - start));
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

std::string substitute(std::string_view item, const PlaceholderTable& table) {
  std::string out;
  out.reserve(item.size());
  std::size_t position = 0;
  while (position < item.size()) {
    const std::size_t at = item.find("${", position);
    if (at == std::string_view::npos) break;
    out.append(item.substr(position, at - position));
    const std::string_view rest = item.substr(at);
    // Keys include the closing brace, so "${classpath}" cannot match the start of
    // "${classpath_separator}" and the order of the table does not affect the result.
    const auto match = std::find_if(table.begin(), table.end(), [rest](const auto& entry) {
      return rest.starts_with(entry.first);
    });
    // Only the two opening characters are stepped over, so the search goes on inside the unknown
    // text: "${x}${user_type}" becomes "${x}msa".
    if (match == table.end()) {
      out.append("${");
      position = at + 2;
    } else {
      out.append(match->second);
      position = at + match->first.size();
    }
  }
  out.append(item.substr(position));
  return out;
}

bool any_equal(const std::vector<std::string>& items, std::string_view a, std::string_view b) {
  return std::any_of(items.begin(), items.end(),
                     [&](const std::string& item) { return item == a || item == b; });
}

bool any_starts_with(const std::vector<std::string>& items, std::string_view prefix) {
  return std::any_of(items.begin(), items.end(),
                     [&](const std::string& item) { return item.starts_with(prefix); });
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  return core::utf8_lossy(path.native());
}

std::string join_classpath(const std::vector<std::filesystem::path>& entries) {
  std::string text;
  bool first = true;
  for (const auto& entry : entries) {
    const std::string piece = path_text(entry);
    // One such entry discards everything joined so far. An empty list gives empty text too, so the
    // result alone does not tell the two cases apart.
    if (piece.find(kClasspathSeparator) != std::string::npos ||
        piece.find('"') != std::string::npos) {
      return {};
    }
    if (!first) text.push_back(kClasspathSeparator);
    text.append(piece);
    first = false;
  }
  return text;
}

PlaceholderTable launch_placeholders(const PreparedVersion& version, const LaunchAccount& account,
                                     const std::filesystem::path& game_folder,
                                     std::string_view client_id, std::string classpath_text) {
  // The access token stands under two keys, so this table needs the same care as the finished
  // lists.
  return {
      {"${auth_player_name}", account.username},
      {"${version_name}", version.version_id},
      {"${game_directory}", path_text(game_folder)},
      {"${assets_root}", path_text(version.assets_folder)},
      {"${assets_index_name}", version.asset_index_name},
      {"${auth_uuid}", account.id},
      {"${auth_access_token}", account.minecraftAccessToken},
      {"${auth_session}", account.minecraftAccessToken},
      {"${user_type}", "msa"},
      {"${version_type}", "release"},
      {"${natives_directory}", path_text(version.natives_folder)},
      {"${launcher_name}", std::string(kLauncherName)},
      {"${launcher_version}", std::string(kLauncherVersion)},
      {"${classpath}", std::move(classpath_text)},
      {"${library_directory}", path_text(version.libraries_folder)},
      {"${classpath_separator}", std::string(1, kClasspathSeparator)},
      {"${user_properties}", "{}"},
      {"${auth_xuid}", ""},
      {"${clientid}", std::string(client_id)},
  };
}

void substitute_launch_arguments(std::vector<std::string> items, const PlaceholderTable& table,
                                 std::vector<std::string>& target) {
  target.reserve(target.size() + items.size());
  for (const std::string& item : items) target.push_back(substitute(item, table));
}

LaunchCommandArguments build_launch_arguments(const PreparedVersion& version,
                                              const LaunchAccount& account,
                                              const std::filesystem::path& game_folder,
                                              std::string_view client_id, std::uint8_t memory_gb) {
  std::string classpath_text = join_classpath(version.classpath);
  const PlaceholderTable table =
      launch_placeholders(version, account, game_folder, client_id, classpath_text);

  LaunchCommandArguments out;
  // Clamping comes before the multiplication: 0 gives 2048, 4 gives 4096 and 200 gives 24576. The
  // lowest result stays above the fixed 512M starting heap, as Java refuses a starting heap larger
  // than the maximum.
  const unsigned mebibytes = std::clamp<unsigned>(memory_gb, 2, 24) * 1024;
  out.jvm.push_back("-Xms512M");
  out.jvm.push_back(fmt::format("-Xmx{}M", mebibytes));

  const VersionMetadata& metadata = version.metadata;
  // The structured arguments win when a version has both forms. With neither, the game list stays
  // empty and the JVM list gets only the entries added here.
  if (metadata.arguments) {
    substitute_launch_arguments(expand_arguments(metadata.arguments->jvm), table, out.jvm);
    substitute_launch_arguments(expand_arguments(metadata.arguments->game), table, out.game);
  } else if (metadata.minecraftArguments) {
    // The text is split before values go in, so a game folder with a space in its name remains one
    // argument. This form supplies no JVM items, which leaves the class path and natives folder to
    // the checks below.
    substitute_launch_arguments(split_white_space(*metadata.minecraftArguments), table, out.game);
  }

  // The option and its value are separate items, hence the comparison of whole items. The natives
  // option below carries its value in the same item and is found by prefix.
  if (!any_equal(out.jvm, "-classpath", "-cp")) {
    out.jvm.push_back("-cp");
    out.jvm.push_back(std::move(classpath_text));
  }
  if (!any_starts_with(out.jvm, "-Djava.library.path=")) {
    out.jvm.push_back("-Djava.library.path=" + path_text(version.natives_folder));
  }
  out.jvm.push_back(fmt::format("-Dminecraft.launcher.brand={}", kLauncherName));
  out.jvm.push_back(fmt::format("-Dminecraft.launcher.version={}", kLauncherVersion));
  // Added as it stands, without passing through the placeholder table.
  if (version.logging_argument) out.jvm.push_back(*version.logging_argument);
  return out;
}

}  // namespace orvel::launch_commands
