// The game's output on its way to the console: a child writes game-like lines (log lines with
// terminal colours, stack traces, text beyond ASCII, about one line in fifty with the session's
// tokens in it) and the launch's two output pumps read its pipes into a run of a launch registry,
// as a launch does. The peer is the same child piped into `cat >/dev/null`. The two run
// alternately for many rounds (--rounds=N, after a warm-up round) and the benchmark prints the
// min/median/max of orvel/cat (below 1 means we are faster) and the throughput of both.
//
// The amount is ORVEL_BENCH_PUMP_MB (default 200) megabytes.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/runtime/runtime.hpp"
#include "minecraft_launch/launch_registry.hpp"
#include "minecraft_launch/output_pump.hpp"
#include "paired.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace launch = orvel::minecraft_launch;

constexpr const char* kWriteFlag = "--orvel-write-game-output";
constexpr const char* kPackId = "local:bench";
// Shaped like the real ones: a JWT-like access token and a Microsoft refresh token.
const std::string kAccessToken =
    "eyJraWQiOiJhYzg0YSIsImFsZyI6IkhTMjU2In0.eyJ4dWlkIjoiMjUzNTQ1MDgyMDk0NzgyOCIsImFnZyI6IkFkdWx0"
    "In0.c2lnbmF0dXJlLW9mLXRoZS1iZW5jaC10b2tlbg";
const std::string kRefreshToken =
    "M.C507_BAY.0.U.-CvJ3pAFm9kqYsu8m3Hq1!Zl0xT5cXvVq6s1f0bY1Hj9mQ0hUf7rJkP2aZ3wL4nE8dC6yB5tR";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

std::uint64_t output_megabytes() {
  const char* text = std::getenv("ORVEL_BENCH_PUMP_MB");
  if (!text || !*text) return 200;
  const long long value = std::atoll(text);
  if (value <= 0) die("ORVEL_BENCH_PUMP_MB must be a positive number of megabytes");
  return static_cast<std::uint64_t>(value);
}

