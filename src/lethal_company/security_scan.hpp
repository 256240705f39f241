#pragma once
// The malware scan a profile must pass before it is used. The system scanner (ClamAV's clamscan
// here) runs once over a path with a time bound; only its exit code 0 passes, anything else
// refuses with the first line it wrote, and a scanner that is missing never counts as a pass.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace orvel::lethal_company {

inline constexpr std::string_view kScannerUnavailable =
    "Microsoft Defender is unavailable. Orvel blocked this mod operation because the file could "
    "not be checked.";
inline constexpr std::string_view kScanNoReason =
    "Microsoft Defender reported a threat or scan error.";

struct ScanSettings {
  std::filesystem::path program = "/usr/bin/clamscan";
  // The workspace lock is held for the whole scan, so a scanner that hangs is killed here.
  std::chrono::milliseconds time_limit{600'000};
};

void set_scan_settings(ScanSettings settings);
ScanSettings scan_settings();

// The scanner to run: the setting's program, or in test builds ORVEL_TEST_SCANNER when it is set.
std::filesystem::path scanner_program();

// "10 minutes", "1 minute", "1500 milliseconds".
std::string describe_time_limit(std::chrono::milliseconds limit);

// The refusal reason of a scanner that did not exit 0: the first line of its standard output,
// then of its standard error, that is not blank, trimmed.
std::string scan_refusal_reason(std::string_view out, std::string_view err);

// Scans the file or folder at `path` (recursively), blocking until the scanner ends or is killed.
orvel::expected<void, std::string> scan_with_defender(const std::filesystem::path& path);

}  // namespace orvel::lethal_company
