/*
 * Serves the backend over HTTPS with a libmicrohttpd thread pool. answer_request gathers a
 * request's body, State::handle checks the key and routes by path, and a handler runs its database
 * transactions and returns a Reply that answer_request turns into the response. Settings and
 * secret are set before start() and only read afterwards, while the two catalog caches are
 * replaced by a watcher thread under a mutex. start() loads the caches before it listens, and
 * stop() ends the daemon before it joins the watcher.
 */
#include "server.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <poll.h>

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/crypto/random.hpp"
#include "database.hpp"
#include "outbox.hpp"
#include "procedures.hpp"
#include "storage.hpp"
#include "tables.hpp"
#include "token.hpp"

namespace orvel::gateway {

using Json = nlohmann::json;

namespace {

// Every header the client library, the page's direct requests or a storage upload may send.
constexpr const char* allowed_request_headers =
    "apikey, authorization, content-type, x-client-info, x-supabase-api-version, accept-profile, "
    "content-profile, prefer, accept, range, x-retry-count, x-region, x-upsert, cache-control, "
    "x-metadata, "
    "traceparent, tracestate, baggage";
constexpr const char* allowed_methods = "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS";
// A browser hides these headers from a page on another origin unless the reply names them.
constexpr const char* exposed_headers =
    "content-range, x-supabase-api-version, x-relay-error, content-location";

// Handlers return this instead of touching the HTTP response. Many build it by position, so the
// order of the fields matters.
struct Reply {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json";
  bool auth_api = false;  // adds the auth server's API version header
  std::vector<std::pair<std::string, std::string>> headers;  // Cache-Control here replaces no-store
};

Reply json_reply(unsigned status, const Json& body) {
  // dump() throws on text that is not valid UTF-8; answer_request catches that and answers 500.
  return Reply{status, body.dump(), "application/json", false, {}};
}

Reply auth_error(unsigned status, const std::string& code, const std::string& message) {
  Reply r = json_reply(status, Json{{"code", code}, {"error_code", code}, {"msg", message}});
  r.auth_api = true;
  return r;
}

Reply rest_error(unsigned status, const std::string& code, const std::string& message,
                 const std::string& details = "", const std::string& hint = "") {
  // Empty details and hint are sent as JSON null, so the four fields are present in each error of
  // this form.
  return json_reply(status, Json{{"code", code},
                                 {"message", message},
                                 {"details", details.empty() ? Json(nullptr) : Json(details)},
                                 {"hint", hint.empty() ? Json(nullptr) : Json(hint)}});
}

Reply storage_error(unsigned status, const std::string& error, const std::string& message) {
  return json_reply(
      status, Json{{"statusCode", std::to_string(status)}, {"error", error}, {"message", message}});
}

Reply function_error(unsigned status, const std::string& sentence) {
  return json_reply(status, Json{{"error", sentence}});
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Only a file that cannot be opened gives nullopt; an empty file gives an empty string.
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Created at the first callback of a request, filled over the following ones and freed in
// request_done. Once too_large is set it stays set and the body is no longer kept.
struct Request {
  std::string method;
  std::string path;
  std::string body;
  bool too_large = false;
  std::size_t limit = 0;
};

}  // namespace

// Maps a database error state to an HTTP status. The full codes are tested before the two-letter
// classes because some overlap: P0001 must give 400 although class P0 gives 500, and 25006 must
// give 405 although class 25 gives 500.
int status_for_sqlstate(const std::string& code, bool anonymous) {
  auto starts = [&](const char* prefix) { return code.rfind(prefix, 0) == 0; };
  if (code.size() == 5 && starts("PT") && std::isdigit(static_cast<unsigned char>(code[2])) &&
      std::isdigit(static_cast<unsigned char>(code[3])) &&
      std::isdigit(static_cast<unsigned char>(code[4]))) {
    // SQL code can choose its own status this way: PT404 gives 404. PT099 is out of range, matches
    // nothing below and ends as 400.
    int status = std::stoi(code.substr(2));
    if (status >= 100 && status <= 599) return status;
  }
  // Missing permission means "sign in" to an anonymous caller and "forbidden" to one who already
  // has.
  if (code == "42501") return anonymous ? 401 : 403;
  if (code == "23503" || code == "23505") return 409;
  if (code == "42883" || code == "42P01") return 404;
  if (code == "25006") return 405;
  if (code == "P0001") return 400;
  if (starts("08")) return 503;
  if (starts("09") || starts("25") || starts("2D") || starts("38") || starts("39") ||
      starts("3B") || starts("40") || starts("55") || starts("57") || starts("58") ||
      starts("F0") || starts("HV") || starts("P0") || starts("XX"))
    return 500;
  if (starts("28") || starts("0L") || starts("0P")) return 403;
  if (starts("53")) return 503;
  if (starts("54")) return 413;
  return 400;
}

// Everything the pool threads and the watcher share. The daemon and the watcher hold its address,
// so it must outlive both; Server keeps it on the heap and stop() ends them first.
struct Server::State {
  Settings settings;
  std::vector<std::uint8_t> secret;
  MHD_Daemon* daemon = nullptr;
  std::string certificate_pem;
  std::string key_pem;

  std::mutex cache_mutex;
  // Both caches start as empty objects and are never null, so a reader may dereference them
  // without a test.
  std::shared_ptr<const ProcedureCache> cache = std::make_shared<ProcedureCache>();
  std::shared_ptr<const TableCache> table_cache = std::make_shared<TableCache>();
  std::thread watcher;
  std::atomic<bool> stopping{false};

  // The caller gets its own reference, so a reload during the request swaps the member but leaves
  // the snapshot in use alive.
  std::shared_ptr<const ProcedureCache> procedures() {
    std::lock_guard lock(cache_mutex);
    return cache;
  }
  std::shared_ptr<const TableCache> tables() {
    std::lock_guard lock(cache_mutex);
    return table_cache;
  }

  // One connection per pool thread: a request holds its thread for its one round trip only.
  Connection& connection() {
    // The connection belongs to the thread, so it needs no lock. It is made at the thread's first
    // request and closed when the thread ends.
    thread_local std::unique_ptr<Connection> own;
    if (!own) own = std::make_unique<Connection>(settings.database);
    return *own;
  }

