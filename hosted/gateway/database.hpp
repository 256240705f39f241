#pragma once
// One transaction per request in one round trip: the role, the claims and the statements are sent
// as a libpq pipeline ending in COMMIT, and read back together.
#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"

namespace orvel::gateway {

enum class Role { anon, authenticated, service_role };

struct Statement {
  std::string sql;
  std::vector<std::optional<std::string>> parameters;
};

struct DatabaseError {
  std::string sqlstate;  // empty when the connection itself failed
  std::string message;
  std::string detail;
  std::string hint;
};

// The first column of the first row of each statement (nullopt for no row or NULL).
using Answers = std::vector<std::optional<std::string>>;

class Connection {
 public:
  explicit Connection(std::string conninfo);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs `statements` as `role` with `claims` (a JSON object text) for this transaction only.
  orvel::expected<Answers, DatabaseError> transaction(Role role, const std::string& claims,
                                                      const std::vector<Statement>& statements);

 private:
  bool ensure_open();
  void drop();
  std::string conninfo_;
  PGconn* conn_ = nullptr;
};

const char* role_name(Role role);

}  // namespace orvel::gateway
