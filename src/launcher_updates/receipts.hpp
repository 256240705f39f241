#pragma once
// What an update worker leaves behind for the next start: a small receipt in its staged folder.
// The result command reports the newest one once and clears the finished folders.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace orvel::launcher_updates {

struct Receipt {
  std::string version;
  bool success = false;

  bool operator==(const Receipt&) const = default;
};

inline constexpr std::size_t kReceiptCap = 256;
// Entries of the update folder looked at, in listing order.
inline constexpr std::size_t kReceiptEntryLimit = 48;

// An object with both keys (others ignored, none twice) or an array of the two values.
std::optional<Receipt> parse_receipt(std::string_view bytes);
// Compact, "version" first.
std::string write_receipt(const Receipt& receipt);

// The newest receipt among the first 48 entries of the own data root's update folder; every
// folder whose receipt was read is removed, except one whose worker is still running. Null when
// there is no update folder or no receipt.
orvel::expected<std::optional<Receipt>, std::string> take_orvel_update_result(
    const std::filesystem::path& own_root);

}  // namespace orvel::launcher_updates
