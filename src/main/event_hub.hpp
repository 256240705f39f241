#pragma once
// The application's event hub: back-end listeners by event name, then the page.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "main/application.hpp"

namespace orvel::app {

class LocalEventHub final : public EventHub {
 public:
  // Listeners run synchronously on the emitting thread, then the page sink. A listener or sink
  // that fails is passed over: a failure to emit is never the emitter's problem.
  void emit(std::string_view event, const std::string& payload_json) override;
  ListenerId listen(std::string event, Listener listener) override;
  void unlisten(ListenerId id) override;
  void set_page_sink(PageEventSink sink) override;

 private:
  struct Subscription {
    ListenerId id;
    std::string event;
    std::shared_ptr<Listener> listener;
  };

  std::mutex mutex_;
  ListenerId next_id_ = 1;
  std::vector<Subscription> subscriptions_;
  std::shared_ptr<PageEventSink> page_sink_;
};

}  // namespace orvel::app
