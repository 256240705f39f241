#pragma once
// The command handler's table: the 66 command names the back end answers, each synchronous (run
// at once on the interface thread) or asynchronous (one detached task on the runtime), and the
// handlers the feature modules plug in.
//
// A handler is the command's wrapper: it extracts its arguments from the context (rejecting the
// call before the command runs), runs the command and answers a CommandResult, which becomes the
// call's one reply. Handlers of asynchronous commands may wait (for blocking jobs, groups), since
// each call has its own task.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "core/runtime/runtime.hpp"
#include "main/application.hpp"
#include "main/arguments.hpp"
#include "main/command_api.hpp"
#include "main/command_reply.hpp"

namespace orvel::app {

class CommandApplication;

enum class CommandMode { sync, async };

struct CommandSpec {
  std::string_view name;
  CommandMode mode;
};

// The 66 names, in the order of the feature families.
std::span<const CommandSpec> command_specs();
std::optional<CommandMode> command_mode(std::string_view name);

// Everything one call gives its handler. Converts to the argument record, so the extractors take
// it directly: extract_string_arg(ctx, "id").
class CommandContext {
 public:
  CommandContext(std::shared_ptr<CommandApplication> app, CommandCall call);

  const std::string& command() const { return args_.command(); }
  const CommandArgs& args() const { return args_; }
  operator const CommandArgs&() const { return args_; }

  // The calling window as the shell gave it (none only for a call that came from no window).
  const std::shared_ptr<Window>& window() const { return window_; }

  CommandApplication& app() const { return *app_; }
  // A handle that keeps the application alive, for work that outlives the call.
  const std::shared_ptr<CommandApplication>& app_handle() const { return app_; }
  EventHub& events() const;
  core::Runtime& runtime() const;

 private:
  std::shared_ptr<CommandApplication> app_;
  std::shared_ptr<Window> window_;
  CommandArgs args_;
};

using CommandHandler = std::function<CommandResult(CommandContext&)>;

// The calling window; a call that did not come from a window is rejected before the command runs.
ArgResult<std::shared_ptr<Window>> extract_window_arg(const CommandContext& ctx);
// The application handle; it has no key and never fails.
std::shared_ptr<CommandApplication> extract_app_arg(const CommandContext& ctx);

// Filled once while the application is built, then only read (from any thread).
class CommandTable {
 public:
  struct Entry {
    CommandMode mode;
    CommandHandler handler;
  };

  // A handler for one of the 66 names, in the mode the table gives that name. Fails (and
  // registers nothing) for another name, the other mode, or a name that already has a handler.
  orvel::expected<void, std::string> register_sync(std::string_view name, CommandHandler handler);
  orvel::expected<void, std::string> register_async(std::string_view name, CommandHandler handler);

  // The entry of a name that has a handler; nothing for any other name.
  const Entry* find(std::string_view name) const;

 private:
  orvel::expected<void, std::string> add(std::string_view name, CommandMode mode,
                                         CommandHandler handler);
  std::map<std::string, Entry, std::less<>> entries_;
};

// "Command {} not found": the answer for a name the table does not answer.
std::string command_not_found(std::string_view name);

}  // namespace orvel::app
