/*
 * Reads the test network file and points the web context at a small CONNECT proxy inside this
 * process. The file's routes are parsed first, then the proxy starts listening, and its port goes
 * into the context's proxy settings; the file's certificates are allowed last. One detached thread
 * accepts clients and gives each a thread of its own, which connects to the routed loopback port
 * and copies bytes both ways. The route table is shared between these threads without a lock, so
 * it must stay constant once the proxy has started.
 */
#include "shell/page_network.hpp"

#ifdef ORVEL_TEST_HOOKS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/http/test_network.hpp"

namespace orvel::shell {
namespace {

using Routes = std::map<std::string, int>;  // "host:port" -> loopback port

// "host:443:127.0.0.1:PORT" entries; only loopback targets are taken.
Routes routes_from(const nlohmann::json& entries) {
  Routes routes;
  for (const auto& entry : entries) {
    // An entry that is not a string throws, and apply_page_network() then stops before the proxy
    // starts; a string of the wrong form is just skipped.
    const auto text = entry.get<std::string>();
    const auto first = text.find(':');
    const auto second = text.find(':', first + 1);
    const auto third = text.find(':', second + 1);
    if (first == std::string::npos || second == std::string::npos || third == std::string::npos)
      continue;
    if (text.substr(second + 1, third - second - 1) != "127.0.0.1") continue;
    // Text without a leading number gives 0 and is dropped by the range check. A repeated host and
    // port takes the last entry.
    const int port = std::atoi(text.c_str() + third + 1);
    if (port > 0 && port < 65536) routes[text.substr(0, second)] = port;
  }
  return routes;
}

// The tunnel forwards each piece as it comes: held back for an acknowledgement (Nagle against a
// delayed ACK) every small TLS record would wait up to 40 ms at each hop, which the page's requests
// would pay and a direct client would not.
void no_delay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Returns true only when all bytes are handed over; a size of 0 succeeds at once.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process. A send may take part of the data: 10000 of 16384 leaves 6384 for the next
    // round.
    const auto n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies in both directions on one thread until either side ends or fails; serve() then closes
// both sockets.
void relay(int a, int b) {
  char buffer[16384];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors also go to recv(), which hands out bytes still buffered before it
      // reports the end.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const auto n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0 || !send_all(fds[1 - i].fd, buffer, static_cast<std::size_t>(n))) return;
    }
  }
}

// Owns `client` and closes it on every way out.
void serve(int client, std::shared_ptr<const Routes> routes) {
  std::string head;
  char buffer[1024];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
    const auto n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) {
      ::close(client);
      return;
    }
    head.append(buffer, static_cast<std::size_t>(n));
  }
  int target = -1;
  if (head.rfind("CONNECT ", 0) == 0) {
    // The search starts at 8, the length of "CONNECT ". In "CONNECT example.com:443 HTTP/1.1" the
    // next space is at 23, so the key is "example.com:443", the form routes_from() stores. The
    // match is exact, with no wildcard or default port.
    const auto end = head.find(' ', 8);
    const auto found =
        end == std::string::npos ? routes->end() : routes->find(head.substr(8, end - 8));
    if (found != routes->end()) {
      target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(found->second));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (target >= 0 &&
          ::connect(target, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(target);
        target = -1;
      }
    }
  }
  // Other methods, hosts without a route and failed connections all end here.
  if (target < 0) {
    static constexpr char refused[] =
        "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // The minus one leaves out the literal's terminating zero byte.
    send_all(client, refused, sizeof refused - 1);
    ::close(client);
    return;
  }
  no_delay(client);
  no_delay(target);
  static constexpr char established[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  // Whatever the client sent after the request head already belongs to the tunnel.
  const auto rest = head.substr(head.find("\r\n\r\n") + 4);
  // The client must see the 200 before any byte from the target, so it is sent before the relay
  // starts.
  if (send_all(client, established, sizeof established - 1) &&
      send_all(target, rest.data(), rest.size())) {
    relay(client, target);
  }
  ::close(target);
  ::close(client);
}

// Listens on a loopback port for the life of the process; 0 when it cannot.
int start_proxy(std::shared_ptr<const Routes> routes) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return 0;
  // The port stays 0, so the system picks a free one; getsockname() then writes it into `address`
  // for the return value.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    return 0;
  }
  // The thread keeps the listener and its share of the routes for as long as the process runs.
  std::thread([listener, routes] {
    for (;;) {
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::thread(serve, client, routes).detach();
    }
  }).detach();
  return ntohs(address.sin_port);
}

}  // namespace

void apply_page_network(WebKitWebContext* context) {
  const char* path = std::getenv(core::test_network_variable);
  if (path == nullptr || *path == '\0') return;
  // A file that cannot be opened gives empty text, which fails to parse and is reported by the
  // catch below.
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
    // Without "connectTo" the route table is empty, but the proxy still starts and refuses each
    // host.
    auto routes = std::make_shared<const Routes>(
        routes_from(doc.value("connectTo", nlohmann::json::array())));
    const int port = start_proxy(routes);
    if (port == 0) {
      std::fprintf(stderr, "%s: the page's proxy could not listen\n", core::test_network_variable);
      return;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    auto* settings = webkit_network_proxy_settings_new(url.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
        settings);
    webkit_network_proxy_settings_free(settings);
    // Held here: a loop over the items of a temporary would read freed memory.
    const auto certificates = doc.value("pageCertificates", nlohmann::json::object());
    for (const auto& [host, file] : certificates.items()) {
      GError* error = nullptr;
      auto* certificate = g_tls_certificate_new_from_file(file.get<std::string>().c_str(), &error);
      if (certificate == nullptr) {
        std::fprintf(stderr, "%s: certificate for %s: %s\n", core::test_network_variable,
                     host.c_str(), error ? error->message : "unreadable");
        if (error) g_error_free(error);
        // A certificate that cannot be loaded is reported and skipped; the others are still
        // applied.
        continue;
      }
      webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
      g_object_unref(certificate);
    }
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(stderr, "%s: %s: %s\n", core::test_network_variable, path, e.what());
  }
}

}  // namespace orvel::shell
#endif
