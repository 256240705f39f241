// A version's metadata document (also a loader profile): whatever the reader accepts, written
// back in either record form, reads to the same record. What the launch makes of it must hold as
// well: every library jar and natives jar it would fetch lands inside the libraries folder, and a
// profile folded into itself keeps exactly its own libraries. The optional Java version reader
// takes the same document's value the way the local server's metadata uses it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <filesystem>

#include "commands/launch_commands/downloads.hpp"
#include "commands/launch_commands/rules.hpp"
#include "core/json/json_record.hpp"
#include "launch_records.hpp"

namespace lc = orvel::launch_commands;
namespace fs = std::filesystem;

namespace {

void require_inside(const fs::path& folder, const lc::DownloadArtifact& artifact) {
  auto target = lc::resolve_download_target(artifact, folder);
  if (!target) return;
  const fs::path relative = target->path.lexically_relative(folder);
  FUZZ_REQUIRE(!relative.empty());
  for (const fs::path& part : relative) FUZZ_REQUIRE(part != ".." && part != "." && part != "");
  FUZZ_REQUIRE(target->path.string().starts_with(folder.string() + "/"));
}

void check_launch_use(const lc::VersionMetadata& metadata) {
  static const fs::path libraries = "/nonexistent-orvel-fuzz/libraries";
  for (const lc::Library& library : metadata.libraries) {
    (void)lc::rules_allow(library.rules);
    (void)lc::library_key(library.name);
    if (auto artifact = lc::maven_artifact_path(library)) require_inside(libraries, *artifact);
    if (auto natives = lc::native_classifier(library)) require_inside(libraries, *natives);
  }
  if (metadata.arguments) {
    (void)lc::expand_arguments(metadata.arguments->game);
    (void)lc::expand_arguments(metadata.arguments->jvm);
  }
  FUZZ_REQUIRE(lc::merge_inherited_version(metadata, metadata).libraries == metadata.libraries);
  FUZZ_REQUIRE(lc::merge_inherited_version({}, metadata).libraries == metadata.libraries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    orvel::core::JsonCursor cursor(text);
    auto java = lc::read_optional_java_version(cursor);
    if (java && cursor.finish() && *java) {
      const std::string again = orvel::core::dump_json_compact(
          orvel::fuzz::Json{{"majorVersion", (*java)->majorVersion}});
      orvel::core::JsonCursor reread(again);
      auto same = lc::read_optional_java_version(reread);
      FUZZ_REQUIRE(same && *same == *java);
    }
  }
  auto metadata = lc::read_version_metadata(text);
  if (!metadata) return 0;
  orvel::fuzz::require_round_trip(*metadata, orvel::fuzz::write_version_metadata,
                                  lc::read_version_metadata);
  check_launch_use(*metadata);
  return 0;
}
