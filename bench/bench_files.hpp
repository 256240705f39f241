#pragma once
// The files a benchmark lays out: a fresh scratch folder (under ORVEL_BENCH_DIR when it is set,
// for a disk other than the temporary one), and whole files written and read back.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace orvel::bench {

// `size` bytes that no compressor or cache can shorten: a fixed xorshift stream, the same each run.
inline std::string incompressible_bytes(std::uint64_t size) {
  std::string bytes(size, '\0');
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(bytes.data() + i, &state, 8);
  }
  return bytes;
}

// A new empty folder named "{prefix}-XXXXXX"; the benchmark ends when none can be made.
inline std::filesystem::path fresh_scratch_folder(std::string_view prefix) {
  const char* override_dir = std::getenv("ORVEL_BENCH_DIR");
  const std::filesystem::path parent =
      override_dir ? std::filesystem::path(override_dir) : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(parent);
  std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "mkdtemp failed in %s\n", parent.c_str());
    std::exit(1);
  }
  return pattern;
}

inline void write_whole(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace orvel::bench
