// The local server's preparation on the interface's side of a start: the world walk over a world
// of 150,000 entries (the ceiling) against `find <world> | wc -l`, and the server's copy of 1,024
// mod jars against `cp mods/*.jar` into an empty folder. Each side runs alternately for several
// rounds after a warm-up round; the ratio is ours / the peer's (below 1 means we are faster).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "fakes/game_files_zip.hpp"
#include "minecraft_host/world_checks.hpp"
#include "paired.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace host = orvel::minecraft_host;

// 150 region folders of 999 files each plus the folders themselves: 150,000 entries.
void make_world(const fs::path& world) {
  for (int folder = 0; folder < 150; ++folder) {
    const fs::path sub = world / ("region" + std::to_string(folder));
    fs::create_directories(sub);
    for (int file = 0; file < 999; ++file) std::ofstream(sub / ("r." + std::to_string(file)));
  }
}

// 1,024 jars of about 200 KiB each, a server-capable "fabric.mod.json" in every one.
void make_mods(const fs::path& mods) {
  fs::create_directories(mods);
  std::string filler(200 * 1024, '\0');
  for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>((i * 131) >> 3);
  for (int i = 0; i < 1024; ++i) {
    const std::string id = "mod" + std::to_string(i);
    orvel::bench::write_whole(
        mods / (id + ".jar"),
        orvel::fakes::make_stored_zip(
            {{"fabric.mod.json", "{\"id\":\"" + id + "\"}"}, {"assets/" + id + ".bin", filler}}));
  }
}

double shell_seconds(const std::string& script) {
  std::vector<std::string> args{"/bin/sh", "-c", script};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return seconds;
}

std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvel::bench;
  const int rounds = rounds_argument(argc, argv, 9);
  const fs::path scratch = fresh_scratch_folder("orvel-host-prepare");
  const fs::path world = scratch / "World";
  const fs::path pack = scratch / "pack";
  const fs::path server_mods = scratch / "server-mods";
  make_world(world);
  make_mods(pack / "mods");
  std::printf("data: a world of 150,000 entries, 1,024 mod jars of 200 KiB\n");
  std::fflush(stdout);

  bool ok = run_and_print(
      rounds, "world walk over 150,000 entries", "find | wc -l",
      [&] {
        const auto start = std::chrono::steady_clock::now();
        if (!host::scan_world_files(world)) return -1.0;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      },
      [&] { return shell_seconds("find " + quoted(world) + " | wc -l >/dev/null"); },
      Goal::below(1.2));

  ok = run_and_print(
           rounds, "server copy of 1,024 mod jars", "cp mods/*.jar",
           [&] {
             fs::remove_all(server_mods);
             const auto start = std::chrono::steady_clock::now();
             const auto left_out = host::prepare_server_mods(pack, server_mods);
             if (!left_out || *left_out != 0) return -1.0;
             return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
           },
           [&] {
             fs::remove_all(server_mods);
             fs::create_directories(server_mods);
             return shell_seconds("cp " + quoted(pack / "mods") + "/*.jar " + quoted(server_mods));
           },
           Goal::below(1.5)) &&
       ok;
  fs::remove_all(scratch);
  return ok ? 0 : 1;
}
