#pragma once
// What the window, the web view and the IPC bridge share. Touched on the main thread only.
#include <webkit2/webkit2.h>

#include <memory>
#include <set>
#include <string>

#include "main/application.hpp"
#include "shell/context.hpp"
#include "shell/shell.hpp"

namespace orvel::shell {

struct ShellState : std::enable_shared_from_this<ShellState> {
  Context context;
  std::shared_ptr<app::Application> app;
  ShellHooks hooks;
  ShellOptions options;
  std::string invoke_key;

  WebKitWebContext* web_context = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<app::Window> handle;
  std::set<std::string, std::less<>> page_events;  // events the current page listens to
  bool closed = false;

  // The label of the window a web view belongs to; empty for a view the shell did not create.
  std::string label_of(WebKitWebView* candidate) const;
  // The close road of both the system's request and the page's close control.
  void request_close();
};

// Registers the "orvel" and "ipc" schemes on the web context.
void register_schemes(const std::shared_ptr<ShellState>& state);

// The window handle the command layer sees for the main window.
std::shared_ptr<app::Window> make_window_handle(const std::shared_ptr<ShellState>& state);

}  // namespace orvel::shell
