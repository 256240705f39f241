#pragma once
// Saves of the account store killed in the middle: a separate process (store_child) saves in a
// loop and is killed with SIGKILL as soon as a temporary of the store appears, before its rename.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/process.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::testing {

inline bool looks_like_account_store_temporary(std::string_view name) {
  return name.starts_with(".account-session-") && name.ends_with(".tmp");
}

inline std::size_t account_store_temporaries(const std::filesystem::path& data_root) {
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(data_root, ec)) {
    if (looks_like_account_store_temporary(entry.path().filename().string())) ++count;
  }
  return count;
}

// Kills `kills` saving processes mid-save (the store's key in a file in `key_folder`); answers
// "" or what went wrong.
inline std::string kill_account_store_saves(const std::filesystem::path& data_root,
                                            const std::filesystem::path& key_folder, int kills) {
  std::error_code ec;
  std::filesystem::create_directories(data_root, ec);
  platform::UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch || ::inotify_add_watch(watch.get(), data_root.c_str(), IN_CREATE) < 0) {
    return "no inotify";
  }
  alignas(inotify_event) char buffer[8192];
  for (int round = 0; round < kills; ++round) {
    platform::SpawnOptions options;
    options.program = std::filesystem::path(ORVEL_BINARY_DIR) / "tests" / "store_child";
    // A large token makes each write take long enough for the kill to land inside it.
    options.args = {"save-loop", data_root.string(), key_folder.string(), "2000000"};
    options.stdout_mode = platform::OutputMode::null;
    auto child = platform::spawn(options);
    if (!child) return "spawn failed: " + child.error().message();
    bool seen = false;
    while (!seen) {
      pollfd fds[2] = {{watch.get(), POLLIN, 0}, {child->pidfd(), POLLIN, 0}};
      if (::poll(fds, 2, 30'000) <= 0) return "no temporary appeared";
      if (fds[1].revents != 0) return "the saving process ended by itself";
      const ssize_t got = ::read(watch.get(), buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && looks_like_account_store_temporary(event->name)) seen = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    child->kill(SIGKILL);
    (void)child->wait();
    while (::read(watch.get(), buffer, sizeof buffer) > 0) {
    }
  }
  return "";
}

}  // namespace orvel::testing
