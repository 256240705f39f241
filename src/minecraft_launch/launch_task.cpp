/*
 * Takes a modpack launch from the interface's command to the end of the game.
 * start_minecraft_modpack runs quick checks, opens a run in the registry and hands a LaunchContext
 * to a detached LaunchTask. That task prepares the launch, builds a GameCommandLine, spawns the
 * process, pumps its output and waits for its exit code. The registry, keyed by pack id and run
 * id, is the state both sides share. For newer Java versions the arguments travel through a pipe
 * filled by a separate thread, so the command line object must outlive the spawn.
 */
#include "minecraft_launch/launch_task.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "main/download_progress.hpp"
#include "main/guards.hpp"
#include "minecraft_launch/launch_console_commands.hpp"
#include "modpacks/store.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"
#include "runtime_preferences/runtime_settings.hpp"
#include "runtime_preferences/shared_settings_session.hpp"

namespace orvel::minecraft_launch {
namespace {

namespace fs = std::filesystem;

// Java names the argument file by this path; the game's descriptor 3 is the pipe.
constexpr std::string_view kArgumentPath = "@/proc/self/fd/3";
// The path above spells the number out, so a different inherited descriptor would make Java open
// the wrong file.
static_assert(platform::kInheritedDescriptor == 3);

// Hands `text` to the pipe as fast as the game reads it, then closes the pipe so Java sees the
// end of its file. Stops at a broken pipe (no reader left) or when `cancel` is signalled.
void feed_argument_pipe(platform::UniqueFd pipe, std::string text, int cancel) {
  // `rest` is the unsent tail of `text`. If a write takes 65,536 of 70,000 bytes, 4,464 remain for
  // the next round.
  std::string_view rest(text);
  while (!rest.empty()) {
    const ssize_t wrote = ::write(pipe.get(), rest.data(), rest.size());
    if (wrote > 0) {
      rest.remove_prefix(static_cast<std::size_t>(wrote));
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && errno != EAGAIN) break;
    // Reached when the pipe is full. Waiting on both descriptors lets the destructor of Writer
    // wake a thread whose reader has stalled. An interrupted poll leaves both revents at 0, so the
    // loop simply tries the write again.
    pollfd waits[2] = {{pipe.get(), POLLOUT, 0}, {cancel, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0 && errno != EINTR) break;
    if (waits[1].revents != 0) break;
  }
  // The token must not linger in freed memory of ours either.
  ::explicit_bzero(text.data(), text.size());
}

// The instance file may be missing; a folder, a link or an oversized file is refused.
bool instance_file_unsafe(const fs::path& folder) {
  struct stat info {};
  // lstat looks at the entry itself, so a link is recognised as a link and not judged by its
  // target.
  if (::lstat((folder / kInstanceFileName).c_str(), &info) != 0) return false;
  // The limit is inclusive: 65,536 bytes pass, 65,537 do not.
  return S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode) ||
         static_cast<std::uint64_t>(info.st_size) > kMaxInstanceFileBytes;
}

}  // namespace

// Inside quotes Java treats a backslash as an escape, so backslashes and quotes are doubled or
// escaped, and line breaks become two visible characters so that an argument stays on one line.
// For example, C:\a "b" becomes "C:\\a \"b\"". An empty argument becomes "" and so still counts as
// an argument.
std::string quote_java_argument(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

// Owns the thread that fills the pipe and the eventfd that stops it. The thread holds only the
// eventfd's number, so the join in the destructor must come before `cancel` is closed.
struct GameCommandLine::Writer {
  platform::UniqueFd cancel;
  std::thread thread;

  ~Writer() {
    // No thread was started if make() failed on the way, and then there is nothing to signal or
    // join.
    if (!thread.joinable()) return;
    const std::uint64_t one = 1;
    // The eventfd's counter stays above zero once written, so the signal is not lost if the thread
    // reaches poll only later. Only an interrupted write is repeated.
    while (::write(cancel.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread.join();
  }
};

GameCommandLine::GameCommandLine() = default;

orvel::expected<GameCommandLine, std::string> GameCommandLine::make(
    const LaunchCommand& command, std::uint32_t java_major_version) {
  // The order is what the java program expects: JVM options, then the main class, then the game's
  // own arguments.
  std::vector<std::string> all = command.jvm_args;
  all.push_back(command.main_class);
  all.insert(all.end(), command.game_args.begin(), command.game_args.end());

  GameCommandLine line;
  // With Java 8 no pipe or thread exists: args() holds the full list and game_end() stays -1.
  if (java_major_version < kFirstJavaWithArgumentFiles) {
    line.args_ = std::move(all);
    return line;
  }
  const auto fail = orvel::make_unexpected(std::string(kCouldNotStart));
  std::string text;
  for (const auto& argument : all) {
    text += quote_java_argument(argument);
    text += '\n';
  }
  // The quoted text now carries the arguments, so these working copies, which may include the
  // token, are cleared before their memory is freed.
  for (auto& argument : all) ::explicit_bzero(argument.data(), argument.size());

  int ends[2];
  // Close-on-exec keeps our write end out of the game. If the game held a copy, Java would wait
  // for an end of file that never comes.
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail;
  line.game_end_.reset(ends[0]);
  platform::UniqueFd ours(ends[1]);
  // Only our end waits without blocking; Java opens its own description of the game's end.
  if (::fcntl(ours.get(), F_SETFL, O_NONBLOCK) != 0) return fail;
  auto writer = std::make_unique<Writer>();
  writer->cancel.reset(::eventfd(0, EFD_CLOEXEC));
  if (!writer->cancel) return fail;
  // The writer may meet a reader that is already gone.
  platform::ignore_sigpipe();
  try {
    // The thread takes over the write end and the text, so closing the pipe when it finishes is
    // what marks the end of the arguments.
    writer->thread =
        std::thread(feed_argument_pipe, std::move(ours), std::move(text), writer->cancel.get());
  } catch (...) {
    return fail;
  }
  line.writer_ = std::move(writer);
  line.args_ = {std::string(kArgumentPath)};
  return line;
}

// Defined here because Writer is complete only here. Writer lives on the heap, so a move leaves
// the running thread and its eventfd untouched.
GameCommandLine::GameCommandLine(GameCommandLine&& other) noexcept
    : args_(std::move(other.args_)),
      game_end_(std::move(other.game_end_)),
      writer_(std::move(other.writer_)) {}

GameCommandLine::~GameCommandLine() {
  // The read end goes first, so that a blocked writer can meet a broken pipe; then the writer is
  // signalled and joined.
  game_end_.reset();
  writer_.reset();
}

namespace {

// One launch, run once on a background thread. It borrows the services and the registry, so both
// must outlive it; the lambda in start_minecraft_modpack keeps the services alive by sharing
// ownership.
class LaunchTask {
 public:
  LaunchTask(LaunchContext context, const LaunchTaskServices& services)
      : context_(std::move(context)), services_(services), runs_(services.runs()) {}

  void run() {
    try {
      run_steps();
    } catch (...) {
      // A fault must not leave the run active for good: every later launch would be refused.
      fail(started_ ? kMonitoringStopped : kCouldNotStart, std::nullopt);
    }
  }

 private:
  void fail(std::string_view sentence, std::optional<std::int32_t> exit_code) {
    runs_.set_launch_status(context_.pack_id, context_.run_id, LaunchStatus::failed, sentence,
                            exit_code);
  }

  // Each early return records a failure first, so the run does not stay active. From the moment a
  // settings session may exist, failures go through give_up instead of fail.
  void run_steps() {
    const auto& roots = context_.roots;
    auto modpack = modpacks::load_modpack(roots.local, roots.existing, context_.pack_id);
    if (!modpack) return fail(modpack.error(), std::nullopt);
    if (instance_file_unsafe(modpack->folder)) return fail(kManifestUnsafe, std::nullopt);

    const std::uint8_t budget = services_.memory_budget_gb
                                    ? services_.memory_budget_gb()
                                    : runtime_preferences::memory_budget_gb();
    auto settings = runtime_preferences::read_runtime_settings(roots.existing);
    if (!settings) return fail(settings.error(), std::nullopt);
    // Without saved settings the defaults apply: 6 GB, and settings sync switched on.
    const std::uint8_t preferred = *settings ? (*settings)->memory_gb : kDefaultMemoryGb;
    const bool sync_settings = *settings ? (*settings)->sync_settings : true;
    // The preference can lower the budget but not exceed it: a budget of 4 with a preference of 8
    // gives 4, and a budget of 16 without saved settings gives 6.
    const std::uint8_t memory_gb = std::min(budget, preferred);
    const auto& summary = modpack->summary;
    runs_.log_launch_overview(context_.pack_id, context_.run_id, summary.game_version,
                              summary.loader, memory_gb);

    auto prepared = prepare(*modpack, memory_gb);
    if (!prepared) return fail(prepared.error(), std::nullopt);

    // Preparation may take long enough for the modpack to be moved or removed, so it is loaded
    // again before its folder is touched.
    auto again = modpacks::load_modpack(roots.local, roots.existing, context_.pack_id);
    if (!again) return fail(again.error(), std::nullopt);
    if (again->folder != modpack->folder) return fail(kFolderChanged, std::nullopt);

    std::optional<runtime_preferences::SharedSettingsSession> session;
    if (sync_settings) session = apply_shared_settings(*modpack);

    runs_.log_launch_step(context_.pack_id, context_.run_id, LaunchStep::starting,
                          prepared->version_id);
    // Kept until this function returns, which is after the game has ended, so the writer is not
    // cancelled while Java is still reading.
    auto command_line = GameCommandLine::make(prepared->command, prepared->java_major_version);
    // A launch that does not get going hands the modpack back before its run ends, so the next
    // launch never finds the folder still marked busy.
    const auto give_up = [&](std::string_view sentence, std::optional<std::int32_t> code) {
      session.reset();
      fail(sentence, code);
    };
    if (!command_line) return give_up(kCouldNotStart, std::nullopt);
    platform::SpawnOptions options;
    options.program = prepared->command.program;
    options.args = command_line->args();
    options.working_dir = prepared->command.working_dir;
    options.inherited_fd = command_line->game_end();
    auto child = platform::spawn(options);
    command_line->close_game_end();
    if (!child) return give_up(kCouldNotStart, std::nullopt);
    // From here on an exception is reported as lost monitoring, no longer as a failed start.
    started_ = true;

    runs_.record_active_client(
        context_.pack_id, context_.run_id,
        ActiveClient{prepared->version_id, prepared->command.program, memory_gb});
    // Both pumps share ownership, so the secrets they redact live as long as either pump needs
    // them.
    auto secrets = std::make_shared<const SessionSecrets>(std::move(prepared->secrets));
    runs_.set_launch_status(context_.pack_id, context_.run_id, LaunchStatus::running,
                            fmt::format("Minecraft is running \u00b7 PID {}", child->pid()),
                            std::nullopt);
    core::Runtime& runtime = context_.app->runtime();
    // Both streams are read at the same time as the game runs; a pipe nobody empties would fill up
    // and block the game. A stream without a valid pipe gives an empty entry, which the drain
    // skips.
    std::optional<PumpHandle> pumps[] = {
        spawn_output_pump(runtime, std::move(child->stdout_pipe()), context_.pack_id,
                          context_.run_id, secrets, StreamKind::standard_output, runs_),
        spawn_output_pump(runtime, std::move(child->stderr_pipe()), context_.pack_id,
                          context_.run_id, secrets, StreamKind::standard_error, runs_),
    };

    // The child moves into the blocking task, so its pid and pipes must be taken before this.
    // get() holds the launch task here until the game ends.
    auto waited =
        runtime.spawn_blocking([game = std::move(*child)]() mutable { return game.wait(); }).get();
    // Two results are checked: whether the blocking task itself succeeded, and whether its wait
    // for the process did.
    if (!waited || !*waited) return give_up(kMonitoringStopped, std::nullopt);
    // Gives the last output a chance to reach the console before the final status. The limit
    // counts for each pump in turn, so two stuck pumps can take twice as long.
    drain_output_pumps(pumps, services_.pump_drain_limit);

    const std::int32_t exit_code = (*waited)->code();
    // Settings are captured only after exit code 0; after any other code the session is dropped
    // without capturing.
    if (exit_code != 0) {
      return give_up(fmt::format("Minecraft exited with code {}", exit_code), exit_code);
    }
    if (session) {
      // Capturing uses up the session, and the reset clears what is left of it before the run is
      // marked exited. A failed capture is logged as a warning and does not turn a normal exit
      // into a failure.
      auto captured = runtime_preferences::capture_shared_settings(std::move(*session));
      session.reset();
      if (captured) {
        runs_.log_launch_step(context_.pack_id, context_.run_id, LaunchStep::saved);
      } else {
        runs_.log_launch_warning(context_.pack_id, context_.run_id, captured.error());
      }
    }
    runs_.set_launch_status(context_.pack_id, context_.run_id, LaunchStatus::exited,
                            kClosedNormally, 0);
  }

  orvel::expected<PreparedLaunch, std::string> prepare(const modpacks::LoadedModpack& modpack,
                                                       std::uint8_t memory_gb) {
    LaunchPreparationRequest request;
    if (context_.sign_in) {
      // The request only points at the configuration and the runtime, both reached through
      // context_, which outlives the preparation.
      request.sign_in = &context_.sign_in->config();
    } else {
      return orvel::make_unexpected(
          std::string(auth::auth_error_message(auth::AuthErrorKind::configuration)));
    }
    request.modpack_folder = modpack.folder;
    // Progress is tied to the run and not to the modpack: run id 7 reports as launch-7.
    request.progress_id = fmt::format("launch-{}", context_.run_id);
    request.game_version = modpack.summary.game_version;
    request.loader = modpack.summary.loader;
    request.memory_gb = memory_gb;
    request.files.data_root = context_.roots.local;
    request.files.runtime = &context_.app->runtime();
    request.files.progress = [app = context_.app](std::string_view id, std::uint8_t progress,
                                                  std::string_view detail) {
      app::emit_download_progress(*app, id, progress, detail);
    };
    // A replacement skips the real preparation, but it still needs a sign-in state, since that is
    // checked above.
    if (services_.prepare) return services_.prepare(request);
    return prepare_minecraft_launch(request, services_.preparation);
  }

  // Problems of this step are warnings only; the game starts without a session.
  std::optional<runtime_preferences::SharedSettingsSession> apply_shared_settings(
      const modpacks::LoadedModpack& modpack) {
    runs_.log_launch_step(context_.pack_id, context_.run_id, LaunchStep::applying);
    const auto& roots = context_.roots;
    auto folder = runtime_preferences::ensure_shared_settings_folder(roots.existing);
    if (!folder) {
      runs_.log_launch_warning(context_.pack_id, context_.run_id, folder.error());
      return std::nullopt;
    }
    // The shared settings stay under the existing root, while the second root follows the place
    // this modpack was loaded from.
    auto applied = runtime_preferences::apply_shared_settings(
        roots.existing, modpack.local ? roots.local : roots.existing, modpack.folder,
        modpack.summary.game_version, true);
    if (!applied) {
      runs_.log_launch_warning(context_.pack_id, context_.run_id, applied.error());
      return std::nullopt;
    }
    return std::move(*applied);
  }

  LaunchContext context_;
  const LaunchTaskServices& services_;
  LaunchRunRegistry& runs_;
  bool started_ = false;
};

}  // namespace

void run_minecraft_launch(LaunchContext context, const LaunchTaskServices& services) {
  LaunchTask(std::move(context), services).run();
}

orvel::expected<LaunchRunSummary, std::string> start_minecraft_modpack(
    const std::shared_ptr<app::CommandApplication>& app, const app::Window& window,
    std::shared_ptr<auth::SignInState> sign_in, std::string_view id,
    std::shared_ptr<const LaunchTaskServices> services) {
  auto roots = app::trusted_window_data_roots(window);
  if (!roots) return orvel::make_unexpected(std::move(roots).error());
  // The permit is held until this function returns, so it covers the checks and the creation of
  // the run, but not the launch itself.
  auto permit = app::try_modpack_change();
  if (!permit) return orvel::make_unexpected(std::move(permit).error());
  if (app::update_installing().load()) {
    return orvel::make_unexpected(std::string(app::kUpdateInstalling));
  }
  // Only proves that the modpack loads, so a bad id is answered directly and no run is created.
  // The task loads it again for itself.
  if (auto modpack = modpacks::load_modpack(roots->local, roots->existing, id); !modpack) {
    return orvel::make_unexpected(std::move(modpack).error());
  }
  // The last step that can refuse. Once the run exists, the task is responsible for ending it.
  auto summary = services->runs().start_launch_run(id);
  if (!summary) return summary;
  LaunchContext context{app, std::string(id), summary->run_id, std::move(sign_in), *roots};
  app->runtime().spawn_detached(
      [context = std::move(context), services = std::move(services)]() mutable {
        run_minecraft_launch(std::move(context), *services);
      });
  return summary;
}

orvel::expected<void, std::string> register_start_command(
    app::CommandTable& table, std::shared_ptr<const LaunchTaskServices> services) {
  // The command keeps its own share of the services and passes one to every launch, so a launch
  // still running does not depend on the command table.
  return table.register_async(
      "start_minecraft_modpack", [services](app::CommandContext& ctx) -> app::CommandResult {
        auto window = app::extract_window_arg(ctx);
        if (!window) return app::reject(window.error());
        auto id = app::extract_string_arg(ctx, "id");
        if (!id) return app::reject(id.error());
        auto started = start_minecraft_modpack(ctx.app_handle(), **window,
                                               ctx.app().state<auth::SignInState>(), *id, services);
        if (!started) return app::reject(started.error());
        return app::CommandValue::json(encode_launch_run_summary(*started));
      });
}

}  // namespace orvel::minecraft_launch
