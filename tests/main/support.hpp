/*
 * Lets a test run a command as if it were an ordinary function call. A FakeWindow supplies the
 * label, address and monitor that a command may ask for and records the sizes it is given.
 * call_command hands that window over with the command, blocks until the reply arrives, and
 * returns the reply with the thread it came on.
 */
#pragma once
// Shared pieces of the command-layer tests: a window stand-in, a scratch folder, an environment
// variable set for one test, and a call that waits for its one reply.
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "main/application.hpp"
#include "main/command_api.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace orvel::app::testing {

class FakeWindow final : public Window {
 public:
  explicit FakeWindow(std::string label = "preview",
                      std::optional<std::string> url = "orvel://localhost/index.html")
      : label_(std::move(label)), url_(std::move(url)) {}

  std::string label() const override { return label_; }
  std::optional<std::string> current_url() const override { return url_; }
  std::optional<MonitorInfo> current_monitor() const override { return monitor; }
  // The request is recorded even when accept_size makes it fail, so a refused size can be told
  // from one never asked for.
  bool set_logical_size(std::uint32_t width, std::uint32_t height) override {
    std::lock_guard lock(mutex_);
    sizes.emplace_back(width, height);
    return accept_size;
  }

  std::optional<MonitorInfo> monitor;
  bool accept_size = true;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;

 private:
  std::string label_;
  std::optional<std::string> url_;
  std::mutex mutex_;
};

using orvel::testing::ScopedEnv;
using orvel::testing::TempDir;

struct CallOutcome {
  CommandReply reply;
  std::thread::id replied_on;
  int reply_count = 0;
};

// Dispatches one call and waits for its first reply.
inline CallOutcome call_command(Application& app, std::string command, std::string body,
                                std::shared_ptr<Window> window = std::make_shared<FakeWindow>(),
                                bool bytes_payload = false) {
  // The callback shares ownership of the counter and promise, so a second reply arriving after
  // this function has returned still finds them alive.
  auto count = std::make_shared<std::atomic<int>>(0);
  auto promise = std::make_shared<std::promise<std::pair<CommandReply, std::thread::id>>>();
  auto future = promise->get_future();
  app.dispatch(CommandCall{std::move(command), std::move(body), bytes_payload, std::move(window)},
               [count, promise](CommandReply reply) {
                 // Setting a promise twice throws, so later replies are only counted.
                 if (++*count == 1)
                   promise->set_value({std::move(reply), std::this_thread::get_id()});
               });
  // There is no time limit: a command that never replies blocks the test here.
  auto [reply, thread] = future.get();
  return CallOutcome{std::move(reply), thread, count->load()};
}

}  // namespace orvel::app::testing
