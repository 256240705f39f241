// The self-update's records read from outside: the channel's release record (and the copy kept
// beside a staged installer) and the worker's receipt. The first byte picks the reader. Whatever a
// reader accepts writes back and reads back to the same record, and checking a release never
// fails loudly; a version text that reads is the canonical text of its numbers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "launcher_updates/manifest.hpp"
#include "launcher_updates/receipts.hpp"

namespace lu = orvel::launcher_updates;

namespace {

void check_version_text(std::string_view text) {
  const auto version = lu::parse_release_version(text);
  if (!version) return;
  FUZZ_REQUIRE(text == std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
                           std::to_string(version->patch));
}

void check_manifest(std::string_view bytes) {
  const auto manifest = lu::parse_update_manifest(bytes);
  if (!manifest) return;
  check_version_text(manifest->version);
  lu::UpdateSettings settings;
  settings.release_download_base = "https://github.com/orvel-dev/orvel/releases/download";
  settings.update_public_key = "2ECisKkc6Cbnn5T/AiUaH5tQfT2d/qRS665ddhhoGdk=";
  const auto verified = lu::verify_release(*manifest, settings);
  FUZZ_REQUIRE(verified || !verified.error().empty());
  const auto written = lu::write_update_manifest(*manifest);
  FUZZ_REQUIRE(written.has_value());
  FUZZ_REQUIRE(lu::parse_update_manifest(*written) == *manifest);
}

void check_receipt(std::string_view bytes) {
  const auto receipt = lu::parse_receipt(bytes);
  if (!receipt) return;
  FUZZ_REQUIRE(lu::parse_receipt(lu::write_receipt(*receipt)) == *receipt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      check_manifest(bytes);
      break;
    case 1:
      check_receipt(bytes);
      break;
    default:
      check_version_text(bytes);
      break;
  }
  return 0;
}
