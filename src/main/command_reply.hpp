#pragma once
// What a command answers, and how that becomes the one reply of the IPC call.
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "main/command_api.hpp"

namespace orvel::app {

// A success: JSON text, or raw bytes the page receives as binary data.
struct CommandValue {
  enum class Kind { json, binary };
  Kind kind = Kind::json;
  std::string body = "null";

  static CommandValue null() { return {}; }
  static CommandValue json(std::string text) { return {Kind::json, std::move(text)}; }
  static CommandValue binary(std::string bytes) { return {Kind::binary, std::move(bytes)}; }
};

// A rejection: the JSON value the page's call rejects with. Almost always a sentence (a JSON
// string); the sign-in commands reject with an object.
struct CommandFailure {
  std::string json;

  static CommandFailure sentence(std::string_view text);
  static CommandFailure value(std::string json_text) { return {std::move(json_text)}; }
};

using CommandResult = orvel::expected<CommandValue, CommandFailure>;

// The failure form handlers return: `return reject("That modpack is no longer available.");`
inline orvel::unexpected<CommandFailure> reject(std::string_view sentence) {
  return orvel::make_unexpected(CommandFailure::sentence(sentence));
}
inline orvel::unexpected<CommandFailure> reject_with_value(std::string json_text) {
  return orvel::make_unexpected(CommandFailure::value(std::move(json_text)));
}

// Text as a JSON string with the standard escapes (a single-text reply, e.g. a new profile id).
std::string encode_text_reply(std::string_view text);
// The text as a JSON string, or null.
CommandValue encode_optional_text_reply(const std::optional<std::string>& text);

CommandReply resolve_command_reply(CommandResult result);

}  // namespace orvel::app
