// The conflict walk over an "lml" folder of 30,000 entries (300 mod folders of 99 files each),
// against `find lml -type f` started for each walk (its start counts, as a launcher calling it
// would pay it). Each pair runs alternately for many rounds (--rounds=N) and prints
// min/median/max of orvel/find (below 1 means we are faster).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "bench_files.hpp"
#include "paired.hpp"
#include "rdr2/deployment.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kMods = 300;
constexpr int kFilesPerMod = 99;

}  // namespace

int main(int argc, char** argv) {
  const int rounds = orvel::bench::rounds_argument(argc, argv, 30);
  const fs::path base = orvel::bench::fresh_scratch_folder("rdr2-lml");
  const fs::path lml = base / "lml";
  for (int m = 0; m < kMods; ++m) {
    for (int f = 0; f < kFilesPerMod; ++f) {
      orvel::bench::write_whole(
          lml / fmt::format("mod_{:03}", m) / fmt::format("file_{:02}.ytd", f), "x");
    }
  }
  std::set<std::string> names;
  for (int t = 0; t < 512; ++t) names.insert(fmt::format("texture_{:03}.ytd", t));

  auto ours = [&]() -> double {
    bool ok = true;
    const double seconds = orvel::bench::seconds_of(
        [&] { ok = static_cast<bool>(orvel::rdr2::check_lml_conflicts(lml, names)); });
    return ok ? seconds : -1;
  };
  const std::string command = "find '" + lml.string() + "' -type f >/dev/null";
  auto peer = [&]() -> double {
    int status = 0;
    const double seconds = orvel::bench::seconds_of([&] { status = std::system(command.c_str()); });
    return status == 0 ? seconds : -1;
  };
  const bool ok =
      orvel::bench::run_and_print(rounds, "lml conflict walk, 30,000 entries", "find -type f", ours,
                                  peer, orvel::bench::Goal::below(1.2));
  std::error_code ignored;
  fs::remove_all(base, ignored);
  return ok ? 0 : 1;
}
