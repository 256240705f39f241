#pragma once
// The atomic replacement used inside game workspaces: the new file is written in a fresh
// ".stage-<32 hex>" folder beside the target and moved over it, and the stage folder is removed
// whether or not that worked.
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/expected.hpp"

namespace orvel::core {

struct WorkspaceWriteError {
  enum class Kind {
    linked,       // the target is a link
    not_regular,  // the target is a folder
    system,       // any other failing call; `error` says which
  };
  Kind kind = Kind::system;
  std::error_code error;
};

// Replaces `folder`/`name` with `bytes`. An absent target and an existing regular file are both
// fine. The folder itself is not examined: callers pass folders they have resolved.
orvel::expected<void, WorkspaceWriteError> write_workspace_file(const std::filesystem::path& folder,
                                                                std::string_view name,
                                                                std::string_view bytes);

}  // namespace orvel::core
