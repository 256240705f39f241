#pragma once
// What the game-file benchmarks share: one game version with realistically sized files
// (a 22 MiB client, 40 libraries, 4,000 asset objects of 1 to 64 KiB with a few of 1 to 4 MiB),
// published by the fake services in a child process, and helpers that time child processes.
//
// The fake lives in its own process so that the benchmark process's peak memory is the
// launcher's alone: the fake holds every published byte in memory.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "commands/launch_commands/preparation.hpp"
#include "commands/launch_commands/redirect_policies.hpp"
#include "core/crypto/hash.hpp"
#include "fakes/fake_network.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/game_files_publisher.hpp"
#include "fakes/test_pki.hpp"

extern char** environ;

namespace orvel::bench {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kSeed = 0x6a3e5f11e5ULL;
inline constexpr std::size_t kAssetObjects = 4000;
inline constexpr std::size_t kLibraries = 40;
inline constexpr std::uint64_t KiB = 1024;
inline constexpr std::uint64_t MiB = 1024 * KiB;
inline constexpr const char* kVersion = "1.20.1";

// One file the launcher fetches: its URL with the public host and where it lands below the
// data root's game folder (the manifest, which is never saved, gets a name of its own).
struct ServedFile {
  std::uint64_t size = 0;
  std::string url;
  std::string relative;
};

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Contents come from an engine of their own per file, so a file's bytes do not depend on which
// other files exist.
inline std::string deterministic_bytes(std::uint64_t size, std::uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::string bytes(size, '\0');
  for (std::uint64_t i = 0; i < size; i += 8) {
    std::uint64_t word = engine();
    std::memcpy(bytes.data() + i, &word,
                static_cast<std::size_t>(std::min<std::uint64_t>(8, size - i)));
  }
  return bytes;
}

// Sizes come straight from the engine's output (its sequence is fixed by the standard, unlike the
// distributions'), so every machine builds the same version: mostly sounds, textures and
// language files of a few KiB, and about one in 130 a music track of some MiB (about 230 MB of
// the version's 295 MB).
inline std::uint64_t asset_object_size(std::mt19937_64& engine) {
  std::uint64_t kind = engine() % 400;
  std::uint64_t r = engine();
  if (kind < 3) return MiB + r % (3 * MiB + 1);
  return KiB + r % (63 * KiB + 1);
}

inline std::string asset_name(std::size_t index) {
  static const char* families[] = {
      "minecraft/sounds/ambient/cave/cave{}.ogg", "minecraft/sounds/block/stone/hit{}.ogg",
      "minecraft/lang/lang_{}.json", "minecraft/textures/entity/mob{}.png",
      "minecraft/sounds/music/game/track{}.ogg"};
  return fmt::format(fmt::runtime(families[index % 5]), index);
}

// Gives a published file new contents, keeping the documents that name it consistent.
inline void replace_contents(fakes::PublishedFile& file, std::string bytes,
                             nlohmann::ordered_json& metadata) {
  const std::string old_url = file.url;
  file.bytes = std::move(bytes);
  file.sha1 = core::sha1_hex(file.bytes);
  auto update = [&](nlohmann::ordered_json& artifact) {
    if (artifact.is_object() && artifact.value("url", "") == old_url) {
      artifact["sha1"] = file.sha1;
      artifact["size"] = file.bytes.size();
    }
  };
  update(metadata["downloads"]["client"]);
  for (auto& lib : metadata["libraries"]) {
    if (lib.contains("downloads") && lib["downloads"].contains("artifact")) {
      update(lib["downloads"]["artifact"]);
    }
  }
}

// The fake's side: builds and serves the version, writes the list of what it serves, reports its
// port and serves until the benchmark closes the control pipe.
[[noreturn]] inline void serve_version(int port_fd, int control_fd, const fs::path& list_file) {
  fakes::FakeServer server;
  fakes::FakeVersionShape shape;
  shape.id = kVersion;
  shape.libraries = kLibraries;
  shape.asset_objects = 0;  // the objects below replace the publisher's uniform ones
  fakes::FakeGamePublisher publisher(server, shape);

  std::mt19937_64 engine(kSeed);
  replace_contents(publisher.client, deterministic_bytes(22 * MiB + engine() % MiB, kSeed + 1),
                   publisher.metadata);
  for (std::size_t i = 0; i < publisher.libraries.size(); ++i) {
    std::uint64_t size = 16 * KiB + engine() % (2 * MiB);
    replace_contents(publisher.libraries[i], deterministic_bytes(size, kSeed + 100 + i),
                     publisher.metadata);
  }

  std::vector<ServedFile> objects;
  std::vector<std::pair<std::string, std::string>> object_routes;
  nlohmann::ordered_json entries = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < kAssetObjects; ++i) {
    std::string bytes = deterministic_bytes(asset_object_size(engine), kSeed + 10'000 + i);
    std::string hash = core::sha1_hex(bytes);
    std::string path = fmt::format("/{}/{}", hash.substr(0, 2), hash);
    entries[asset_name(i)] = {{"hash", hash}, {"size", bytes.size()}};
    objects.push_back(
        {bytes.size(), "https://resources.download.minecraft.net" + path, "assets/objects" + path});
    object_routes.emplace_back(std::move(path), std::move(bytes));
  }
  publisher.asset_index = {{"objects", std::move(entries)}};
  publisher.publish();
  // Routed here rather than through the publisher, so each object is held once.
  for (auto& [path, bytes] : object_routes) {
    server.route(path, fakes::FakeReply::ok(std::move(bytes)));
  }
  object_routes.clear();
  server.route("/bench/requests", [&server](const fakes::RecordedRequest&) {
    return fakes::FakeReply::ok(std::to_string(server.total_hits()));
  });

  std::vector<ServedFile> files;
  auto add = [&files](const fakes::PublishedFile& f) {
    files.push_back({f.bytes.size(), f.url, f.relative});
  };
  files.push_back(
      {publisher.manifest.dump().size(),
       "https://piston-meta.mojang.com" + std::string(fakes::FakeGamePublisher::kManifestPath),
       "version_manifest_v2.json"});
  add(publisher.metadata_file);
  add(publisher.client);
  for (const auto& lib : publisher.libraries) add(lib);
  add(publisher.natives_jar);
  add(publisher.asset_index_file);
  files.insert(files.end(), objects.begin(), objects.end());
  add(publisher.logging);
  {
    std::ofstream out(list_file, std::ios::binary | std::ios::trunc);
    for (const ServedFile& f : files) out << f.size << '\t' << f.url << '\t' << f.relative << '\n';
    if (!out) {
      std::fprintf(stderr, "fake services: cannot write %s\n", list_file.c_str());
      _exit(1);
    }
  }

  int port = server.port();
  if (::write(port_fd, &port, sizeof port) != static_cast<ssize_t>(sizeof port)) _exit(1);
  ::close(port_fd);
  char byte = 0;
  while (::read(control_fd, &byte, 1) != 0) {
    if (errno != EINTR) break;
  }
  // No exit handlers: they belong to the benchmark process (the test CA's folder among them).
  _exit(0);
}

class FakeServices {
 public:
  explicit FakeServices(const fs::path& work) {
    // The CA and the certificate are made before the fork so both processes share them.
    (void)fakes::test_ca_file();
    (void)fakes::server_certificate(fakes::default_fake_hosts());
    int port_pipe[2];
    int control_pipe[2];
    if (::pipe2(port_pipe, O_CLOEXEC) != 0 || ::pipe2(control_pipe, O_CLOEXEC) != 0) {
      die("pipe failed");
    }
    const fs::path list_file = work / "served-files.tsv";
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) die("fork failed");
    if (pid_ == 0) {
      ::close(port_pipe[0]);
      ::close(control_pipe[1]);
      serve_version(port_pipe[1], control_pipe[0], list_file);
    }
    ::close(port_pipe[1]);
    ::close(control_pipe[0]);
    control_ = control_pipe[1];
    if (::read(port_pipe[0], &port_, sizeof port_) != static_cast<ssize_t>(sizeof port_)) {
      die("the fake services did not start");
    }
    ::close(port_pipe[0]);

