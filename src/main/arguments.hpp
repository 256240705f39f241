#pragma once
// Reading a command's arguments by their camelCase keys, before the command runs.
//
// The argument record is read once with the strict JSON reader; each key keeps the exact text of
// its value, so a record argument is read by its own strict reader over that text (see
// extract_arg_with). A key given twice takes its later value.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "core/json/json_cursor.hpp"
#include "main/command_reply.hpp"

namespace orvel::app {

struct ArgumentError {
  enum class Kind { missing_key, invalid_value, bytes_payload };
  Kind kind = Kind::invalid_value;
  std::string command;
  std::string key;
  std::string cause;  // the JSON reader's text, for invalid_value

  // "command {} missing required key {}" / "invalid args `{}` for command `{}`: {}" /
  // "command {} expected a value for key {} but the IPC call used a bytes payload".
  std::string message() const;
  // Every kind as "invalid args `{key}` for command `{command}`: {cause}", the cause of a missing
  // key or a bytes payload being its own sentence (the form some command families answer with).
  std::string wrapped_message() const;
};

template <class T>
using ArgResult = orvel::expected<T, ArgumentError>;

inline orvel::unexpected<CommandFailure> reject(const ArgumentError& error) {
  return orvel::make_unexpected(CommandFailure::sentence(error.message()));
}
// For the command families that answer every argument failure in the wrapped form.
inline orvel::unexpected<CommandFailure> reject_wrapped(const ArgumentError& error) {
  return orvel::make_unexpected(CommandFailure::sentence(error.wrapped_message()));
}

class CommandArgs {
 public:
  CommandArgs(std::string command, std::string body, bool bytes_payload);

  const std::string& command() const { return command_; }
  bool bytes_payload() const { return bytes_payload_; }
  // The call's body as received: the JSON record, or the raw bytes of a bytes payload.
  const std::string& body() const { return body_; }

  // The exact JSON text of the key's value; nothing when the key is absent. Fails for a bytes
  // payload and for a body that is not well-formed JSON.
  ArgResult<std::optional<std::string_view>> raw_value(std::string_view key) const;

  ArgumentError missing(std::string_view key) const;
  ArgumentError invalid(std::string_view key, std::string cause) const;
  ArgumentError bytes_payload_error(std::string_view key) const;

 private:
  struct Member {
    std::string key;
    std::size_t offset;
    std::size_t length;
  };

  core::JsonResult<void> read_members();

  std::string command_;
  std::string body_;
  bool bytes_payload_;
  std::vector<Member> members_;
  std::optional<core::JsonError> body_error_;
};

// A required value read by `read` (which must consume exactly one value from the cursor).
template <class T>
using ArgReader = std::function<core::JsonResult<T>(core::JsonCursor&)>;

template <class T>
ArgResult<T> extract_arg_with(const CommandArgs& args, std::string_view key,
                              const ArgReader<T>& read) {
  auto raw = args.raw_value(key);
  if (!raw) return orvel::make_unexpected(std::move(raw).error());
  if (!*raw) return orvel::make_unexpected(args.missing(key));
  core::JsonCursor cursor(**raw);
  auto value = read(cursor);
  if (!value) return orvel::make_unexpected(args.invalid(key, std::move(value).error().message));
  if (auto end = cursor.finish(); !end) {
    return orvel::make_unexpected(args.invalid(key, std::move(end).error().message));
  }
  return std::move(*value);
}

// The same for an optional value: an absent key or null gives nothing.
template <class T>
ArgResult<std::optional<T>> extract_optional_arg_with(const CommandArgs& args, std::string_view key,
                                                      const ArgReader<T>& read) {
  auto raw = args.raw_value(key);
  if (!raw) return orvel::make_unexpected(std::move(raw).error());
  if (!*raw) return std::optional<T>{};
  core::JsonCursor null_check(**raw);
  if (auto is_null = null_check.try_null(); is_null && *is_null) return std::optional<T>{};
  auto value = extract_arg_with<T>(args, key, read);
  if (!value) return orvel::make_unexpected(std::move(value).error());
  return std::optional<T>(std::move(*value));
}

ArgResult<std::string> extract_string_arg(const CommandArgs& args, std::string_view key);
ArgResult<std::optional<std::string>> extract_optional_string_arg(const CommandArgs& args,
                                                                  std::string_view key);
ArgResult<bool> extract_bool_arg(const CommandArgs& args, std::string_view key);
// A JSON array of integers 0 to 255, as bytes in array order. A bytes payload is refused like
// for any other keyed value: the raw body carries no keys (see CommandArgs::body for commands
// that take the whole body as bytes).
ArgResult<std::string> extract_bytes_arg(const CommandArgs& args, std::string_view key);
// A JSON integer from 0 to 2^64-1: no fraction, no exponent, not negative.
ArgResult<std::uint64_t> extract_unsigned_arg(const CommandArgs& args, std::string_view key);
ArgResult<std::uint64_t> extract_integer_arg(const CommandArgs& args, std::string_view key);
ArgResult<std::uint32_t> extract_u32_arg(const CommandArgs& args, std::string_view key);

}  // namespace orvel::app
