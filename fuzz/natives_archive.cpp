// Drives the natives extraction over arbitrary archive bytes. Whatever they hold, nothing may
// appear beside the target folder, nothing inside it may be a link or a leftover staging folder,
// what it holds stays under the unpack cap, and a refused archive leaves it as it was (empty).
// Seeds: fuzz/corpus/natives_archive (real jar shapes, a lying member, hostile names).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "commands/launch_commands/natives.hpp"
#include "core/zip/bounded_zip.hpp"

namespace {

namespace fs = std::filesystem;

// One private folder per run: a tmpfs when there is one, since every input is a file.
const fs::path& work_root() {
  static const fs::path root = [] {
    std::string pattern =
        fs::is_directory("/dev/shm") ? std::string("/dev/shm") : fs::temp_directory_path().string();
    pattern += "/orvel-fuzz-natives-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  static const bool cleaned_at_exit = [] {
    return std::atexit([] {
             std::error_code ignored;
             fs::remove_all(root, ignored);
           }) == 0;
  }();
  (void)cleaned_at_exit;
  return root;
}

[[noreturn]] void violation(const char* what, const fs::path& at) {
  std::fprintf(stderr, "natives archive: %s: %s\n", what, at.c_str());
  std::abort();
}

// Only `expected` may be in `folder`.
void expect_only(const fs::path& folder, const fs::path& expected_a, const fs::path& expected_b) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path() != expected_a && entry.path() != expected_b) {
      violation("written outside the folder", entry.path());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& root = work_root();
  const fs::path jar = root / "in.jar";
  const fs::path box = root / "box";
  const fs::path target = box / "natives";
  {
    std::ofstream out(jar, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  fs::create_directories(target);

  const auto result = orvel::launch_commands::extract_natives(jar, target, {"META-INF/"});

  expect_only(root, jar, box);
  expect_only(box, target, target);
  std::uint64_t total = 0;
  bool any = false;
  for (auto it = fs::recursive_directory_iterator(target); it != fs::recursive_directory_iterator();
       ++it) {
    any = true;
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) violation("a link in the folder", it->path());
    // The staging folder sits at the top; a member may bear the name deeper down.
    if (it.depth() == 0 &&
        it->path().filename().string().starts_with(orvel::core::kUnpackStagingPrefix)) {
      violation("a staging folder left behind", it->path());
    }
    if (fs::is_regular_file(status)) {
      total += fs::file_size(it->path());
    } else if (!fs::is_directory(status)) {
      violation("neither a file nor a folder", it->path());
    }
  }
  if (total > orvel::launch_commands::kNativesUnpackCap) violation("past the unpack cap", target);
  if (!result && any) violation("a refused archive left something", target);

  std::error_code ignored;
  fs::remove_all(box, ignored);
  return 0;
}
