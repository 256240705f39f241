// The file list of a Java runtime. Whatever the reader accepts, written back in either record
// form, reads to the same list. Every name goes through the installer's path check, and every
// link the installer would create must, read as plain text with its folder, stay inside the
// runtime folder (the check may refuse more, never less).
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/launch_commands/downloads.hpp"
#include "launch_records.hpp"

namespace lc = orvel::launch_commands;

namespace {

std::vector<std::string_view> parts_of(std::string_view path) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

void check_safe_path(const std::string& safe) {
  FUZZ_REQUIRE(!safe.empty() && safe.front() != '/');
  for (std::string_view part : parts_of(safe)) {
    FUZZ_REQUIRE(!part.empty() && part != "." && part != "..");
    FUZZ_REQUIRE(part.find('\\') == std::string_view::npos);
  }
  auto again = lc::safe_relative_path(safe);
  FUZZ_REQUIRE(again && *again == safe);
}

// Whether `target`, followed as plain text from the link's own folder, never climbs above the
// runtime folder.
bool lexically_inside(std::string_view link_path, std::string_view target) {
  std::vector<std::string_view> stack = parts_of(link_path);
  stack.pop_back();
  for (std::string_view part : parts_of(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (stack.empty()) return false;
      stack.pop_back();
    } else {
      stack.push_back(part);
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Never created: nothing on disk is a link, so only the list itself decides.
  static const std::filesystem::path runtime_folder = "/nonexistent-orvel-fuzz/runtime/java";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = lc::read_java_runtime_manifest(text);
  if (!manifest) return 0;
  orvel::fuzz::require_round_trip(*manifest, orvel::fuzz::write_java_runtime_manifest,
                                  lc::read_java_runtime_manifest);

  std::uint64_t files = 0;
  std::set<std::string> links;
  for (const auto& [name, file] : manifest->files) {
    if (file.type == "file") ++files;
    auto safe = lc::safe_relative_path(name);
    if (!safe) continue;
    check_safe_path(*safe);
    if (file.type == "link") links.insert(*safe);
  }
  FUZZ_REQUIRE(lc::count_runtime_files(*manifest) == files);

  for (const auto& [name, file] : manifest->files) {
    if (file.type != "link" || !file.target) continue;
    auto safe = lc::safe_relative_path(name);
    if (!safe) continue;
    if (lc::runtime_link_stays_inside(runtime_folder, *safe, *file.target, links)) {
      FUZZ_REQUIRE(!file.target->empty() && file.target->front() != '/');
      FUZZ_REQUIRE(lexically_inside(*safe, *file.target));
    }
  }
  return 0;
}
