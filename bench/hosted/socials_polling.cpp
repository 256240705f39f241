// The Socials' polling against the hosted backend: 1,000 seeded users send the page's timers' mix
// (snapshot every 23 s with a profile sync every 45 s, chat every 4 s, group snapshot every 8 s,
// conversation every 3.5 s) over 64 keep-alive TLS connections, closed loop, each connection a
// fixed number of calls. The peer sends the same statements, with the same role and claims per
// transaction, through libpq on 64 connections. Then both run paced at the clients' real rate for
// the p99 a user would see.
//
//   bench_hosted_socials_polling [--rounds=N] [--calls=N] [--connections=N] [--users=N]
//                                [--paced-seconds=N] [--threads=N]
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
#include <random>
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
#include "procedures.hpp"
#include "tables.hpp"
#include "token.hpp"

// run() hands this environment to its children, so the cluster script sees the same TMPDIR from
// which main works out the cluster's folder.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
const std::string key = "sb_publishable_BenchKeyForTheLocalGateway0001";

// Returns the number after the first --name= that matches. atoi gives 0 for text that is no
// number, and the result is raised to at least 1, so --calls=0 and --calls=abc both mean 1. The
// fallback is returned as it is, without that lower limit.
int argument(int argc, char** argv, const char* name, int fallback) {
  std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
      return std::max(1, std::atoi(argv[i] + prefix.size()));
  return fallback;
}

// Starts a program found through PATH, without a shell, and waits for it to end. The argv pointers
// borrow the strings in args, so args has to outlive the spawn. Gives the exit code, or -1 when
// the program could not be started or was ended by a signal.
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

// The first column of the first row, or an empty string for a command without rows, an empty
// result or an error. An error is only printed, so the caller carries on and cannot tell it from
// an empty result. The value is copied into a string because PQclear frees the memory PQgetvalue
// points into.
std::string one_value(PGconn* conn, const std::string& sql) {
  PGresult* r = PQexec(conn, sql.c_str());
  std::string out =
      PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
  if (PQresultStatus(r) != PGRES_TUPLES_OK && PQresultStatus(r) != PGRES_COMMAND_OK)
    std::fprintf(stderr, "bench: %s\n", PQerrorMessage(conn));
  PQclear(r);
  return out;
}

// Negative seconds mark a round that is not to be counted; measure() sets them when a call failed,
// and the round loop in main tests for them.
struct Round {
  double seconds = -1;
  double p99 = 0;
};

// Sorts the caller's vector in place. The index is size * 99 / 100 in whole numbers: 200 latencies
// give index 198, the second largest, and 100 give index 99, the largest. An empty vector gives 0.
double percentile99(std::vector<double>& latencies) {
  std::sort(latencies.begin(), latencies.end());
  return latencies.empty() ? 0
                           : latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
}

// Runs `call(connection index)` `calls` times on every connection at once.
template <class Call>
Round measure(int connections, int calls, Call&& call) {
  // Each thread writes only its own row here and its own entry in failures, so neither needs a
  // lock; both are read after the joins. The same holds for `call`, which all threads share:
  // call(c) may change only what belongs to connection c.
  std::vector<std::vector<double>> per(connections);
  std::vector<int> failures(connections, 0);
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      per[c].reserve(calls);
      for (int i = 0; i < calls; ++i) {
        auto t0 = Clock::now();
        if (!call(c)) failures[c] += 1;
        per[c].push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  Round round;
  // The clock stops when the slowest connection has finished, so the time covers the whole round,
  // thread start included.
  round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& p : per) all.insert(all.end(), p.begin(), p.end());
  round.p99 = percentile99(all);
  // One failed call voids the whole round, since a refused request could come back faster than a
  // real one and flatter the time.
  for (int f : failures)
    if (f) round.seconds = -1;
  return round;
}

