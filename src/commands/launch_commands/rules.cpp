/*
 * Turns parsed version metadata into decisions for one fixed machine. Rule lists are reduced to a
 * yes or no, which filters the conditional arguments; a library entry is turned into the jar and
 * natives jar to fetch; and a loader's profile is folded into its parent version by comparing
 * library keys. The functions share no state and touch neither disk nor network, so a result
 * depends on the arguments alone.
 */
#include "commands/launch_commands/rules.hpp"

#include <utility>

#include "core/text/text.hpp"

namespace orvel::launch_commands {

namespace {

// A missing block, name or architecture places no limit, so a rule without `os` matches every
// system. Names are compared exactly, case included.
bool os_matches(const std::optional<RuleOperatingSystem>& os) {
  if (!os) return true;
  // The operating-system version is never looked at: no rule may hinge on it here.
  if (os->name && *os->name != kRuleOsName) return false;
  if (os->arch && *os->arch != "amd64" && *os->arch != "x86_64") return false;
  return true;
}

bool rule_applies(const Rule& rule) {
  if (!os_matches(rule.os)) return false;
  for (const auto& [name, enabled] : rule.features) {
    (void)name;
    // A feature listed as false is met, because nothing is enabled; a single one listed as true
    // rules the whole rule out.
    if (enabled) return false;  // no launcher feature is enabled
  }
  return true;
}

// `from` must not be empty: an empty match would leave `start` where it is and the loop would
// never end. The search resumes behind each match in the source text, so `to` may contain `from`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// Empty parts are kept, so "a::b" gives "a", "" and "b". The parts are views into `text` and must
// not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

template <class T>
void append_all(std::vector<T>& to, std::vector<T>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

bool rules_allow(const std::vector<Rule>& rules) {
  if (rules.empty()) return true;
  bool allowed = false;
  for (const Rule& rule : rules) {
    // Each rule that applies overwrites the verdict of the earlier ones: allow without `os`
    // followed by disallow for "linux" ends in false. An action other than "allow", in whatever
    // case, denies.
    if (rule_applies(rule)) allowed = core::ascii_equals_ignore_case(rule.action, "allow");
  }
  return allowed;
}

std::vector<std::string> expand_arguments(const std::vector<ConditionalArgument>& arguments) {
  std::vector<std::string> out;
  for (const ConditionalArgument& argument : arguments) {
    if (const auto* plain = std::get_if<std::string>(&argument)) {
      out.push_back(*plain);
      continue;
    }
    const Ruled& ruled = std::get<Ruled>(argument);
    if (!rules_allow(ruled.rules)) continue;
    if (const auto* one = std::get_if<std::string>(&ruled.value)) {
      out.push_back(*one);
    } else {
      const auto& many = std::get<std::vector<std::string>>(ruled.value);
      out.insert(out.end(), many.begin(), many.end());
    }
  }
  return out;
}

orvel::expected<DownloadArtifact, std::string> maven_artifact_path(
    const Library& library, std::string_view default_repository) {
  if (library.downloads && library.downloads->artifact) return *library.downloads->artifact;

  std::string_view coordinate = library.name;
  std::string_view extension = "jar";
  // The extension is cut off before the split on ":", or it would end up in the version or
  // classifier. "g:a:1@zip" leaves "g:a:1" with extension "zip"; text from a second "@" on is
  // dropped.
  if (const std::size_t at = coordinate.find('@'); at != std::string_view::npos) {
    std::string_view rest = coordinate.substr(at + 1);
    extension = rest.substr(0, rest.find('@'));
    coordinate = coordinate.substr(0, at);
  }
  const std::vector<std::string_view> parts = split(coordinate, ':');
  if (parts.size() < 3 || parts.size() > 4)
    return make_unexpected(std::string(kInvalidMavenCoordinate));
  for (std::string_view part : parts) {
    // Since split keeps empty parts, "g::1" passes the count of three and is refused only here.
    if (part.empty() || part.find_first_of("/\\") != std::string_view::npos) {
      return make_unexpected(std::string(kInvalidMavenCoordinate));
    }
  }
  const std::string_view group = parts[0];
  const std::string_view artifact = parts[1];
  const std::string_view version = parts[2];

  // Only the group's dots become folders; the version keeps its own. "org.example:tool:1.2:extra"
  // gives "org/example/tool/1.2/tool-1.2-extra.jar".
  std::string path = replace_all(group, ".", "/");
  path.append("/").append(artifact).append("/").append(version).append("/");
  path.append(artifact).append("-").append(version);
  if (parts.size() == 4) path.append("-").append(parts[3]);
  path.append(".").append(extension);

  std::string_view base = library.url ? std::string_view(*library.url) : default_repository;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);

  DownloadArtifact out;
  // The URL has to be built before `path` is moved into the result. The base has lost its trailing
  // slashes by now, so exactly one separates the two.
  out.url = std::string(base) + "/" + path;
  out.path = std::move(path);
  return out;
}

std::optional<DownloadArtifact> native_classifier(const Library& library) {
  const auto entry = library.natives.find(std::string(kRuleOsName));
  if (entry == library.natives.end()) return std::nullopt;
  if (!library.downloads) return std::nullopt;
  // "natives-linux-${arch}" is looked up as "natives-linux-64". A classifier that is named but not
  // published gives no result rather than an error.
  const std::string classifier = replace_all(entry->second, "${arch}", kNativesArch);
  const auto found = library.downloads->classifiers.find(classifier);
  if (found == library.downloads->classifiers.end()) return std::nullopt;
  return found->second;
}

// Version and classifier are left out of the key, so "g:a:1" and "g:a:2:extra" both give "g:a" and
// count as the same library.
std::string library_key(std::string_view name) {
  const std::size_t first = name.find(':');
  if (first == std::string_view::npos) return std::string(name);
  const std::size_t second = name.find(':', first + 1);
  if (second == std::string_view::npos) return std::string(name);
  return std::string(name.substr(0, second));
}

void collect_library_keys(const std::vector<Library>& libraries, std::set<std::string>& keys) {
  for (const Library& library : libraries) keys.insert(library_key(library.name));
}

bool library_key_is_new(const std::set<std::string>& keys, std::string_view name) {
  return !keys.contains(library_key(name));
}

VersionMetadata merge_inherited_version(VersionMetadata parent, VersionMetadata child) {
  if (!child.id.empty()) parent.id = std::move(child.id);
  if (!child.mainClass.empty()) parent.mainClass = std::move(child.mainClass);

  // The child's keys must be gathered before its libraries are moved out below. With "g:a:1" in
  // the parent and "g:a:2" in the child only the latter survives, while entries sharing a key
  // within the child are all kept.
  std::set<std::string> child_keys;
  collect_library_keys(child.libraries, child_keys);
  std::vector<Library> libraries;
  libraries.reserve(parent.libraries.size() + child.libraries.size());
  for (Library& library : parent.libraries) {
    if (library_key_is_new(child_keys, library.name)) libraries.push_back(std::move(library));
  }
  append_all(libraries, std::move(child.libraries));
  parent.libraries = std::move(libraries);

  if (child.arguments) {
    // The parent may carry no argument lists; empty ones are created so the child's can be
    // appended. Parent arguments come first.
    if (!parent.arguments) parent.arguments.emplace();
    append_all(parent.arguments->game, std::move(child.arguments->game));
    append_all(parent.arguments->jvm, std::move(child.arguments->jvm));
  }

  if (child.minecraftArguments) {
    if (parent.minecraftArguments) {
      *parent.minecraftArguments += " " + *child.minecraftArguments;
    } else {
      parent.minecraftArguments = std::move(child.minecraftArguments);
    }
  }
  return parent;
}

}  // namespace orvel::launch_commands
