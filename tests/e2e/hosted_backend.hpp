#pragma once
// The hosted backend for window tests: one throw-away PostgreSQL cluster per test process (made by
// hosted/cluster.sh, with the build's words file), a database copied from its template per
// backend, and the gateway serving it under the project origin the page is built with. The page
// reaches it through the shell's test proxy: ORVEL_TEST_NETWORK names the gateway's loopback port
// for the project host and the one certificate the page accepts for it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/driver.hpp"
#include "e2e/window_test.hpp"
#include "fakes/test_pki.hpp"
#include "platform/process.hpp"

namespace orvel::e2e {

inline const std::string k_project_host = ORVEL_BACKEND_HOST;
inline const std::string k_project_key = ORVEL_BACKEND_KEY;

inline platform::SpawnOptions spawn_options(
    std::string program, std::vector<std::string> args,
    std::vector<std::pair<std::string, std::string>> env = {}) {
  platform::SpawnOptions options;
  options.program = std::move(program);
  options.args = std::move(args);
  options.extra_env = std::move(env);
  return options;
}

inline std::string run_checked(platform::SpawnOptions options, std::string* err = nullptr) {
  auto run = platform::run_captured(std::move(options), std::chrono::minutes(2));
  if (!run) return "!spawn failed";
  if (err) *err = run->err;
  if (!run->status.success()) return "!" + run->err;
  while (!run->out.empty() && (run->out.back() == '\n' || run->out.back() == ' '))
    run->out.pop_back();
  return run->out;
}

// The cluster of this test process, started on first use and stopped at exit.
class HostedCluster {
 public:
  static HostedCluster& instance() {
    static HostedCluster cluster;
    return cluster;
  }
  bool ready() const { return ready_; }
  const std::string& failure() const { return failure_; }
  const std::filesystem::path& dir() const { return dir_; }
  ~HostedCluster() {
    if (!dir_.empty())
      run_checked(spawn_options("bash", {ORVEL_CLUSTER_SCRIPT, "stop", dir_.string()}));
  }

 private:
  HostedCluster() {
    const char* tmp = std::getenv("TMPDIR");
    dir_ = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
           ("orvel-e2e-" + std::to_string(::getpid()));
    run_checked(spawn_options("bash", {ORVEL_CLUSTER_SCRIPT, "stop", dir_.string()}));
    const auto out =
        run_checked(spawn_options("bash", {ORVEL_CLUSTER_SCRIPT, "start", dir_.string()},
                                  {{"ORVEL_NAME_BLOCKLIST", ORVEL_NAME_BLOCKLIST_FILE}}));
    ready_ = out.rfind('!', 0) != 0;
    if (!ready_) failure_ = out;
  }
  std::filesystem::path dir_;
  bool ready_ = false;
  std::string failure_;
};

inline int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class HostedBackend {
 public:
  // `folder` holds the gateway's files and the page's network file.
  explicit HostedBackend(const std::filesystem::path& folder) : folder_(folder) {
    auto& cluster = HostedCluster::instance();
    if (!cluster.ready()) {
      failure_ = "cluster: " + cluster.failure();
      return;
    }
    static int count = 0;
    database_ = "e2e_" + std::to_string(::getpid()) + "_" + std::to_string(++count);
    const auto made = psql("postgres", "CREATE DATABASE " + database_ + " TEMPLATE orvel_template");
    if (made.rfind('!', 0) == 0) {
      failure_ = made;
      return;
    }
    std::filesystem::create_directories(folder_);
    certificate_ = fakes::server_certificate({"localhost"});
    start();
  }
  ~HostedBackend() {
    gateway_ = Child();
    if (!database_.empty())
      psql("postgres", "DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
  }

  bool ready() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  int port() const { return port_; }

  // Runs SQL in the backend's database; the output of psql -At, or "!" and its error.
  std::string sql(const std::string& text) const { return psql(database_, text); }

  // The file ORVEL_TEST_NETWORK names for the launcher.
  std::filesystem::path network_file() const {
    const auto file = folder_ / "page-network.json";
    nlohmann::json doc = nlohmann::json::object();
    doc["connectTo"] = nlohmann::json::array({k_project_host + ":443:127.0.0.1:" + std::to_string(port_)});
    doc["pageCertificates"] = nlohmann::json::object();
    doc["pageCertificates"][k_project_host] = certificate_.certificate.string();
    std::ofstream(file) << doc.dump();
    return file;
  }

  // A gateway setting for the next start(), over the defaults below.
  void set_setting(const std::string& key, nlohmann::json value) { overrides_[key] = std::move(value); }

  // Stops the gateway (the page then sees a network failure) and starts it again on its port.
  void stop() { gateway_ = Child(); }
  bool start() {
    if (port_ == 0) port_ = free_loopback_port();
    const auto secret = folder_ / "jwt-secret";
    if (!std::filesystem::exists(secret)) {
      std::ofstream(secret, std::ios::binary)
          << "e2e-window-tests-signing-secret-of-48-bytes-xxxxx";
      std::filesystem::permissions(
          secret, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
          std::filesystem::perm_options::replace);
    }
    nlohmann::json settings = {
        {"port", port_},
        {"tls_certificate", certificate_.certificate.string()},
        {"tls_private_key", certificate_.private_key.string()},
        {"database", "host=" + HostedCluster::instance().dir().string() + " dbname=" + database_ +
                         " user=authenticator"},
        {"project_url", "https://" + k_project_host},
        {"publishable_key", k_project_key},
        {"jwt_secret_file", secret.string()},
        {"outbox", (folder_ / "outbox").string()},
        {"storage", (folder_ / "storage").string()},
        {"threads", 4},
    };
    settings.update(overrides_);
    std::ofstream(folder_ / "gateway.json") << settings.dump();
    const auto log = folder_ / "gateway.log";
    std::filesystem::remove(log);
    gateway_ = Child({ORVEL_GATEWAY_BINARY, "--settings", (folder_ / "gateway.json").string()}, {},
                     std::nullopt, log);
    const bool up =
        wait_until([&] { return read_file(log).find("listening on port") != std::string::npos; });
    if (!up) failure_ = "gateway: " + read_file(log);
    return up;
  }

  std::string create_user(const std::string& email, const std::string& password,
                          const std::string& name) const {
    return sql("SELECT orvel_private.admin_create_user('" + email + "', '" + password + "', '" +
               name + "')");
  }

  // The newest code mailed to `to`, or empty.
  std::string last_code(const std::string& to) const {
    std::string code;
    auto newest = std::filesystem::file_time_type::min();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "outbox" / "new", ec)) {
      const auto text = read_file(entry.path());
      if (text.rfind("To: " + to + "\n", 0) != 0) continue;
      std::smatch match;
      static const std::regex line("(?:^|\\n)(\\d{8})(?:\\r?\\n|$)");
      if (std::regex_search(text, match, line) && entry.last_write_time() >= newest) {
        newest = entry.last_write_time();
        code = match[1];
      }
    }
    return code;
  }

 private:
  std::string psql(const std::string& database, const std::string& text) const {
    return run_checked(spawn_options("psql", {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h",
                                              HostedCluster::instance().dir().string(), "-U",
                                              "postgres", "-d", database, "-c", text}));
  }

  std::filesystem::path folder_;
  std::string database_;
  fakes::ServerCertificate certificate_;
  int port_ = 0;
  Child gateway_;
  std::string failure_;
  nlohmann::json overrides_ = nlohmann::json::object();
};

}  // namespace orvel::e2e
