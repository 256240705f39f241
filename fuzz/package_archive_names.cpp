// Entry names of a package archive: each input is split at newlines into up to eight names, packed
// into a real archive and extracted. Whatever is accepted lands inside the destination as plain
// files and folders whose every component the Windows name rules accept; nothing is written
// beside the destination.
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "lethal_company/package_archive.hpp"

namespace fs = std::filesystem;
namespace lc = orvel::lethal_company;

namespace {

struct Scratch {
  fs::path root;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "orvel-fuzz-names-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names;
  for (std::size_t start = 0; start <= input.size() && names.size() < 8;) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string name(input.substr(start, end - start));
    if (name.find('\0') == std::string::npos && !name.empty()) names.push_back(name);
    start = end + 1;
  }
  for (const std::string& name : names) {
    // The checks themselves must agree with what they promise on their own.
    if (lc::passes_archive_path_check(name)) {
      FUZZ_REQUIRE(name.find(':') == std::string::npos);
    }
  }

  const fs::path box = scratch().root / "box";
  std::error_code ignored;
  fs::remove_all(box, ignored);
  fs::create_directories(box / "dest");
  const fs::path archive_path = box / "p.zip";
  int error = 0;
  zip_t* archive = zip_open(archive_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) std::abort();
  for (const std::string& name : names) {
    zip_source_t* source = zip_source_buffer(archive, "x", 1, 0);
    if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) zip_source_free(source);
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return 0;
  }
  auto result = lc::validate_package_archive(archive_path, box / "dest");
  for (const auto& entry : fs::directory_iterator(box)) {
    const std::string n = entry.path().filename().string();
    FUZZ_REQUIRE(n == "dest" || n == "p.zip");
  }
  if (result) {
    for (auto it = fs::recursive_directory_iterator(box / "dest");
         it != fs::recursive_directory_iterator(); ++it) {
      FUZZ_REQUIRE(!it->is_symlink());
      FUZZ_REQUIRE(lc::is_valid_windows_component(it->path().filename().string()));
    }
  }
  return 0;
}