    std::ifstream in(list_file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      ServedFile f;
      std::string size;
      std::getline(fields, size, '\t');
      std::getline(fields, f.url, '\t');
      std::getline(fields, f.relative, '\t');
      f.size = std::stoull(size);
      total_bytes_ += f.size;
      files_.push_back(std::move(f));
    }
    if (files_.size() < kAssetObjects) die("the fake services' file list is incomplete");
  }

  ~FakeServices() {
    ::close(control_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  int port() const { return port_; }
  const std::vector<ServedFile>& files() const { return files_; }
  std::uint64_t total_bytes() const { return total_bytes_; }

  // "host:443:127.0.0.1:PORT" for every host the fake stands in for.
  std::vector<std::string> connect_entries() const {
    std::vector<std::string> entries;
    for (const std::string& host : fakes::default_fake_hosts()) {
      if (host.front() != '*') entries.push_back(fmt::format("{}:443:127.0.0.1:{}", host, port_));
    }
    return entries;
  }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  int port_ = 0;
  std::vector<ServedFile> files_;
  std::uint64_t total_bytes_ = 0;
};

// Set up as the launch sets up its own client.
inline core::HttpClient launch_client() {
  core::HttpClientSettings settings;
  settings.user_agent = "OrvelLauncher/0.1.77 (bench)";
  settings.connect_timeout = std::chrono::seconds(15);
  settings.total_timeout = std::chrono::seconds(120);
  settings.https_only = true;
  settings.redirect_policy = launch_commands::make_game_download_redirect_policy();
  auto client = core::HttpClient::create(std::move(settings));
  if (!client) die("cannot create the HTTP client");
  return *client;
}

inline orvel::expected<launch_commands::PreparedVersion, std::string> prepare(
    const core::HttpClient& client, const fs::path& data_root) {
  launch_commands::GameFileContext context;
  context.data_root = data_root;
  return launch_commands::prepare_game_version(context, client, "bench", kVersion, "Vanilla",
                                               std::nullopt,
                                               launch_commands::standard_loader_resolver());
}

// Requests the fake has answered so far, this one included.
inline long fake_requests(const core::HttpClient& client) {
  auto text = launch_commands::fetch_game_bytes(
      client, "https://piston-meta.mojang.com/bench/requests", 64);
  return text ? std::stol(*text) : -1;
}

// A new empty folder for the benchmark's files, below ORVEL_BENCH_DIR or the temporary folder.
inline fs::path make_work_folder(const std::string& name) {
  const char* override_dir = std::getenv("ORVEL_BENCH_DIR");
  fs::path base = override_dir ? fs::path(override_dir) : fs::temp_directory_path() / "orvel-bench";
  fs::create_directories(base);
  std::string pattern = (base / (name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed in " + base.string());
  return pattern;
}

inline void empty_folder(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
}

struct ChildRun {
  int exit_code = -1;
  double seconds = 0;
  long peak_rss_kib = 0;  // the highest of the child and every descendant it waited for
};

inline constexpr const char* kMeasureFlag = "--orvel-measure-child";

// The benchmark executable started as "<self> --orvel-measure-child RESULT COMMAND...": runs the
// command, then writes "<exit code> <seconds> <RUSAGE_CHILDREN peak RSS in KiB>" to RESULT.
//
// The kernel carries a process's high-water mark over an exec, and a child forked (or spawned)
// from the benchmark starts with the benchmark's pages, so a peer started directly would report
// the benchmark's memory. A freshly started process holds next to nothing when it forks.
inline bool is_measure_invocation(int argc, char** argv) {
  return argc > 3 && std::strcmp(argv[1], kMeasureFlag) == 0;
}

inline int measure_child_main(int argc, char** argv) {
  std::vector<char*> args(argv + 3, argv + argc);
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    ::execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  struct rusage usage {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  std::FILE* out = std::fopen(argv[2], "w");
  if (!out) return 1;
  std::fprintf(out, "%d %.9f %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, seconds,
               usage.ru_maxrss);
  return std::fclose(out) == 0 ? 0 : 1;
}

// Times `args` as a child of a measuring process; the time excludes that process's own start.
inline ChildRun run_child(const std::vector<std::string>& args, const fs::path& scratch) {
  const fs::path result = scratch / "child-run.txt";
  std::error_code ignored;
  fs::remove(result, ignored);
  std::vector<std::string> full{"/proc/self/exe", kMeasureFlag, result.string()};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (const std::string& a : full) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ChildRun run;
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return run;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return run;
  }
  std::ifstream in(result);
  if (!(in >> run.exit_code >> run.seconds >> run.peak_rss_kib)) run.exit_code = -1;
  return run;
}

inline long self_peak_rss_kib() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

inline double mib(long kib) {
  return static_cast<double>(kib) / 1024.0;
}

// Every listed file below `root` with its listed size; the first mismatch, if any.
inline std::optional<std::string> check_sizes(const std::vector<ServedFile>& files,
                                              const fs::path& root, bool skip_manifest) {
  for (const ServedFile& f : files) {
    if (skip_manifest && f.relative == "version_manifest_v2.json") continue;
    std::error_code error;
    std::uintmax_t size = fs::file_size(root / f.relative, error);
    if (error || size != f.size) return f.relative;
  }
  return std::nullopt;
}

}  // namespace orvel::bench
