// Downloading and verifying a 120 MiB installer (the largest release allowed) from the fake
// release channel on loopback, through the download command's work on a real data root: the
// installer address redirects to an asset host, the body streams to "installer.exe" while it is
// hashed, is flushed to disk, and the signed record is written beside it. The peer is curl
// fetching the same address (following the same redirect) to a file, then sha256sum of that
// file. Goal: at most 1.1 times the peer's time.
//
// Then the peak resident memory of one download: it runs in a forked child that resets its peak
// counter first, so the fake's copies of the installer (in the parent) do not count. Goal: growth
// of at most 16 MiB.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_files.hpp"
#include "fakes/fake_network.hpp"
#include "fakes/release_channel_fake.hpp"
#include "fakes/test_pki.hpp"
#include "launcher_updates/manifest.hpp"
#include "launcher_updates/staging.hpp"
#include "launcher_updates/update_state.hpp"
#include "paired.hpp"

namespace {

namespace fs = std::filesystem;
using orvel::fakes::FakeRelease;
using orvel::fakes::FakeReleaseChannel;
namespace updates = orvel::launcher_updates;

constexpr std::size_t kInstallerSize = 120u << 20;

long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

updates::UpdateSettings settings_for(const FakeReleaseChannel& channel) {
  updates::UpdateSettings settings;
  settings.release_download_base = std::string(FakeReleaseChannel::kDownloadBase);
  settings.release_asset_hosts = {std::string(FakeReleaseChannel::kAssetHost1),
                                  std::string(FakeReleaseChannel::kAssetHost2)};
  settings.update_public_key = channel.public_key();
  return settings;
}

// One download of the checked release into a fresh state; false when it failed.
bool download_once(const updates::UpdateSettings& settings, const updates::UpdateManifest& release,
                   const fs::path& own_root) {
  updates::LauncherUpdates state(settings);
  (*state.state().lock())->checked = release;
  auto staged = updates::download_orvel_update(state, own_root, release.version);
  if (!staged) std::fprintf(stderr, "download failed: %s\n", staged.error().c_str());
  return staged.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = orvel::bench::rounds_argument(argc, argv, 5);
  const fs::path scratch =
      fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "orvel-bench-update";
  fs::remove_all(scratch);
  const fs::path own_root = scratch / "dev.orvel.design-preview";
  const fs::path update_folder = own_root / updates::kUpdateFolderName;
  const fs::path peer_file = scratch / "curl-installer.exe";
  fs::create_directories(own_root);

  FakeReleaseChannel channel;
  std::string bytes = orvel::bench::incompressible_bytes(kInstallerSize);
  const FakeRelease published = channel.release("0.1.78", bytes);
  channel.publish(published, std::move(bytes));
  auto release = updates::parse_update_manifest(published.json());
  if (!release) return 1;
  const updates::UpdateSettings settings = settings_for(channel);
  orvel::fakes::ScopedTestNetwork network(channel.connect_entries());

  auto ours = [&] {
    fs::remove_all(update_folder);
    bool ok = false;
    const double seconds =
        orvel::bench::seconds_of([&] { ok = download_once(settings, *release, own_root); });
    return ok ? seconds : -1.0;
  };

  std::string command =
      "curl -sS --fail -L --cacert '" + orvel::fakes::test_ca_file().string() + "'";
  for (const std::string& entry : channel.connect_entries()) {
    command += " --connect-to '" + entry + "'";
  }
  command += " -o '" + peer_file.string() + "' '" + published.url + "' && sha256sum '" +
             peer_file.string() + "' > /dev/null";
  auto curl = [&] {
    fs::remove(peer_file);
    std::fflush(nullptr);
    int status = 0;
    const double seconds = orvel::bench::seconds_of([&] { status = std::system(command.c_str()); });
    return status == 0 ? seconds : -1.0;
  };

  auto results = orvel::bench::run_paired(rounds, ours, {curl});
  if (results.empty()) return 1;
  orvel::bench::print_ratio("update download + verify, 120 MiB", "curl -o + sha256sum", results[0],
                            orvel::bench::Goal::below(1.1));

  fs::remove_all(update_folder);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = peak_kib();
    const bool ok = download_once(settings, *release, own_root);
    const long growth = ok ? peak_kib() - before : -1;
    (void)!write(pipe_fds[1], &growth, sizeof growth);
    _exit(ok ? 0 : 1);
  }
  close(pipe_fds[1]);
  long growth = -1;
  (void)!read(pipe_fds[0], &growth, sizeof growth);
  int status = 0;
  waitpid(child, &status, 0);
  const bool holds = orvel::bench::print_limit("peak resident growth, 120 MiB update download",
                                               growth < 0 ? -1.0 : growth / 1024.0, 16, "MiB");
  fs::remove_all(scratch);
  return holds ? 0 : 1;
}
