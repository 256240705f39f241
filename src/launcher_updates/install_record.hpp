#pragma once
// What the setup program leaves about the installed launcher, and whether any Java program runs.
// Both are read fresh at each call and hold no state.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace orvel::launcher_updates {

inline constexpr std::string_view kMainBinaryName = "orvel-design-preview.exe";
inline constexpr std::string_view kInstallRecordFileName = "install-record.json";
inline constexpr std::size_t kInstallRecordCap = 8'192;
// A value must fit 1,024 UTF-16 units with its terminating NUL.
inline constexpr std::size_t kInstallValueUnitLimit = 1'023;

inline constexpr std::string_view kInstallWithSetupFirst =
    "Install Orvel with the Windows setup first to receive updates.";

// "$XDG_CONFIG_HOME/dev.orvel.design-preview/install-record.json" (else under ~/.config);
// nothing when no configuration folder is known.
std::optional<std::filesystem::path> install_record_path();

// One string value of the install record: nothing when the record is missing, larger than its
// cap, not one JSON object, or the value is missing, not a string or longer than the limit. The
// text ends at its first NUL.
std::optional<std::string> read_uninstall_value(std::string_view name);

// The registered main executable of the installed release of `expected_version`: its folder
// joined with kMainBinaryName, which must be a plain file there.
orvel::expected<std::filesystem::path, std::string> find_installed_release(
    std::string_view expected_version);

// True when a process named java or javaw (".exe" or not, any letter case) runs, and when the
// process list cannot be read.
bool java_process_running();

}  // namespace orvel::launcher_updates
