#pragma once
// The wire form of a page's command call: POST ipc://localhost/<command> with the argument record
// as the body and this run's invoke key in a header.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "main/command_api.hpp"

namespace orvel::shell {

// The most a call body may hold: 32 MiB. The largest argument any command takes is a picture of
// at most 524,288 bytes, sent as a JSON array of integers ("255," is four bytes an element), about
// 2 MiB of text. Even a picture of the 5 MB the picture refusal speaks of (about 20 MB of text)
// still fits that way and so reaches the command's own refusal rather than this one.
inline constexpr std::size_t k_max_call_body = std::size_t{32} << 20;

// The most the record of one of the shell's own commands (plugin:...) may hold.
inline constexpr std::size_t k_max_shell_call_body = 64 * 1024;

// The refusal of a call whose body is over `limit`.
std::string body_too_large(std::string_view command, std::size_t limit);

// A fresh random invoke key for this run (hex of 32 random bytes); empty when the system
// offers no randomness, which start-up treats as a failure.
std::string make_invoke_key();

// Compares without leaking, through timing, how much of the key matched.
bool invoke_key_matches(std::string_view expected, std::string_view given);

// The command named by an IPC request's URI; none for another host or an empty name.
std::optional<std::string> command_from_ipc_uri(std::string_view uri);

// A rejection carrying one sentence as its JSON string value.
app::CommandReply reject_with(std::string_view sentence);
app::CommandReply resolve_with_json(std::string json);

}  // namespace orvel::shell
