#pragma once
// The HTTP side: libmicrohttpd over TLS, a pool of epoll threads each holding one database
// connection, and the routes the client library and the page call.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "settings.hpp"

namespace orvel::gateway {

class Server {
 public:
  Server(Settings settings, std::vector<std::uint8_t> secret);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Reads the procedures, starts listening and the schema watcher; answers the bound port.
  orvel::expected<int, std::string> start();
  void stop();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The HTTP status PostgREST gives an error of `sqlstate` (an anonymous caller gets 401 for 42501).
int status_for_sqlstate(const std::string& sqlstate, bool anonymous);

}  // namespace orvel::gateway
