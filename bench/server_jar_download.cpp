// Fetching and verifying a local server's program: the game publisher's fake serves a 128 MiB
// server jar (the file cap) on its real host name, and the vanilla provider reads the manifest and
// the version's metadata, downloads the jar beside its place while hashing it, checks its size and
// SHA-1 and puts it in place.
// The peer is `curl -o` of the same jar URL followed by `sha1sum` of the file. The two run
// alternately (--rounds=N, after a warm-up round); the benchmark prints the min/median/max of
// orvel/curl and both throughputs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "core/crypto/hash.hpp"
#include "fakes/fake_network.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/game_files_publisher.hpp"
#include "fakes/test_pki.hpp"
#include "minecraft_host/server_downloads.hpp"
#include "paired.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace host = orvel::minecraft_host;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvel::bench;
  const int rounds = rounds_argument(argc, argv, 9);
  const char* base = std::getenv("ORVEL_BENCH_DIR");
  const fs::path work = fs::path(base && *base ? base : fs::temp_directory_path().string()) /
                        "orvel-bench" / "server-jar";
  fs::create_directories(work);

  orvel::fakes::FakeServer server;
  orvel::fakes::FakeGamePublisher publisher(server);
  publisher.set_server_jar(orvel::bench::incompressible_bytes(host::kServerFileCap));
  const std::vector<std::string> hosts{"piston-meta.mojang.com", "piston-data.mojang.com"};
  orvel::fakes::ScopedTestNetwork network(server.connect_entries(hosts));
  auto client = host::server_download_client();
  if (!client) die(client.error());
  const std::string expected_sha1 = publisher.server_jar.sha1;
  std::printf("data: a %llu-byte server jar from the fake publisher\n",
              static_cast<unsigned long long>(publisher.server_jar.bytes.size()));
  std::fflush(stdout);

  const fs::path ours_jar = work / "orvel-server.jar";
  const fs::path curl_jar = work / "curl-server.jar";
  auto ours = [&] {
    fs::remove(ours_jar);
    orvel::expected<void, std::string> provided;
    const double seconds = seconds_of(
        [&] { provided = host::provide_vanilla_server_jar(*client, "1.20.1", ours_jar); });
    if (!provided) {
      std::fprintf(stderr, "%s\n", provided.error().c_str());
      return -1.0;
    }
    return seconds;
  };
  const std::string script =
      "curl -sS --fail -o \"$1\" --cacert \"$2\" --connect-to \"$3\" --connect-to \"$4\" \"$5\" "
      "&& sha1sum \"$1\"";
  const auto entries = server.connect_entries(hosts);
  auto theirs = [&] {
    fs::remove(curl_jar);
    orvel::platform::SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c",
                    script,
                    "sh",
                    curl_jar.string(),
                    orvel::fakes::test_ca_file().string(),
                    entries[0],
                    entries[1],
                    publisher.server_jar.url};
    orvel::expected<orvel::platform::CapturedRun, std::error_code> run;
    const double seconds = seconds_of([&] { run = orvel::platform::run_captured(options); });
    if (!run || !run->status.success() || run->out.substr(0, 40) != expected_sha1) {
      std::fprintf(stderr, "curl and sha1sum failed: %s\n", run ? run->err.c_str() : "");
      return -1.0;
    }
    return seconds;
  };
  auto results = run_paired(rounds, ours, {theirs});
  if (results.empty()) return 1;
  print_ratio("128 MiB server jar fetched and verified", "curl -o, then sha1sum", results[0],
              Goal::below(1.0));
  const double mib = static_cast<double>(host::kServerFileCap) / (1024.0 * 1024.0);
  std::printf("  throughput (medians): orvel %.0f MiB/s, curl + sha1sum %.0f MiB/s\n",
              mib / results[0].ours_seconds.median, mib / results[0].peer_seconds.median);
  fs::remove(ours_jar);
  fs::remove(curl_jar);
  return 0;
}
