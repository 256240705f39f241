// Deploying a profile of 512 textures of 1 MiB each into a game folder (copied, each flushed,
// then swapped in), against `cp -r` of the same files followed by `sync`. Both read the same
// source files from the page cache, and both start after a `sync` with nothing left to write.
// Each pair runs alternately for several rounds (--rounds=N) and prints min/median/max of
// orvel/cp (below 1 means we are faster). Every round's copy is removed untimed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "bench_files.hpp"
#include "paired.hpp"
#include "rdr2/deployment.hpp"
#include "rdr2/workspace.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kTextures = 512;
constexpr std::size_t kTextureBytes = 1024 * 1024;
const std::string kProfile = fmt::format("{:032x}", 1);
const std::string kImport = fmt::format("{:032x}", 2);

void make_profile(const fs::path& root) {
  const fs::path folder = root / kProfile;
  orvel::bench::write_whole(folder / "profile.json", "{\"name\":\"Bench\"}");
  std::string record = "{\"id\":\"" + kImport + "\",\"name\":\"Bench\",\"textures\":[";
  std::string bytes(kTextureBytes, '\0');
  bytes.replace(0, 4, "RSC8");
  for (int t = 0; t < kTextures; ++t) {
    for (std::size_t i = 4; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(t + i);
    const std::string name = fmt::format("texture_{:03}.ytd", t);
    orvel::bench::write_whole(folder / kImport / name, bytes);
    record += fmt::format("{}{{\"name\":\"{}\",\"bytes\":{}}}", t ? "," : "", name, kTextureBytes);
  }
  orvel::bench::write_whole(folder / kImport / "import.json", record + "]}");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = orvel::bench::rounds_argument(argc, argv, 5);
  const fs::path base = orvel::bench::fresh_scratch_folder("rdr2-activate");
  fs::create_directories(base / "data");
  ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
  auto root = orvel::rdr2::rdr2_workspace_root();
  if (!root) {
    std::fprintf(stderr, "%s\n", root.error().message().c_str());
    return 1;
  }
  make_profile(*root);
  const fs::path game_root = base / "game";
  fs::create_directories(game_root / "lml");
  orvel::bench::write_whole(game_root / "vfs.asi", "MZ");
  const orvel::rdr2::Rdr2Game game{fs::canonical(game_root), "", true};
  auto workspace = orvel::rdr2::open_rdr2_workspace();
  if (!workspace) {
    std::fprintf(stderr, "%s\n", workspace.error().message().c_str());
    return 1;
  }
  const fs::path backup = game_root / (".orvel-rdr2-" + workspace->owner);
  const fs::path copies = base / "copies";
  const std::string source = (*root / kProfile / kImport).string();
  std::error_code ignored;

  auto ours = [&]() -> double {
    fs::remove_all(game_root / "lml" / "Orvel-Story-Profile", ignored);
    fs::remove_all(backup, ignored);
    ::sync();
    bool ok = true;
    const double seconds = orvel::bench::seconds_of([&] {
      auto done = orvel::rdr2::activate_rdr2_profile(game, kProfile, *workspace);
      ok = static_cast<bool>(done);
      if (!done) std::fprintf(stderr, "activation: %s\n", done.error().message().c_str());
    });
    return ok ? seconds : -1;
  };
  auto peer = [&]() -> double {
    fs::remove_all(copies, ignored);
    ::sync();
    int status = 0;
    const std::string command = "cp -r '" + source + "' '" + copies.string() + "' && sync";
    const double seconds = orvel::bench::seconds_of([&] { status = std::system(command.c_str()); });
    return status == 0 ? seconds : -1;
  };
  const bool ok =
      orvel::bench::run_and_print(rounds, "activate 512 textures of 1 MiB", "cp -r + sync", ours,
                                  peer, orvel::bench::Goal::below(1.2));
  fs::remove_all(base, ignored);
  return ok ? 0 : 1;
}
