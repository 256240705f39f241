/*
 * Carries each call from lookup to its single reply. dispatch wraps the reply sink, finds the
 * command's entry and runs the handler on the calling thread or in a detached task; a name without
 * an entry is rejected at once. The wrapper moves along with the work, so its last holder either
 * sends the result or, on destruction, the stopped sentence. The close guards are separate state,
 * set and copied out under state_mutex_.
 */
#include "main/command_application.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace orvel::app {
namespace {

// Sends the call's one reply. If the task carrying it is destroyed without answering (dropped at
// shutdown), the page still gets an answer rather than a promise that never settles.
class ReplyOnce {
 public:
  ReplyOnce(ReplySink sink, std::string command)
      : sink_(std::move(sink)), command_(std::move(command)) {}
  ReplyOnce(ReplyOnce&& other) noexcept
      : sink_(std::move(other.sink_)), command_(std::move(other.command_)) {
    // A moved-from std::function may still hold its target, so the source is emptied by hand;
    // otherwise its destructor could answer the call a second time.
    other.sink_ = nullptr;
  }
  ReplyOnce& operator=(ReplyOnce&&) = delete;
  ~ReplyOnce() {
    if (sink_) send(resolve_command_reply(reject(command_stopped(command_))));
  }

  void send(CommandReply reply) {
    if (!sink_) return;
    // The sink leaves the member before it is called, so a sink that throws or re-enters cannot
    // lead to a second reply from the destructor.
    auto sink = std::move(sink_);
    sink_ = nullptr;
    try {
      sink(std::move(reply));
    } catch (...) {
    }
  }

 private:
  ReplySink sink_;
  std::string command_;
};

void run_handler(const CommandHandler& handler, CommandContext& ctx, ReplyOnce& reply) {
  // Starts as the rejection, so a handler that throws before the assignment leaves a valid answer
  // to send.
  CommandResult result = reject(command_stopped(ctx.command()));
  try {
    result = handler(ctx);
  } catch (...) {
    // A programming fault ends this call only.
  }
  reply.send(resolve_command_reply(std::move(result)));
}

}  // namespace

std::string command_stopped(std::string_view name) {
  return fmt::format("The command {} stopped before it finished.", name);
}

std::shared_ptr<CommandApplication> CommandApplication::create(core::Runtime& runtime) {
  // The constructor is private, which rules out std::make_shared; shared ownership is needed
  // because dispatch calls shared_from_this.
  return std::shared_ptr<CommandApplication>(new CommandApplication(runtime));
}

void CommandApplication::dispatch(CommandCall call, ReplySink reply_sink) {
  // Copies the command name now, since call is moved into the context further down.
  ReplyOnce reply(std::move(reply_sink), call.command);
  const CommandTable::Entry* entry = table_.find(call.command);
  if (!entry) {
    reply.send(resolve_command_reply(reject(command_not_found(call.command))));
    return;
  }
  CommandContext ctx(shared_from_this(), std::move(call));
  if (entry->mode == CommandMode::sync) {
    run_handler(entry->handler, ctx, reply);
    return;
  }
  // The task keeps only a pointer to the handler; the context's shared handle keeps the
  // application, and with it the table, alive until the task is gone.
  runtime_.spawn_detached(
      [handler = &entry->handler, ctx = std::move(ctx), reply = std::move(reply)]() mutable {
        run_handler(*handler, ctx, reply);
      });
}

void CommandApplication::set_host_close_guard(CloseGuard guard) {
  std::lock_guard lock(state_mutex_);
  host_close_guard_ = std::move(guard);
}

void CommandApplication::set_bepinex_close_guard(CloseGuard guard) {
  std::lock_guard lock(state_mutex_);
  bepinex_close_guard_ = std::move(guard);
}

// Returns a copy so the guard runs without state_mutex_ held: it receives the application and may
// call state(), which locks the same non-recursive mutex.
CloseGuard CommandApplication::host_close_guard() const {
  std::lock_guard lock(state_mutex_);
  return host_close_guard_;
}

CloseGuard CommandApplication::bepinex_close_guard() const {
  std::lock_guard lock(state_mutex_);
  return bepinex_close_guard_;
}

}  // namespace orvel::app
