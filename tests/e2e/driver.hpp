#pragma once
// Drives the real launcher window: a private X server, WebKitWebDriver, and one WebDriver session
// whose browser is the launcher binary itself.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvel::e2e {

class Child {
 public:
  Child() = default;
  // Output goes to `output` when given, else nowhere (ORVEL_E2E_VERBOSE=1 keeps it on the console).
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        std::optional<int> keep_fd = std::nullopt, const std::filesystem::path& output = {});
  ~Child();
  Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Child& operator=(Child&& other) noexcept {
    if (this != &other) {
      stop();
      pid_ = other.pid_;
      other.pid_ = -1;
    }
    return *this;
  }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  void stop();
  // Waits for the exit code; none when the process is still running after `seconds`.
  std::optional<int> wait(int seconds);

 private:
  pid_t pid_ = -1;
};

// True when the process is gone or only a zombie waiting for its parent.
bool process_ended(pid_t pid);
// The first child of `parent` whose executable is `binary`; none when there is none yet.
std::optional<pid_t> child_running(pid_t parent, const std::filesystem::path& binary);

// The launcher binary of this build.
std::filesystem::path launcher_binary();
// True when a folder of PATH holds `program`.
bool on_path(const std::string& program);
// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

struct ScriptResult {
  bool ok = false;
  nlohmann::json value;  // the script's value, or the WebDriver error record
};

// A private X server; display() is empty when it did not start.
class VirtualDisplay {
 public:
  VirtualDisplay();
  const std::string& display() const { return display_; }

 private:
  Child server_;
  std::string display_;
};

// A fresh temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class LauncherSession {
 public:
  // Starts Xvfb, WebKitWebDriver and a session on the launcher, whose data folders live in
  // `home` (a folder of its own when empty); ready() tells whether it worked. `env` adds to or
  // replaces the launcher's environment (the driver hands its own on to the browser).
  explicit LauncherSession(const std::filesystem::path& binary,
                           const std::filesystem::path& home = {},
                           const std::map<std::string, std::string>& env = {});
  ~LauncherSession();

  bool ready() const { return !session_.empty(); }
  const std::string& session_id() const { return session_; }
  const std::string& failure() const { return failure_; }
  const std::filesystem::path& data_home() const { return data_home_; }
  pid_t driver_pid() const { return driver_.pid(); }
  std::optional<pid_t> launcher_pid() const;
  // Waits until the launcher and the web processes it left to finish writing have ended, at most
  // `seconds`; the driver itself keeps running.
  bool wait_for_browser_processes(int seconds) const;

  // Waits until the page's boot has run to its end (the window controls are on).
  bool wait_for_page();
  // Loads the page anew and waits for its boot; the local storage stays.
  bool reload();
  // The window's content as PNG bytes; empty when the driver gave none.
  std::string screenshot();

  // Runs `body` as the function body of an asynchronous script; `done(value)` ends it.
  ScriptResult run_async(const std::string& body);
  // Resolves to ["resolve", value] or ["reject", value] for one call of the page's invoke.
  nlohmann::json invoke(const std::string& command,
                        const nlohmann::json& args = nlohmann::json::object());

  ScriptResult command(const std::string& method, const std::string& path,
                       const nlohmann::json& body = nullptr);

 private:
  std::filesystem::path binary_;
  std::optional<TempDir> own_home_;
  std::filesystem::path home_;
  std::filesystem::path data_home_;
  VirtualDisplay display_;
  Child driver_;
  int port_ = 0;
  std::string session_;
  std::string failure_;
};

}  // namespace orvel::e2e
