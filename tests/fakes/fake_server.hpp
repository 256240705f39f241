#pragma once
// A loopback HTTPS (or plain HTTP) server for tests: fixture routes by path, misbehaviour on
// request, and a record of what it was asked. It listens on 127.0.0.1 on an ephemeral port and
// stops when destroyed; every stall it performs is bounded and ends early when it stops.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/test_pki.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace orvel::fakes {

struct RecordedRequest {
  std::string method;
  std::string path;                                          // decoded path, without the query
  std::string target;                                        // as sent on the request line
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

// One answer. By default the body goes out with a Content-Length of its size.
struct FakeReply {
  enum class Framing {
    length,    // Content-Length: body size
    chunked,   // no Content-Length, chunked transfer
    declared,  // Content-Length: declared_length; the body is sent, then the connection is cut
  };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type = "application/octet-stream";
  Framing framing = Framing::length;
  std::uint64_t declared_length = 0;
  std::size_t piece_size = 16 * 1024;  // body pieces handed to the socket

  std::chrono::milliseconds delay_before_head{0};  // stall before anything is sent
  std::size_t stall_after = 0;                     // with stall_duration: bytes sent before it
  std::chrono::milliseconds stall_duration{0};     // stall in the middle of the body

  static FakeReply ok(std::string body, std::string content_type = "application/octet-stream");
  static FakeReply json(std::string body) { return ok(std::move(body), "application/json"); }
  static FakeReply with_status(int status, std::string body = {});
  static FakeReply redirect(std::string location, int status = 302);
  static FakeReply chunked(std::string body);
  // Announces `declared` bytes and sends `body` (shorter, or a lie about an oversize).
  static FakeReply declaring(std::uint64_t declared, std::string body);

  FakeReply& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

using FakeHandler = std::function<FakeReply(const RecordedRequest&)>;

// Stalls are cut short at this length whatever a reply asks for, so a stopped test never hangs;
// it outlasts the longest client time-out a fake must sit through (the catalog's 12 s).
inline constexpr std::chrono::milliseconds max_fake_stall{15'000};

class FakeServer {
 public:
  struct Options {
    bool tls = true;
    std::vector<std::string> dns_names = default_fake_hosts();
  };

  FakeServer();
  explicit FakeServer(Options options);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  static std::unique_ptr<FakeServer> plain_http();

  // Any method on this exact path (the query is not part of the match). Later routes replace
  // earlier ones. Unknown paths answer 404 and are still counted and recorded.
  void route(std::string path, FakeReply reply);
  void route(std::string path, FakeHandler handler);
  // A chain of `count` redirects /prefix/1 -> /prefix/2 -> ... -> final_path (absolute paths,
  // same origin as the request's Host).
  void redirect_chain(const std::string& prefix, int count, const std::string& final_path,
                      int status = 302);

  int port() const { return port_; }
  bool tls() const { return tls_; }
  // "https://127.0.0.1:PORT" (or http).
  std::string origin() const;
  // A libcurl CONNECT_TO entry sending `host:public_port` here.
  std::string connect_entry(std::string_view host, int public_port = 443) const;
  std::vector<std::string> connect_entries(const std::vector<std::string>& hosts,
                                           int public_port = 443) const;

  int hits(std::string_view path) const;
  int total_hits() const;
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;

  void stop();

 private:
  FakeReply answer(const RecordedRequest& request);
  // Waits up to `duration` (bounded by max_fake_stall); false when the server is stopping.
  bool stall(std::chrono::milliseconds duration);
  void serve(const httplib::Request& request, httplib::Response& response);

  bool tls_ = true;
  int port_ = 0;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::string, FakeHandler, std::less<>> routes_;
  std::map<std::string, int, std::less<>> hits_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace orvel::fakes
