#pragma once
// The wire form of a page's command call: POST ipc://localhost/<command> with the argument record
// as the body and this run's invoke key in a header.
#include <optional>
#include <string>
#include <string_view>

#include "main/command_api.hpp"

namespace orvel::shell {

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
