#pragma once
// A stand-in for the Minecraft server, compiled here with the machine's JDK and started with the
// real server's command line. It reads "server-ip" and "server-port" from "server.properties" in
// its working folder, leaves a marker in the world that "--universe" and "--world" name, listens
// there, prints the real server's loading-done line, and on "stop" prints saving lines and exits 0.
//
// Beside itself it writes what it saw: "fake-args.txt" (its JVM options, a "--" line, then its
// arguments, one a line), "fake-stdin.txt" (every byte its standard input brought) and
// "fake-pid.txt". A file "fake-mode.txt" beside the jar picks a misbehaviour (FakeServerMode);
// without it the mode's word may come from the environment variable ORVEL_FAKE_SERVER_MODE.
#include <filesystem>
#include <optional>
#include <string>

#include "base/expected.hpp"

namespace orvel::fakes {

inline constexpr const char* kFakeServerReadyLine =
    "[12:00:01] [Server thread/INFO]: Done (1.234s)! For help, type \"help\"";
inline constexpr const char* kFakeServerWorldMarker = "fake-server-was-here";

enum class FakeServerMode {
  normal,
  exit_after_ready,    // exits with 1 right after the ready line
  never_listen,        // prints the ready line but never listens
  late_listen,         // prints the ready line, listens once "listen-now" appears beside it
  long_line,           // prints a 3,000-byte line ("L" repeated) first
  invalid_utf8,        // prints "bad \xff\xfe bytes" first
  no_final_line_feed,  // ends its output with "unfinished" and no line feed when it stops
  ignore_stop,         // answers "stop" with "Unknown command" and keeps running
  flood,               // prints 500,000 numbered lines ("flood N") before the ready line
  chatter,             // after the ready line prints 1,000 lines a second until it stops
};

std::string fake_server_mode_word(FakeServerMode mode);

// The jar's bytes; `pad_to` makes it at least that long with a stored, incompressible member.
orvel::expected<std::string, std::string> build_fake_minecraft_server(
    const std::filesystem::path& jdk_bin, const std::filesystem::path& work,
    std::size_t pad_to = 0);

// Puts the mode file beside a jar in `folder` (normal removes it).
void choose_fake_server_mode(const std::filesystem::path& folder, FakeServerMode mode);

}  // namespace orvel::fakes
