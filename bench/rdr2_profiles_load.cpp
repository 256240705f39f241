// Loading 24 texture-mod profiles of 32 imports x 512 textures each with every record checked,
// against Node reading the same folders and JSON.parse-ing every record file, timed inside Node
// (its start-up is not counted). The files are made before anything is timed and removed at the
// end; each pair runs alternately for many rounds (--rounds=N) and prints min/median/max of
// orvel/node (below 1 means we are faster).
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "bench_files.hpp"
#include "paired.hpp"
#include "rdr2/records.hpp"

namespace {

namespace fs = std::filesystem;
using orvel::bench::write_whole;

constexpr int kProfiles = 24;
constexpr int kImports = 32;
constexpr int kTextures = 512;
constexpr std::size_t kExpectedImports = kProfiles * kImports;

std::string id_of(int n) {
  return fmt::format("{:032x}", n);
}

fs::path make_profiles(const fs::path& base) {
  fs::path root = base / "rdr2";
  for (int p = 0; p < kProfiles; ++p) {
    fs::path profile = root / id_of(1000 + p);
    write_whole(profile / "profile.json", fmt::format("{{\"name\":\"Profile {}\"}}", p));
    for (int i = 0; i < kImports; ++i) {
      const std::string id = id_of(p * 100 + i + 1);
      std::string record = "{\"id\":\"" + id + "\",\"name\":\"" +
                           fmt::format("{} Horse textures {}", (i * 7) % 32, i) +
                           "\",\"textures\":[";
      for (int t = 0; t < kTextures; ++t) {
        if (t > 0) record += ",";
        record += fmt::format("{{\"name\":\"horse_{:03}_coat_{}.ytd\",\"bytes\":{}}}", t, i,
                              4096 + t * 13);
      }
      record += fmt::format("],\"nexus\":{{\"modId\":{},\"fileId\":{},\"version\":\"1.{}\"}}}}",
                            100 + i, 2000 + i, i);
      write_whole(profile / id / "import.json", record);
    }
  }
  return root;
}

double ours(const fs::path& root) {
  std::size_t imports = 0;
  bool ok = true;
  const double seconds = orvel::bench::seconds_of([&] {
    for (int p = 0; p < kProfiles; ++p) {
      auto profile = orvel::rdr2::load_rdr2_profile(root / id_of(1000 + p), id_of(1000 + p));
      if (!profile) {
        std::fprintf(stderr, "%s\n", profile.error().message().c_str());
        ok = false;
        return;
      }
      imports += profile->imports.size();
    }
  });
  return ok && imports == kExpectedImports ? seconds : -1;
}

// Node lists each profile folder, reads and parses "profile.json" and every "import.json", and
// sorts the imports by lower-case name: the same work without the checks.
double node_side(const fs::path& root) {
  const std::string script =
      "const fs=require('fs'),path=require('path');const root=process.argv[1];"
      "const s=process.hrtime.bigint();let n=0;"
      "for(const p of fs.readdirSync(root)){const dir=path.join(root,p);"
      "const meta=JSON.parse(fs.readFileSync(path.join(dir,'profile.json'),'utf8'));"
      "const imports=[];for(const e of fs.readdirSync(dir)){if(!/^[0-9a-f]{32}$/.test(e))continue;"
      "imports.push(JSON.parse(fs.readFileSync(path.join(dir,e,'import.json'),'utf8')));}"
      "imports.sort((a,b)=>{const x=a.name.toLowerCase(),y=b.name.toLowerCase();"
      "return x<y?-1:x>y?1:0;});n+=imports.length+(meta.name?0:1);}"
      "const e=process.hrtime.bigint();console.log(n+' '+(Number(e-s)/1e9));";
  const std::string command = "node -e \"" + script + "\" " + root.string();
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::size_t count = 0;
  double seconds = -1;
  if (std::fscanf(pipe, "%zu %lf", &count, &seconds) != 2) seconds = -1;
  if (::pclose(pipe) != 0 || count != kExpectedImports) {
    std::fprintf(stderr, "node failed (%zu imports)\n", count);
    return -1;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = orvel::bench::rounds_argument(argc, argv, 15);
  const fs::path base = orvel::bench::fresh_scratch_folder("orvel-bench-rdr2-profiles");
  const fs::path root = make_profiles(base);
  const bool ok = orvel::bench::run_and_print(
      rounds, "24 RDR2 profiles of 32 imports x 512 textures", "node JSON.parse",
      [&] { return ours(root); }, [&] { return node_side(root); }, orvel::bench::Goal::below(1.0));
  std::error_code ignored;
  fs::remove_all(base, ignored);
  return ok ? 0 : 1;
}
