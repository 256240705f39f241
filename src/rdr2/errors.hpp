#pragma once
// How RDR2 operations fail: one finished sentence for the interface. A fixed sentence passes
// through every layer unchanged; a failure of the system, the UTF-8 decoder, the JSON reader or
// writer or the runtime is wrapped as "RDR2 workspace: {}" once, where it arises, and never again.
#include <string>
#include <string_view>
#include <system_error>

#include "base/expected.hpp"
#include "core/json/json_cursor.hpp"

namespace orvel::rdr2 {

inline constexpr std::string_view kAppDataUnavailable = "Windows app data is unavailable.";
inline constexpr std::string_view kUnexpectedDataDirectory = "Unexpected Orvel data directory.";
inline constexpr std::string_view kLinkedEntry =
    "Linked files or junctions are not supported in this workspace.";
inline constexpr std::string_view kFolderOccupied =
    "An expected RDR2 folder is occupied by a file.";
inline constexpr std::string_view kCappedFileRefused =
    "File is missing, is not a regular file, or exceeds its size limit.";
inline constexpr std::string_view kFileGrewPastCap = "File exceeds its size limit.";
inline constexpr std::string_view kWorkspaceFileNotRegular =
    "Workspace file is not a regular file.";
inline constexpr std::string_view kWorkspaceBusy =
    "Another RDR2 operation is in progress, or Orvel data is not writable.";
inline constexpr std::string_view kLockInvalid = "RDR2 workspace lock is invalid.";
inline constexpr std::string_view kOwnerInvalid = "RDR2 workspace ownership file is invalid.";
inline constexpr std::string_view kInvalidProfileId = "Invalid modpack ID.";
inline constexpr std::string_view kProfileGone = "Modpack no longer exists.";
inline constexpr std::string_view kImportFolderGone = "Stored ZIP folder is missing.";
inline constexpr std::string_view kTextureMetadataInvalid = "Stored texture metadata is invalid.";
inline constexpr std::string_view kRunningCheckFailed = "Could not check running games.";
inline constexpr std::string_view kPathNotUnicode = "path contains invalid UTF-8 characters";

class Rdr2Error {
 public:
  // A finished sentence of this subsystem, passed on unchanged.
  static Rdr2Error sentence(std::string_view text) { return Rdr2Error(std::string(text), false); }
  // Another component's own description, wrapped here and only here.
  static Rdr2Error wrapped(std::string_view description) {
    return Rdr2Error("RDR2 workspace: " + std::string(description), true);
  }
  // The operating system's text for `error`, never a text that carries paths.
  static Rdr2Error system(std::error_code error) { return wrapped(error.message()); }

  // What the interface shows.
  const std::string& message() const noexcept { return message_; }
  bool is_wrapped() const noexcept { return wrapped_; }
  friend bool operator==(const Rdr2Error&, const Rdr2Error&) = default;

 private:
  Rdr2Error(std::string message, bool wrapped) : message_(std::move(message)), wrapped_(wrapped) {}
  std::string message_;
  bool wrapped_ = false;
};

template <class T>
using Rdr2Result = orvel::expected<T, Rdr2Error>;

inline orvel::unexpected<Rdr2Error> fail(std::string_view sentence) {
  return orvel::make_unexpected(Rdr2Error::sentence(sentence));
}
inline orvel::unexpected<Rdr2Error> fail_system(std::error_code error) {
  return orvel::make_unexpected(Rdr2Error::system(error));
}

// A JSON reading or writing failure, with the JSON component's own description.
inline Rdr2Error rdr2_json_error(const core::JsonError& error) {
  return Rdr2Error::wrapped(error.message);
}

}  // namespace orvel::rdr2
