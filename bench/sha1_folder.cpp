// Verifying a warm game install: streaming SHA-1 over a folder of many files of mixed sizes,
// against the system's sha1sum over the same files, with 1 MiB and with 64 KiB reads. The sides
// run alternately for many rounds (--rounds=N, after a warm-up round) and each pair prints the
// min/median/max of orvel/sha1sum (below 1 means we are faster).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/crypto/hash.hpp"
#include "paired.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t seed = 0x0e5e1f01de5ULL;
constexpr int file_count = 2000;
constexpr int folder_count = 20;

struct DataSet {
  fs::path root;
  std::vector<fs::path> files;
  std::uint64_t total_bytes = 0;
};

// Sizes come straight from the engine's output (its sequence is fixed by the standard, unlike
// the distributions), so every machine builds the same folder: mostly small assets, some
// medium files and a few large archives, as in a game install (about 288 MB in all).
std::uint64_t file_size(std::mt19937_64& engine) {
  std::uint64_t kind = engine() % 100;
  std::uint64_t r = engine();
  if (kind < 80) return 1024 + r % (32 * 1024 - 1024);
  if (kind < 97) return 32 * 1024 + r % (512 * 1024 - 32 * 1024);
  return 1024 * 1024 + r % (3 * 1024 * 1024 + 1);
}

// Contents come from an engine of their own per file, so the size sequence is the same whether
// or not the files are (re)written.
void write_file(const fs::path& path, std::uint64_t size, std::uint64_t file_seed) {
  std::mt19937_64 engine(file_seed);
  std::vector<std::uint64_t> words((size + 7) / 8);
  for (auto& word : words) word = engine();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(size));
  if (!out) {
    std::fprintf(stderr, "could not write %s\n", path.c_str());
    std::exit(1);
  }
}

DataSet make_data_set() {
  DataSet data;
  const char* override_dir = std::getenv("ORVEL_BENCH_DIR");
  fs::path base = override_dir ? fs::path(override_dir) : fs::temp_directory_path() / "orvel-bench";
  data.root = base / "sha1-folder-v2";
  bool complete = fs::exists(data.root / ".complete");
  if (!complete) {
    fs::remove_all(data.root);
    fs::create_directories(data.root);
  }
  std::mt19937_64 engine(seed);
  for (int i = 0; i < file_count; ++i) {
    fs::path folder = data.root / ("objects-" + std::to_string(i % folder_count));
    fs::path path = folder / ("file-" + std::to_string(i) + ".bin");
    std::uint64_t size = file_size(engine);
    if (!complete) {
      fs::create_directories(folder);
      write_file(path, size, seed + 1 + static_cast<std::uint64_t>(i));
    }
    data.files.push_back(path);
    data.total_bytes += size;
  }
  if (!complete) std::ofstream(data.root / ".complete") << "seed " << seed << '\n';
  return data;
}

const DataSet& data_set() {
  static const DataSet data = make_data_set();
  return data;
}

std::string hash_file(const fs::path& path, std::vector<std::uint8_t>& buffer) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  orvel::core::Hasher hasher(orvel::core::HashAlgorithm::sha1);
  while (true) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got <= 0) break;
    hasher.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
  }
  ::close(fd);
  return hasher.finish_hex();
}

// Walks the folder as the verifier does (listing included), hashing file by file.
std::uint64_t hash_folder(const fs::path& root, std::size_t chunk) {
  std::vector<std::uint8_t> buffer(chunk);
  std::uint64_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().filename() == ".complete") continue;
    if (hash_file(entry.path(), buffer).empty()) return 0;
    ++files;
  }
  return files;
}

int run_shell(const std::string& command) {
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string sha1sum_command(const fs::path& root) {
  return "find '" + root.string() +
         "' -type f -name 'file-*' -print0 | xargs -0 sha1sum > /dev/null";
}

// Both sides must agree on a digest before their speed means anything.
bool digests_agree() {
  const DataSet& data = data_set();
  std::vector<std::uint8_t> buffer(64 * 1024);
  const fs::path& sample = data.files[data.files.size() / 2];
  std::string ours = hash_file(sample, buffer);
  std::string command = "sha1sum '" + sample.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return false;
  char line[128] = {};
  bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return read && std::string(line).substr(0, 40) == ours;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvel::bench;
  const int rounds = rounds_argument(argc, argv, 7);
  const DataSet& data = data_set();
  std::printf("data: %zu files, %.1f MB in %s\n", data.files.size(),
              static_cast<double>(data.total_bytes) / 1e6, data.root.c_str());
  std::fflush(stdout);
  if (!digests_agree()) {
    std::fprintf(stderr, "orvel and sha1sum disagree on a digest\n");
    return 1;
  }
  const std::string command = sha1sum_command(data.root);
  auto sha1sum = [&] {
    int code = -1;
    const double seconds = seconds_of([&] { code = run_shell(command); });
    return code == 0 ? seconds : -1;
  };
  int status = 0;
  for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{64} << 10}) {
    bool complete = true;
    auto ours = [&] {
      return seconds_of([&] { complete &= hash_folder(data.root, chunk) == data.files.size(); });
    };
    auto results = run_paired(rounds, ours, {sha1sum});
    if (results.empty() || !complete) {
      std::fprintf(stderr, "the folder's files were not all hashed\n");
      status = 1;
      continue;
    }
    print_ratio(chunk == std::size_t{1} << 20 ? "SHA-1 of a folder, 1 MiB reads, one thread"
                                              : "SHA-1 of a folder, 64 KiB reads, one thread",
                "sha1sum", results[0], Goal::none());
  }
  return status;
}