  bool load_procedures(PGconn* conn);
  void watch_schema();
  Reply handle(MHD_Connection* c, const Request& r);
  Reply handle_auth(MHD_Connection* c, const Request& r, const std::string& route);
  Reply handle_rpc(MHD_Connection* c, const Request& r, const std::string& name);
  Reply handle_table(MHD_Connection* c, const Request& r, const std::string& name);
  Reply handle_upload(MHD_Connection* c, const Request& r, const std::string& rest);
  Reply handle_public_object(const Request& r, const std::string& rest);
  std::optional<Reply> caller(MHD_Connection* c, Role& role, std::string& claims);
  Reply handle_login(const Request& r);
  Reply session_reply(const Json& answer, const char* method);
  bool send_mails(const Json& mails);
  std::string allowed_origin(MHD_Connection* c) const;
};

namespace {

// Returns null when the header is missing. The text belongs to the MHD connection and must be
// copied to outlive the request.
const char* header(MHD_Connection* c, const char* name) {
  return MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
}

// The last token this thread verified: a client sends the same token on every call of its
// connection, so the signature and the JSON are checked once; expiry is checked every time.
struct VerifiedToken {
  std::string token;
  TokenClaims claims;
  std::string claims_text;
};

// The result points into thread-local storage and is valid until this thread verifies a different
// token. On failure it is null, error tells why, and the entry of the last good token stays.
const VerifiedToken* verify_cached(const std::string& token, std::span<const std::uint8_t> secret,
                                   TokenError& error) {
  thread_local VerifiedToken last;
  auto now = now_seconds();
  // The entry starts with an empty token, so the first test keeps an empty argument from matching
  // an unfilled entry.
  if (!last.token.empty() && last.token == token) {
    if (last.claims.expires_at > now) return &last;
    error = TokenError::expired;
    return nullptr;
  }
  auto read = read_token(token, secret, now);
  if (!read) {
    error = read.error();
    return nullptr;
  }
  last.token = token;
  last.claims = std::move(*read);
  last.claims_text = last.claims.payload.dump();
  return &last;
}

// There are three outcomes: nullopt without the header, an empty string for another scheme or for
// nothing after "Bearer ", and otherwise the token. Callers rely on the difference, since no
// header may mean an anonymous request while an empty token is refused.
std::optional<std::string> bearer(MHD_Connection* c) {
  const char* value = header(c, "Authorization");
  if (!value) return std::nullopt;
  std::string_view v(value);
  if (v.size() < 7 || strncasecmp(value, "Bearer ", 7) != 0) return std::string();
  return std::string(v.substr(7));
}

}  // namespace

// Reads both catalogs and replaces both caches, or neither: if one query fails the old pair stays
// in use and the result is false. The connection is the caller's and is not closed here.
bool Server::State::load_procedures(PGconn* conn) {
  PGresult* r = PQexec(conn, procedure_catalog_query);
  PGresult* t = PQexec(conn, table_catalog_query);
  bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 &&
            PQresultStatus(t) == PGRES_TUPLES_OK && PQntuples(t) == 1;
  if (ok) {
    auto rows = Json::parse(PQgetvalue(r, 0, 0), nullptr, false);
    auto next = std::make_shared<const ProcedureCache>(read_procedure_cache(rows));
    auto table_rows = Json::parse(PQgetvalue(t, 0, 0), nullptr, false);
    auto next_tables = std::make_shared<const TableCache>(read_table_cache(table_rows));
    // The parsing is finished before the lock is taken, so requests wait for two pointer moves at
    // most and never see a new procedure list beside an old table list.
    std::lock_guard lock(cache_mutex);
    cache = std::move(next);
    table_cache = std::move(next_tables);
  }
  PQclear(r);
  PQclear(t);
  return ok;
}

// Keeps the caches in step with the schema on a connection of its own. It listens, loads, then
// reloads on notifications; when the connection breaks it starts again from the top.
void Server::State::watch_schema() {
  while (!stopping) {
    PGconn* conn = PQconnectdb(settings.database.c_str());
    if (PQstatus(conn) == CONNECTION_OK) {
      // Listening comes before loading. In the other order, a change made between the two would be
      // missed until the next notification.
      PQclear(PQexec(conn, "LISTEN pgrst"));
      load_procedures(conn);
      while (!stopping && PQstatus(conn) == CONNECTION_OK) {
        pollfd fd{PQsocket(conn), POLLIN, 0};
        // The timeout only bounds how long a stop waits; notifications wake the poll at once.
        if (::poll(&fd, 1, 500) > 0 && PQconsumeInput(conn) != 1) break;
        // This runs after a poll timeout too, because a notification that arrived during a
        // reload's own queries is already inside libpq and would not wake the poll.
        bool reload = false;
        while (PGnotify* n = PQnotifies(conn)) {
          // The loop empties the queue first, so a burst of notifications costs one reload.
          reload = true;
          PQfreemem(n);
        }
        if (reload) load_procedures(conn);
      }
    }
    PQfinish(conn);
    // Waits about a second before the next attempt, in ten steps of 100 ms so that a stop is
    // noticed between them.
    for (int i = 0; i < 10 && !stopping; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Returns the configured origin equal to the request's Origin header, or an empty string when the
// header is missing or matches none. The comparison is exact, so scheme, host and port must be
// written as browsers send them.
std::string Server::State::allowed_origin(MHD_Connection* c) const {
  const char* origin = header(c, "Origin");
  if (!origin) return {};
  for (const auto& o : settings.cors_origins)
    if (o == origin) return o;
  return {};
}

bool Server::State::send_mails(const Json& mails) {
  // No list means there is nothing to send, which counts as success.
  if (!mails.is_array()) return true;
  // One failed mail does not stop the others; the result is false if at least one failed.
  bool ok = true;
  for (const auto& m : mails) {
    Mail mail;
    mail.to = m.value("to", "");
    mail.kind = m.value("kind", "login");
    mail.code = m.value("code", "");
    if (mail.kind == "login") {
      mail.subject = "Your Orvel sign-in code";
      mail.intro = "Enter this code in Orvel to finish signing in. It works once, for 10 minutes.";
    } else if (mail.kind == "reauthentication") {
      mail.subject = "Confirm your Orvel password change";
      mail.intro = "Enter this code in Orvel to change your password.";
    } else {
      // This branch takes the remaining kinds, so the old and the new address get the same text.
      mail.subject = "Confirm your new Orvel email address";
      mail.intro =
          "Enter this code in Orvel to confirm the change of your account's email address.";
    }
    if (auto sent = deliver(settings.outbox, mail); !sent) {
      std::fprintf(stderr, "orvel-gateway: %s\n", sent.error().c_str());
      ok = false;
    }
  }
  return ok;
}

// Builds the signed access token and the session reply from what a database function returned. The
// answer must hold user, session_id and refresh_token, because at() throws when one is missing and
// the request then ends as a 500.
Reply Server::State::session_reply(const Json& answer, const char* method) {
  const Json& user = answer.at("user");
  std::int64_t now = now_seconds();
  // One value serves both the exp claim and expires_at, so token and reply agree: at time 1000
  // with a lifetime of 3600 both are 4600.
  std::int64_t expires = now + settings.access_token_seconds;
  Json claims = {
      {"aud", "authenticated"},
      {"exp", expires},
      {"iat", now},
      {"iss", settings.project_url + "/auth/v1"},
      {"sub", user.at("id")},
      {"email", user.value("email", "")},
      {"phone", ""},
      {"app_metadata", user.value("app_metadata", Json::object())},
      {"role", "authenticated"},
      {"aal", "aal1"},
      {"amr", Json::array({Json{{"method", method},
                                {"timestamp", answer.value("session_created_at", now)}}})},
      {"session_id", answer.at("session_id")},
      {"is_anonymous", false}};
  Json session = {{"access_token", sign_token(claims, secret)},  {"token_type", "bearer"},
                  {"expires_in", settings.access_token_seconds}, {"expires_at", expires},
                  {"refresh_token", answer.at("refresh_token")}, {"user", user}};
  Reply r = json_reply(200, session);
  r.auth_api = true;
  return r;
}

// Serves the auth routes in two groups. token and verify come first because their callers may have
// no session yet; the routes below them need a valid bearer token, whose user and session ids are
// passed to the database.
Reply Server::State::handle_auth(MHD_Connection* c, const Request& r, const std::string& route) {
  auto db_failure = [](const DatabaseError& e) {
    // The database's own refusal of an unapproved session, answered as 403 and kept apart from
    // real failures.
    if (e.sqlstate == "OG403")
      return auth_error(403, "session_not_approved",
                        "Verify your Orvel sign-in before making changes.");
    if (e.sqlstate.empty())
      return auth_error(503, "unexpected_failure", "The auth service is unavailable.");
    return auth_error(500, "unexpected_failure", "The auth request failed.");
  };
  // The auth functions report a refusal as data: an object with error, status and msg becomes an
  // error reply, any other object goes to on_success. NULL or text that is not an object is a 500.
  auto refusal_or = [&](const std::optional<std::string>& text, auto&& on_success) -> Reply {
    auto json = text ? Json::parse(*text, nullptr, false) : Json();
    if (!json.is_object()) return auth_error(500, "unexpected_failure", "The auth request failed.");
    if (json.contains("error"))
      return auth_error(json.value("status", 400), json.value("error", ""), json.value("msg", ""));
    return on_success(json);
  };
  // Null stands for a body that is no JSON object. An empty object is not null, so it passes this
  // test and fails at the field checks.
  auto body = [&]() {
    auto json = Json::parse(r.body, nullptr, false);
    return json.is_object() ? json : Json();
  };

  if (route == "token" && r.method == "POST") {
    const char* grant = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "grant_type");
    Json b = body();
    if (b.is_null()) return auth_error(400, "bad_json", "Could not parse request body as JSON");
    std::string grant_type = grant ? grant : "";
    if (grant_type == "password") {
      // The types are checked before get<std::string>(), which would throw on a number and turn a
      // client's mistake into a 500.
      if (!b.contains("email") || !b["email"].is_string() || !b.contains("password") ||
          !b["password"].is_string())
        return auth_error(400, "validation_failed", "An email address and a password are required");
      // No user is known yet, so both the role and the claims are those of the service. The limits
      // travel as text and are cast in the SQL.
      auto out = connection().transaction(
          Role::service_role, "{\"role\":\"service_role\"}",
          {{"SELECT auth.gw_password_grant($1, $2, $3::int, $4::int)::text",
            {b["email"].get<std::string>(), b["password"].get<std::string>(),
             std::to_string(settings.password_grants_per_window),
             std::to_string(settings.rate_window_seconds)}}});
      if (!out) return db_failure(out.error());
      return refusal_or(out->at(0), [&](const Json& j) { return session_reply(j, "password"); });
    }
    if (grant_type == "refresh_token") {
      if (!b.contains("refresh_token") || !b["refresh_token"].is_string())
        return auth_error(400, "validation_failed", "A refresh token is required");
      auto out = connection().transaction(
          Role::service_role, "{\"role\":\"service_role\"}",
          {{"SELECT auth.gw_refresh($1, $2::int, $3::int)::text",
            {b["refresh_token"].get<std::string>(), std::to_string(settings.refreshes_per_window),
             std::to_string(settings.rate_window_seconds)}}});
      if (!out) return db_failure(out.error());
      return refusal_or(out->at(0), [&](const Json& j) {
        std::string method = "password";
        return session_reply(j, method.c_str());
      });
    }
    return auth_error(400, "unsupported_grant_type", "Unsupported grant type");
  }

  if (route == "verify" && r.method == "POST") {
    Json b = body();
    if (b.is_null()) return auth_error(400, "bad_json", "Could not parse request body as JSON");
    // Comparing as JSON lets a type that is missing or no string simply differ instead of
    // throwing.
    if (b.value("type", Json()) != "email_change" || !b.contains("email") ||
        !b["email"].is_string() || !b.contains("token") || !b["token"].is_string())
      return auth_error(400, "validation_failed",
                        "Only email_change codes with an email address are verified here");
    auto out = connection().transaction(
        Role::service_role, "{\"role\":\"service_role\"}",
        {{"SELECT auth.gw_verify_email_change($1, $2)::text",
          {b["email"].get<std::string>(), b["token"].get<std::string>()}}});
    if (!out) return db_failure(out.error());
    return refusal_or(out->at(0), [&](const Json& j) {
      // When the answer has no user in it, the answer itself is sent.
      Reply reply = json_reply(200, j.contains("user") ? j["user"] : j);
      reply.auth_api = true;
      return reply;
    });
  }

  // Everything else acts for the signed-in user of the bearer token.
  auto token = bearer(c);
  // The publishable key sent as a bearer token marks a client that is not signed in, so it is
  // refused before it is read as a token.
  if (!token || token->empty() || *token == settings.publishable_key)
    return auth_error(401, "no_authorization", "This endpoint requires a valid Bearer token");
  auto claims = read_token(*token, secret, now_seconds());
  // A valid token with another role is refused with the same reply as a broken one; just an
  // expired one gets the longer message.
  if (!claims || claims->role != "authenticated")
    return auth_error(403, "bad_jwt",
                      claims || claims.error() != TokenError::expired
                          ? "invalid JWT: unable to parse or verify signature"
                          : "invalid JWT: unable to parse or verify signature, token has invalid "
                            "claims: token is expired");
  std::string claims_text = claims->payload.dump();
  const std::string& uid = claims->user_id;
  const std::string& sid = claims->session_id;

  if (route == "user" && r.method == "GET") {
    // The database role is the service's but the claims are the user's, so the SQL has the
    // service's rights and can still see who is asking.
    auto out = connection().transaction(
        Role::service_role, claims_text,
        {{"SELECT auth.gw_session_user($1::uuid, $2::uuid)::text", {uid, sid}}});
    if (!out) return db_failure(out.error());
    return refusal_or(out->at(0), [&](const Json& j) {
      Reply reply = json_reply(200, j["user"]);
      reply.auth_api = true;
      return reply;
    });
  }
  if (route == "logout" && r.method == "POST") {
    const char* scope_arg = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "scope");
    // Without a scope argument the logout is global.
    std::string scope = scope_arg ? scope_arg : "global";
    if (scope != "local" && scope != "global" && scope != "others")
      return auth_error(400, "validation_failed", "Unsupported logout scope");
    auto out = connection().transaction(
        Role::service_role, claims_text,
        {{"SELECT auth.gw_logout($1::uuid, $2::uuid, $3)", {uid, sid, scope}}});
    if (!out) return db_failure(out.error());
    Reply reply{204, "", "application/json", true, {}};
    return reply;
  }
  // Changes to the account and the codes they need come only from approved sessions.
  Statement approved{
      "SELECT auth.gw_require(public.orvel_session_allowed(), 'session_not_approved')", {}};
  // The approval check runs as the signed-in user and the role changes afterwards in the same
  // transaction. If the check raises an error, the rest of the pipeline is aborted, so the service
  // statement does not run.
  Statement become_service{"SET LOCAL ROLE service_role", {}};
  if (route == "reauthenticate" && r.method == "GET") {
    auto out = connection().transaction(
        Role::authenticated, claims_text,
        {approved,
         become_service,
         {"SELECT auth.gw_reauthenticate($1::uuid, $2::uuid, $3::int, $4::int, $5::int)::text",
          {uid, sid, std::to_string(settings.mails_per_window),
           std::to_string(settings.rate_window_seconds),
           std::to_string(settings.code_lifetime_seconds)}}});
    if (!out) return db_failure(out.error());
    // Answers are numbered by statement: 0 is the approval check, 1 the role change, which yields
    // no value but still takes a place, and 2 the JSON.
    return refusal_or(out->at(2), [&](const Json& j) {
      // The codes are committed before the mails are written, so a failed mail changes the reply
      // but not what the database holds.
      if (!send_mails(j["mails"]))
        return auth_error(500, "unexpected_failure", "Error sending reauthentication email");
      Reply reply = json_reply(200, Json::object());
      reply.auth_api = true;
      return reply;
    });
  }
  if (route == "user" && r.method == "PUT") {
    Json b = body();
    if (b.is_null()) return auth_error(400, "bad_json", "Could not parse request body as JSON");
    // These two fields are not handed on to the database function; erase does nothing when a field
    // is absent.
    b.erase("code_challenge");
    b.erase("code_challenge_method");
    auto out = connection().transaction(
        Role::authenticated, claims_text,
        {approved,
         become_service,
         {"SELECT auth.gw_update_user($1::uuid, $2::uuid, $3::jsonb, $4, $5::int, $6::int, "
          "$7::int, $8::int)::text",
          {uid, sid, b.dump(), settings.project_url + "/storage/v1/object/public/profile-images/",
           std::to_string(settings.reauthentication_window_seconds),
           std::to_string(settings.code_lifetime_seconds),
           std::to_string(settings.mails_per_window),
           std::to_string(settings.rate_window_seconds)}}});
    if (!out) return db_failure(out.error());
    return refusal_or(out->at(2), [&](const Json& j) {
      if (!send_mails(j["mails"]))
        return auth_error(500, "unexpected_failure", "Error sending confirmation email");
      Reply reply = json_reply(200, j["user"]);
      reply.auth_api = true;
      return reply;
    });
  }
  return auth_error(404, "not_found", "Not found");
}

// Calls one database function: the caller's token gives the role, plan_call the statement, and the
// result's text goes out unparsed. An unknown name and a set of arguments that fits no overload
// get the same 404.
Reply Server::State::handle_rpc(MHD_Connection* c, const Request& r, const std::string& name) {
  if (r.method != "POST")
    return rest_error(405, "PGRST117", "Unsupported HTTP method: " + r.method);
  Role role = Role::anon;
  std::string claims;
  if (auto refused = caller(c, role, claims)) return *refused;
  // Holding the snapshot keeps the procedure list alive while plan_call reads it, even if the
  // watcher swaps the cache.
  auto cache = procedures();
  auto planned = plan_call(*cache, name, r.body);
  if (!planned) {
    if (planned.error() == CallError::bad_body)
      return rest_error(400, "PGRST102", "Empty or invalid json");
    return rest_error(
        404, "PGRST202", "Could not find the function public." + name + " in the schema cache",
        "Searched for the function public." + name + " with the given parameter names.");
  }
  auto out = connection().transaction(role, claims, {{planned->statement, {planned->arguments}}});
  if (!out) {
    const auto& e = out.error();
    // An empty state means that the connection failed and not the statement, so the client is told
    // the service is unavailable.
    if (e.sqlstate.empty()) return rest_error(503, "PGRST000", e.message);
    return rest_error(static_cast<unsigned>(status_for_sqlstate(e.sqlstate, role == Role::anon)),
                      e.sqlstate, e.message, e.detail, e.hint);
  }
  if (planned->returns_void) return Reply{204, "", "application/json", false, {}};
  // A SQL NULL result arrives as nullopt and is sent as the JSON text null.
  return Reply{200, out->at(0).value_or("null"), "application/json; charset=utf-8", false, {}};
}

// The request's role and claims from its bearer token; the publishable key alone is the anonymous
// role.
std::optional<Reply> Server::State::caller(MHD_Connection* c, Role& role, std::string& claims) {
  role = Role::anon;
  // These defaults stand when no token is sent or the token is the publishable key. nullopt at the
  // end means "go on", while a Reply means the request is refused and the handler must return it.
  claims = "{\"role\":\"anon\"}";
  auto token = bearer(c);
  if (token && !token->empty() && *token != settings.publishable_key) {
    TokenError error = TokenError::malformed;
    const VerifiedToken* verified = verify_cached(*token, secret, error);
    if (!verified) {
      if (error == TokenError::expired) return rest_error(401, "PGRST303", "JWT expired");
      return rest_error(401, "PGRST301", "JWT could not be decoded or verified");
    }
    // A verified token can lift a caller to authenticated and no further: one that names another
    // role, the service role included, runs as anon.
    role = verified->claims.role == "authenticated" ? Role::authenticated : Role::anon;
    claims = verified->claims_text;
  } else if (token && token->empty()) {
    // A header that is there but holds no usable token is refused, so a client with a broken login
    // does not silently get anonymous results.
    return rest_error(401, "PGRST301", "JWT could not be decoded or verified");
  }
  return std::nullopt;
}

namespace {

MHD_Result collect_argument(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* out = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
  // An argument without a value is stored as an empty string. Pairs are appended in the order MHD
  // reports them, repeated keys included.
  out->emplace_back(key ? key : "", value ? value : "");
  return MHD_YES;
}

// A case-sensitive search anywhere in the value, so one preference is found in a list such as
// "count=exact,return=representation". A missing header gives false.
bool header_has(MHD_Connection* c, const char* name, std::string_view needle) {
  const char* value = header(c, name);
  return value && std::string_view(value).find(needle) != std::string_view::npos;
}

}  // namespace

// Reads or changes rows of one table. The query arguments and three header options are gathered
// into a TableRequest, plan_table_query makes one statement of them, and that runs under the
// caller's own role.
Reply Server::State::handle_table(MHD_Connection* c, const Request& r, const std::string& name) {
  if (r.method != "GET" && r.method != "HEAD" && r.method != "POST" && r.method != "PATCH")
    return rest_error(405, "PGRST117", "Unsupported HTTP method: " + r.method);
  Role role = Role::anon;
  std::string claims;
  if (auto refused = caller(c, role, claims)) return *refused;
  TableRequest request;
  request.method = r.method;
  request.table = name;
  request.body = r.body;
  MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, &collect_argument, &request.query);
  request.representation = header_has(c, "Prefer", "return=representation");
  request.single = header_has(c, "Accept", "application/vnd.pgrst.object+json");
  request.strip_nulls = header_has(c, "Accept", "nulls=stripped");
  // The table snapshot lives until the end of this statement, so the plan must not keep references
  // into it.
  auto planned = plan_table_query(*tables(), request);
  if (!planned)
    return rest_error(planned.error().status, planned.error().code, planned.error().message);
  auto out = connection().transaction(role, claims, {{planned->statement, planned->parameters}});
  if (!out) {
    const auto& e = out.error();
    if (e.sqlstate.empty()) return rest_error(503, "PGRST000", e.message);
    // A request for a single object that did not find exactly one row is reported by this state
    // and becomes 406 instead of passing through the general mapping.
    if (e.sqlstate == PlannedQuery::not_one_row_state)
      return rest_error(406, "PGRST116", e.message, e.detail);
    return rest_error(static_cast<unsigned>(status_for_sqlstate(e.sqlstate, role == Role::anon)),
                      e.sqlstate, e.message, e.detail, e.hint);
  }
  std::string content_type = request.single ? "application/vnd.pgrst.object+json; charset=utf-8"
                                            : "application/json; charset=utf-8";
  if (r.method == "GET" || r.method == "HEAD")
    return Reply{200, r.method == "HEAD" ? "" : out->at(0).value_or("[]"), content_type, false, {}};
  // POST gives 201 with or without a body; PATCH gives 200 when the changed rows are sent back and
  // 204 when they are not.
  unsigned status = r.method == "POST" ? 201 : (request.representation ? 200 : 204);
  if (!request.representation) return Reply{status, "", content_type, false, {}};
  return Reply{status, out->at(0).value_or("[]"), content_type, false, {}};
}

namespace {

// "bucket/name" split at its first slash; both parts must be there.
std::optional<std::pair<std::string, std::string>> bucket_and_name(const std::string& rest) {
  // Only the first slash splits, so the name may hold folders: "pics/a/b.png" gives "pics" and
  // "a/b.png". Text without a slash or starting with one gives nullopt.
  auto slash = rest.find('/');
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  return std::make_pair(rest.substr(0, slash), rest.substr(slash + 1));
}

// The bytes go to a fresh file in tmp/ first; only a committed row moves them under its id.
std::optional<std::filesystem::path> write_temporary(const std::filesystem::path& root,
                                                     std::string_view bytes) {
  std::error_code ec;
  // Errors from making the folders are not looked at here: if tmp/ is missing, opening the file
  // below fails and nullopt is returned.
  std::filesystem::create_directories(root / "tmp", ec);
  std::filesystem::create_directories(root / "objects", ec);
  auto random = core::random_bytes(16);
  if (!random) return std::nullopt;
  std::string name;
  static const char* hex = "0123456789abcdef";
  for (auto b : *random) {
    // The high half of the byte comes first, so 0xa7 becomes "a7" and 16 bytes give a 32-character
    // name.
    name += hex[b >> 4];
    name += hex[b & 15];
  }
  auto path = root / "tmp" / name;
  // O_EXCL makes a name that already exists an error, so two uploads cannot write into the same
  // file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // The bytes are synced before the caller inserts the row, so a committed row does not refer to
  // data that was never written out.
  bool ok = done == bytes.size() && ::fsync(fd) == 0;
  // close stands first in the condition so that it runs even when the write failed.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    std::filesystem::remove(path, ec);
    return std::nullopt;
  }
  return path;
}

}  // namespace

// Stores one object in steps that can be undone: check the caller, the name and the bucket's
// rules, write the bytes to tmp/, commit the row, then move the file under the row's id. Failures
// after the temporary file exists remove it before replying.
Reply Server::State::handle_upload(MHD_Connection* c, const Request& r, const std::string& rest) {
  Role role = Role::anon;
  std::string claims;
  if (auto refused = caller(c, role, claims); refused || role != Role::authenticated)
    return storage_error(401, "Unauthorized", "Sign in to upload.");
  auto target = bucket_and_name(rest);
  if (!target || !object_name_valid(target->second))
    return storage_error(400, "InvalidKey", "Invalid key: " + rest);
  const auto& [bucket, name] = *target;
  // PUT always replaces; POST does so only when the x-upsert header asks for it.
  bool upsert = r.method == "PUT" || header_has(c, "x-upsert", "true");

  const char* declared = header(c, "Content-Type");
  std::string_view content_type = declared ? declared : "";
  std::optional<UploadedFile> file;
  if (content_type.rfind("multipart/form-data", 0) == 0) {
    file = read_upload_form(content_type, r.body);
    if (!file) return storage_error(400, "InvalidRequest", "The upload form could not be read.");
  } else {
    // Parameters after the semicolon are cut off, so "image/png; charset=utf-8" is compared as
    // "image/png". Without a semicolon the whole text stays.
    file = UploadedFile{r.body, std::string(content_type.substr(0, content_type.find(';'))),
                        std::nullopt};
    if (const char* cache = header(c, "Cache-Control")) file->cache_control = cache_seconds(cache);
  }

  // The bucket is read under the caller's role, so a bucket that the role cannot see looks the
  // same as one that does not exist.
  auto config = connection().transaction(
      role, claims,
      {{"SELECT json_build_object('limit', file_size_limit, 'types', allowed_mime_types)::text "
        "FROM storage.buckets WHERE id = $1",
        {bucket}}});
  if (!config) return storage_error(503, "DatabaseError", "The upload could not be stored.");
  if (!config->at(0)) return storage_error(404, "Bucket not found", "Bucket not found");
  auto bucket_rules = Json::parse(*config->at(0), nullptr, false);
  auto limit = bucket_rules.value("limit", Json(nullptr));
  // A bucket without a limit has null here and skips the check; max_upload_bytes has still bounded
  // the request.
  if (limit.is_number() && file->bytes.size() > limit.get<std::size_t>())
    return storage_error(413, "Payload too large", "The object exceeded the maximum allowed size");
  auto types = bucket_rules.value("types", Json(nullptr));
  // Null instead of a list means the bucket takes any type. The comparison with the name and the
  // contents below is then skipped too.
  if (types.is_array() &&
      std::find(types.begin(), types.end(), Json(file->content_type)) == types.end())
    return storage_error(415, "invalid_mime_type",
                         "mime type " + file->content_type + " is not supported");
  // A picture is what its name, its declared type and its first bytes all agree it is.
  if (types.is_array() && (type_of_extension(name) != file->content_type ||
                           sniff_image_type(file->bytes) != file->content_type))
    return storage_error(415, "invalid_mime_type",
                         "The file's contents do not match its type " + file->content_type);

  auto temporary = write_temporary(settings.storage, file->bytes);
  if (!temporary) return storage_error(500, "InternalError", "The upload could not be stored.");
  Json metadata = {{"mimetype", file->content_type},
                   {"size", file->bytes.size()},
                   {"cacheControl", "max-age=" + file->cache_control.value_or("3600")}};
  // A replaced object gets a new id, so its bytes never overwrite a file another request reads.
  // The old row is locked first, so a concurrent replacement waits and then sees this one's id.
  std::string sql =
      "INSERT INTO storage.objects (bucket_id, name, owner, metadata) VALUES ($1, $2, auth.uid(), "
      "$3::jsonb) ";
  // Without this clause an existing row makes the insert fail with state 23505, which is answered
  // as 409 below.
  sql += upsert ? "ON CONFLICT (bucket_id, name) DO UPDATE SET id = gen_random_uuid(), owner = "
                  "excluded.owner, metadata = excluded.metadata, updated_at = now() "
                : "";
  sql += "RETURNING id::text";
  auto stored = connection().transaction(
      role, claims,
      {{"SELECT id::text FROM storage.objects WHERE bucket_id = $1 AND name = $2 FOR UPDATE",
        {bucket, name}},
       {sql, {bucket, name, metadata.dump()}}});
  std::error_code ec;
  // Answer 0 is the id of the row that was there before, if any, and answer 1 the new id. Without
  // a new id nothing refers to the temporary file, so it is removed.
  if (!stored || !stored->at(1)) {
    std::filesystem::remove(*temporary, ec);
    if (!stored && stored.error().sqlstate == "23505")
      return storage_error(409, "Duplicate", "The resource already exists");
    if (!stored && stored.error().sqlstate == "42501")
      return storage_error(403, "Unauthorized", "new row violates row-level security policy");
    return storage_error(500, "DatabaseError", "The upload could not be stored.");
  }
  std::string id = *stored->at(1);
  std::optional<std::string> old = stored->at(0);
  // The id becomes a file name, so its form is checked before it is joined to a path.
  if (!is_uuid(id)) {
    std::filesystem::remove(*temporary, ec);
    return storage_error(500, "InternalError", "The upload could not be stored.");
  }
  // The rename follows the commit, as the database chooses the id. Both folders lie under one
  // storage root, and the rename puts the whole file in place at once.
  std::filesystem::rename(*temporary, settings.storage / "objects" / id, ec);
  if (ec) {
    std::filesystem::remove(*temporary, ec);
    return storage_error(500, "InternalError", "The upload could not be stored.");
  }
  // The old file goes last, when the row already points to the new one. Its id is set only when an
  // object was replaced, since a plain insert over an existing row has failed earlier.
  if (old && is_uuid(*old)) std::filesystem::remove(settings.storage / "objects" / *old, ec);
  return json_reply(200, Json{{"Key", bucket + "/" + name}, {"Id", id}});
}

// Serves an object to anyone without a key. The query runs as anon and demands a public bucket, so
// a private object and a missing one both end as 404.
Reply Server::State::handle_public_object(const Request& r, const std::string& rest) {
  auto target = bucket_and_name(rest);
  if (!target || !object_name_valid(target->second))
    return storage_error(400, "InvalidKey", "Invalid key: " + rest);
  auto found = connection().transaction(
      Role::anon, "{\"role\":\"anon\"}",
      {{"SELECT json_build_object('id', o.id, 'type', o.metadata->>'mimetype', 'cache', "
        "o.metadata->>'cacheControl')::text FROM storage.objects o JOIN storage.buckets b ON b.id "
        "= o.bucket_id WHERE b.public AND o.bucket_id = $1 AND o.name = $2",
        {target->first, target->second}}});
  if (!found) return storage_error(503, "DatabaseError", "The object could not be read.");
  auto object = found->at(0) ? Json::parse(*found->at(0), nullptr, false) : Json();
  std::string id = object.is_object() ? object.value("id", "") : "";
  // The id has to look like a UUID before it is used in a path. A row whose file cannot be opened
  // also ends in the 404 below.
  auto bytes = is_uuid(id) ? read_file(settings.storage / "objects" / id) : std::nullopt;
  if (!bytes) return storage_error(404, "not_found", "Object not found");
  // The value is tested as JSON first because metadata without this field yields null, and reading
  // null as a string would throw.
  std::string cache = object.value("cache", Json("")).is_string() ? object.value("cache", "") : "";
  auto seconds = cache_seconds(cache).value_or("3600");
  Reply reply{200,
              r.method == "HEAD" ? std::string() : std::move(*bytes),
              object.value("type", Json("")).is_string() ? object.value("type", "") : "",
              false,
              {}};
  // A missing type is sent as plain bytes; with nosniff below, browsers are told not to guess
  // another one.
  if (reply.content_type.empty()) reply.content_type = "application/octet-stream";
  reply.headers = {{"Cache-Control", "public, max-age=" + seconds},
                   {"X-Content-Type-Options", "nosniff"}};
  return reply;
}

// Signs a user in by steps chosen with action: request checks the password and mails a code,
// resend mails another, and verify trades the code for tokens. The steps are linked by the
// challenge id and secret that the client sends back.
Reply Server::State::handle_login(const Request& r) {
  if (r.method != "POST") return function_error(405, "Use POST.");
  auto b = Json::parse(r.body, nullptr, false);
  if (!b.is_object() || !b.contains("action") || !b["action"].is_string())
    return function_error(400, "The sign-in request is not valid.");
  // A missing field gives nullopt and a field of the wrong type an empty string. The first is
  // refused here, the second goes to the database as an empty value.
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!b.contains(key)) return std::nullopt;
    if (!b[key].is_string()) return std::string();
    return b[key].get<std::string>();
  };
  std::string action = b["action"];
  auto unavailable = function_error(503, "Orvel sign-in is unavailable.");
  auto failed = [&](const DatabaseError& e) {
    // The state only: a message may quote what the caller sent.
    std::fprintf(stderr, "orvel-gateway: sign-in %s failed with SQLSTATE %s\n", action.c_str(),
                 e.sqlstate.empty() ? "(connection)" : e.sqlstate.c_str());
    return unavailable;
  };
  // NULL, unreadable text and JSON that is no object all become nullopt, which the callers answer
  // with 503.
  auto answer = [&](const std::optional<std::string>& out) -> std::optional<Json> {
    auto j = out ? Json::parse(*out, nullptr, false) : Json();
    return j.is_object() ? std::optional<Json>(j) : std::nullopt;
  };
  auto challenge_reply = [&](const Json& j) {
    if (j.contains("error")) return function_error(j.value("status", 400), j.value("error", ""));
    if (j.contains("mail") && j["mail"].is_object()) {
      // The mail from the database is copied and its kind set to login, so send_mails picks the
      // sign-in text whatever the answer said.
      Json mail = j["mail"];
      mail["kind"] = "login";
      if (!send_mails(Json::array({mail})))
        return function_error(503, "The code could not be sent.");
    }
    // The client gets the challenge part alone; the mail with its code stays on the server.
    return json_reply(200, j["challenge"]);
  };
  const std::string service = "{\"role\":\"service_role\"}";

  if (action == "request") {
    if (b.value("mode", Json("signin")) != "signin")
      return function_error(400, "Only sign-in is offered here.");
    auto email = text("email");
    auto password = text("password");
    if (!email || !password) return function_error(400, "Enter your email and password.");
    auto out = connection().transaction(
        Role::service_role, service,
        {{"SELECT orvel_private.login_request($1, $2)::text", {*email, *password}}});
    if (!out) return failed(out.error());
    auto j = answer(out->at(0));
    return j ? challenge_reply(*j) : unavailable;
  }
  // resend and verify both continue an earlier challenge, so the id and secret are demanded before
  // the action is looked at.
  auto id = text("challengeId");
  auto challenge_secret = text("challengeSecret");
  if (!id || !challenge_secret) return function_error(400, "This sign-in expired. Start again.");
  if (action == "resend") {
    auto out = connection().transaction(
        Role::service_role, service,
        {{"SELECT orvel_private.login_resend($1, $2)::text", {*id, *challenge_secret}}});
    if (!out) return failed(out.error());
    auto j = answer(out->at(0));
    return j ? challenge_reply(*j) : unavailable;
  }
  if (action == "verify") {
    auto code = text("code");
    // A missing code is passed as an empty string, so the database function handles it like any
    // other code.
    auto out = connection().transaction(Role::service_role, service,
                                        {{"SELECT orvel_private.login_verify($1, $2, $3)::text",
                                          {*id, *challenge_secret, code.value_or("")}}});
    if (!out) return failed(out.error());
    auto j = answer(out->at(0));
    if (!j) return unavailable;
    if (j->contains("error")) return function_error(j->value("status", 400), j->value("error", ""));
    // The session is opened and approved together, or not at all.
    auto opened = connection().transaction(
        Role::service_role, service,
        {{"SELECT auth.gw_session_answer($1::uuid, s.session_id, s.refresh_token)::text "
          "FROM auth.gw_create_session($1::uuid, 'otp') s "
          "WHERE orvel_private.login_approve($2::uuid, s.session_id)",
          {j->value("userId", ""), j->value("challengeId", "")}}});
    if (!opened) return failed(opened.error());
    auto session = answer(opened->at(0));
    if (!session) return unavailable;
    Reply tokens = session_reply(*session, "otp");
    // session_reply builds the full session in the auth format; this route takes the two tokens
    // out of it and returns them under its own field names.
    auto parsed = Json::parse(tokens.body);
    return json_reply(200, Json{{"accessToken", parsed["access_token"]},
                                {"refreshToken", parsed["refresh_token"]}});
  }
  return function_error(400, "The sign-in request is not valid.");
}

