// Committing 24 staged files of 256 MiB in all with a 4 MiB content manifest, against `cp` of the
// same files into the content folder; and removing one mod from a modpack with 2,048 mods and a
// 4 MiB manifest (the interface thread waits for it), against a bare move and manifest rewrite.
// The files are made before anything is timed; each round's set-up and clean-up is untimed.
// Prints min/median/max of orvel/peer over the paired rounds (--rounds=N).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_files.hpp"
#include "main/command_api.hpp"
#include "main/data_roots.hpp"
#include "mod_install/change_transaction.hpp"
#include "mod_install/remove_mod.hpp"
#include "mod_install/staging.hpp"
#include "paired.hpp"

// Times two content changes on real folders below one scratch directory, each against a plain-file
// peer. A modpack is built once per comparison; each timed function then does its untimed set-up,
// runs the change under the clock and puts the folder back, so the next call finds the same state.
// Errors inside the timed lambdas go through the shared `failed` flag, which checked() turns into
// -1 in place of a time. XDG_DATA_HOME has to be set before the data is built.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace orvel;

constexpr int kFiles = 24;
// Split by integer division: 268,435,456 / 24 gives 11,184,810 bytes a file, so the files total 16
// bytes less than this.
constexpr std::size_t kTotalBytes = 268'435'456;

using orvel::bench::read_whole;
using orvel::bench::write_whole;

// A manifest of about 4 MiB holding `count` items named like the files in `names`.
std::string big_manifest(const std::vector<std::string>& names) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& name : names) {
    items.push_back({{"section", "mods"},
                     {"fileName", name},
                     {"name", "Mod " + name},
                     {"source", "Modrinth"},
                     {"version", "1.0"},
                     {"projectId", "AANobbMI"},
                     {"releaseId", "tFw0iWAk"},
                     {"iconUrl", "https://cdn.modrinth.com/data/AANobbMI/icon.png"}});
  }
  nlohmann::json document = {{"items", items}, {"version", 1}, {"pad", ""}};
  // Measured with an empty pad. Each 'p' needs no JSON escape and adds exactly one byte, so the
  // padded document comes to 4,194,304 - 9,600 = 4,184,704 bytes. A frame already at or above the
  // target stays unpadded.
  const std::size_t frame = document.dump(2).size();
  // Room for the 24 new items the commit appends, so the result stays within 4 MiB.
  const std::size_t target = 4'194'304 - 24 * 400;
  if (frame < target) document["pad"] = std::string(target - frame, 'p');
  return document.dump(2);
}

// Stands in for the interface's window, with a fixed label and URL, no monitor, and every resize
// reported as successful.
class BenchWindow final : public app::Window {
 public:
  std::string label() const override { return "preview"; }
  std::optional<std::string> current_url() const override {
    return std::string("orvel://localhost/index.html");
  }
  std::optional<app::MonitorInfo> current_monitor() const override { return std::nullopt; }
  bool set_logical_size(std::uint32_t, std::uint32_t) override { return true; }
};

// Never reset: after one failure every later checked() gives -1, for both sides and for the
// comparison that follows.
bool failed = false;

double checked(double seconds) {
  return failed ? -1 : seconds;
}

// Runs a command found through PATH and waits for it. `args` is taken by value because argv points
// into its strings, which must outlive the spawn. Gives -1 when the spawn fails or the child does
// not exit normally, for example when a signal ends it.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct CommitData {
  fs::path pack;
  fs::path sources;  // the 24 files, inside the modpack folder so links stay on one volume
  std::vector<std::string> names;
  // Kept in memory so the original can be written back after each commit.
  std::string manifest;
};

CommitData make_commit_data(const fs::path& base) {
  CommitData d;
  d.pack = base / "commit-pack";
  d.sources = d.pack / "sources";
  fs::create_directories(d.pack / "mods");
  std::string body(kTotalBytes / kFiles, 'x');
  // Four bytes replace four, so the length stays as computed while each file starts with the zip
  // signature.
  body.replace(0, 4, "PK\x03\x04");
  for (int i = 0; i < kFiles; ++i) {
    d.names.push_back("big-" + std::to_string(i) + ".jar");
    write_whole(d.sources / d.names.back(), body);
  }
  std::vector<std::string> listed;
  // These entries have no files on disk, and their names never collide with the "big-" files being
  // committed.
  for (int i = 0; i < 2048; ++i) listed.push_back("listed-" + std::to_string(i) + ".jar");
  d.manifest = big_manifest(listed);
  write_whole(d.pack / ".orvel-content.json", d.manifest);
  ::sync();
  return d;
}

void clear_mods(const CommitData& d) {
  std::error_code ignored;
  for (const auto& name : d.names) fs::remove(d.pack / "mods" / name, ignored);
}

// `planned` and `staged` run in parallel: index i of both is the same file, staged under its
// number. Making the staging folder, the links and the snapshot stays outside the clock.
double commit_ours(const CommitData& d) {
  auto staging = mod_install::create_staging_folder(d.pack);
  if (!staging) {
    failed = true;
    return -1;
  }
  std::vector<mod_install::PlannedFile> planned;
  std::vector<fs::path> staged;
  for (int i = 0; i < kFiles; ++i) {
    mod_install::PlannedFile file;
    file.file_name = d.names[static_cast<std::size_t>(i)];
    file.item = {{"section", "mods"}, {"fileName", file.file_name}, {"name", file.file_name}};
    planned.push_back(file);
    const fs::path path = staging->path() / std::to_string(i);
    // A hard link gives the staged path its data without copying, and removing that name later
    // leaves the source for the next round. Writing into a staged file would change the source
    // too.
    fs::create_hard_link(d.sources / file.file_name, path);
    staging->add_file(path);
    staged.push_back(path);
  }
  const std::string snapshot = read_whole(d.pack / ".orvel-content.json");
  const double seconds = orvel::bench::seconds_of([&] {
    auto committed = mod_install::commit_content_change(d.pack, d.pack / "mods", planned, staged,
                                                        *staging, snapshot, std::nullopt);
    if (!committed) {
      std::fprintf(stderr, "commit: %s\n", committed.error().c_str());
      failed = true;
    }
  });
  staging->release();
  clear_mods(d);
  // Without this the 24 committed items would remain listed and the next round would start from a
  // different manifest.
  write_whole(d.pack / ".orvel-content.json", d.manifest);
  return checked(seconds);
}

