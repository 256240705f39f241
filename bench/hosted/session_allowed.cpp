// The gateway's cost over the database: POST rpc/orvel_session_allowed on 64 keep-alive TLS
// connections against the same transaction sent by libpq on 64 connections of its own. Each round
// every connection makes the same number of calls; the round's wall time and its 99th-percentile
// call give two ratios (gateway / libpq): time (so requests per second is its inverse) and p99.
//
//   bench_hosted_session_allowed [--rounds=N] [--calls=N] [--connections=N] [--threads=N]
// Starts its own cluster (hosted/cluster.sh) and gateway, and removes both when done.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_gateway.hpp"
#include "core/crypto/random.hpp"
#include "database.hpp"
#include "fakes/test_pki.hpp"
#include "paired.hpp"
#include "token.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// The same value goes into the gateway's settings and into the `apikey` header of the requests.
const std::string key = "sb_publishable_BenchKeyForTheLocalGateway0001";

// The first match wins, and the result is at least 1: `--calls=0` and `--calls=abc` both give 1,
// since `atoi` turns text without a number into 0.
int argument(int argc, char** argv, const char* name, int fallback) {
  std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
      return std::max(1, std::atoi(argv[i] + prefix.size()));
  return fallback;
}

// Waits for the program and returns its exit code, or -1 if it could not be spawned or a signal
// ended it. The spawn searches PATH, so a bare name like "bash" works.
int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns the first column of the first row. An error, an empty result and an SQL NULL all come
// back as an empty string; an error is also printed, so callers that need a value must test for
// empty.
std::string one_value(PGconn* conn, const std::string& sql) {
  PGresult* r = PQexec(conn, sql.c_str());
  std::string out =
      PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
  if (PQresultStatus(r) != PGRES_TUPLES_OK && PQresultStatus(r) != PGRES_COMMAND_OK)
    std::fprintf(stderr, "bench: %s\n", PQerrorMessage(conn));
  // The value was copied into `out` above, because the pointer from `PQgetvalue` dies with the
  // result.
  PQclear(r);
  return out;
}

// User and system CPU seconds a process has used so far.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may itself hold spaces or a ')', so counting fields
  // is reliable only after the last one.
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  // The text now starts at field 3 of the stat line; skipping eleven fields (3 to 13) leaves user
  // time, field 14, and system time, field 15, next.
  for (int i = 0; i < 11; ++i) fields >> skip;
  double user = 0, system = 0;
  fields >> user >> system;
  // Both times are in clock ticks: at 100 ticks a second, 250 user and 50 system ticks make 3.0
  // seconds.
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A negative `seconds` marks a round that must not be counted.
struct Round {
  double seconds = -1;
  double p99 = 0;
};

// Sorts the caller's vector in place. With 64 connections and 300 calls there are 19,200
// latencies, and the one at index 19,200 * 99 / 100 = 19,008 is returned.
double percentile99(std::vector<double>& latencies) {
  std::sort(latencies.begin(), latencies.end());
  return latencies.empty() ? 0
                           : latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
}

// Runs `call(connection index)` `calls` times on every connection at once.
template <class Call>
Round measure(int connections, int calls, Call&& call) {
  // Both vectors get their full size before a thread starts, and each thread touches only its own
  // index, so no lock is needed.
  std::vector<std::vector<double>> per(connections);
  std::vector<int> failures(connections, 0);
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      per[c].reserve(calls);
      // Each connection sends its next call only after the last one returned, so at most
      // `connections` calls are in flight. A failed call does not stop the loop; it voids the
      // round below.
      for (int i = 0; i < calls; ++i) {
        auto t0 = Clock::now();
        if (!call(c)) failures[c] += 1;
        per[c].push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  Round round;
  round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& p : per) all.insert(all.end(), p.begin(), p.end());
  round.p99 = percentile99(all);
  for (int f : failures)
    if (f) round.seconds = -1;
  return round;
}

