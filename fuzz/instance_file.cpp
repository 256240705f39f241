// The modpack's instance file, through both of its readers: the store's strict reader (whatever it
// accepts re-encodes and reads back to the same file; the summary built from a real file on disk
// stays within its limits) and the launch's reader of the pinned loader version.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "commands/launch_commands/loaders.hpp"
#include "core/text/utf8.hpp"
#include "fuzz_support.hpp"
#include "modpacks/store.hpp"

namespace fs = std::filesystem;
namespace mp = orvel::modpacks;

namespace {

constexpr std::string_view kFolderName = "fuzz-pack";

// One folder tree serves every input of the process and goes away at a normal exit. A failed
// property aborts, which runs no destructors, so the tree then stays on disk.
struct Scratch {
  fs::path root;
  fs::path folder;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "orvel-fuzz-instance-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern holds the real path only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    folder = root / mp::kInstancesFolder / std::string(kFolderName);
    fs::create_directories(folder);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// A capped text with no control characters either.
void require_clean(std::string_view text, std::size_t max_chars) {
  orvel::fuzz::require_capped_text(text, max_chars);
  // The unsigned type matters: as signed chars, the bytes of non-ASCII letters would be negative
  // and fail the first comparison.
  for (unsigned char c : text) FUZZ_REQUIRE(c >= 0x20 && c != 0x7f);
}

// Accepts 1 to 100 bytes of digits, lower-case letters, '-' and '.': "0.16.5" passes, "0.16_5"
// does not.
bool pin_text(std::string_view pin) {
  if (pin.empty() || pin.size() > 100) return false;
  for (char c : pin) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '.')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto file = mp::parse_metadata_file(text);
  if (file) {
    FUZZ_REQUIRE(orvel::core::is_valid_utf8(file->name));
    auto again = mp::parse_metadata_file(mp::encode_metadata_file(*file));
    FUZZ_REQUIRE(again && again->name == file->name && again->version == file->version &&
                 again->game_version == file->game_version && again->loader == file->loader);
  }

  // Inputs over the cap have only been through the strict reader above; the readers that take a
  // path never see them.
  if (size > mp::kInstanceFileCap) return 0;
  const fs::path instance = scratch.folder / mp::kInstanceFileName;
  {
    // Truncating keeps the tail of a longer earlier input out of this one.
    std::ofstream out(instance, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Stops on a failed write, since the checks below compare results from the file with results
    // from the text.
    if (!out.flush()) std::abort();
  }

  auto summary = mp::read_modpack_summary(scratch.root, scratch.folder, kFolderName, true);
  if (summary) {
    // One direction only: a summary needs text the strict reader accepts, but accepted text may
    // still give no summary.
    FUZZ_REQUIRE(file.has_value());
    FUZZ_REQUIRE(summary->id == "local:" + std::string(kFolderName) && summary->local);
    FUZZ_REQUIRE(!summary->name.empty());
    require_clean(summary->name, 64);
    require_clean(summary->game_version, 28);
    require_clean(summary->loader, 24);
  }

  // Refused text still reaches the launch's reader, with a fixed game version and loader in place
  // of the parsed ones.
  const std::string game = file ? file->game_version : "1.20.1";
  const std::string loader = file ? file->loader : "NeoForge";
  auto pin = orvel::launch_commands::read_profile_metadata(instance, game, loader);
  // Success without a pin is allowed, hence the two tests before the text is checked.
  if (pin && *pin) FUZZ_REQUIRE(pin_text(**pin));
  return 0;
}
