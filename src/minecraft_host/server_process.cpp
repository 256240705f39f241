#include "minecraft_host/server_process.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/process.hpp"

namespace orvel::minecraft_host {

std::string ServerAddress::text() const {
  return fmt::format("{}.{}.{}.{}:{}", ip[0], ip[1], ip[2], ip[3], port);
}

WatchClock real_watch_clock() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::milliseconds step) { std::this_thread::sleep_for(step); }};
}

std::vector<std::string> server_arguments(const HostOptions& options,
                                          const std::filesystem::path& jar,
                                          const std::filesystem::path& saves) {
  return {fmt::format("-Xmx{}G", options.memory),
          "-Xms1G",
          "-Dfile.encoding=UTF-8",
          "-jar",
          jar.string(),
          "--nogui",
          "--universe",
          saves.string(),
          "--world",
          options.world};
}

bool server_accepts_connections(const ServerAddress& address, std::chrono::milliseconds timeout) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(address.port);
  std::memcpy(&target.sin_addr, address.ip.data(), 4);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
    return true;
  }
  if (errno != EINPROGRESS) return false;
  pollfd entry{fd.get(), POLLOUT, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  return error == 0;
}

void pump_server_output(const std::string& session_id, platform::UniqueFd pipe, HostSlot& slot) {
  // A roomier pipe lets a chatty server write on while this side works through its lines; the
  // kernel's limit for us may be lower, and the default then stays.
  ::fcntl(pipe.get(), F_SETPIPE_SZ, 1 << 20);
  char buffer[kPumpReadSize];
  std::string carried;  // the start of a line that an earlier read began
  carried.reserve(kPumpLineBytes);
  std::vector<std::string_view> finished;
  for (;;) {
    const ssize_t got = ::read(pipe.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // the end, or a read error: what follows the last line feed is dropped
    std::string_view rest(buffer, static_cast<std::size_t>(got));
    finished.clear();
    // The lines this read ends go to the console together, each cut at its first 1,500 bytes;
    // invalid UTF-8 becomes U+FFFD in the console's own cleaning.
    std::size_t feed = rest.find('\n');
    if (feed != std::string_view::npos && !carried.empty()) {
      if (carried.size() < kPumpLineBytes) {
        carried.append(rest.data(), std::min(feed + 1, kPumpLineBytes - carried.size()));
      }
      finished.push_back(carried);
      rest.remove_prefix(feed + 1);
      feed = rest.find('\n');
    }
    while (feed != std::string_view::npos) {
      finished.push_back(rest.substr(0, std::min(feed + 1, kPumpLineBytes)));
      rest.remove_prefix(feed + 1);
      feed = rest.find('\n');
    }
    if (!finished.empty()) {
      record_console_lines(session_id, finished, slot);
      if (finished.front().data() == carried.data()) carried.clear();
    }
    if (!rest.empty() && carried.size() < kPumpLineBytes) {
      carried.append(rest.data(), std::min(rest.size(), kPumpLineBytes - carried.size()));
    }
  }
}

namespace {

orvel::unexpected<std::string> fail(std::string_view sentence) {
  return orvel::make_unexpected(std::string(sentence));
}

// True when the slot still holds this session and the server has announced it is loaded.
bool announced_ready(HostSlot& slot, const std::string& session_id) {
  auto state = slot.guarded().lock();
  if (!state) return false;
  const auto& session = (*state)->session;
  return session && session->sessionId == session_id && (*state)->ready;
}

void mark_running(HostSlot& slot, const std::string& session_id, const ServerAddress& address) {
  auto state = slot.guarded().lock();
  if (!state) return;
  auto& session = (*state)->session;
  if (!session || session->sessionId != session_id) return;
  // A stop already under way stays a stop.
  if (session->phase == kStopping || is_final_phase(session->phase)) return;
  session->phase = kRunning;
  session->address = address.text();
  session->detail = address.ip[0] == 127 ? kReadyOnThisPc : kReadyOnNetwork;
}

void mark_slow(HostSlot& slot, const std::string& session_id) {
  auto state = slot.guarded().lock();
  if (!state) return;
  auto& session = (*state)->session;
  if (!session || session->sessionId != session_id || session->phase != kPreparing) return;
  session->detail = kSlowStartDetail;
}

// Lets the watch loop wait a little for the readers once the server has exited, so its last
// lines (the saving messages) are in the console before the session ends. The readers are never
// joined: a process the server left behind may hold its pipes open for ever.
struct ReadersLeft {
  std::mutex mutex;
  std::condition_variable done;
  int running = 2;

  void one_ended() {
    std::lock_guard lock(mutex);
    --running;
    done.notify_all();
  }
  void wait_briefly() {
    std::unique_lock lock(mutex);
    done.wait_for(lock, kReaderDrain, [this] { return running == 0; });
  }
};

void store_channel(HostSlot& slot, const std::string& session_id,
                   std::shared_ptr<CommandChannel> channel) {
  std::shared_ptr<CommandChannel> released;
  auto state = slot.guarded().lock();
  if (!state) return;
  auto& session = (*state)->session;
  if (!session || session->sessionId != session_id) return;
  released = std::exchange((*state)->channel, std::move(channel));
  session->canStop = true;
}

}  // namespace

orvel::expected<void, std::string> start_server_process(const ServerStart& start, HostSlot& slot,
                                                        const WatchClock& clock) {
  const std::filesystem::path saves = start.world_folder.parent_path();
  if (saves.empty()) return fail(kWorldUnavailable);

  platform::SpawnOptions options;
  options.program = start.java;
  options.args = server_arguments(start.options, start.server_jar, saves);
  options.working_dir = start.server_folder;
  options.stdin_mode = platform::InputMode::pipe;
  auto child = platform::spawn(options);
  if (!child) return fail(kJavaNotStarted);
  if (!child->stdin_pipe()) return fail(kNoCommandChannel);
  auto channel = std::make_shared<CommandChannel>(std::move(child->stdin_pipe()));
  store_channel(slot, start.session_id, channel);

  auto readers = std::make_shared<ReadersLeft>();
  for (platform::UniqueFd* pipe : {&child->stdout_pipe(), &child->stderr_pipe()}) {
    std::thread([id = start.session_id, fd = std::move(*pipe), &slot, readers]() mutable {
      pump_server_output(id, std::move(fd), slot);
      readers->one_ended();
    }).detach();
  }

  bool reached = false;
  const auto began = clock.now();
  for (;;) {
    auto exited = child->try_wait();
    if (!exited) return fail(kServerNotChecked);
    if (*exited) {
      readers->wait_briefly();
      if (reached && (*exited)->success()) {
        set_host_phase(start.session_id, kStopped, std::string(kStoppedDetail), slot);
        return {};
      }
      return fail(kServerClosed);
    }
    if (!reached && announced_ready(slot, start.session_id) &&
        server_accepts_connections(start.address, kProbeTimeout)) {
      mark_running(slot, start.session_id, start.address);
      reached = true;
    }
    if (!reached && clock.now() - began > kSlowStart) mark_slow(slot, start.session_id);
    clock.sleep(kWatchStep);
  }
}

}  // namespace orvel::minecraft_host
