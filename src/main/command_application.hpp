#pragma once
// The application the shell drives: the command table, the event hub, the runtime, the
// application's managed state and the close guards.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "main/application.hpp"
#include "main/command_table.hpp"
#include "main/event_hub.hpp"

namespace orvel::app {

// A close guard applies (answers true) when the window must stay open; it then emits its own
// close-blocked event itself.
using CloseGuard = std::function<bool(CommandApplication& app, const Window& window)>;

class CommandApplication final : public Application,
                                 public std::enable_shared_from_this<CommandApplication> {
 public:
  // An application with an empty table on `runtime`, which must outlive it.
  static std::shared_ptr<CommandApplication> create(core::Runtime& runtime);

  // Synchronous commands run here and now; asynchronous ones become one detached task each. The
  // reply is sent exactly once, also when a handler faults or its task is dropped at shutdown.
  void dispatch(CommandCall call, ReplySink reply) override;
  EventHub& events() override { return events_; }

  core::Runtime& runtime() { return runtime_; }
  // Filled while the application is built, before the shell dispatches the first call.
  CommandTable& commands() { return table_; }

  // The application's managed state, one value per type (the sign-in state, say).
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    state_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    const auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // The local server's guard runs first, the BepInEx games' guard second.
  void set_host_close_guard(CloseGuard guard);
  void set_bepinex_close_guard(CloseGuard guard);
  CloseGuard host_close_guard() const;
  CloseGuard bepinex_close_guard() const;

 private:
  explicit CommandApplication(core::Runtime& runtime) : runtime_(runtime) {}

  core::Runtime& runtime_;
  CommandTable table_;
  LocalEventHub events_;
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
  CloseGuard host_close_guard_;
  CloseGuard bepinex_close_guard_;
};

// The answer of a call whose handler faulted or whose task was dropped unrun.
std::string command_stopped(std::string_view name);

// Registers every feature's commands, guards, listeners and state on a new application. Answers
// what could not be registered (a programming error: create_application stops the process).
std::vector<std::string> install_features(CommandApplication& app);

}  // namespace orvel::app
