// orvel-gateway --settings FILE: serves the hosted backend until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "server.hpp"
#include "settings.hpp"

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--settings") != 0) {
    std::fprintf(stderr, "usage: orvel-gateway --settings FILE\n");
    // Status 2 means the command line, settings, secret or folders are unusable; status 1 below
    // means the server itself could not start.
    return 2;
  }
  auto settings = orvel::gateway::read_settings(argv[2]);
  if (!settings) {
    std::fprintf(stderr, "orvel-gateway: %s\n", settings.error().c_str());
    return 2;
  }
  auto secret = orvel::gateway::read_secret(settings->jwt_secret_file);
  if (!secret) {
    std::fprintf(stderr, "orvel-gateway: %s\n", secret.error().c_str());
    return 2;
  }
  // deliver() opens files under tmp/ and renames them into new/ without creating either folder, so
  // both must exist before the first mail.
  for (const auto& folder :
       {settings->outbox / "tmp", settings->outbox / "new", settings->storage}) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      std::fprintf(stderr, "orvel-gateway: cannot make %s\n", folder.c_str());
      return 2;
    }
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts, so all inherit it
  // A write to a connection the peer has closed would otherwise end the whole process.
  std::signal(SIGPIPE, SIG_IGN);

  orvel::gateway::Server server(std::move(*settings), std::move(*secret));
  auto port = server.start();
  if (!port) {
    std::fprintf(stderr, "orvel-gateway: %s\n", port.error().c_str());
    return 1;
  }
  std::printf("orvel-gateway listening on port %d\n", *port);
  // Output to a pipe is buffered, so without the flush a waiting parent might not see the port.
  std::fflush(stdout);
  int received = 0;
  // Taking the blocked signal here lets stop() run as ordinary code, outside a signal handler.
  sigwait(&signals, &received);
  server.stop();
  return 0;
}