// Routes a complete request. The order matters: preflights and public pictures come before the key
// check because they carry no key, and the size refusal comes after it, so a caller without the
// key learns nothing about limits.
Reply Server::State::handle(MHD_Connection* c, const Request& r) {
  const std::string& path = r.path;
  if (r.method == "OPTIONS") {
    // Preflights and the sign-in function's availability probe carry no key.
    const char* origin = header(c, "Origin");
    // A request without an Origin header passes as a plain probe; one from an origin that is not
    // configured gets 403.
    if (origin && allowed_origin(c).empty()) return Reply{403, "", "text/plain", false, {}};
    return Reply{204, "", "text/plain", false, {}};
  }
  // Pictures are loaded by image elements, which send no key.
  const std::string public_prefix = "/storage/v1/object/public/";
  // This prefix is tested before the general object prefix, which it also begins with; otherwise a
  // picture request would be treated as an upload.
  if (path.rfind(public_prefix, 0) == 0) {
    if (r.method != "GET" && r.method != "HEAD")
      return storage_error(405, "InvalidRequest", "Use GET or HEAD.");
    return handle_public_object(r, path.substr(public_prefix.size()));
  }
  const char* key = header(c, "apikey");
  if (!key || !core::constant_time_equals(std::string_view(key), settings.publishable_key))
    return json_reply(
        401, Json{{"message", "Invalid API key"},
                  {"hint", "Double check your Supabase `anon` or `service_role` API key."}});
  const std::string object_prefix = "/storage/v1/object/";
  bool upload = path.rfind(object_prefix, 0) == 0;
  // The refusal depends on the path because the storage client and the table client expect
  // different error shapes.
  if (r.too_large && upload)
    return storage_error(413, "Payload too large", "The object exceeded the maximum allowed size");
  if (r.too_large) return rest_error(413, "PGRST413", "The request body is too large.");
  if (upload) {
    if (r.method != "POST" && r.method != "PUT")
      return storage_error(405, "InvalidRequest", "Use POST or PUT.");
    return handle_upload(c, r, path.substr(object_prefix.size()));
  }

  const std::string auth_prefix = "/auth/v1/";
  const std::string rpc_prefix = "/rest/v1/rpc/";
  if (path.rfind(auth_prefix, 0) == 0) return handle_auth(c, r, path.substr(auth_prefix.size()));
  // The rpc prefix has to be tested before the table prefix, which it contains.
  if (path.rfind(rpc_prefix, 0) == 0) return handle_rpc(c, r, path.substr(rpc_prefix.size()));
  const std::string table_prefix = "/rest/v1/";
  // A table path has one part after the prefix: "/rest/v1/profiles" reaches handle_table, while
  // "/rest/v1/a/b" falls through to the 404.
  if (path.rfind(table_prefix, 0) == 0 && path.find('/', table_prefix.size()) == std::string::npos)
    return handle_table(c, r, path.substr(table_prefix.size()));
  if (path == "/functions/v1/orvel-login") return handle_login(r);
  return rest_error(404, "PGRST125", "Invalid path specified in request URL");
}

