/*
 * Runs the launcher's real window under test, on a private X display and driven over WebDriver. A
 * LauncherSession picks a port, writes a network file that seals off outside hosts, spawns
 * WebKitWebDriver as a Child and asks it over HTTP to open the launcher. Page calls then pass from
 * invoke through run_async to command, which unwraps the driver's JSON reply. Start-up problems
 * are kept in failure_ instead of being thrown. Child puts its process in a group of its own, and
 * both shutdown and the /proc scans depend on that.
 */
#include "e2e/driver.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "core/crypto/base64.hpp"

extern char** environ;

namespace orvel::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Spawns argv with the parent's environment overlaid by env. pid_ is assigned only when the spawn
// succeeds, and stop() and wait() do nothing for a pid that is not positive.
Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             std::optional<int> keep_fd, const fs::path& output) {
  // Merging through a map leaves one entry per name: an inherited DISPLAY=:0 and a given
  // DISPLAY=:99 yield just DISPLAY=:99.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers borrow the buffers of env_strings, so the vector must be complete before this
  // loop and must outlive the spawn call.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int devnull = output.empty()
                          ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                          : open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // A given output file always receives both streams. Without one they go to /dev/null, unless
  // ORVEL_E2E_VERBOSE is set, in which case the child keeps the parent's streams.
  if (devnull >= 0 && (!output.empty() || std::getenv("ORVEL_E2E_VERBOSE") == nullptr)) {
    posix_spawn_file_actions_adddup2(&actions, devnull, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, devnull, STDERR_FILENO);
  }
  if (keep_fd) {
    // dup2 onto itself clears close-on-exec for the child only.
    posix_spawn_file_actions_adddup2(&actions, *keep_fd, *keep_fd);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id equals the child's pid, which is why stop() can signal
  // -pid_ and group_has_other_members can be given the driver's pid.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data()) == 0) pid_ = pid;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (devnull >= 0) close(devnull);
}

Child::~Child() {
  stop();
}

// Asks the group to end with SIGTERM, polls for about a second (50 times 20 ms), then forces it
// with SIGKILL. Clearing pid_ makes a second call, such as the destructor's after an explicit
// stop, do nothing.
void Child::stop() {
  if (pid_ <= 0) return;
  // The process group takes the launcher and its web processes down with the driver.
  kill(-pid_, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // Only the group's leader has been reaped here; other members may still be running, so they
      // are killed as well.
      kill(-pid_, SIGKILL);
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Polls 50 times a second and returns the exit code, or 128 plus the signal number, so death by
// SIGKILL (9) gives 137. An empty result means there was no child or time ran out; after a timeout
// pid_ is kept, so stop() can still end the process.
std::optional<int> Child::wait(int seconds) {
  for (int i = 0; pid_ > 0 && i < seconds * 50; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The pid is reaped and may be reused by the system, so it must not be signalled later.
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// A process without a readable stat entry counts as ended, and so does a zombie, which has exited
// but has not yet been reaped by its parent.
bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The command name sits in parentheses and may itself contain spaces or ')'. Searching from the
  // end copes with "42 (a) b) S 1", where two characters past the last ')' is the state S.
  const auto close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z" ||
         line.substr(close + 2, 1) == "X";
}

// Scans /proc for a direct child of parent whose executable is binary; grandchildren are not
// found.
std::optional<pid_t> child_running(pid_t parent, const fs::path& binary) {
  std::error_code ec;
  // The exe link in /proc holds a resolved path, so a relative or symlinked binary would not
  // compare equal without this.
  const auto wanted = fs::weakly_canonical(binary, ec);
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    // A process may vanish or deny access to its link. The error then yields an empty path that
    // does not match, and the scan goes on.
    std::error_code link_ec;
    if (fs::read_symlink(entry.path() / "exe", link_ec) == wanted)
      return static_cast<pid_t>(std::stoi(name));
  }
  return std::nullopt;
}

fs::path launcher_binary() {
  return fs::path(ORVEL_BINARY_DIR) / "orvel";
}

// Tests each PATH entry for the file's existence, not for permission to run it. With
// "/usr/bin:/bin" the first pass checks /usr/bin, and the second finds no colon and so is the
// last.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path dir(std::string(rest.substr(0, colon)));
    if (fs::exists(dir / program)) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

namespace {

// Binding to port 0 lets the kernel choose an unused port, which getsockname reads back. The
// socket is closed again so that the driver can listen there; 0 is returned on failure.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

fs::path make_temp_dir() {
  std::random_device rd;
  for (int i = 0; i < 20; ++i) {
    auto dir = fs::temp_directory_path() / ("orvel-e2e-" + std::to_string(rd()));
    std::error_code ec;
    // create_directory returns false for a name that already exists, so a directory is never
    // shared; another random name is tried, up to 20 times. The empty path returned after that is
    // skipped by ~TempDir.
    if (fs::create_directory(dir, ec)) return dir;
  }
  return {};
}

// Waits for Xvfb to announce its display on the pipe (-displayfd), so no number is guessed.
std::string read_display(int fd) {
  std::string text;
  char c;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  // A blocking read could hang past the deadline if Xvfb stayed silent.
  fcntl(fd, F_SETFL, O_NONBLOCK);
  while (std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') return text;
      text += c;
    } else if (n == 0) {
      // End of file means no write end is open any more, so Xvfb has gone and waiting longer is
      // pointless.
      break;
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  return {};
}

}  // namespace

VirtualDisplay::VirtualDisplay() {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  // The pipe is close-on-exec, so the write end is also passed as keep_fd; otherwise the number
  // given to -displayfd would be closed in Xvfb.
  server_ = Child({"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0",
                   "1600x1000x24", "-nolisten", "tcp"},
                  {}, pipe_fds[1]);
  // The parent's copy must be closed before reading, or the pipe would never report end of file if
  // Xvfb died.
  close(pipe_fds[1]);
  const std::string number = read_display(pipe_fds[0]);
  close(pipe_fds[0]);
  // Xvfb writes a bare number, so "99" becomes ":99".
  if (!number.empty()) display_ = ":" + number;
}

TempDir::TempDir() : path_(make_temp_dir()) {}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

namespace {

// The launcher asks the network on its own (the page checks for updates at start-up): whatever
// the test routes to its fakes, every other HTTPS request goes to a closed loopback port, so no
// window test ever reaches a real host. Written next to the test's own network file, if any.
std::optional<fs::path> sealed_network_file(const fs::path& home,
                                            const std::map<std::string, std::string>& env) {
  nlohmann::json doc = nlohmann::json::object();
  if (const auto given = env.find("ORVEL_TEST_NETWORK"); given != env.end()) {
    try {
      doc = nlohmann::json::parse(read_file(given->second));
    } catch (const nlohmann::json::exception&) {
      // An unusable file from the test is reported as a failure, not replaced by an empty one,
      // which would silently drop the test's routes.
      return std::nullopt;
    }
    if (!doc.is_object()) return std::nullopt;
  }
  if (!doc.contains("connectTo")) doc["connectTo"] = nlohmann::json::array();
  // An empty host matches every host; the first matching entry wins, so the test's own stay.
  doc["connectTo"].push_back(":443:127.0.0.1:9");
  const fs::path file = home / "sealed-network.json";
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << doc.dump(2);
  out.close();
  // Buffered output may reach the disk only on close, so the stream is checked after it.
  if (!out) return std::nullopt;
  return file;
}

}  // namespace

// Brings things up in order of need: display, network file, driver, session, page. The first step
// that fails sets failure_ and ends the start-up, except that a page timeout leaves the session
// open for the destructor to delete.
LauncherSession::LauncherSession(const fs::path& binary, const fs::path& home,
                                 const std::map<std::string, std::string>& env)
    : binary_(binary) {
  if (home.empty()) {
    own_home_.emplace();
    home_ = own_home_->path();
  } else {
    home_ = home;
  }
  data_home_ = home_ / "data";
  fs::create_directories(data_home_);
  fs::create_directories(home_ / "config");
  if (display_.display().empty()) {
    failure_ = "Xvfb did not start";
    return;
  }

  port_ = free_port();
  const auto network = sealed_network_file(home_, env);
  if (!network) {
    failure_ = "the test's network file could not be read or written";
    return;
  }
  std::map<std::string, std::string> driver_env = {{"DISPLAY", display_.display()},
                                                   {"ORVEL_AUTOMATION", "1"},
                                                   {"XDG_DATA_HOME", data_home_.string()},
                                                   {"XDG_CONFIG_HOME", (home_ / "config").string()},
                                                   {"XDG_CACHE_HOME", (home_ / "cache").string()},
                                                   {"HOME", home_.string()}};
  for (const auto& [name, value] : env) driver_env[name] = value;
  // Set after the caller's variables are copied in, since their ORVEL_TEST_NETWORK would otherwise
  // replace the sealed copy.
  driver_env["ORVEL_TEST_NETWORK"] = network->string();
  driver_ = Child({"WebKitWebDriver", "--port=" + std::to_string(port_)}, driver_env);
  bool up = false;
  // The driver needs time to start listening. Refused connections are retried up to 150 times with
  // 50 ms pauses, about 7.5 seconds.
  for (int i = 0; i < 150 && !up; ++i) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(1);
    up = static_cast<bool>(client.Get("/status"));
    if (!up) std::this_thread::sleep_for(50ms);
  }
  if (!up) {
    failure_ = "WebKitWebDriver did not answer";
    return;
  }
  const nlohmann::json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions",
           {{"binary", binary_.string()}, {"args", nlohmann::json::array()}}}}}}}};
  const auto created = command("POST", "/session", capabilities);
  if (!created.ok || !created.value.contains("sessionId")) {
    failure_ = "no session: " + created.value.dump();
    return;
  }
  // Must be stored before wait_for_page, whose scripts are posted to a path built from session_.
  session_ = created.value.at("sessionId").get<std::string>();
  if (!wait_for_page()) failure_ = "the page never switched its window controls on";
}

