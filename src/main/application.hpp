#pragma once
// The application handle: the command table, the event hub and the runtime that every command
// reaches. The shell creates one Application and hands each admitted call to dispatch().
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "main/command_api.hpp"

namespace orvel::app {

class EventHub {
 public:
  using Listener = std::function<void(const std::string& payload_json)>;
  using ListenerId = std::uint64_t;

  virtual ~EventHub() = default;
  // Sends one event to the back end's own listeners and to the page. A failure is ignored.
  virtual void emit(std::string_view event, const std::string& payload_json) = 0;
  virtual ListenerId listen(std::string event, Listener listener) = 0;
  virtual void unlisten(ListenerId id) = 0;
  virtual void set_page_sink(PageEventSink sink) = 0;
};

class Application {
 public:
  virtual ~Application() = default;

  // Runs the named command. Synchronous commands run at once on the calling (interface) thread;
  // the others become detached tasks. `reply` is called exactly once, from any thread.
  virtual void dispatch(CommandCall call, ReplySink reply) = 0;
  virtual EventHub& events() = 0;
};

std::shared_ptr<Application> create_application();

}  // namespace orvel::app