// One keep-alive HTTPS connection that sends the same prepared request again and again: a client
// this lean keeps the measure on the gateway and not on the client library's own work.
class KeepAlive {
 public:
  bool open(SSL_CTX* context, int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    // Turns off the batching of small writes, which could otherwise hold a short request back and
    // show up as latency.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    ssl_ = SSL_new(context);
    // This leaves the descriptor's ownership with the class, which is why the destructor closes it
    // separately from freeing the SSL object.
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, "localhost");
    // The socket connects to a bare loopback address, so the name to check in the certificate has
    // to be given here; it is the one the gateway's certificate was made for.
    SSL_set1_host(ssl_, "localhost");
    return SSL_connect(ssl_) == 1;
  }
  ~KeepAlive() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) close(fd_);
  }
  // Sends `request` and reads one answer; true for a 200 whose body is `expected`.
  bool call(const std::string& request, std::string_view expected) {
    if (SSL_write(ssl_, request.data(), static_cast<int>(request.size())) !=
        static_cast<int>(request.size()))
      return false;
    // Only one request is outstanding on a connection, so nothing in the buffer belongs to a later
    // answer.
    buffer_.clear();
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    char chunk[4096];
    while (true) {
      int n = SSL_read(ssl_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
      if (head_end == std::string::npos) {
        head_end = buffer_.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        // Leaving out the first letter matches both "Content-Length" and "content-Length"; the 15
        // below is the length of this pattern. An answer without the header counts as failed.
        auto at = buffer_.find("ontent-Length: ");
        if (at == std::string::npos || at > head_end) return false;
        length = std::strtoull(buffer_.c_str() + at + 15, nullptr, 10);
      }
      // The 4 is the blank line's "\r\n\r\n": a head ending at 120 with a length of 4 is complete
      // at 128 bytes.
      if (buffer_.size() >= head_end + 4 + length) break;
    }
    return buffer_.compare(0, 12, "HTTP/1.1 200") == 0 &&
           std::string_view(buffer_).substr(head_end + 4, length) == expected;
  }

 private:
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = orvel::bench::rounds_argument(argc, argv, 5);
  const int calls = argument(argc, argv, "calls", 300);
  const int connections = argument(argc, argv, "connections", 64);
  const int threads = argument(argc, argv, "threads",
                               static_cast<int>(std::max(4u, std::thread::hardware_concurrency())));

  auto suffix = orvel::core::uuid_v4_simple();
  std::string name = "orvel-bench-" + suffix->substr(0, 10);
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path cluster = std::filesystem::path(tmp ? tmp : "/tmp") / name;
  if (run({"bash", ORVEL_CLUSTER_SCRIPT, "start", name}) != 0) {
    std::fprintf(stderr, "bench: the cluster did not start\n");
    return 1;
  }
  // Declared before the gateway and the connections exist, so every later return from main runs
  // it. The gateway is stopped and waited for first, then its folder goes, then the cluster it was
  // using.
  struct Cleanup {
    std::string name;
    pid_t gateway = 0;
    std::filesystem::path folder;
    ~Cleanup() {
      if (gateway > 0) {
        kill(gateway, SIGTERM);
        waitpid(gateway, nullptr, 0);
      }
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
      run({"bash", ORVEL_CLUSTER_SCRIPT, "stop", name});
    }
  } cleanup{name, 0, {}};

  std::string admin_info = "host=" + cluster.string() + " dbname=postgres user=postgres";
  PGconn* admin = PQconnectdb(admin_info.c_str());
  one_value(admin, "CREATE DATABASE bench TEMPLATE orvel_template");
  PQfinish(admin);
  std::string bench_admin = "host=" + cluster.string() + " dbname=bench user=postgres";
  // A PostgreSQL connection is bound to one database, so the new one needs a second connection.
  PGconn* db = PQconnectdb(bench_admin.c_str());
  std::string uid = one_value(
      db,
      "SELECT orvel_private.admin_create_user('bench@example.test', 'bench password 1', 'Bench')");
  std::string sid =
      one_value(db, "SELECT session_id FROM auth.gw_create_session('" + uid + "', 'otp')");
  one_value(db, "INSERT INTO orvel_private.approved_sessions (session_id, user_id) VALUES ('" +
                    sid + "', '" + uid + "')");
  PQfinish(db);
  // Setup errors surface here, since `one_value` reports a failed query as an empty string.
  if (uid.empty() || sid.empty()) return 1;

  auto gw = orvel::bench::start_bench_gateway(cluster, key, threads, connections, *suffix,
                                              cleanup.gateway, cleanup.folder);
  if (!gw) return 1;
  const int port = gw->port;
  const std::string& gateway_db = gw->database;
  const std::string& log_path = gw->log_path;

  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // One token serves all rounds, so they have to finish within the 3,600 seconds it is valid.
  nlohmann::json claims = {
      {"sub", uid},        {"session_id", sid}, {"role", "authenticated"}, {"aud", "authenticated"},
      {"exp", now + 3600}, {"iat", now}};
  std::string token = orvel::gateway::sign_token(claims, gw->secret);

  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(context, orvel::fakes::test_ca_file().c_str(), nullptr);
  // Without peer verification the handshake would succeed whatever the authority and host name
  // checks found.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  std::vector<std::unique_ptr<KeepAlive>> clients;
  for (int i = 0; i < connections; ++i) {
    // Held by pointer because a copied KeepAlive would share the socket and SSL object, and both
    // destructors would release them. The handshakes happen here, outside the timed rounds.
    clients.push_back(std::make_unique<KeepAlive>());
    if (!clients.back()->open(context, port)) {
      std::fprintf(stderr, "bench: no TLS connection to the gateway\n");
      return 1;
    }
  }
  // HTTP/1.1 keeps the connection open by default. The content length of 2 must match the body
  // "{}".
  const std::string request =
      "POST /rest/v1/rpc/orvel_session_allowed HTTP/1.1\r\nHost: localhost:" +
      std::to_string(port) + "\r\napikey: " + key + "\r\nAuthorization: Bearer " + token +
      "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  auto gateway_call = [&](int i) { return clients[i]->call(request, "true"); };

  std::vector<std::unique_ptr<orvel::gateway::Connection>> direct;
  for (int i = 0; i < connections; ++i)
    direct.push_back(std::make_unique<orvel::gateway::Connection>(gateway_db));
  // `to_json` and the cast to text yield `true` in the same form as the gateway's body, so both
  // sides are checked against the same answer.
  const std::string statement =
      R"(SELECT to_json("public"."orvel_session_allowed"())::text FROM (SELECT $1::json) AS a)";
  const std::string claims_text = claims.dump();
  auto direct_call = [&](int i) {
    auto out = direct[i]->transaction(orvel::gateway::Role::authenticated, claims_text,
                                      {{statement, {"{}"}}});
    return out && out->at(0) == std::optional<std::string>("true");
  };

  std::vector<double> ours_time, peer_time, ours_p99, peer_p99;
  double gateway_cpu = 0, client_cpu = 0;
  bool failed = false;
  // Round -1 is the warm-up: both sides run, but its times and CPU use are dropped. A failure in
  // it still ends the benchmark.
  for (int round = -1; round < rounds && !failed; ++round) {
    // The order turns each round, so a change of load falls on both sides.
    Round a, b;
    auto gateway_side = [&] {
      // This process's CPU time is taken around the gateway side alone, so the libpq calls do not
      // count as TLS client work.
      double g0 = cpu_seconds(cleanup.gateway), c0 = cpu_seconds(getpid());
      a = measure(connections, calls, gateway_call);
      if (round >= 0) {
        gateway_cpu += cpu_seconds(cleanup.gateway) - g0;
        client_cpu += cpu_seconds(getpid()) - c0;
      }
    };
    // Rounds -1, 1 and 3 start with the gateway, rounds 0, 2 and 4 with libpq.
    if ((round + 1) % 2 == 0) {
      gateway_side();
      b = measure(connections, calls, direct_call);
    } else {
      b = measure(connections, calls, direct_call);
      gateway_side();
    }
    if (a.seconds < 0 || b.seconds < 0) failed = true;
    if (round < 0) continue;
    ours_time.push_back(a.seconds);
    peer_time.push_back(b.seconds);
    ours_p99.push_back(a.p99);
    peer_p99.push_back(b.p99);
  }
  clients.clear();
  SSL_CTX_free(context);
  if (failed) {
    std::fprintf(stderr, "bench: a call failed (gateway log: %s)\n", log_path.c_str());
    return 1;
  }
  std::string work =
      "rpc session_allowed, " + std::to_string(connections) + " conns x " + std::to_string(calls);
  auto time = orvel::bench::pair_of(ours_time, peer_time);
  orvel::bench::print_ratio(work + " (time)", "libpq pipeline", time,
                            orvel::bench::Goal::below(2.0));
  // Calls in a round over the median round time: 64 * 300 = 19,200 calls in 2 seconds are 9,600 a
  // second.
  std::printf("  requests per second: gateway %.0f, libpq %.0f\n",
              connections * calls / time.ours_seconds.median,
              connections * calls / time.peer_seconds.median);
  // Leaves out the warm-up, as the CPU sums do: 64 * 300 * 5 = 96,000 calls, so 9.6 CPU seconds
  // would print as 100 us a call.
  double calls_made = static_cast<double>(connections) * calls * rounds;
  std::printf(
      "  CPU per call on the gateway side: gateway %.1f us, its TLS clients (this process) %.1f "
      "us\n",
      gateway_cpu / calls_made * 1e6, client_cpu / calls_made * 1e6);
  orvel::bench::print_ratio(work + " (p99)", "libpq pipeline",
                            orvel::bench::pair_of(ours_p99, peer_p99),
                            orvel::bench::Goal::below(2.0));
  return 0;
}