// The session is deleted while the driver can still answer, which lets it close the browser;
// stop() then ends whatever is left in the group.
LauncherSession::~LauncherSession() {
  if (!session_.empty()) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(5);
    client.Delete(("/session/" + session_).c_str());
  }
  driver_.stop();
}

namespace {

// Whether the launcher or one of its web processes still runs in the process group `group`.
bool group_has_other_members(pid_t group) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == group) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    long parent = 0, pgrp = 0;
    fields >> state >> parent >> pgrp;
    if (pgrp != group || state == "Z" || state == "X") continue;
    // Only the launcher and its web processes count; a session bus that GLib started on its own
    // outlives every test.
    std::ifstream comm_file(entry.path() / "comm");
    std::string comm;
    std::getline(comm_file, comm);
    // The kernel cuts comm to 15 characters, so WebKitWebProcess shows as "WebKitWebProces";
    // testing only the prefix still matches it.
    if (comm.rfind("WebKit", 0) == 0 || comm == "orvel") return true;
  }
  return false;
}

}  // namespace

// Checks 20 times a second and returns false if a launcher or web process remains at the end. With
// no driver running there is no group to wait for, so the answer is true at once.
bool LauncherSession::wait_for_browser_processes(int seconds) const {
  const pid_t group = driver_.pid();
  if (group <= 0) return true;
  for (int i = 0; i < seconds * 20; ++i) {
    if (!group_has_other_members(group)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::optional<pid_t> LauncherSession::launcher_pid() const {
  return child_running(driver_.pid(), binary_);
}

// Sends one WebDriver request and returns the "value" member of the reply, with ok set only for
// HTTP 200. Methods other than GET and DELETE are posted. A lost connection or an unparsable reply
// becomes an "error" object instead of an exception.
ScriptResult LauncherSession::command(const std::string& method, const std::string& path,
                                      const nlohmann::json& body) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(30);
  httplib::Result result{nullptr, httplib::Error::Unknown};
  if (method == "GET") {
    result = client.Get(path.c_str());
  } else if (method == "DELETE") {
    result = client.Delete(path.c_str());
  } else {
    result = client.Post(path.c_str(), body.is_null() ? std::string("{}") : body.dump(),
                         "application/json");
  }
  if (!result) return {false, {{"error", "no answer from WebKitWebDriver"}}};
  try {
    auto doc = nlohmann::json::parse(result->body);
    const auto value = doc.value("value", nlohmann::json());
    const bool ok = result->status == 200;
    return {ok, value};
  } catch (const nlohmann::json::exception&) {
    return {false, {{"error", result->body}}};
  }
}

bool LauncherSession::wait_for_page() {
  // The boot's last step switches the window controls on; the page is whole from then on.
  for (int i = 0; i < 400; ++i) {
    const auto shown = run_async(
        "const close = document.getElementById('window-close');"
        "done(document.documentElement.classList.contains('app-window') && Boolean(close) &&"
        " !close.disabled && !document.getElementById('window-minimize').disabled);");
    // A failed script counts as not ready yet, so errors while the page is loading only lead to
    // another try, up to 400.
    if (shown.ok && shown.value == true) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool LauncherSession::reload() {
  const auto refreshed =
      command("POST", "/session/" + session_ + "/refresh", nlohmann::json::object());
  // Waiting again matters because the refreshed page has to repeat its boot before its controls
  // can be used.
  return refreshed.ok && wait_for_page();
}

// Returns the decoded PNG bytes, or an empty string if the command or the decoding fails.
std::string LauncherSession::screenshot() {
  const auto shot = command("GET", "/session/" + session_ + "/screenshot");
  if (!shot.ok || !shot.value.is_string()) return {};
  const auto png = core::base64_decode(shot.value.get<std::string>());
  return png ? std::string(png->begin(), png->end()) : std::string();
}

// WebDriver appends a completion callback as the script's last argument. The body must call it as
// done(value), or the command ends only by a timeout.
ScriptResult LauncherSession::run_async(const std::string& body) {
  return command("POST", "/session/" + session_ + "/execute/async",
                 {{"script", "const done = arguments[arguments.length - 1];\n" + body},
                  {"args", nlohmann::json::array()}});
}

// Returns a pair whose first item is "resolve", "reject" or "driver-error". The name and arguments
// are dumped as JSON, which quotes them properly as script literals. Error objects are turned into
// text in the page because their message would be lost in JSON.
nlohmann::json LauncherSession::invoke(const std::string& command_name,
                                       const nlohmann::json& args) {
  const auto result = run_async("window.__ORVEL_SHELL__.invoke(" +
                                nlohmann::json(command_name).dump() + ", " + args.dump() +
                                ").then((v) => done(['resolve', v]), (e) => done(['reject', "
                                "e instanceof Error ? 'Error: ' + e.message : e]));");
  if (!result.ok) return {"driver-error", result.value};
  return result.value;
}

}  // namespace orvel::e2e
