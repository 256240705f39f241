/*
 * Lays out everything the gateway reads, spawns it, and blocks until its standard output contains
 * the word "listening". The signing secret travels two ways: into a file that the settings name,
 * and back to the caller in the result, so tokens signed by the benchmark match the gateway's key.
 * The process id and folder go out through reference parameters instead, because a failed start
 * returns no result but may still leave something to clean up.
 */
#pragma once
// Starts the gateway for a hosted benchmark: a fresh signing secret and certificate in a folder of
// its own, the settings file, and the program itself, waited for until it says it listens.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/crypto/random.hpp"
#include "fakes/test_pki.hpp"

extern char** environ;

namespace orvel::bench {

struct BenchGateway {
  int port = 0;
  std::string database;  // the gateway's own connection string, for the libpq side
  std::string log_path;
  std::vector<std::uint8_t> secret;
};

// `gateway` and `folder` are filled in as soon as they exist, so the caller's cleanup ends the
// process and removes the folder whatever happens afterwards.
inline std::optional<BenchGateway> start_bench_gateway(const std::filesystem::path& cluster,
                                                       const std::string& key, int threads,
                                                       int connections, const std::string& suffix,
                                                       pid_t& gateway,
                                                       std::filesystem::path& folder) {
  BenchGateway started;
  folder = std::filesystem::temp_directory_path() / ("orvel-bench-gateway-" + suffix);
  std::filesystem::create_directories(folder);
  auto secret = core::random_bytes(48);
  if (!secret) return std::nullopt;
  started.secret = std::move(*secret);
  {
    std::ofstream out(folder / "secret", std::ios::binary);
    out.write(reinterpret_cast<const char*>(started.secret.data()),
              static_cast<std::streamsize>(started.secret.size()));
  }
  // `replace` sets the mode to exactly 0600, whatever the umask gave the new file.
  std::filesystem::permissions(
      folder / "secret", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      std::filesystem::perm_options::replace);
  auto leaf = fakes::server_certificate({"localhost"});
  // The process id spreads runs over ports 20000 to 39999: process 45123 gives 45123 % 20000 =
  // 5123, so port 25123.
  started.port = 20000 + static_cast<int>(getpid() % 20000);
  std::string url = "https://localhost:" + std::to_string(started.port);
  // libpq reads a host that begins with a slash as the folder of a Unix socket, so the cluster's
  // path stands here in place of a network name.
  started.database = "host=" + cluster.string() + " dbname=bench user=authenticator";
  {
    nlohmann::json settings = {{"port", started.port},
                               {"tls_certificate", leaf.certificate.string()},
                               {"tls_private_key", leaf.private_key.string()},
                               {"database", started.database},
                               {"project_url", url},
                               {"publishable_key", key},
                               {"jwt_secret_file", (folder / "secret").string()},
                               {"outbox", (folder / "outbox").string()},
                               {"storage", (folder / "storage").string()},
                               {"threads", threads},
                               {"max_connections", connections}};
    // The unnamed stream closes at the end of this statement, so the settings are complete on disk
    // before the gateway is spawned.
    std::ofstream(folder / "settings.json") << settings.dump();
  }
  std::string settings_path = (folder / "settings.json").string();
  started.log_path = (folder / "gateway.log").string();
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe that the ready loop reads, while its standard
  // error goes to the log file.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, started.log_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<std::string> gw_args{ORVEL_GATEWAY_BINARY, "--settings", settings_path};
  std::vector<char*> gw_argv;
  // These pointers lead into the strings of `gw_args`, which must neither change nor go away
  // before the spawn.
  for (auto& a : gw_args) gw_argv.push_back(a.data());
  gw_argv.push_back(nullptr);
  const int spawned = posix_spawn(&gateway, gw_argv[0], &actions, nullptr, gw_argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its own write end: with it open, a gateway that exits early would
  // never produce an end of file, and the loop below would wait forever.
  close(pipe_fds[1]);
  if (spawned != 0) {
    // A failed spawn leaves the id unspecified; zero tells the caller's cleanup that there is no
    // process to signal.
    gateway = 0;
    close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string ready;
  char buffer[256];
  // The search covers all the text so far, so a word split over two reads, "liste" and then
  // "ning", is still found.
  while (ready.find("listening") == std::string::npos) {
    auto n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) {
      std::fprintf(stderr, "bench: the gateway did not start (see %s)\n", started.log_path.c_str());
      close(pipe_fds[0]);
      return std::nullopt;
    }
    ready.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  return started;
}

}  // namespace orvel::bench