namespace {

// MHD calls this several times for one request: first with an empty slot and the headers, then
// with pieces of the body, and last with upload_size 0. The slot carries the Request between the
// calls, and a reply is queued only in the last.
MHD_Result answer_request(void* cls, MHD_Connection* c, const char* url, const char* method,
                          const char*, const char* upload, size_t* upload_size,
                          void** request_slot) {
  auto* state = static_cast<Server::State*>(cls);
  auto* request = static_cast<Request*>(*request_slot);
  if (!request) {
    request = new Request{method, url, {}, false};
    *request_slot = request;
    // The path alone decides which of the two limits applies, since the key has not been checked
    // yet.
    request->limit = std::string_view(url).rfind("/storage/v1/object/", 0) == 0
                         ? static_cast<std::size_t>(state->settings.max_upload_bytes)
                         : static_cast<std::size_t>(state->settings.max_body_bytes);
    // A declared length over the limit is refused before any byte of the body is read.
    if (const char* length = header(c, "Content-Length")) {
      char* end = nullptr;
      unsigned long long n = std::strtoull(length, &end, 10);
      // A length that does not start with a number counts as too large. A number too big for the
      // type is clamped to the maximum by strtoull and so exceeds the limit as well.
      if (end == length || n > request->limit) request->too_large = true;
    }
    return MHD_YES;
  }
  if (*upload_size > 0) {
    // Pieces of a refused body are still taken and dropped, and setting upload_size to 0 tells MHD
    // they are used up. The refusal goes out in the last call.
    if (!request->too_large) {
      // This also bounds a body sent without a declared length. With a limit of 10 and 8 bytes
      // held, a piece of 3 makes 11, so the body is refused and its memory released.
      if (request->body.size() + *upload_size > request->limit) {
        request->too_large = true;
        request->body.clear();
        request->body.shrink_to_fit();
      } else {
        request->body.append(upload, *upload_size);
      }
    }
    *upload_size = 0;
    return MHD_YES;
  }

  Reply reply;
  try {
    reply = state->handle(c, *request);
  } catch (const std::exception&) {
    // MHD is a C library, so an exception must not leave this callback. JSON type errors and
    // missing fields in the handlers end here.
    reply = rest_error(500, "PGRST000", "The request could not be answered.");
  }
  // Refusals and failures only: a line per answered call would cost more than the call itself.
  if (reply.status >= 400)
    std::fprintf(stderr, "%s %s %u\n", request->method.c_str(), request->path.c_str(),
                 reply.status);

  // The reply is a local that is gone before MHD has sent it, so MHD has to make its own copy.
  MHD_Response* response =
      MHD_create_response_from_buffer(reply.body.size(), reply.body.data(), MHD_RESPMEM_MUST_COPY);
  if (!reply.body.empty() || reply.status != 204)
    MHD_add_response_header(response, "Content-Type", reply.content_type.c_str());
  bool own_cache = false;
  for (const auto& [name, value] : reply.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
    own_cache = own_cache || name == "Cache-Control";
  }
  // Replies may hold tokens or personal rows, so caching is forbidden unless the handler set a
  // Cache-Control of its own, as the public pictures do.
  if (!own_cache) MHD_add_response_header(response, "Cache-Control", "no-store");
  if (reply.auth_api) MHD_add_response_header(response, "X-Supabase-Api-Version", "2024-01-01");
  // The origin headers go on errors too; without them a browser would hide the status and message
  // from the page.
  std::string origin = state->allowed_origin(c);
  if (!origin.empty()) {
    MHD_add_response_header(response, "Access-Control-Allow-Origin", origin.c_str());
    // The reply differs by origin, so a cache must not hand one origin's copy to another.
    MHD_add_response_header(response, "Vary", "Origin");
    MHD_add_response_header(response, "Access-Control-Expose-Headers", exposed_headers);
    if (request->method == "OPTIONS") {
      MHD_add_response_header(response, "Access-Control-Allow-Methods", allowed_methods);
      MHD_add_response_header(response, "Access-Control-Allow-Headers", allowed_request_headers);
      // The browser may reuse the preflight answer for 600 seconds before it asks again.
      MHD_add_response_header(response, "Access-Control-Max-Age", "600");
    }
  }
  MHD_Result queued = MHD_queue_response(c, reply.status, response);
  // This gives up our reference only; a queued response is kept by MHD until it has been sent.
  MHD_destroy_response(response);
  return queued;
}

void request_done(void*, MHD_Connection*, void** request_slot, MHD_RequestTerminationCode) {
  // MHD calls this when a request ends, broken ones included, so the Request is freed on those
  // paths too. Deleting a null slot does nothing.
  delete static_cast<Request*>(*request_slot);
  *request_slot = nullptr;
}

}  // namespace