// One keep-alive HTTPS connection sending prepared requests; an answer counts when it is a 200 or
// 204 with its whole body read.
class KeepAlive {
 public:
  // Connects to the gateway on the loopback address and finishes the TLS handshake before any
  // timing begins. After a false return the object must not be used for calls; the destructor
  // releases whatever had been opened.
  bool open(SSL_CTX* context, int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    // Without this, Nagle's algorithm could hold back the end of a request until earlier bytes are
    // acknowledged, and that wait would be measured as latency.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    ssl_ = SSL_new(context);
    SSL_set_fd(ssl_, fd_);
    // The socket goes to a numeric address, so the name has to be given separately: once for the
    // server to choose its certificate by, and once for OpenSSL to check the certificate against.
    // Because main turns on peer verification, a certificate for another name makes SSL_connect
    // fail.
    SSL_set_tlsext_host_name(ssl_, "localhost");
    SSL_set1_host(ssl_, "localhost");
    return SSL_connect(ssl_) == 1;
  }
  ~KeepAlive() {
    // SSL_free comes first because the SSL object still refers to the socket. It does not close a
    // descriptor set with SSL_set_fd, so the close below is needed too.
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) close(fd_);
  }
  // Sends one request and blocks until its answer is complete. The buffer is emptied on each call
  // and nothing is kept for the next, so there can be only one request under way on a connection.
  // Leaving an answer half read would make the next call start in the middle of it.
  bool call(const std::string& request) {
    if (SSL_write(ssl_, request.data(), static_cast<int>(request.size())) !=
        static_cast<int>(request.size()))
      return false;
    buffer_.clear();
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    char chunk[16384];
    while (true) {
      int n = SSL_read(ssl_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
      if (head_end == std::string::npos) {
        head_end = buffer_.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        // The first letter is left out so that either case of it matches; the 15 below is the
        // length of the text searched for. A match beyond head_end lies in the body and does not
        // count. Without the header the length is 0, which suits a 204.
        auto at = buffer_.find("ontent-Length: ");
        length = at == std::string::npos || at > head_end
                     ? 0
                     : std::strtoull(buffer_.c_str() + at + 15, nullptr, 10);
      }
      // The 4 is the blank line that ends the head. With head_end at 120 and a length of 50, the
      // answer is complete at 174 bytes; until then the loop reads on.
      if (buffer_.size() >= head_end + 4 + length) break;
    }
    bool ok =
        buffer_.compare(0, 12, "HTTP/1.1 200") == 0 || buffer_.compare(0, 12, "HTTP/1.1 204") == 0;
    // Filled only when a complete answer has another status. A failed write or read leaves the
    // earlier text, or an empty string, in place.
    if (!ok) last_failure = buffer_.substr(0, 300);
    return ok;
  }
  std::string last_failure;

 private:
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

// One request of the mix: what the gateway is sent, and the one statement libpq sends in its place.
struct Call {
  std::string http;
  // Empty when the planner gave no plan; main checks the whole schedule for that before it
  // measures anything.
  std::string statement;
  std::vector<std::optional<std::string>> parameters;
};

// claims is the same JSON text that was signed into token, so the gateway and libpq act for the
// same user and session. chat is a friendship's id, the one shared with the next user in the ring.
struct User {
  std::string id, session, token, claims, chat, group;
  std::vector<std::string> others;  // the friends and request counterparts the snapshot reads
};

// The page's timers: what a Socials window sends, and every how many seconds.
struct Timer {
  const char* name;
  double every_seconds;
  int requests;
};
// The position is the timer number that requests_of() switches on, so the order must match its
// cases. The last field must equal the number of calls that case adds, because the real request
// rate is computed from it.
constexpr Timer timers[] = {{"snapshot", 23, 3},
                            {"sync", 45, 2},
                            {"chat", 4, 1},
                            {"group snapshot", 8, 1},
                            {"conversation", 3.5, 2}};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = orvel::bench::rounds_argument(argc, argv, 3);
  const int calls = argument(argc, argv, "calls", 200);
  const int connections = argument(argc, argv, "connections", 64);
  const int users_count = argument(argc, argv, "users", 1000);
  const int paced_seconds = argument(argc, argv, "paced-seconds", 10);
  // hardware_concurrency may return 0 when the count is unknown, hence the lower limit of 4.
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
  // Runs on every return from main after this point, so an early error also stops what was
  // started. Locals declared later, such as the client and libpq connections, are destroyed before
  // it. The gateway is ended and waited for before its folder is removed and the cluster under it
  // stops.
  struct Cleanup {
    std::string name;
    pid_t gateway = 0;
    std::filesystem::path folder;
    ~Cleanup() {
      // The pid stays 0 until a gateway has been started, and kill(0, ...) would signal this
      // program's whole process group.
      if (gateway > 0) {
        kill(gateway, SIGTERM);
        waitpid(gateway, nullptr, 0);
      }
      std::error_code ec;
      // The error_code form reports a failure instead of throwing, and an exception leaving a
      // destructor would end the program before the cluster is stopped.
      std::filesystem::remove_all(folder, ec);
      run({"bash", ORVEL_CLUSTER_SCRIPT, "stop", name});
    }
  } cleanup{name, 0, {}};

  std::string admin_info = "host=" + cluster.string() + " dbname=postgres user=postgres";
  PGconn* admin = PQconnectdb(admin_info.c_str());
  // Copies the template into a new database, so the template itself stays unseeded. This is done
  // from the postgres database because PostgreSQL refuses to copy a template that other sessions
  // are connected to.
  one_value(admin, "CREATE DATABASE bench TEMPLATE orvel_template");
  PQfinish(admin);
  std::string bench_admin = "host=" + cluster.string() + " dbname=bench user=postgres";
  PGconn* db = PQconnectdb(bench_admin.c_str());
  // Users i: friends with i+1..i+25 (so 50 each), requests to i+26..i+30 (so 10 each), a
  // 500-message chat with i+1, and a group of ten (users 10g..10g+9) holding 5,000 messages.
  const std::string n = std::to_string(users_count);
  // The users form a ring: with 1,000 of them, user 990 and k = 25 give 1015 % 1000 = 15. From 51
  // users up, no pair of friends comes up twice. least and greatest store each pair in one fixed
  // order, which later joins rely on. now() stands still within the transaction, so i * 25 + k
  // gives every friendship its own second: user 0 ends at 25 and user 1 begins at 26.
  const char* seed = R"SQL(
CREATE TEMP TABLE u AS
  SELECT i, gen_random_uuid() AS id, gen_random_uuid() AS session FROM generate_series(0, $N - 1) i;
INSERT INTO auth.users (id, email, encrypted_password, email_confirmed_at, raw_user_meta_data)
  SELECT id, 'u' || i || '@example.test', 'x', now(), jsonb_build_object('orvel_username', 'User_' || i) FROM u;
INSERT INTO orvel_private.names (user_id, username) SELECT id, 'User_' || i FROM u;
INSERT INTO auth.sessions (id, user_id, method) SELECT session, id, 'otp' FROM u;
INSERT INTO orvel_private.approved_sessions (session_id, user_id) SELECT session, id FROM u;
INSERT INTO public.social_profiles (user_id, minecraft_id, minecraft_name, last_seen)
  SELECT id, 'orvel:' || id, 'User_' || i, now() FROM u;
INSERT INTO public.friendships (member_a, member_b, created_at)
  SELECT least(a.id, b.id), greatest(a.id, b.id), now() - (a.i * 25 + k) * interval '1 second'
  FROM u a CROSS JOIN generate_series(1, 25) k JOIN u b ON b.i = (a.i + k) % $N;
INSERT INTO public.friend_requests (sender_id, receiver_id)
  SELECT a.id, b.id FROM u a CROSS JOIN generate_series(26, 30) k JOIN u b ON b.i = (a.i + k) % $N;
INSERT INTO public.social_messages (friendship_id, sender_id, body, created_at)
  SELECT f.id, CASE WHEN m % 2 = 0 THEN a.id ELSE b.id END, 'message ' || m,
         now() - (500 - m) * interval '1 second'
  FROM u a JOIN u b ON b.i = (a.i + 1) % $N
  JOIN public.friendships f ON f.member_a = least(a.id, b.id) AND f.member_b = greatest(a.id, b.id)
  CROSS JOIN generate_series(1, 500) m;
INSERT INTO orvel_private.groups (id, name, owner_id)
  SELECT gen_random_uuid(), 'Group ' || (i / 10), id FROM u WHERE i % 10 = 0;
INSERT INTO orvel_private.group_members (group_id, user_id, state)
  SELECT g.id, u.id, 'member' FROM u JOIN u o ON o.i = u.i / 10 * 10 JOIN orvel_private.groups g ON g.owner_id = o.id;
INSERT INTO orvel_private.group_messages (group_id, sender_id, sender_name, body, nonce, created_at)
  SELECT g.id, g.owner_id, 'owner', 'group message ' || m, gen_random_uuid(), now() - (5000 - m) * interval '1 second'
  FROM orvel_private.groups g CROSS JOIN generate_series(1, 5000) m;
ANALYZE;
)SQL";
  std::string seed_sql = seed;
  // Searches from the beginning after each replacement and ends when no $N is left, which is
  // certain because the replacement holds only digits.
  for (std::size_t at; (at = seed_sql.find("$N")) != std::string::npos;) seed_sql.replace(at, 2, n);
  PGresult* seeded = PQexec(db, seed_sql.c_str());
  // PQexec runs the whole text as one transaction and stops at the first error, so checking this
  // one result covers every statement of the seed.
  if (PQresultStatus(seeded) != PGRES_COMMAND_OK && PQresultStatus(seeded) != PGRES_TUPLES_OK) {
    std::fprintf(stderr, "bench: seeding failed: %s\n", PQerrorMessage(db));
    return 1;
  }
  PQclear(seeded);
  std::vector<User> users(static_cast<std::size_t>(users_count));
  {
    // Has to use the connection that seeded, since the temporary table u exists only in that
    // session. Sorting by u.i makes row i belong to users[i]. Each user is in exactly one group,
    // user 37 in the one owned by user 30, so the group subquery gives a single value. With the
    // default users, the last column lists 60 ids: 50 friends and 10 request counterparts.
    PGresult* r = PQexec(db, R"SQL(
SELECT u.i, u.id, u.session,
  (SELECT f.id FROM public.friendships f JOIN u b ON b.i = (u.i + 1) % (SELECT count(*) FROM u)
   WHERE f.member_a = least(u.id, b.id) AND f.member_b = greatest(u.id, b.id)),
  (SELECT group_id FROM orvel_private.group_members WHERE user_id = u.id),
  (SELECT string_agg(x::text, ',') FROM (
     SELECT CASE WHEN member_a = u.id THEN member_b ELSE member_a END AS x FROM public.friendships
     WHERE u.id IN (member_a, member_b)
     UNION SELECT CASE WHEN sender_id = u.id THEN receiver_id ELSE sender_id END FROM public.friend_requests
     WHERE u.id IN (sender_id, receiver_id)) o)
FROM u ORDER BY u.i)SQL");
    if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != users_count) {
      std::fprintf(stderr, "bench: reading the seed failed: %s\n", PQerrorMessage(db));
      return 1;
    }
    for (int i = 0; i < users_count; ++i) {
      auto& u = users[static_cast<std::size_t>(i)];
      u.id = PQgetvalue(r, i, 1);
      u.session = PQgetvalue(r, i, 2);
      u.chat = PQgetvalue(r, i, 3);
      u.group = PQgetvalue(r, i, 4);
      std::string others = PQgetvalue(r, i, 5);
      for (std::size_t start = 0; start < others.size();) {
        auto comma = others.find(',', start);
        // For the last id comma is npos; npos - start is still larger than what remains, so substr
        // takes everything to the end.
        u.others.push_back(others.substr(start, comma - start));
        start = comma == std::string::npos ? others.size() : comma + 1;
      }
    }
    PQclear(r);
  }
  // The statements both sides run, planned by the gateway's own planners from the catalog.
  PGresult* tr = PQexec(db, orvel::gateway::table_catalog_query);
  PGresult* pr = PQexec(db, orvel::gateway::procedure_catalog_query);
  // Parsing has to come before PQclear, which frees the text being read.
  auto tables = orvel::gateway::read_table_cache(nlohmann::json::parse(PQgetvalue(tr, 0, 0)));
  auto procedures =
      orvel::gateway::read_procedure_cache(nlohmann::json::parse(PQgetvalue(pr, 0, 0)));
  PQclear(tr);
  PQclear(pr);
  PQfinish(db);
  auto gw = orvel::bench::start_bench_gateway(cluster, key, threads, connections, *suffix,
                                              cleanup.gateway, cleanup.folder);
  if (!gw) return 1;
  const int port = gw->port;
  const std::string& gateway_db = gw->database;
  const std::string& log_path = gw->log_path;

  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  for (auto& u : users) {
    // All tokens last two hours from the same moment, so none should expire during a normal run.
    // The sub differs for each user, which makes each token unique; claims_of() finds the user by
    // it.
    nlohmann::json claims = {{"sub", u.id},
                             {"session_id", u.session},
                             {"role", "authenticated"},
                             {"aud", "authenticated"},
                             {"exp", now + 7200},
                             {"iat", now}};
    u.token = orvel::gateway::sign_token(claims, gw->secret);
    u.claims = claims.dump();
  }

  const std::string host = "Host: localhost:" + std::to_string(port) + "\r\napikey: " + key;
  auto table_call = [&](const User& u, const std::string& table,
                        std::vector<std::pair<std::string, std::string>> query) {
    // The same query list goes to the planner and into the URL, which keeps the two sides' work
    // equal. A request that cannot be planned becomes a Call with an empty statement.
    orvel::gateway::TableRequest request{"GET", table, query, "", false, false, false};
    auto planned = orvel::gateway::plan_table_query(tables, request);
    std::string target = "/rest/v1/" + table + "?";
    for (std::size_t i = 0; i < query.size(); ++i) {
      // The values here hold only letters, digits, dashes, commas, dots and brackets.
      target += (i ? "&" : "") + query[i].first + "=" + query[i].second;
    }
    return Call{"GET " + target + " HTTP/1.1\r\n" + host + "\r\nAuthorization: Bearer " + u.token +
                    "\r\n\r\n",
                planned ? planned->statement : "",
                planned ? planned->parameters : std::vector<std::optional<std::string>>{}};
  };
  auto rpc_call = [&](const User& u, const std::string& procedure, const nlohmann::json& args) {
    // The body is turned into text once: the planner reads exactly the bytes that are posted, and
    // Content-Length counts those same bytes.
    std::string body = args.dump();
    auto planned = orvel::gateway::plan_call(procedures, procedure, body);
    return Call{"POST /rest/v1/rpc/" + procedure + " HTTP/1.1\r\n" + host +
                    "\r\nAuthorization: Bearer " + u.token +
                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body,
                planned ? planned->statement : "",
                {planned ? std::optional<std::string>(planned->arguments) : std::nullopt}};
  };
  // The requests of one timer firing, for one user.
  auto requests_of = [&](int timer, const User& u) {
    std::vector<Call> out;
    switch (timer) {
      case 0: {
        // Builds a filter such as in.(a,b,c) from the user's counterparts. With 60 ids this makes
        // a URL of more than 2,000 characters, the longest of the mix.
        std::string ids = "in.(";
        for (std::size_t i = 0; i < u.others.size(); ++i) ids += (i ? "," : "") + u.others[i];
        ids += ")";
        out.push_back(table_call(
            u, "friendships",
            {{"select", "id,member_a,member_b,created_at"}, {"order", "created_at.desc"}}));
        out.push_back(table_call(
            u, "friend_requests",
            {{"select", "id,sender_id,receiver_id,created_at"}, {"order", "created_at.desc"}}));
        out.push_back(
            table_call(u, "social_profiles",
                       {{"select", "user_id,minecraft_id,minecraft_name,avatar_url,last_seen"},
                        {"user_id", ids}}));
        break;
      }
      case 1:
        out.push_back(table_call(u, "social_profiles",
                                 {{"select", "minecraft_id"}, {"user_id", "eq." + u.id}}));
        out.push_back(rpc_call(u, "social_sync_profile",
                               {{"p_minecraft_id", "orvel:" + u.id}, {"p_minecraft_name", "x"}}));
        break;
      case 2:
        out.push_back(
            table_call(u, "social_messages",
                       {{"select",
                         "id,friendship_id,sender_id,body,attachment_kind,attachment_path,"
                         "attachment_name,attachment_mime,attachment_size,created_at"},
                        {"friendship_id", "eq." + u.chat},
                        {"order", "created_at.desc"},
                        {"limit", "100"}}));
        break;
      case 3:
        out.push_back(rpc_call(u, "social_groups_snapshot", nlohmann::json::object()));
        break;
      default:
        out.push_back(rpc_call(u, "social_group_details", {{"p_group", u.group}}));
        out.push_back(rpc_call(u, "social_group_messages_page",
                               {{"p_group", u.group}, {"p_before", nullptr}}));
    }
    return out;
  };
  // A schedule in the timers' proportions: each timer fires in proportion to 1/every.
  std::vector<Call> schedule;
  {
    // The fixed seed repeats the same picks of timers and users from run to run with the same
    // standard library; the ids themselves are new each time.
    std::mt19937 random(7);
    std::vector<double> weights;
    // The distribution scales the weights itself. They add up to about 0.726, so the conversation
    // timer is picked 0.286 / 0.726, or about 39 percent of the time, and the snapshot about 6
    // percent.
    for (const auto& t : timers) weights.push_back(1.0 / t.every_seconds);
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    std::uniform_int_distribution<int> who(0, users_count - 1);
    // Firings are added whole, so the requests of one stay next to each other, and the schedule
    // may end up to two entries above 20,000. The default 64 x 200 = 12,800 calls fit in it
    // without wrapping.
    while (schedule.size() < 20000) {
      for (auto& c : requests_of(pick(random), users[static_cast<std::size_t>(who(random))]))
        schedule.push_back(std::move(c));
    }
  }
  for (const auto& c : schedule)
    if (c.statement.empty()) {
      std::fprintf(stderr, "bench: a request of the mix could not be planned\n");
      return 1;
    }
  // Adds 3/23 + 2/45 + 1/4 + 1/8 + 2/3.5, about 1.12 requests per second for one user, so about
  // 1,121 for 1,000 users.
  double per_client = 0;
  for (const auto& t : timers) per_client += t.requests / t.every_seconds;
  const double real_rate = per_client * users_count;

  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(context, orvel::fakes::test_ca_file().c_str(), nullptr);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  std::vector<std::unique_ptr<KeepAlive>> clients;
  for (int i = 0; i < connections; ++i) {
    clients.push_back(std::make_unique<KeepAlive>());
    if (!clients.back()->open(context, port)) {
      std::fprintf(stderr, "bench: no TLS connection to the gateway\n");
      return 1;
    }
  }
  std::vector<std::unique_ptr<orvel::gateway::Connection>> direct;
  for (int i = 0; i < connections; ++i)
    direct.push_back(std::make_unique<orvel::gateway::Connection>(gateway_db));
  // Connection c's k-th call takes schedule entry (c * calls + k) so both sides send the same work.
  std::vector<int> next(static_cast<std::size_t>(connections), 0);
  // Moves the counter on, so it may be used only once per call. With 200 calls, connection 3's
  // call 5 takes entry 605. A paced run with more calls per connection than `calls` reads on into
  // the next connection's stretch, and the end wraps to the beginning.
  auto entry = [&](int c) -> const Call& {
    int k = next[static_cast<std::size_t>(c)]++;
    return schedule[static_cast<std::size_t>(c * calls + k) % schedule.size()];
  };
  auto claims_of = [&](const Call& call) -> const std::string& {
    // The token in the request names the user; its claims are the ones libpq sets.
    auto at = call.http.find("Bearer ") + 7;
    auto token = call.http.substr(at, call.http.find("\r\n", at) - at);
    for (const auto& u : users)
      if (u.token == token) return u.claims;
    return users[0].claims;
  };
  // Worked out ahead because claims_of() searches the users one by one, which would otherwise be
  // timed as part of the libpq side. Entry i belongs to schedule[i].
  std::vector<std::string> call_claims;
  for (const auto& c : schedule) call_claims.push_back(claims_of(c));
  auto gateway_call = [&](int c) {
    bool ok = clients[static_cast<std::size_t>(c)]->call(entry(c).http);
    if (!ok)
      std::fprintf(stderr, "bench: %s\n",
                   clients[static_cast<std::size_t>(c)]->last_failure.c_str());
    return ok;
  };
  auto direct_call = [&](int c) {
    // Read before entry() advances the counter; taken afterwards, k would pick the claims of the
    // next call, often another user's.
    int k = next[static_cast<std::size_t>(c)];
    const Call& call = entry(c);
    const auto& claims = call_claims[static_cast<std::size_t>(c * calls + k) % schedule.size()];
    auto out = direct[static_cast<std::size_t>(c)]->transaction(
        orvel::gateway::Role::authenticated, claims, {{call.statement, call.parameters}});
    return out.has_value();
  };
  auto reset = [&] { std::fill(next.begin(), next.end(), 0); };

  std::vector<double> ours_time, peer_time, ours_p99, peer_p99;
  bool failed = false;
  // Round -1 warms up both sides: its times are dropped, but a failed call in it still ends the
  // benchmark.
  for (int round = -1; round < rounds && !failed; ++round) {
    Round a, b;
    // The side that goes first changes every round, so that a drift in the machine's speed or in
    // cache state does not always favour the same one. The two never run at the same time.
    if ((round + 1) % 2 == 0) {
      reset();
      a = measure(connections, calls, gateway_call);
      reset();
      b = measure(connections, calls, direct_call);
    } else {
      reset();
      b = measure(connections, calls, direct_call);
      reset();
      a = measure(connections, calls, gateway_call);
    }
    if (a.seconds < 0 || b.seconds < 0) failed = true;
    if (round < 0) continue;
    ours_time.push_back(a.seconds);
    peer_time.push_back(b.seconds);
    ours_p99.push_back(a.p99);
    peer_p99.push_back(b.p99);
  }
  if (failed) {
    std::fprintf(stderr, "bench: a call failed (gateway log: %s)\n", log_path.c_str());
    return 1;
  }
  std::string work = "socials polling mix, " + std::to_string(users_count) + " users, " +
                     std::to_string(connections) + " conns x " + std::to_string(calls);
  auto time = orvel::bench::pair_of(ours_time, peer_time);
  orvel::bench::print_ratio(work + " (time)", "libpq pipeline", time,
                            orvel::bench::Goal::below(2.0));
  // Total calls of one round divided by the median round time: 12,800 calls in 4 seconds would
  // print 3,200.
  std::printf("  requests per second: gateway %.0f, libpq %.0f\n",
              connections * calls / time.ours_seconds.median,
              connections * calls / time.peer_seconds.median);
  orvel::bench::print_ratio(work + " (p99)", "libpq pipeline",
                            orvel::bench::pair_of(ours_p99, peer_p99),
                            orvel::bench::Goal::below(2.0));

  // The real load: every connection sends at its share of the clients' rate, on a fixed timetable,
  // and each call's latency counts from its planned start, so a late answer also delays the next.
  auto paced = [&](auto&& call) {
    // Seconds between two calls on one connection. With 64 connections and about 1,121 requests
    // per second this is about 57 ms, so 10 seconds hold 175 calls for each connection.
    const double interval = connections / real_rate;
    const int per_connection = std::max(1, static_cast<int>(paced_seconds / interval));
    std::vector<std::vector<double>> per(static_cast<std::size_t>(connections));
    std::vector<std::thread> workers;
    bool any_failed = false;
    auto start = Clock::now();
    reset();
    for (int c = 0; c < connections; ++c) {
      workers.emplace_back([&, c] {
        // Spreads the connections evenly over one interval: number 32 of 64 begins half an
        // interval late, about 29 ms. Without it all 64 would send at the same instant.
        auto offset = std::chrono::duration<double>(interval * c / connections);
        for (int i = 0; i < per_connection; ++i) {
          // Counted from the common start, not from the end of the previous call. If that call ran
          // late, the planned time has already passed, sleep_until returns at once, and the delay
          // is included in this call's latency.
          auto planned = start + std::chrono::duration_cast<Clock::duration>(
                                     offset + std::chrono::duration<double>(interval * i));
          std::this_thread::sleep_until(planned);
          if (!call(c)) any_failed = true;
          per[static_cast<std::size_t>(c)].push_back(
              std::chrono::duration<double>(Clock::now() - planned).count());
        }
      });
    }
    for (auto& w : workers) w.join();
    std::vector<double> all;
    for (auto& p : per) all.insert(all.end(), p.begin(), p.end());
    return any_failed ? -1.0 : percentile99(all);
  };
  double ours_paced = paced(gateway_call);
  double peer_paced = paced(direct_call);
  std::printf(
      "  at the clients' real rate (%.0f requests/s over %d connections, %d s): p99 gateway "
      "%.2f ms, libpq %.2f ms\n",
      real_rate, connections, paced_seconds, ours_paced * 1e3, peer_paced * 1e3);
  clients.clear();
  SSL_CTX_free(context);
  // A failed paced run shows as -1000.00 ms in the line printed above and makes the exit code 1.
  return ours_paced < 0 || peer_paced < 0 ? 1 : 0;
}
