#pragma once
// The one local server session the launcher keeps: its record, the slot that holds it together
// with the server's command channel and the ready flag, and every writer of that slot. Writers
// name the session they mean by its id, so a task of an older session never touches a newer one.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "core/runtime/guarded.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::minecraft_host {

inline constexpr std::size_t kConsoleLines = 96;
inline constexpr std::size_t kConsoleLineChars = 1'400;

inline constexpr std::string_view kHostUnavailable = "Orvel Host is unavailable right now.";
inline constexpr std::string_view kNoHostSession = "No Orvel Host session is active.";
inline constexpr std::string_view kOtherModpackServer =
    "This server belongs to a different modpack.";
inline constexpr std::string_view kWaitForDownload =
    "Wait for the server to finish downloading before closing Orvel.";
inline constexpr std::string_view kStopNotDelivered =
    "Minecraft could not be asked to stop safely.";
inline constexpr std::string_view kStoppingDetail = "Saving and stopping the server…";
inline constexpr std::string_view kSavingTheWorld =
    "Orvel is saving the world. You can close the launcher once the server stops.";
inline constexpr std::string_view kCloseBlockedEvent = "orvel-host-close-blocked";

inline constexpr std::string_view kPreparing = "preparing";
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kStopping = "stopping";
inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kFailed = "failed";

struct HostSession {
  std::string packId;
  std::string sessionId;  // a version-4 UUID, 36 characters, lower case
  std::string world;
  std::string phase;  // one of the five words above
  std::string detail;
  std::optional<std::string> address;  // "a.b.c.d:port" once the server was first reachable
  bool canStop = false;
  std::deque<std::string> lines;  // the console, oldest first, at most kConsoleLines

  friend bool operator==(const HostSession&, const HostSession&) = default;
};

// {"packId","sessionId","world","phase","detail","address","canStop","lines"} in that order.
std::string host_session_json(const HostSession& session);

bool is_live_phase(std::string_view phase);
bool is_final_phase(std::string_view phase);

// The server's standard input. Writes take its own lock, always after the slot's.
class CommandChannel {
 public:
  // Makes sure SIGPIPE is ignored: a write to a server that has gone must fail, not end us.
  explicit CommandChannel(platform::UniqueFd fd);
  // The whole text or an error (EPIPE once the server has gone); a broken lock is `broken`.
  orvel::expected<void, std::error_code> write(std::string_view text);
  core::Guarded<platform::UniqueFd>& guarded() { return fd_; }

 private:
  core::Guarded<platform::UniqueFd> fd_;
};

// The console as the server printed it: the last 96 lines, each at most 1,500 bytes, cleaned only
// when a copy of the session is taken. A server printing tens of thousands of lines a second then
// costs a copy into a reused buffer per line, not a cleaning and an allocation.
class ConsoleRing {
 public:
  void push(std::string_view raw);
  void clear();
  std::size_t size() const { return count_; }
  // Oldest first, each line as console_text gives it.
  std::deque<std::string> cleaned() const;

 private:
  std::array<std::string, kConsoleLines> slots_;
  std::size_t start_ = 0;
  std::size_t count_ = 0;
};

struct HostSlotState {
  // The session's `lines` live in `console` while it is in the slot; copies carry them cleaned.
  std::optional<HostSession> session;
  ConsoleRing console;
  std::shared_ptr<CommandChannel> channel;
  bool ready = false;  // the server announced that loading is done
};

// The slot: one lock over the session, the channel and the ready flag. A holder that faults
// breaks it for good, and every operation then answers as described beside it.
class HostSlot {
 public:
  core::Guarded<HostSlotState>& guarded() { return state_; }

 private:
  core::Guarded<HostSlotState> state_;
};

// The process-wide slot, empty at first, alive until the process ends.
HostSlot& host_slot();

// True while a session is preparing, running or stopping, and when the slot is broken.
bool host_session_is_live(HostSlot& slot = host_slot());

// Replaces phase and detail of the session with this id; a final phase also clears canStop and
// drops the command channel. Nothing for another id, an empty slot or a broken lock.
void set_host_phase(std::string_view session_id, std::string_view phase, std::string detail,
                    HostSlot& slot = host_slot());

// Appends one server line (control characters dropped, at most 1,400 characters kept) for the
// session with this id, the oldest line making room past 96. The server's loading-done line sets
// the ready flag.
void record_console_line(std::string_view session_id, std::string_view line,
                         HostSlot& slot = host_slot());
// The same for several lines in order, under one lock. Lines that the later ones of the same
// call push out of the console are only looked at for the loading-done line, never cleaned.
void record_console_lines(std::string_view session_id, std::span<const std::string_view> lines,
                          HostSlot& slot = host_slot());

// What the console keeps of a line: control characters dropped, at most 1,400 characters, invalid
// UTF-8 as U+FFFD.
std::string console_text(std::string_view line);

// Asks the server to save and stop by writing "stop" and a line feed to it; for a given modpack
// id only when the session is that modpack's. A session already stopping succeeds unwritten.
orvel::expected<void, std::string> request_host_stop(std::optional<std::string_view> pack_id,
                                                     HostSlot& slot = host_slot());

// A copy of the session (none for an empty slot), or `broken`.
orvel::expected<std::optional<HostSession>, core::LockError> copy_host_session(
    HostSlot& slot = host_slot());

// Where the modpack-change guard of the launch feature reads the hosted modpack and its phase.
void register_host_session_reader(HostSlot& slot = host_slot());

#ifdef ORVEL_TEST_HOOKS
namespace test_hooks {
// Puts a session in the slot as a start would: the channel and the ready flag go with the old one.
orvel::expected<void, core::LockError> begin_host_session(HostSession session,
                                                          HostSlot& slot = host_slot());
}  // namespace test_hooks
#endif

}  // namespace orvel::minecraft_host
