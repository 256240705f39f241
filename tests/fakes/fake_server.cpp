/*
 * Runs an httplib server on its own thread and sends requests to one catch-all callback, which
 * records the request, finds a reply by exact path and writes it with the framing and stalls the
 * reply asks for. One mutex guards the routes, counters, request log and stop flag, and is
 * released before a route's handler runs. The reply is shared with the callbacks that send its
 * body, since those run after the request callback has returned. Stopping wakes stalled workers
 * before it shuts httplib down and joins the thread.
 */
#include "fakes/fake_server.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <httplib.h>

namespace orvel::fakes {
namespace {

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// httplib adds these to the request headers itself; they were not sent by the client.
bool is_synthetic_header(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// The end of the next piece to send from `offset`: at most one piece, and never across the stall
// point, so the stall happens with exactly `stall_after` bytes on the wire.
std::size_t piece_end(const FakeReply& reply, std::size_t offset, std::size_t limit) {
  // A piece size of 0 counts as 1, since an empty piece would never move the offset forward. With
  // 16384-byte pieces and a stall after 20000, offset 16384 would reach 32768 but ends at 20000.
  std::size_t end = std::min(limit, offset + std::max<std::size_t>(reply.piece_size, 1));
  if (reply.stall_duration.count() > 0 && offset < reply.stall_after && reply.stall_after < end) {
    end = reply.stall_after;
  }
  return end;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  // Recorded names are already lower case, so only the wanted name is converted. When a header was
  // sent more than once, the first recorded value is returned.
  std::string wanted = lower(std::string(name));
  for (const auto& [n, v] : headers) {
    if (n == wanted) return v;
  }
  return std::nullopt;
}

FakeReply FakeReply::ok(std::string body, std::string content_type) {
  FakeReply reply;
  reply.body = std::move(body);
  reply.content_type = std::move(content_type);
  return reply;
}

FakeReply FakeReply::with_status(int status, std::string body) {
  FakeReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = "text/plain";
  return reply;
}

FakeReply FakeReply::redirect(std::string location, int status) {
  FakeReply reply;
  reply.status = status;
  reply.headers.emplace_back("Location", std::move(location));
  reply.content_type = "text/plain";
  return reply;
}

FakeReply FakeReply::chunked(std::string body) {
  FakeReply reply = ok(std::move(body));
  reply.framing = Framing::chunked;
  return reply;
}

FakeReply FakeReply::declaring(std::uint64_t declared, std::string body) {
  FakeReply reply = ok(std::move(body));
  reply.framing = Framing::declared;
  reply.declared_length = declared;
  return reply;
}

FakeServer::FakeServer() : FakeServer(Options{}) {}

FakeServer::FakeServer(Options options) : tls_(options.tls) {
  if (tls_) {
    ServerCertificate cert = server_certificate(options.dns_names);
    server_ =
        std::make_unique<httplib::SSLServer>(cert.certificate.c_str(), cert.private_key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) {
    std::fprintf(stderr, "fake server: cannot set up %s\n", tls_ ? "TLS" : "the server");
    std::abort();
  }
  // Short keep-alive and socket time-outs keep stop() prompt while clients hold idle connections.
  server_->set_keep_alive_timeout(1);
  server_->set_tcp_nodelay(true);
  // Clients run a dozen transfers at once and keep idle connections open; each holds a worker.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_->set_read_timeout(5, 0);
  server_->set_write_timeout(5, 0);
  // httplib sees one pattern for all paths; the real lookup is in answer(), so routes can be added
  // or replaced while the server is running.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);

  // Binding happens here, not on the thread, so the port is known and a failure is caught before
  // the constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    std::fprintf(stderr, "fake server: cannot bind 127.0.0.1\n");
    std::abort();
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // httplib's stop() does nothing until the accept loop has started, so a server stopped at once
  // would otherwise wait in accept() forever.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server_->is_running()) {
    std::fprintf(stderr, "fake server: the accept loop did not start\n");
    std::abort();
  }
}

std::unique_ptr<FakeServer> FakeServer::plain_http() {
  Options options;
  options.tls = false;
  return std::make_unique<FakeServer>(std::move(options));
}

FakeServer::~FakeServer() {
  stop();
}

void FakeServer::stop() {
  {
    // The flag changes under the mutex so that a stall cannot test it, miss the notification and
    // sleep on. Stalls are woken before the join because the server thread finishes only after its
    // workers do. A second call finds nothing left to join.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

void FakeServer::route(std::string path, FakeReply reply) {
  route(std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeServer::route(std::string path, FakeHandler handler) {
  std::lock_guard lock(mutex_);
  routes_[std::move(path)] = std::move(handler);
}

void FakeServer::redirect_chain(const std::string& prefix, int count, const std::string& final_path,
                                int status) {
  // With prefix "/r", count 3 and final path "/end", /r/1 leads to /r/2, /r/2 to /r/3 and /r/3 to
  // /end. A count of 0 adds no route.
  for (int i = 1; i <= count; ++i) {
    std::string next = i == count ? final_path : prefix + "/" + std::to_string(i + 1);
    route(prefix + "/" + std::to_string(i), FakeReply::redirect(next, status));
  }
}

std::string FakeServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string FakeServer::connect_entry(std::string_view host, int public_port) const {
  return std::string(host) + ":" + std::to_string(public_port) +
         ":127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> FakeServer::connect_entries(const std::vector<std::string>& hosts,
                                                     int public_port) const {
  std::vector<std::string> entries;
  for (const auto& host : hosts) entries.push_back(connect_entry(host, public_port));
  return entries;
}

int FakeServer::hits(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

int FakeServer::total_hits() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(requests_.size());
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeServer::requests_to(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  for (const auto& r : requests_) {
    if (r.path == path) matching.push_back(r);
  }
  return matching;
}

bool FakeServer::stall(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // The wait gives up the mutex, so other requests are still answered during a stall. A stall of
  // 60 s waits 15 s and returns true; a stop returns false, even if the flag was set before the
  // wait began.
  return !stopping_cv_.wait_for(lock, std::min(duration, max_fake_stall),
                                [this] { return stopping_; });
}

FakeReply FakeServer::answer(const RecordedRequest& request) {
  FakeHandler handler;
  {
    // The handler is copied out and runs without the mutex, so it may itself call hits() or
    // route() without a deadlock, and replacing its route meanwhile does not destroy it. Its own
    // request is already counted and logged by then.
    std::lock_guard lock(mutex_);
    hits_[request.path] += 1;
    requests_.push_back(request);
    if (auto it = routes_.find(request.path); it != routes_.end()) handler = it->second;
  }
  if (!handler) return FakeReply::with_status(404, "no route for " + request.path);
  return handler(request);
}

void FakeServer::serve(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest recorded;
  recorded.method = req.method;
  recorded.path = req.path;
  recorded.target = req.target;
  recorded.body = req.body;
  for (const auto& [name, value] : req.headers) {
    if (!is_synthetic_header(name)) recorded.headers.emplace_back(lower(name), value);
  }

  auto reply = std::make_shared<FakeReply>(answer(recorded));
  // A delay cut short by stop() yields a bare 503 instead of the prepared reply.
  if (reply->delay_before_head.count() > 0 && !stall(reply->delay_before_head)) {
    res.status = 503;
    return;
  }
  res.status = reply->status;
  for (const auto& [name, value] : reply->headers) res.set_header(name, value);

  bool mid_stall = reply->stall_duration.count() > 0;
  // httplib holds copies of the sending callbacks, so the flag is shared to make the stall happen
  // once per response.
  auto stalled = std::make_shared<bool>(false);
  // Sends the piece that starts at `offset` of at most `limit` bytes; false ends the response.
  auto send_piece = [this, reply, stalled](std::size_t offset, std::size_t limit,
                                           httplib::DataSink& sink) {
    // With a 40000-byte body, 16384-byte pieces and a stall after 20000, the pieces end at 16384
    // and 20000, then the stall runs, then they end at 36384 and 40000. A stop during the stall
    // returns false, which breaks the response off.
    if (reply->stall_duration.count() > 0 && !*stalled && offset >= reply->stall_after) {
      *stalled = true;
      if (!stall(reply->stall_duration)) return false;
    }
    std::size_t end = piece_end(*reply, offset, limit);
    return sink.write(reply->body.data() + offset, end - offset);
  };

  switch (reply->framing) {
    case FakeReply::Framing::length:
      // Without a stall httplib sends the body itself and piece_size plays no part.
      if (!mid_stall) {
        res.set_content(reply->body, reply->content_type);
      } else {
        res.set_content_provider(
            reply->body.size(), reply->content_type,
            [reply, send_piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              return send_piece(offset, reply->body.size(), sink);
            });
      }
      break;
    case FakeReply::Framing::chunked:
      res.set_chunked_content_provider(
          reply->content_type, [reply, send_piece](std::size_t offset, httplib::DataSink& sink) {
            // With no length announced, done() must write the closing chunk; returning false here
            // would look like a broken transfer.
            if (offset >= reply->body.size()) {
              sink.done();
              return true;
            }
            return send_piece(offset, reply->body.size(), sink);
          });
      break;
    case FakeReply::Framing::declared:
      res.set_content_provider(
          static_cast<std::size_t>(reply->declared_length), reply->content_type,
          [reply, send_piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // A 100-byte body declared as 150 sends 100 bytes and then fails; a 150-byte body
            // declared as 100 sends just its first 100.
            std::size_t limit = std::min<std::size_t>(
                reply->body.size(), static_cast<std::size_t>(reply->declared_length));
            if (offset >= limit) return false;  // cut the connection short of the declared length
            return send_piece(offset, limit, sink);
          });
      break;
  }
}

}  // namespace orvel::fakes
