// Downloading a Nexus file of the largest size (256 MiB) from the loopback file host into a new
// "download.zip": the link request, then the body streamed to disk with the size checks before
// every piece, and the file flushed.
// The peer is `curl -o` of the same file URL, then `sync`. The two run alternately (--rounds=N,
// after a warm-up round).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_files.hpp"
#include "fakes/nexus_fake.hpp"
#include "fakes/test_pki.hpp"
#include "paired.hpp"
#include "platform/process.hpp"
#include "rdr2_nexus/catalog.hpp"
#include "rdr2_nexus/install.hpp"

namespace {

namespace fs = std::filesystem;

}  // namespace

int main(int argc, char** argv) {
  using namespace orvel::bench;
  const int rounds = rounds_argument(argc, argv, 7);
  const char* base = std::getenv("ORVEL_BENCH_DIR");
  // An unset or empty ORVEL_BENCH_DIR falls back to the system's temporary folder; "/data" gives
  // "/data/orvel-bench/rdr2-nexus-download".
  const fs::path work = fs::path(base && *base ? base : fs::temp_directory_path().string()) /
                        "orvel-bench" / "rdr2-nexus-download";
  // A run that ends early at the empty-results return leaves its files behind, so they are cleared
  // here first.
  fs::remove_all(work);
  fs::create_directories(work);

  // One size serves three uses that must agree: the body served, the size passed to the download
  // and the check on curl's file.
  constexpr std::uint64_t kSize = orvel::rdr2_nexus::kNexusMaxFileBytes;
  const std::string url = "https://files.nexusmods.com/files/big.zip";
  orvel::fakes::NexusFake nexus;
  // The id 7 must match the one passed to the download below, and the link's path must match the
  // one given to serve_file.
  nexus.serve_download_link(7,
                            orvel::fakes::FakeReply::json(orvel::fakes::nexus_link_answer({url})));
  nexus.serve_file("/files/big.zip",
                   orvel::fakes::FakeReply::ok(orvel::bench::incompressible_bytes(kSize)));
  std::printf("data: a %llu-byte file from the loopback file host\n",
              static_cast<unsigned long long>(kSize));
  std::fflush(stdout);

  const fs::path ours_file = work / "download.zip";
  const fs::path curl_file = work / "curl.zip";
  auto ours = [&] {
    // Removed before the clock starts, so each round writes a new file and the deletion is not
    // counted.
    fs::remove(ours_file);
    orvel::rdr2_nexus::NexusResult<void> done;
    const double seconds = seconds_of([&] {
      done =
          orvel::rdr2_nexus::download_nexus_file("bench-key-of-twenty-chars", 7, kSize, ours_file);
    });
    if (!done) {
      std::fprintf(stderr, "download failed: %s\n", done.error().c_str());
      return -1.0;
    }
    return seconds;
  };
  // curl asks for the file URL directly, without the link request, so it needs only the file
  // host's entry.
  const auto entries = nexus.connect_entries();
  std::string connect_to;
  for (const auto& entry : entries) {
    if (entry.starts_with("files.nexusmods.com:")) connect_to = entry;
  }
  auto theirs = [&] {
    fs::remove(curl_file);
    orvel::platform::SpawnOptions options;
    options.program = "/bin/sh";
    // The "sh" after the script becomes $0, so the file, CA, connect entry and URL arrive as $1 to
    // $4. With "&&", a curl failure skips sync and remains the exit status.
    options.args = {"-c",
                    "curl -sS --fail -o \"$1\" --cacert \"$2\" --connect-to \"$3\" \"$4\" && sync",
                    "sh",
                    curl_file.string(),
                    orvel::fakes::test_ca_file().string(),
                    connect_to,
                    url};
    orvel::expected<orvel::platform::CapturedRun, std::error_code> run;
    const double seconds = seconds_of([&] { run = orvel::platform::run_captured(options); });
    // The size is read only after a successful exit, since file_size throws when the file is
    // missing.
    if (!run || !run->status.success() || fs::file_size(curl_file) != kSize) {
      std::fprintf(stderr, "curl failed: %s\n", run ? run->err.c_str() : "");
      return -1.0;
    }
    return seconds;
  };
  auto results = run_paired(rounds, ours, {theirs});
  if (results.empty()) return 1;
  // A ratio of 1.05, 5% slower than curl, still meets this goal. The exit status does not depend
  // on it.
  print_ratio("256 MiB Nexus file downloaded and flushed", "curl -o, then sync", results[0],
              Goal::below(1.1));
  fs::remove_all(work);
  return 0;
}
