#pragma once
// What a commit writes into its staging folder before it changes anything, so that a later run
// can tell a finished change from an interrupted one and undo the latter. Names only, relative to
// the modpack folder's known places, so a modpack folder moved to the trash and back still
// recovers.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "mod_install/staging.hpp"

namespace orvel::mod_install {

struct CommitRecord {
  struct Placed {
    std::string file_name;    // the target in the content folder
    std::string staged_name;  // its source in the staging folder
  };
  struct MovedAside {
    std::string backup_id;  // the id folder under ".orvel-removed-mods"
    std::string file_name;  // the name in the content folder and in the id folder
  };
  struct ManifestIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };
  std::string content_folder;  // its name directly inside the modpack folder
  bool created_content_folder = false;
  std::optional<MovedAside> moved_aside;
  std::vector<Placed> placed;
  std::optional<ManifestIdentity> manifest;  // the staged manifest, once it is in place
};

// Writes the record as "commit" in the staging folder through a flushed temporary and a rename,
// then flushes the folder: a record that exists is always whole. The record is added to the
// folder's files.
orvel::expected<void, std::string> write_commit_record(StagingFolder& staging,
                                                       const CommitRecord& record);

// The record of a staging folder: none when it has no record; an error when one exists but
// cannot be read or is not one of ours.
enum class RecordProblem { unreadable };
orvel::expected<std::optional<CommitRecord>, RecordProblem> read_commit_record(
    const std::filesystem::path& staging_folder);

}  // namespace orvel::mod_install
