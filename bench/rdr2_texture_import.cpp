// Extracting a texture archive into a staging folder: 512 loose textures that fill the archive
// cap (256 MiB), each checked, streamed through the 8 KiB copy and flushed to disk.
// The peer is `unzip -q` of the same archive followed by `sync`, which also leaves every byte on
// disk. The two run alternately (--rounds=N, after a warm-up round).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "paired.hpp"
#include "platform/process.hpp"
#include "rdr2/texture_zip.hpp"
#include "support/crafted_zip.hpp"
#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kTextures = 512;
// As large as the archive cap allows once the headers are counted.
constexpr std::size_t kTextureBytes = 512 * 1024 - 1024;

std::string texture(int seed) {
  std::string bytes(kTextureBytes, '\0');
  std::uint32_t state = 0x9e3779b9u ^ static_cast<std::uint32_t>(seed);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(state >> 24);
  }
  bytes.replace(0, 4, "RSC8");
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvel::bench;
  const int rounds = rounds_argument(argc, argv, 7);
  const char* base = std::getenv("ORVEL_BENCH_DIR");
  const fs::path work = fs::path(base && *base ? base : fs::temp_directory_path().string()) /
                        "orvel-bench" / "rdr2-texture-import";
  fs::remove_all(work);
  fs::create_directories(work);

  std::vector<orvel::testing::CraftedMember> members;
  for (int i = 0; i < kTextures; ++i) {
    members.push_back(orvel::testing::honest_member("textures/t" + std::to_string(i) + ".ytd",
                                                    texture(i), false));
  }
  const fs::path archive = work / "textures.zip";
  orvel::testing::write_file(archive, orvel::testing::crafted_zip(members));
  members.clear();
  std::printf("data: %d textures of %zu bytes in a %llu-byte archive\n", kTextures, kTextureBytes,
              static_cast<unsigned long long>(fs::file_size(archive)));
  std::fflush(stdout);

  const fs::path ours_out = work / "ours";
  const fs::path unzip_out = work / "unzip";
  auto ours = [&] {
    fs::remove_all(ours_out);
    fs::create_directory(ours_out);
    orvel::rdr2::Rdr2Result<std::vector<orvel::rdr2::Texture>> textures;
    const double seconds = seconds_of([&] {
      textures = orvel::rdr2::import_texture_zip(archive, ours_out, orvel::rdr2::kMaxProfileBytes);
    });
    if (!textures || textures->size() != kTextures) {
      std::fprintf(stderr, "import failed: %s\n",
                   textures ? "wrong count" : textures.error().message().c_str());
      return -1.0;
    }
    return seconds;
  };
  auto theirs = [&] {
    fs::remove_all(unzip_out);
    orvel::platform::SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "unzip -q \"$1\" -d \"$2\" && sync", "sh", archive.string(),
                    unzip_out.string()};
    orvel::expected<orvel::platform::CapturedRun, std::error_code> run;
    const double seconds = seconds_of([&] { run = orvel::platform::run_captured(options); });
    if (!run || !run->status.success()) {
      std::fprintf(stderr, "unzip failed: %s\n", run ? run->err.c_str() : "");
      return -1.0;
    }
    return seconds;
  };
  auto results = run_paired(rounds, ours, {theirs});
  if (results.empty()) return 1;
  print_ratio("256 MiB archive of 512 textures imported and flushed", "unzip -q, then sync",
              results[0], Goal::below(1.2));
  fs::remove_all(work);
  return 0;
}
