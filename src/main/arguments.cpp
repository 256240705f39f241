/*
 * Splits a command's JSON argument record into one slice of text per key and reads typed values
 * from those slices. The constructor does the whole scan through read_members, and a malformed
 * body does not fail construction: the error is stored. raw_value then hands out a slice, an
 * absence or the stored error, and the extract functions run one reader over the slice through the
 * header's templates. A bad body therefore surfaces at the first key asked for, in an error naming
 * that key.
 */
#include "main/arguments.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace orvel::app {

std::string ArgumentError::message() const {
  switch (kind) {
    case Kind::missing_key:
      return fmt::format("command {} missing required key {}", command, key);
    case Kind::bytes_payload:
      return fmt::format(
          "command {} expected a value for key {} but the IPC call used a bytes payload", command,
          key);
    // Leaves the switch for the return below, the one sentence that uses `cause`.
    case Kind::invalid_value:
      break;
  }
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::string ArgumentError::wrapped_message() const {
  // This kind already has the wrapped form, and wrapping it again would repeat the prefix. A
  // missing `id` of `open` becomes "invalid args `id` for command `open`: command open missing
  // required key id".
  if (kind == Kind::invalid_value) return message();
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message());
}

CommandArgs::CommandArgs(std::string command, std::string body, bool bytes_payload)
    : command_(std::move(command)), body_(std::move(body)), bytes_payload_(bytes_payload) {
  // Raw bytes are not scanned as JSON; raw_value answers each key with the bytes payload error
  // instead.
  if (bytes_payload_) return;
  if (auto parsed = read_members(); !parsed) {
    // Drops the members read before the error, so a half-read record leaves no keys behind.
    members_.clear();
    body_error_ = std::move(parsed).error();
  }
}

core::JsonResult<void> CommandArgs::read_members() {
  // An empty body is a call without arguments.
  if (body_.find_first_not_of(" \t\r\n") == std::string::npos) return {};
  core::JsonCursor cursor(body_);
  auto kind = cursor.peek();
  if (!kind) return orvel::make_unexpected(std::move(kind).error());
  if (*kind != core::JsonKind::object) {
    // Not a record: there is no key to find, but the document must still be well-formed.
    ORVEL_JSON_TRY(cursor.skip_value());
    // A body such as [1] ends up with no members and no error, so a required key is reported as
    // missing, not invalid.
    return cursor.finish();
  }
  ORVEL_JSON_TRY(cursor.begin_object());
  while (true) {
    auto key = cursor.next_key();
    if (!key) return orvel::make_unexpected(std::move(key).error());
    if (!*key) break;
    std::string name(**key);
    auto raw = cursor.read_raw_value();
    if (!raw) return orvel::make_unexpected(std::move(raw).error());
    // Stores an offset into body_ rather than a view, so the member stays right when the object is
    // copied or moved. In {"a":17} the value has offset 5 and length 2.
    Member member{std::move(name), static_cast<std::size_t>(raw->data() - body_.data()),
                  raw->size()};
    // Replacing in place keeps keys unique, so the first match in raw_value is the only one.
    // {"a":1,"a":2} leaves one member, whose text is 2.
    auto same = std::find_if(members_.begin(), members_.end(),
                             [&](const Member& m) { return m.key == member.key; });
    if (same != members_.end()) {
      *same = std::move(member);
    } else {
      members_.push_back(std::move(member));
    }
  }
  return cursor.finish();
}

// The two failures are tested before the lookup, since in both cases members_ is empty and every
// key would look absent. The returned view points into body_, so it must not outlive this object.
ArgResult<std::optional<std::string_view>> CommandArgs::raw_value(std::string_view key) const {
  if (bytes_payload_) return orvel::make_unexpected(bytes_payload_error(key));
  if (body_error_) return orvel::make_unexpected(invalid(key, body_error_->message));
  for (const auto& member : members_) {
    if (member.key == key) {
      return std::optional<std::string_view>(
          std::string_view(body_).substr(member.offset, member.length));
    }
  }
  // Absence is a success with an empty optional, which lets the caller choose between a missing
  // key error and no value.
  return std::optional<std::string_view>{};
}

// `cause` stays empty because message() builds this kind's sentence from the command and key
// alone.
ArgumentError CommandArgs::missing(std::string_view key) const {
  return ArgumentError{ArgumentError::Kind::missing_key, command_, std::string(key), {}};
}

ArgumentError CommandArgs::invalid(std::string_view key, std::string cause) const {
  return ArgumentError{ArgumentError::Kind::invalid_value, command_, std::string(key),
                       std::move(cause)};
}

ArgumentError CommandArgs::bytes_payload_error(std::string_view key) const {
  return ArgumentError{ArgumentError::Kind::bytes_payload, command_, std::string(key), {}};
}

ArgResult<std::string> extract_string_arg(const CommandArgs& args, std::string_view key) {
  // The type is spelled out because it cannot be deduced from a lambda passed where a
  // std::function is expected.
  return extract_arg_with<std::string>(args, key,
                                       [](core::JsonCursor& c) { return c.read_string(); });
}

ArgResult<std::optional<std::string>> extract_optional_string_arg(const CommandArgs& args,
                                                                  std::string_view key) {
  // The reader runs just for a value that is present and not null. The null test uses a cursor of
  // its own, so this read starts at the beginning of the slice.
  return extract_optional_arg_with<std::string>(
      args, key, [](core::JsonCursor& c) { return c.read_string(); });
}

ArgResult<bool> extract_bool_arg(const CommandArgs& args, std::string_view key) {
  return extract_arg_with<bool>(args, key, [](core::JsonCursor& c) { return c.read_bool(); });
}

// The string is a byte container and may hold zeros, so use its size and not a terminator.
// [72,105] gives the two bytes of "Hi", and [] gives an empty string.
ArgResult<std::string> extract_bytes_arg(const CommandArgs& args, std::string_view key) {
  return extract_arg_with<std::string>(args, key,
                                       [](core::JsonCursor& c) -> core::JsonResult<std::string> {
                                         ORVEL_JSON_TRY(c.begin_array());
                                         std::string bytes;
                                         while (true) {
                                           auto more = c.has_next_element();
                                           if (!more)
                                             return orvel::make_unexpected(std::move(more).error());
                                           if (!*more) break;
                                           auto byte = c.read_u8();
                                           // One bad element fails the whole argument, and the
                                           // bytes gathered so far are discarded.
                                           if (!byte)
                                             return orvel::make_unexpected(std::move(byte).error());
                                           bytes.push_back(static_cast<char>(*byte));
                                         }
                                         return bytes;
                                       });
}

ArgResult<std::uint64_t> extract_unsigned_arg(const CommandArgs& args, std::string_view key) {
  return extract_arg_with<std::uint64_t>(args, key,
                                         [](core::JsonCursor& c) { return c.read_u64(); });
}

// Shares the unsigned reader, so despite the name a negative number is refused.
ArgResult<std::uint64_t> extract_integer_arg(const CommandArgs& args, std::string_view key) {
  return extract_unsigned_arg(args, key);
}

// Reads 32 bits directly instead of narrowing a 64-bit result, so no cast here can drop high bits.
ArgResult<std::uint32_t> extract_u32_arg(const CommandArgs& args, std::string_view key) {
  return extract_arg_with<std::uint32_t>(args, key,
                                         [](core::JsonCursor& c) { return c.read_u32(); });
}

}  // namespace orvel::app