Server::Server(Settings settings, std::vector<std::uint8_t> secret)
    : state_(std::make_unique<State>()) {
  // Nothing is opened or started here, so a Server that never starts has nothing to undo.
  state_->settings = std::move(settings);
  state_->secret = std::move(secret);
}

Server::~Server() {
  stop();
}

// Brings the server up and returns the port in use. The checks run before the daemon and the
// watcher exist, so an error return leaves no thread behind.
orvel::expected<int, std::string> Server::start() {
  auto& s = *state_;
  // Uploads a killed gateway left half-written; none of them has a committed row.
  {
    std::error_code ec;
    // This must happen before the daemon accepts uploads, or it could delete a file being written.
    // write_temporary makes the folder again when it is needed.
    std::filesystem::remove_all(s.settings.storage / "tmp", ec);
  }
  auto certificate = read_file(s.settings.tls_certificate);
  auto key = read_file(s.settings.tls_private_key);
  if (!certificate || !key)
    return orvel::unexpected(std::string("cannot read the TLS certificate or key"));
  // MHD gets plain pointers to these texts, so they are kept in State, which outlives the daemon.
  s.certificate_pem = std::move(*certificate);
  s.key_pem = std::move(*key);
  if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES ||
      MHD_is_feature_supported(MHD_FEATURE_EPOLL) != MHD_YES)
    return orvel::unexpected(std::string("libmicrohttpd lacks TLS or epoll"));

  // The first load happens on a short-lived connection before listening, so no request is answered
  // from the empty caches.
  PGconn* conn = PQconnectdb(s.settings.database.c_str());
  bool loaded = PQstatus(conn) == CONNECTION_OK && s.load_procedures(conn);
  PQfinish(conn);
  if (!loaded)
    return orvel::unexpected(std::string("cannot read the procedures from the database"));

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(s.settings.port));
  // inet_pton returns 1 for a dotted IPv4 address only; a host name or an IPv6 address is refused.
  if (inet_pton(AF_INET, s.settings.listen_address.c_str(), &address.sin_addr) != 1)
    return orvel::unexpected("listen_address " + s.settings.listen_address +
                             " is not an IPv4 address");

  s.daemon = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_TLS | MHD_USE_ERROR_LOG | MHD_USE_TURBO,
      static_cast<std::uint16_t>(s.settings.port), nullptr, nullptr, &answer_request, &s,
      MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_HTTPS_MEM_CERT, s.certificate_pem.c_str(),
      MHD_OPTION_HTTPS_MEM_KEY, s.key_pem.c_str(), MHD_OPTION_THREAD_POOL_SIZE,
      static_cast<unsigned>(s.settings.threads), MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned>(s.settings.max_connections), MHD_OPTION_CONNECTION_TIMEOUT, 120u,
      MHD_OPTION_NOTIFY_COMPLETED, &request_done, nullptr, MHD_OPTION_END);
  if (!s.daemon)
    return orvel::unexpected("cannot listen on " + s.settings.listen_address + ":" +
                             std::to_string(s.settings.port));
  // Asks for the port that was really bound, which differs from the setting when that is 0 and the
  // system picks one.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(s.daemon, MHD_DAEMON_INFO_BIND_PORT);
  // The watcher starts last, once the daemon is known to run. It holds a reference to the state,
  // so stop() has to join it before the state is destroyed.
  s.watcher = std::thread([&s] { s.watch_schema(); });
  return info ? static_cast<int>(info->port) : s.settings.port;
}

// May be called more than once: main calls it and the destructor calls it again, and the second
// call finds no daemon and no thread to join.
void Server::stop() {
  if (!state_) return;
  state_->stopping = true;
  // Stopping the daemon waits for its threads, so no handler is still using the state when this
  // returns.
  if (state_->daemon) MHD_stop_daemon(state_->daemon);
  state_->daemon = nullptr;
  if (state_->watcher.joinable()) state_->watcher.join();
}

}  // namespace orvel::gateway
