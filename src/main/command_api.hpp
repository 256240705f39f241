#pragma once
// The seam between the desktop shell (src/shell) and the command layer (src/main).
// The shell turns an admitted IPC request into a CommandCall and delivers the CommandReply;
// the command layer knows nothing of GTK or WebKit.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvel::app {

struct MonitorInfo {
  std::uint32_t physical_width = 0;
  std::uint32_t physical_height = 0;
  double scale_factor = 1.0;
};

// The window a call came from, as the shell sees it. Safe to call from any thread: the shell
// marshals to the interface thread itself.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // The web view's current URL; none when the web view is gone.
  virtual std::optional<std::string> current_url() const = 0;
  // The monitor the window is on; none when it or its scale factor is unknown.
  virtual std::optional<MonitorInfo> current_monitor() const = 0;
  // Sets the window's logical size; false when the window refused it.
  virtual bool set_logical_size(std::uint32_t width, std::uint32_t height) = 0;
};

struct CommandCall {
  std::string command;
  std::string body;  // the JSON argument record, or raw bytes when bytes_payload
  bool bytes_payload = false;
  std::shared_ptr<Window> window;
};

struct CommandReply {
  enum class Kind { resolve, reject };
  Kind kind = Kind::resolve;
  bool binary = false;  // body holds raw bytes (only when resolving)
  std::string body;     // JSON text, or raw bytes when binary
};

// Receives the one reply of a call, exactly once, from any thread.
using ReplySink = std::function<void(CommandReply)>;

// Delivers an event to the page's listeners. Set by the shell; may be called from any thread.
using PageEventSink =
    std::function<void(const std::string& event, const std::string& payload_json)>;

}  // namespace orvel::app
