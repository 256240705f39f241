/*
 * Delivers each event to its back-end listeners and then to the page. emit copies the matching
 * listeners and the sink under the mutex and calls them after releasing it, in the order they were
 * added.
 */
#include "main/event_hub.hpp"

namespace orvel::app {

void LocalEventHub::emit(std::string_view event, const std::string& payload_json) {
  // Called outside the lock, so a listener may listen, unlisten or emit in turn.
  std::vector<std::shared_ptr<Listener>> listeners;
  // Shared pointers keep the callbacks alive if they are removed or replaced meanwhile. A listener
  // may thus still run once after unlisten returns, and one added during an emit misses that
  // event.
  std::shared_ptr<PageEventSink> sink;
  {
    std::lock_guard lock(mutex_);
    for (const auto& sub : subscriptions_) {
      if (sub.event == event) listeners.push_back(sub.listener);
    }
    sink = page_sink_;
  }
  for (const auto& listener : listeners) {
    try {
      (*listener)(payload_json);
    } catch (...) {
    }
  }
  // Two tests: no sink was ever set, or an empty one was set to detach the page.
  if (sink && *sink) {
    try {
      (*sink)(std::string(event), payload_json);
    } catch (...) {
    }
  }
}

EventHub::ListenerId LocalEventHub::listen(std::string event, Listener listener) {
  std::lock_guard lock(mutex_);
  // Ids count up from 1 and are not handed out again after unlisten, so an old id cannot remove a
  // newer listener.
  const ListenerId id = next_id_++;
  subscriptions_.push_back(
      Subscription{id, std::move(event), std::make_shared<Listener>(std::move(listener))});
  return id;
}

void LocalEventHub::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(subscriptions_, [id](const Subscription& sub) { return sub.id == id; });
}

void LocalEventHub::set_page_sink(PageEventSink sink) {
  std::lock_guard lock(mutex_);
  page_sink_ = std::make_shared<PageEventSink>(std::move(sink));
}

}  // namespace orvel::app
