/*
 * Turns a handler's result into the reply the shell sends, with texts encoded as JSON on the way.
 */
#include "main/command_reply.hpp"

#include "core/json/json_writer.hpp"

namespace orvel::app {

// The text is encoded here, so callers pass plain words: No "x" is stored as "No \"x\"", outer
// quotes included.
CommandFailure CommandFailure::sentence(std::string_view text) {
  return CommandFailure{encode_text_reply(text)};
}

std::string encode_text_reply(std::string_view text) {
  std::string out;
  core::append_json_string(out, text);
  return out;
}

// Only an absent text becomes null; an empty one is still a JSON string, "".
CommandValue encode_optional_text_reply(const std::optional<std::string>& text) {
  if (!text) return CommandValue::null();
  return CommandValue::json(encode_text_reply(*text));
}

CommandReply resolve_command_reply(CommandResult result) {
  CommandReply reply;
  if (!result) {
    reply.kind = CommandReply::Kind::reject;
    reply.body = std::move(result.error().json);
    return reply;
  }
  reply.kind = CommandReply::Kind::resolve;
  reply.binary = result->kind == CommandValue::Kind::binary;
  reply.body = std::move(result->body);
  // An empty JSON body is not a valid document, so it becomes null. An empty binary body stays
  // empty, as zero bytes are a proper binary answer.
  if (!reply.binary && reply.body.empty()) reply.body = "null";
  return reply;
}

}  // namespace orvel::app
