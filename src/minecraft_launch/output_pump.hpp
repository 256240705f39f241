#pragma once
// The game's output, one pump per pipe: cut into lines, cleaned of control characters and
// terminal sequences, cleared of the session's secrets, classified, and appended to the run's
// console. The console is the only place any of the game's output is kept.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/runtime/runtime.hpp"
#include "minecraft_launch/launch_registry.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::minecraft_launch {

inline constexpr std::string_view kRedacted = "[redacted]";
inline constexpr std::string_view kSensitiveOutputHidden = "[Sensitive output hidden]";

// Raw bytes kept of one line; the rest of a longer line is skipped up to its line feed.
inline constexpr std::size_t kMaxLineBytes = 4096;
// A pipe holds 64 KiB by default: one read can take all the game wrote while the pump worked.
inline constexpr std::size_t kPumpReadBytes = 65536;
// How long the launch task waits for each pump once the game has exited: a grandchild that
// inherited the pipe may keep it open for as long as it lives.
inline constexpr std::chrono::milliseconds kPumpDrainLimit{2000};

// The two tokens the game's output never shows, in the order they are cleared: the Minecraft
// access token, then the Microsoft refresh token. Either may be empty.
struct SessionSecrets {
  std::string access_token;
  std::string refresh_token;
};

enum class StreamKind { standard_output, standard_error };

// The visible text of one raw line. `raw_length` is the number of raw bytes the pump kept; a line
// that filled the cap may have a secret cut off at its end, so its visible end is checked against
// the start of each secret.
std::string sanitize_game_output_line(std::string_view raw, std::size_t raw_length,
                                      const SessionSecrets& secrets);
// "error", "warning" or "output".
std::string_view classify_game_output_line(std::string_view text, StreamKind stream);

// Reads `pipe` to its end (or a read error) and appends each line to the addressed run.
void pump_game_output(platform::UniqueFd pipe, std::string_view pack_id, std::string_view run_id,
                      const SessionSecrets& secrets, StreamKind stream,
                      LaunchRunRegistry& registry);

using PumpHandle = core::TaskHandle<void>;

// Starts pump_game_output on the runtime's blocking pool; nothing (and nothing started) for a
// stream that has no pipe.
std::optional<PumpHandle> spawn_output_pump(core::Runtime& runtime, platform::UniqueFd pipe,
                                            std::string pack_id, std::string run_id,
                                            std::shared_ptr<const SessionSecrets> secrets,
                                            StreamKind stream, LaunchRunRegistry& registry);

// Waits for each pump in turn, each for at most `limit` from the moment its own wait begins. A
// pump not done by then is left running on its own; one that faulted counts as done. Answers
// how many pumps were done in time.
std::size_t drain_output_pumps(std::span<std::optional<PumpHandle>> pumps,
                               std::chrono::milliseconds limit = kPumpDrainLimit);

}  // namespace orvel::minecraft_launch
