/*
 * Keeps the state of the hosted server in a slot whose lock covers the session, its console ring,
 * its command channel and the ready flag. Phase changes and console lines carry a session id, and
 * those of a session that has been replaced are dropped. Console text is stored raw and cleaned
 * when a copy is taken. A stop request takes the channel's lock while holding the slot's, so code
 * that holds the channel's lock must not wait for the slot.
 */
#include "minecraft_host/host_session.hpp"

#include <cerrno>
#include <utility>

#include <unistd.h>

#include "core/json/json_writer.hpp"
#include "core/text/text.hpp"
#include "minecraft_launch/launch_guards.hpp"
#include "platform/process.hpp"

namespace orvel::minecraft_host {

std::string host_session_json(const HostSession& session) {
  std::string out = "{\"packId\":";
  core::append_json_string(out, session.packId);
  out += ",\"sessionId\":";
  core::append_json_string(out, session.sessionId);
  out += ",\"world\":";
  core::append_json_string(out, session.world);
  out += ",\"phase\":";
  core::append_json_string(out, session.phase);
  out += ",\"detail\":";
  core::append_json_string(out, session.detail);
  out += ",\"address\":";
  core::append_optional_json_string(out, session.address);
  out += session.canStop ? ",\"canStop\":true" : ",\"canStop\":false";
  out += ",\"lines\":";
  out += '[';
  for (std::size_t i = 0; i < session.lines.size(); ++i) {
    if (i > 0) out += ',';
    core::append_json_string(out, session.lines[i]);
  }
  out += ']';
  out += '}';
  return out;
}

// Phases outside the two groups are neither live nor final: they do not block a new start, and
// set_host_phase keeps the channel for them.
bool is_live_phase(std::string_view phase) {
  return phase == kPreparing || phase == kRunning || phase == kStopping;
}

bool is_final_phase(std::string_view phase) {
  return phase == kStopped || phase == kFailed;
}

// Writing to a pipe whose reader has gone raises SIGPIPE, which ends the process by default. With
// the signal ignored, the write returns an error that request_host_stop can report.
CommandChannel::CommandChannel(platform::UniqueFd fd) : fd_(std::move(fd)) {
  platform::ignore_sigpipe();
}

// The lock is held until the whole text is out, so two commands cannot mix. The system may accept
// only a part: if it takes 2 bytes of "stop\n", the loop goes on with "op\n". An interrupted call
// is repeated.
orvel::expected<void, std::error_code> CommandChannel::write(std::string_view text) {
  auto fd = fd_.lock();
  if (!fd) return orvel::make_unexpected(std::make_error_code(std::errc::state_not_recoverable));
  if (!**fd) return orvel::make_unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  while (!text.empty()) {
    const ssize_t wrote = ::write((*fd)->get(), text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return orvel::make_unexpected(platform::last_error());
    // A write that accepts nothing would leave the text unchanged and the loop without an end.
    if (wrote == 0) return orvel::make_unexpected(std::make_error_code(std::errc::io_error));
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

HostSlot& host_slot() {
  // Never destroyed: reader threads of a server may still write to it while the process ends.
  static auto* slot = new HostSlot();
  return *slot;
}

bool host_session_is_live(HostSlot& slot) {
  auto state = slot.guarded().lock();
  // A slot that cannot be locked counts as live, so the close guard keeps the window open rather
  // than assume that no server runs.
  if (!state) return true;
  return (*state)->session && is_live_phase((*state)->session->phase);
}

void set_host_phase(std::string_view session_id, std::string_view phase, std::string detail,
                    HostSlot& slot) {
  std::shared_ptr<CommandChannel> released;
  auto state = slot.guarded().lock();
  if (!state) return;
  auto& session = (*state)->session;
  // A task may report after its session has been replaced; the id keeps it from changing the new
  // one.
  if (!session || session->sessionId != session_id) return;
  session->phase.assign(phase);
  session->detail = std::move(detail);
  if (is_final_phase(phase)) {
    session->canStop = false;
    // Closed after the slot lock is given back (declared first, destroyed last).
    released = std::move((*state)->channel);
  }
}

namespace {

// Matches a line such as "[12:00:00] [Server thread/INFO]: Done (3.2s)! For help, type". Because
// "Done (" must directly follow the log prefix, a chat message with the sender's name in between
// does not count.
bool announces_loading_done(std::string_view line) {
  return line.find("]: Done (") != std::string_view::npos &&
         line.find("For help") != std::string_view::npos;
}

}  // namespace

std::string console_text(std::string_view line) {
  // Nearly every server line is printable ASCII ended by a line feed: kept as it is, cut by bytes.
  std::size_t end = line.size();
  while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
  // Cutting by bytes is right only for plain text, where each character is one byte; in UTF-8 it
  // could split a character. A tab or a byte from 0x7f up therefore sends the line to
  // sanitize_text. A line holding nothing but its line end stays plain and gives an empty string.
  bool plain = true;
  for (std::size_t i = 0; i < end && plain; ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    plain = byte >= 0x20 && byte < 0x7f;
  }
  if (plain) return std::string(line.substr(0, std::min(end, kConsoleLineChars)));
  return core::sanitize_text(line, kConsoleLineChars);
}

// `start_` is the oldest line and `count_` the number in use. Until the ring is full, a line goes
// behind the newest. After that it overwrites the oldest and `start_` moves on: with `start_` at
// 0, slot 0 takes the new line and slot 1 becomes the oldest.
void ConsoleRing::push(std::string_view raw) {
  if (count_ < kConsoleLines) {
    slots_[(start_ + count_++) % kConsoleLines].assign(raw);
    return;
  }
  slots_[start_].assign(raw);
  start_ = (start_ + 1) % kConsoleLines;
}

// The strings stay in their slots, out of reach through the count, and are overwritten by later
// pushes.
void ConsoleRing::clear() {
  start_ = 0;
  count_ = 0;
}

std::deque<std::string> ConsoleRing::cleaned() const {
  std::deque<std::string> lines;
  for (std::size_t i = 0; i < count_; ++i) {
    lines.push_back(console_text(slots_[(start_ + i) % kConsoleLines]));
  }
  return lines;
}

void record_console_lines(std::string_view session_id, std::span<const std::string_view> lines,
                          HostSlot& slot) {
  bool done = false;
  // The whole batch is searched, including lines too old to be kept, so that a loading message
  // early in a long batch still sets the ready flag. This happens before the lock is taken, which
  // keeps the lock short.
  for (const auto line : lines) done = done || announces_loading_done(line);
  // Lines the later ones of this call push out again never need their copy.
  const std::size_t first_kept = lines.size() > kConsoleLines ? lines.size() - kConsoleLines : 0;
  auto state = slot.guarded().lock();
  if (!state) return;
  auto& session = (*state)->session;
  if (!session || session->sessionId != session_id) return;
  // The flag is only raised here; later batches without the message leave it set until a new
  // session clears it.
  if (done) (*state)->ready = true;
  for (std::size_t i = first_kept; i < lines.size(); ++i) (*state)->console.push(lines[i]);
}

void record_console_line(std::string_view session_id, std::string_view line, HostSlot& slot) {
  record_console_lines(session_id, std::span<const std::string_view>(&line, 1), slot);
}

// The phase changes only after the command has been written, so a failed write leaves the session
// as it was and the stop can be requested again. Without a `pack_id` the request fits any hosted
// modpack.
orvel::expected<void, std::string> request_host_stop(std::optional<std::string_view> pack_id,
                                                     HostSlot& slot) {
  auto fail = [](std::string_view sentence) {
    return orvel::make_unexpected(std::string(sentence));
  };
  auto state = slot.guarded().lock();
  if (!state) return fail(kHostUnavailable);
  auto& session = (*state)->session;
  if (!session || !is_live_phase(session->phase)) return fail(kNoHostSession);
  if (pack_id && *pack_id != session->packId) return fail(kOtherModpackServer);
  // Tested before the channel, so a repeated request succeeds without writing again.
  if (session->phase == kStopping) return {};
  if (!(*state)->channel) return fail(kWaitForDownload);
  if (auto wrote = (*state)->channel->write("stop\n"); !wrote) {
    // This is the code CommandChannel::write returns when its own lock is unusable; other failures
    // mean that the text did not get through.
    const bool broken = wrote.error() == std::errc::state_not_recoverable;
    return fail(broken ? kHostUnavailable : kStopNotDelivered);
  }
  session->phase = kStopping;
  session->canStop = false;
  session->detail = kStoppingDetail;
  return {};
}

// The result has three forms: an error when the lock fails, an empty optional when no session
// exists, and otherwise a copy that the caller can use without the lock.
orvel::expected<std::optional<HostSession>, core::LockError> copy_host_session(HostSlot& slot) {
  std::optional<HostSession> copy;
  {
    auto state = slot.guarded().lock();
    if (!state) return orvel::make_unexpected(state.error());
    if (!(*state)->session) return copy;
    copy = (*state)->session;
    // New output goes to the ring and not to the session's own `lines`, so the copy has to be
    // filled from there.
    copy->lines = (*state)->console.cleaned();
  }
  return copy;
}

// Passes on just the modpack id and the phase, without copying the console. The slot is held by
// reference and must live as long as the reader may be called.
void register_host_session_reader(HostSlot& slot) {
  minecraft_launch::set_host_session_reader(
      [&slot]() -> orvel::expected<std::optional<minecraft_launch::HostSession>, core::LockError> {
        auto state = slot.guarded().lock();
        if (!state) return orvel::make_unexpected(state.error());
        const auto& session = (*state)->session;
        if (!session) return std::optional<minecraft_launch::HostSession>{};
        return minecraft_launch::HostSession{session->packId, session->phase};
      });
}

#ifdef ORVEL_TEST_HOOKS
namespace test_hooks {

orvel::expected<void, core::LockError> begin_host_session(HostSession session, HostSlot& slot) {
  std::shared_ptr<CommandChannel> released;
  auto state = slot.guarded().lock();
  if (!state) return orvel::make_unexpected(state.error());
  (*state)->console.clear();
  // The given lines move into the ring, because copy_host_session replaces `lines` with the ring's
  // content.
  for (const auto& line : session.lines) (*state)->console.push(line);
  session.lines.clear();
  (*state)->session = std::move(session);
  released = std::move((*state)->channel);
  (*state)->ready = false;
  return {};
}

}  // namespace test_hooks
#endif

}  // namespace orvel::minecraft_host