// About 4 MB of lines as a modded client prints them while it loads.
std::vector<std::string> game_lines() {
  std::vector<std::string> lines;
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::size_t bytes = 0;
  for (std::size_t i = 0; bytes < 4'000'000; ++i) {
    const unsigned hh = 12 + (i / 360'000) % 12;
    const unsigned mm = (i / 6'000) % 60;
    const unsigned ss = (i / 100) % 60;
    const std::string time = fmt::format("[{:02}:{:02}:{:02}]", hh, mm, ss);
    std::string line;
    switch (next() % 50) {
      case 0:
        line = fmt::format("{} [main/INFO]: Setting user: FakeSteve, session token:{}:{}", time,
                           kAccessToken, next() % 100000);
        break;
      case 1:
        line = fmt::format("{} [Auth thread/DEBUG]: refresh {} accepted", time, kRefreshToken);
        break;
      case 2:
      case 3:
      case 4:
        line = fmt::format(
            "\x1b[32m{} [Render thread/INFO]\x1b[0m: Reloading ResourceManager: "
            "vanilla, fabric, mod_{}",
            time, next() % 300);
        break;
      case 5:
        line = fmt::format(
            "{} [Render thread/ERROR]: Couldn't load texture minecraft:textures/"
            "block/custom_{}.png: java.io.FileNotFoundException",
            time, next() % 4096);
        break;
      case 6:
      case 7:
      case 8:
      case 9:
        line = fmt::format(
            "\tat net.minecraft.client.resources.model.ModelBakery.loadModel("
            "ModelBakery.java:{})",
            next() % 900);
        break;
      case 10:
        line = fmt::format(
            "{} [Render thread/INFO]: Loaded language: Fran\u00e7ais (Canada) \u2014 "
            "Stra\u00dfe \u00b7 \u65e5\u672c\u8a9e {}",
            time, next() % 64);
        break;
      case 11:
      case 12:
      case 13:
      case 14:
      case 15:
        line = fmt::format(
            "{} [Worker-Main-{}/WARN]: Missing model for variant: "
            "'minecraft:block_{}#facing=north,half=bottom'",
            time, next() % 16, next() % 10000);
        break;
      default:
        line = fmt::format(
            "{} [Server thread/INFO]: Preparing spawn area: {}% ({} chunks, {} "
            "entities loaded)",
            time, next() % 100, next() % 5000, next() % 20000);
        break;
    }
    bytes += line.size() + 1;
    lines.push_back(std::move(line));
  }
  return lines;
}

struct Output {
  std::string block;  // the lines, each ended by a line feed
  std::string last_line;
  std::size_t block_lines = 0;
  std::uint64_t repeats = 0;

  std::uint64_t bytes() const { return block.size() * repeats; }
  std::uint64_t lines() const { return block_lines * repeats; }
};

Output make_output(std::uint64_t megabytes) {
  Output out;
  const auto lines = game_lines();
  for (const auto& line : lines) {
    out.block += line;
    out.block += '\n';
  }
  out.block_lines = lines.size();
  out.last_line = lines.back();
  out.repeats = (megabytes * 1'000'000 + out.block.size() - 1) / out.block.size();
  return out;
}

// The child's side: writes the output to stdout and ends.
int write_output_main(std::uint64_t megabytes) {
  const Output out = make_output(megabytes);
  for (std::uint64_t r = 0; r < out.repeats; ++r) {
    std::string_view rest = out.block;
    while (!rest.empty()) {
      const ssize_t wrote = ::write(STDOUT_FILENO, rest.data(), rest.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return 1;
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
  }
  return 0;
}

struct Setup {
  fs::path self;
  std::uint64_t megabytes = 0;
  Output output;
};

Setup setup;

std::vector<std::string> writer_args(std::uint64_t megabytes) {
  return {kWriteFlag, std::to_string(megabytes)};
}

// Everything from the child's start to both pumps done: what the launch does with the game's
// output, the console's upkeep included. Answers the first problem found with the console.
orvel::expected<double, std::string> orvel_run(std::uint64_t megabytes, const Output& expected) {
  launch::LaunchRunRegistry registry;
  auto run = registry.start_launch_run(kPackId);
  if (!run) return orvel::make_unexpected(run.error());
  orvel::core::Runtime runtime;
  auto secrets = std::make_shared<const launch::SessionSecrets>(
      launch::SessionSecrets{kAccessToken, kRefreshToken});

  const auto start = std::chrono::steady_clock::now();
  orvel::platform::SpawnOptions options;
  options.program = setup.self;
  options.args = writer_args(megabytes);
  auto child = orvel::platform::spawn(options);
  if (!child) return orvel::make_unexpected(std::string("cannot start the writer"));
  std::optional<launch::PumpHandle> pumps[] = {
      launch::spawn_output_pump(runtime, std::move(child->stdout_pipe()), kPackId, run->run_id,
                                secrets, launch::StreamKind::standard_output, registry),
      launch::spawn_output_pump(runtime, std::move(child->stderr_pipe()), kPackId, run->run_id,
                                secrets, launch::StreamKind::standard_error, registry),
  };
  auto waited = runtime.spawn_blocking([&child] { return child->wait(); }).get();
  const std::size_t drained = launch::drain_output_pumps(pumps, std::chrono::minutes(10));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!waited || !*waited || !(*waited)->success()) {
    return orvel::make_unexpected(std::string("the writer failed"));
  }
  if (drained != 2) return orvel::make_unexpected(std::string("a pump did not finish"));

  auto console = registry.console(kPackId, run->run_id, 0);
  if (!console) return orvel::make_unexpected(console.error());
  std::uint64_t game = 0;
  for (const auto& line : console->lines) {
    if (line.source != launch::kGameSource) continue;
    ++game;
    if (line.text.find(kAccessToken.substr(0, 16)) != std::string::npos ||
        line.text.find(kRefreshToken.substr(0, 16)) != std::string::npos) {
      return orvel::make_unexpected("a token reached the console: " + line.text);
    }
  }
  if (game + console->dropped != expected.lines()) {
    return orvel::make_unexpected(
        fmt::format("the console saw {} lines of {}", game + console->dropped, expected.lines()));
  }
  const std::string last =
      launch::sanitize_game_output_line(expected.last_line, expected.last_line.size(), *secrets);
  if (console->lines.empty() || console->lines.back().text != last) {
    return orvel::make_unexpected(std::string("the console's last line is not the output's"));
  }
  return seconds;
}

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The same writer piped into cat, timed from the shell's start to its end.
orvel::expected<double, std::string> cat_run(std::uint64_t megabytes) {
  std::string script = shell_quoted(setup.self.string());
  for (const auto& arg : writer_args(megabytes)) script += " " + arg;
  script += " | cat >/dev/null";
  std::vector<std::string> args{"/bin/sh", "-c", script};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return orvel::make_unexpected(std::string("cannot start the shell"));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return orvel::make_unexpected(std::string("waitpid failed"));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return orvel::make_unexpected(std::string("the cat pipeline failed"));
  }
  return seconds;
}

double mb_per_second(double seconds) {
  return static_cast<double>(setup.output.bytes()) / 1e6 / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kWriteFlag) == 0) {
    return write_output_main(std::strtoull(argv[2], nullptr, 10));
  }
  using namespace orvel::bench;
  const int rounds = rounds_argument(argc, argv, 15);
  std::error_code error;
  setup.self = fs::read_symlink("/proc/self/exe", error);
  if (error) die("cannot find this executable");
  setup.megabytes = output_megabytes();
  setup.output = make_output(setup.megabytes);
  std::printf("data: %.1f MB of output, %llu lines (%zu distinct)\n",
              static_cast<double>(setup.output.bytes()) / 1e6,
              static_cast<unsigned long long>(setup.output.lines()), setup.output.block_lines);
  std::fflush(stdout);

  // A side that fails tells why and ends the run.
  auto timed = [](orvel::expected<double, std::string> seconds) {
    if (!seconds) {
      std::fprintf(stderr, "%s\n", seconds.error().c_str());
      return -1.0;
    }
    return *seconds;
  };
  auto results = run_paired(rounds, [&] { return timed(orvel_run(setup.megabytes, setup.output)); },
                            {[&] { return timed(cat_run(setup.megabytes)); }});
  if (results.empty()) return 1;
  // At least half of cat's speed: at most twice its time.
  print_ratio("game output pumps with redaction", "cat >/dev/null", results[0], Goal::below(2.0));
  std::printf("  throughput (medians): orvel %.1f MB/s, cat %.1f MB/s\n",
              mb_per_second(results[0].ours_seconds.median),
              mb_per_second(results[0].peer_seconds.median));
  return 0;
}