// The time includes starting the cp process; the manifest is not touched on this side.
double commit_cp(const CommitData& d) {
  std::vector<std::string> args = {"cp"};
  for (const auto& name : d.names) args.push_back((d.sources / name).string());
  args.push_back((d.pack / "mods").string() + "/");
  const double seconds = orvel::bench::seconds_of([&] {
    if (run(args) != 0) failed = true;
  });
  clear_mods(d);
  return checked(seconds);
}

struct RemoveData {
  app::DataRoots roots;
  fs::path pack;
  std::string manifest;
};

RemoveData make_remove_data(const fs::path& base) {
  RemoveData d;
  d.roots = app::data_roots_under(base);
  // remove_installed_mod is given the id "local:p" rather than a path, so this folder must match
  // where that id leads under the data root.
  d.pack = d.roots.local / "instances" / "p";
  write_whole(d.pack / "orvel-instance.json",
              R"({"name":"P","version":"1.20.1","gameVersion":"1.20.1","loader":"Fabric"})");
  std::vector<std::string> names;
  for (int i = 0; i < 2048; ++i) {
    names.push_back("mod-" + std::to_string(i) + ".jar");
    write_whole(d.pack / "mods" / names.back(), "PK\x03\x04");
  }
  d.manifest = big_manifest(names);
  write_whole(d.pack / ".orvel-content.json", d.manifest);
  ::sync();
  return d;
}

// Puts the removed mod back from its backup folder and the manifest as it was.
void restore(const RemoveData& d, const std::string& name) {
  std::error_code ignored;
  const fs::path backups = d.pack / ".orvel-removed-mods";
  // A missing backup folder gives an empty loop, as the error code is swallowed. The non-recursive
  // remove below drops only folders left empty.
  for (const auto& id : fs::directory_iterator(backups, ignored)) {
    if (fs::exists(id.path() / name)) fs::rename(id.path() / name, d.pack / "mods" / name);
    fs::remove(id.path(), ignored);
  }
  write_whole(d.pack / ".orvel-content.json", d.manifest);
}

double remove_ours(const RemoveData& d) {
  BenchWindow window;
  const double seconds = orvel::bench::seconds_of([&] {
    // Item 1000 of 2,048, so a search from the front passes about half the list.
    auto removed = mod_install::remove_installed_mod(&window, "local:p", "mod-1000.jar");
    if (!removed) {
      std::fprintf(stderr, "remove: %s\n", removed.error().c_str());
      failed = true;
    }
  });
  restore(d, "mod-1000.jar");
  return checked(seconds);
}

double remove_peer(const RemoveData& d) {
  // Placed inside the folder restore() scans, so one clean-up serves both sides.
  const fs::path aside = d.pack / ".orvel-removed-mods" / "peer";
  const double seconds = orvel::bench::seconds_of([&] {
    auto document = nlohmann::json::parse(read_whole(d.pack / ".orvel-content.json"));
    auto& items = document["items"];
    for (auto it = items.begin(); it != items.end(); ++it) {
      if ((*it)["fileName"] == "mod-1000.jar") {
        // Erasing invalidates the iterator, so the loop must stop here.
        items.erase(it);
        break;
      }
    }
    fs::create_directories(aside);
    fs::rename(d.pack / "mods" / "mod-1000.jar", aside / "mod-1000.jar");
    // The stream is closed when write_whole returns, so the rename puts a fully written file over
    // the old manifest.
    write_whole(d.pack / "metadata.tmp", document.dump(2));
    fs::rename(d.pack / "metadata.tmp", d.pack / ".orvel-content.json");
  });
  restore(d, "mod-1000.jar");
  return checked(seconds);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvel::bench;
  const int rounds = rounds_argument(argc, argv, 10);
  const fs::path base = fresh_scratch_folder("orvel-bench-commit");
  ::setenv("XDG_DATA_HOME", base.c_str(), 1);
  int status = 0;
  auto pair = [&](const char* work, const char* peer, Timed ours, Timed theirs, Goal goal) {
    // A failed comparison only marks the exit status; the next one still runs and the scratch
    // folder is still removed.
    if (!run_and_print(rounds, work, peer, ours, theirs, goal)) status = 1;
  };
  {
    const CommitData d = make_commit_data(base);
    pair(
        "commit of 24 files, 256 MiB, 4 MiB manifest", "cp", [&] { return commit_ours(d); },
        [&] { return commit_cp(d); }, Goal::below(0.25));
  }
  {
    const RemoveData d = make_remove_data(base);
    pair(
        "remove_installed_mod, 2,048 mods, 4 MiB manifest", "bare move and rewrite",
        [&] { return remove_ours(d); }, [&] { return remove_peer(d); }, Goal::none());
  }
  std::error_code ignored;
  fs::remove_all(base, ignored);
  return status;
}
