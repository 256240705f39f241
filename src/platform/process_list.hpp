#pragma once
// Which programs are running, by executable file name, from /proc.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/types.h>

#include "base/expected.hpp"

namespace orvel::platform {

struct ProcessEntry {
  pid_t pid = 0;
  std::string name;  // base name of the executable
};

// Every process whose name can be learnt: the base name of its "exe" link, else of the first
// "cmdline" element (split at "/" and "\"), never "comm" (cut to 15 bytes). Processes that vanish
// or refuse access are skipped; only a /proc that cannot be listed is an error.
orvel::expected<std::vector<ProcessEntry>, std::error_code> list_processes();

// True at the first process whose executable name equals one of `names` (same byte length,
// ASCII case ignored), where a process has two names: the base name of its "exe" link and that
// of its argv[0] (split at "/" and "\"). A program run through a loader such as Wine shows its
// own name only in argv[0]. Processes that vanish or refuse access are passed over; a process
// table that cannot be listed, or whose listing breaks off, is an error.
orvel::expected<bool, std::error_code> any_process_running(std::span<const std::string> names);
// The same over a process table mounted at `proc` (a container's, or a test's tree).
orvel::expected<bool, std::error_code> any_process_running_in(const std::filesystem::path& proc,
                                                              std::span<const std::string> names);

// The base name of an "exe" link target or an argv[0]: the part after the last "/" or "\", with
// the " (deleted)" mark of a replaced executable removed.
std::string executable_base_name(std::string_view text);

}  // namespace orvel::platform
