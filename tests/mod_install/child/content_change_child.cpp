// Changes a modpack's mods the way the launcher does, to be killed part-way by a test.
//
//   content_change_child toggle <modpack>        A → B → C → A … until killed
//   content_change_child step <modpack> <n>      one change from the current state, killed right
//                                                after its n-th file operation (exit 0 when it
//                                                had fewer)
//   content_change_child recover <modpack> <n>   recovery, killed the same way
//
// States: A = {keep.jar, old.jar}; B = {keep.jar, new-a.jar, new-b.jar} (old.jar replaced by two
// files); C = {keep.jar, new-a.jar} (new-b.jar removed); C → A replaces new-a.jar by old.jar.
// Every file holds "PK\3\4 " and its name; the manifest has one item per file.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mod_install/change_transaction.hpp"
#include "mod_install/content_recovery.hpp"
#include "mod_install/staging.hpp"
#include "modpacks/content_manifest.hpp"
#include "platform/file_faults.hpp"
#include "platform/file_system.hpp"

namespace fs = std::filesystem;
using namespace orvel;
using namespace orvel::mod_install;

namespace {

PlannedFile planned(const std::string& name) {
  PlannedFile file;
  file.file_name = name;
  file.item = {{"section", "mods"}, {"fileName", name}, {"name", name}};
  return file;
}

std::optional<std::string> read_snapshot(const fs::path& pack) {
  auto snapshot =
      modpacks::read_content_manifest_snapshot(pack / std::string(modpacks::kContentManifestName));
  if (!snapshot) std::exit(3);
  return *snapshot;
}

// One change: `out` leaves, `in` arrive.
void change(const fs::path& pack, const std::string& out, const std::vector<std::string>& in) {
  const fs::path mods = pack / "mods";
  recover_content_changes(pack);
  auto installed = installed_file_identity(mods, out);
  if (!installed) std::exit(4);
  const auto snapshot = read_snapshot(pack);
  auto staging = create_staging_folder(pack);
  if (!staging) std::exit(5);
  std::vector<PlannedFile> files;
  std::vector<fs::path> staged;
  for (std::size_t i = 0; i < in.size(); ++i) {
    files.push_back(planned(in[i]));
    auto file = create_staged_file(*staging, std::to_string(i));
    if (!file || platform::write_all(file->fd.get(), "PK\x03\x04 " + in[i]) ||
        platform::flush_file(file->fd.get())) {
      std::exit(6);
    }
    staged.push_back(file->path);
  }
  auto committed = commit_content_change(pack, mods, files, staged, *staging, snapshot, *installed);
  if (!committed) {
    std::fprintf(stderr, "%s\n", committed.error().c_str());
    std::exit(7);
  }
  staging->release();
}

void next_change(const fs::path& pack) {
  recover_content_changes(pack);
  const fs::path mods = pack / "mods";
  if (fs::exists(mods / "old.jar")) {
    change(pack, "old.jar", {"new-a.jar", "new-b.jar"});
  } else if (fs::exists(mods / "new-b.jar")) {
    change(pack, "new-b.jar", {});
  } else {
    change(pack, "new-a.jar", {"old.jar"});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const fs::path pack = argv[2];
  if (mode == "toggle") {
    for (;;) next_change(pack);
  }
  if (argc < 4) return 2;
  const auto n = std::strtoull(argv[3], nullptr, 10);
  if (mode == "step") {
    platform::testing::inject_file_fault(std::nullopt, n,
                                         platform::testing::FaultAction::kill_after);
    next_change(pack);
    return 0;
  }
  if (mode == "recover") {
    platform::testing::inject_file_fault(std::nullopt, n,
                                         platform::testing::FaultAction::kill_after);
    recover_content_changes(pack);
    return 0;
  }
  return 2;
}
