// The update worker's check of a 120 MiB installer (the largest release allowed): read in chunks
// of 64 KiB from the held staged folder, hashed with SHA-256 and copied into a sealed memory file
// that is what runs afterwards. The peer is sha256sum of the same file. Goal: at most 1.3 times
// the peer's time. The file is read once before the rounds, so both read it from the page cache.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_files.hpp"
#include "core/crypto/hash.hpp"
#include "launcher_updates/staging.hpp"
#include "launcher_updates/worker.hpp"
#include "paired.hpp"

namespace {

namespace fs = std::filesystem;
namespace updates = orvel::launcher_updates;

constexpr std::size_t kInstallerSize = 120u << 20;

}  // namespace

int main(int argc, char** argv) {
  const int rounds = orvel::bench::rounds_argument(argc, argv, 5);
  const fs::path scratch =
      fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "orvel-bench-verify";
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  const fs::path installer = scratch / updates::kInstallerFileName;

  updates::UpdateManifest manifest;
  {
    const std::string bytes = orvel::bench::incompressible_bytes(kInstallerSize);
    std::ofstream(installer, std::ios::binary).write(bytes.data(), bytes.size());
    manifest.size = bytes.size();
    manifest.sha256 = orvel::core::sha256_hex(bytes);
  }
  const int folder = ::open(scratch.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 1;

  auto ours = [&] {
    bool ok = false;
    const double seconds = orvel::bench::seconds_of([&] {
      auto sealed = updates::verify_staged_installer(folder, manifest);
      if (!sealed) std::fprintf(stderr, "verification failed: %s\n", sealed.error().c_str());
      ok = sealed.has_value();
    });
    return ok ? seconds : -1.0;
  };
  const std::string command = "sha256sum '" + installer.string() + "' > /dev/null";
  auto peer = [&] {
    std::fflush(nullptr);
    int status = 0;
    const double seconds = orvel::bench::seconds_of([&] { status = std::system(command.c_str()); });
    return status == 0 ? seconds : -1.0;
  };
  (void)peer();  // both start from the page cache

  auto results = orvel::bench::run_paired(rounds, ours, {peer});
  ::close(folder);
  fs::remove_all(scratch);
  if (results.empty()) return 1;
  orvel::bench::print_ratio("installer check into a sealed memory file, 120 MiB", "sha256sum",
                            results[0], orvel::bench::Goal::below(1.3));
  return 0;
}
