#pragma once
// The desktop shell: the window "preview" with its web view, the embedded interface served from
// memory, the IPC bridge with its admission check, and back-end events delivered to the page.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/expected.hpp"
#include "main/application.hpp"
#include "shell/context.hpp"

namespace orvel::shell {

struct ShellState;

struct ShellHooks {
  // Runs once on the interface thread before the window is shown; a failure stops start-up.
  std::function<orvel::expected<void, std::string>(app::Application&)> setup;
  // Offered every close request of the window; true keeps the window open.
  std::function<bool(app::Application&, const app::Window&)> keep_open;
};

struct ShellOptions {
  std::filesystem::path data_root;  // the own data root; the web view keeps its storage below it
  bool automation = false;          // honoured only in builds with test hooks
};

class Shell {
 public:
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Builds the window and runs the setup hook; needs gtk_init first.
  static orvel::expected<std::unique_ptr<Shell>, std::string> open(
      Context context, std::shared_ptr<app::Application> app, ShellHooks hooks,
      ShellOptions options);

  // Runs the event loop until the window has closed.
  void run();

 private:
  explicit Shell(std::shared_ptr<ShellState> state);
  std::shared_ptr<ShellState> state_;
};

}  // namespace orvel::shell
