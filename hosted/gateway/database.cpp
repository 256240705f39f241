/*
 * Runs a group of SQL statements as one transaction over a libpq connection in pipeline mode. The
 * connection is opened on the first use, everything up to COMMIT and the sync is queued at once,
 * and the replies are then read strictly in sending order. A reply that does not fit that order
 * means the stream can no longer be trusted, so the connection is dropped and the next call opens
 * a new one. An SQL error is milder: it is rolled back and the connection is kept. Nothing here
 * locks, so one connection serves one thread at a time.
 */
#include "database.hpp"

namespace orvel::gateway {
namespace {

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

DatabaseError error_of(const PGresult* r) {
  auto field = [&](int code) {
    const char* v = PQresultErrorField(r, code);
    return v ? std::string(v) : std::string();
  };
  DatabaseError e{field(PG_DIAG_SQLSTATE), field(PG_DIAG_MESSAGE_PRIMARY),
                  field(PG_DIAG_MESSAGE_DETAIL), field(PG_DIAG_MESSAGE_HINT)};
  // An empty sqlstate is reserved for a failed connection, which callers answer as unavailable, so
  // a server error without a state gets a general one.
  if (e.sqlstate.empty()) e.sqlstate = "XX000";
  return e;
}

DatabaseError connection_error() {
  return DatabaseError{"", "The database is unavailable.", "", ""};
}

}  // namespace

const char* role_name(Role role) {
  switch (role) {
    case Role::anon:
      return "anon";
    case Role::authenticated:
      return "authenticated";
    case Role::service_role:
      return "service_role";
  }
  return "anon";
}

Connection::Connection(std::string conninfo) : conninfo_(std::move(conninfo)) {}
Connection::~Connection() {
  drop();
}

void Connection::drop() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
}

bool Connection::ensure_open() {
  // PQstatus gives the last known state without asking the server. A connection that died while
  // idle still passes here and fails at the send or the read instead.
  if (conn_ && PQstatus(conn_) == CONNECTION_OK) return true;
  drop();
  conn_ = PQconnectdb(conninfo_.c_str());
  if (PQstatus(conn_) != CONNECTION_OK || PQenterPipelineMode(conn_) != 1) {
    drop();
    return false;
  }
  return true;
}

orvel::expected<Answers, DatabaseError> Connection::transaction(
    Role role, const std::string& claims, const std::vector<Statement>& statements) {
  if (!ensure_open()) return orvel::unexpected(connection_error());
  // The role name is one of three constants, never client text.
  std::string set_role = std::string("SET LOCAL ROLE ") + role_name(role);
  bool sent =
      PQsendQueryParams(conn_, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
      PQsendQueryParams(conn_, set_role.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  const char* claims_value = claims.c_str();
  sent = sent && PQsendQueryParams(conn_, "SELECT set_config('request.jwt.claims', $1, true)", 1,
                                   nullptr, &claims_value, nullptr, nullptr, 0) == 1;
  for (const auto& s : statements) {
    std::vector<const char*> values;
    // The pointers borrow from s.parameters. A missing parameter becomes a null pointer, which
    // libpq sends as SQL NULL, unlike an empty string.
    for (const auto& p : s.parameters) values.push_back(p ? p->c_str() : nullptr);
    sent = sent && PQsendQueryParams(conn_, s.sql.c_str(), static_cast<int>(values.size()), nullptr,
                                     values.data(), nullptr, nullptr, 0) == 1;
  }
  sent = sent &&
         PQsendQueryParams(conn_, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
         PQpipelineSync(conn_) == 1;
  if (!sent) {
    drop();
    return orvel::unexpected(connection_error());
  }

  // The four extra replies are BEGIN, SET LOCAL ROLE, set_config and COMMIT. With two statements
  // the total is 6: indexes 0 to 2 are the setup, 3 and 4 hold the answers, 5 is COMMIT.
  std::size_t total = statements.size() + 4;
  Answers answers;
  std::optional<DatabaseError> failure;
  for (std::size_t i = 0; i < total; ++i) {
    Result r(PQgetResult(conn_));
    if (!r) {
      drop();
      return orvel::unexpected(connection_error());
    }
    auto status = PQresultStatus(r.get());
    if (status == PGRES_FATAL_ERROR) {
      // The first error is the cause; what follows it in the pipeline comes back as aborted and
      // adds no answer.
      if (!failure) failure = error_of(r.get());
    } else if (status != PGRES_PIPELINE_ABORTED && i >= 3 && i < total - 1) {
      if (status == PGRES_TUPLES_OK && PQntuples(r.get()) > 0 && !PQgetisnull(r.get(), 0, 0))
        answers.emplace_back(std::string(PQgetvalue(r.get(), 0, 0), PQgetlength(r.get(), 0, 0)));
      else
        answers.emplace_back(std::nullopt);
    }
    // Each statement's results end with a null result.
    Result end(PQgetResult(conn_));
    if (end) {
      drop();
      return orvel::unexpected(connection_error());
    }
  }
  Result sync(PQgetResult(conn_));
  if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) {
    drop();
    return orvel::unexpected(connection_error());
  }
  if (failure) {
    // The failed transaction stays open until it is rolled back.
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) {
      bool ok =
          PQsendQueryParams(conn_, "ROLLBACK", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
          PQpipelineSync(conn_) == 1;
      // The rollback is answered by its result, a null and a sync, read in that order. If the
      // connection is not idle afterwards it is dropped, so the next transaction cannot start
      // inside this one.
      Result rb(ok ? PQgetResult(conn_) : nullptr);
      Result rb_end(rb ? PQgetResult(conn_) : nullptr);
      Result rb_sync(rb ? PQgetResult(conn_) : nullptr);
      if (!ok || !rb || !rb_sync || PQtransactionStatus(conn_) != PQTRANS_IDLE) drop();
    }
    return orvel::unexpected(*failure);
  }
  return answers;
}

}  // namespace orvel::gateway
