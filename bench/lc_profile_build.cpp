// Building a BepInEx profile from 100 mods and the BepInEx pack, generated like real packages
// (about 300 MB extracted; one mod with 2,000 small files), from archives on disk: checking,
// extracting and laying every package, then the manifest and the swap into place, against
// `unzip -q` of the same archives into one folder each. Reported apart: the malware scan of the
// built profile (clamscan with a one-line test database), the whole profile build from the
// loopback Thunderstore with its peak memory growth, and a reuse of the built profile.
// Archives are made once and kept under ${ORVEL_BENCH_DIR:-$TMPDIR}/orvel-bench/lc-profile.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "fakes/thunderstore_fake.hpp"
#include "lethal_company/catalog_loader.hpp"
#include "lethal_company/profile_build.hpp"
#include "lethal_company/security_scan.hpp"
#include "paired.hpp"

// Generates 101 package archives once, then times two ways of unpacking them: the launcher's own
// steps, which end with a swap into the live folder, and one unzip process per archive. The live
// profile left by the last launcher round is then measured and scanned, so those steps depend on
// the paired run coming first. Finally the same archives are served by a loopback fake to
// prepare_profile, once for a full build and then repeatedly for reuse. The index of a package
// links its archive, its identity and its place in every loop.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace orvel;
using namespace orvel::lethal_company;

// Indexes 0 to 99 are mods and index kMods is the loader pack, which is why the loops over
// packages run to i <= kMods.
constexpr int kMods = 100;

fs::path data_dir() {
  const char* dir = std::getenv("ORVEL_BENCH_DIR");
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(dir ? dir : (tmp ? tmp : "/tmp")) / "orvel-bench" / "lc-profile";
}

// Bytes that compress about as well as real assemblies: random runs between repeated text.
std::string assembly_like(std::size_t size, std::uint64_t seed) {
  std::string out;
  out.reserve(size);
  // The generator below would yield zeros forever from a zero state; adding 1 keeps seed 0 from
  // causing that. Equal seeds give equal bytes, so regenerated packages have the same contents.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  static const std::string text = "System.Runtime.CompilerServices BepInEx.Logging UnityEngine ";
  while (out.size() < size) {
    // Random and text runs alternate in blocks of 256, and both loops test the size so that the
    // result has exactly the requested length. For 1,200 bytes that is two full pairs, 1,024
    // bytes, and then 176 random ones.
    for (int i = 0; i < 256 && out.size() < size; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      out.push_back(static_cast<char>(x));
    }
    // The text starts over in every run, so all full runs are identical and compress well.
    for (std::size_t i = 0; i < 256 && out.size() < size; ++i) out.push_back(text[i % text.size()]);
  }
  return out;
}

struct Entry {
  std::string name;
  std::string bytes;
};

// Writes all entries into one archive, replacing a file already at that path, and returns false on
// any libzip error.
bool write_zip(const fs::path& path, const std::vector<Entry>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return false;
  for (const Entry& e : entries) {
    // The final 0 leaves the buffer owned by the caller. libzip reads it only when the archive is
    // closed, so entries must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, e.bytes.data(), e.bytes.size(), 0);
    if (!source || zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_discard(archive);
      return false;
    }
  }
  // Compression and writing happen in this call, so a full disk, for example, shows up here and
  // not in the loop.
  return zip_close(archive) == 0;
}

std::vector<Entry> pack_entries() {
  std::vector<Entry> e = {
      {"manifest.json", R"({"name":"BepInExPack","version_number":"5.4.2100"})"},
      {"icon.png", assembly_like(12'000, 1)},
      {"README.md", std::string(3'000, 'r')},
      {"BepInExPack/winhttp.dll", assembly_like(25'000, 2)},
      {"BepInExPack/doorstop_config.ini", "[General]\nenabled = true\n"}};
  const char* core[] = {
      "BepInEx.Preloader.dll",     "BepInEx.dll",      "0Harmony.dll", "Mono.Cecil.dll",
      "MonoMod.RuntimeDetour.dll", "MonoMod.Utils.dll"};
  // Seeds 10 to 15 give the six assemblies different contents. The bound must follow the length of
  // core.
  for (int i = 0; i < 6; ++i) {
    e.push_back({std::string("BepInExPack/BepInEx/core/") + core[i],
                 assembly_like(180'000, 10 + static_cast<std::uint64_t>(i))});
  }
  return e;
}

// Builds about 2.9 MB per mod, mostly the assembly and ten bundles. The seed ranges don't overlap:
// icons use 100 to 199, assemblies 1000 to 1099, bundles 5000 to 5999 and sounds start at 90,000,
// so no two of these files are generated from the same seed.
std::vector<Entry> mod_entries(int i) {
  const std::string name = "Mod" + std::to_string(i);
  std::vector<Entry> e = {
      {"manifest.json", "{\"name\":\"" + name + "\",\"version_number\":\"1.0.0\"}"},
      {"icon.png", assembly_like(14'000, 100 + static_cast<std::uint64_t>(i))},
      {"README.md", std::string(4'000, 'd')},
      {"CHANGELOG.md", std::string(1'000, 'c')},
      {"config/Bench." + name + ".cfg", "[Section]\nvalue = 1\n"},
      {"plugins/" + name + "/" + name + ".dll",
       assembly_like(2'400'000, 1000 + static_cast<std::uint64_t>(i))}};
  for (int k = 0; k < 10; ++k) {
    e.push_back({"plugins/" + name + "/assets/bundle" + std::to_string(k),
                 assembly_like(45'000, 5000 + static_cast<std::uint64_t>(i * 10 + k))});
  }
  if (i == 0) {
    // Spread over 20 folders of 100 files: k = 1234 becomes sounds/12/s1234.ogg.
    for (int k = 0; k < 2'000; ++k) {
      e.push_back(
          {"plugins/Mod0/sounds/" + std::to_string(k / 100) + "/s" + std::to_string(k) + ".ogg",
           assembly_like(1'200, 90'000 + static_cast<std::uint64_t>(k))});
    }
  }
  return e;
}

// Gives the identity of the package at an index, without any catalog. Name and version must agree
// with the manifest.json that the entry functions write: 7 gives Bench-Mod7 at 1.0.0, 100 gives
// BepInEx-BepInExPack at 5.4.2100.
ResolvedPackage resolved(int i) {
  ResolvedPackage p;
  if (i == kMods) {
    p.owner = "BepInEx";
    p.name = "BepInExPack";
    p.version.version_number = "5.4.2100";
  } else {
    p.owner = "Bench";
    p.name = "Mod" + std::to_string(i);
    p.version.version_number = "1.0.0";
  }
  p.full_name = p.owner + "-" + p.name;
  return p;
}

// package-0.zip … package-99.zip are the mods, package-100.zip the pack.
std::vector<fs::path> archives() {
  const fs::path dir = data_dir();
  std::vector<fs::path> out;
  for (int i = 0; i <= kMods; ++i) out.push_back(dir / ("package-" + std::to_string(i) + ".zip"));
  // The marker alone decides on reuse; the archives aren't inspected. After a change to the
  // generated entries, the folder has to be removed, or the old archives stay in use.
  if (fs::exists(dir / "complete")) return out;
  fs::create_directories(dir);
  for (int i = 0; i <= kMods; ++i) {
    if (!write_zip(out[static_cast<std::size_t>(i)],
                   i == kMods ? pack_entries() : mod_entries(i))) {
      std::fprintf(stderr, "could not write %s\n", out[static_cast<std::size_t>(i)].c_str());
      std::exit(1);
    }
  }
  // Written last, so an interrupted run leaves no marker and the next one writes every archive
  // again.
  bench::write_whole(dir / "complete", "");
  return out;
}

// Returns the exit code of the child, or -1 if it can't be spawned or is ended by a signal. Since
// args is a copy, its strings are writable and outlive the child's start.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// On Linux this is the peak in KiB since the process started. It never falls, so a difference of
// two readings shows only growth beyond the earlier peak.
long max_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::uintmax_t tree_bytes(const fs::path& root) {
  std::uintmax_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::rounds_argument(argc, argv, 5);
  const std::vector<fs::path> zips = archives();
  const fs::path scratch = bench::fresh_scratch_folder("lc-profile-build");
  const fs::path profiles = scratch / "profiles";
  const fs::path live = profiles / "p";
  const fs::path unzipped = scratch / "unzipped";
  const BepInExGame& row = game_row(Game::lethal_company);
  // A small earlier profile is put in place so that the first round, like the later ones, has
  // something to replace.
  fs::create_directories(live);
  bench::write_whole(live / "orvel-profile.json", "{}");
  bool failed = false;

  const bench::Timed ours = [&]() -> double {
    const fs::path staging = profiles / ".staging-bench";
    const double seconds = bench::seconds_of([&] {
      const fs::path packages = staging / "packages";
      fs::create_directories(packages);
      fs::create_directories(staging / "profile");
      // The staging folder must exist by now. This one object and the files counter are passed to
      // every install, so they carry state from package to package.
      StagedProfile staged(staging / "profile");
      std::uint64_t files = 0;
      ProfileManifest manifest{1, "p", {}, {}, 0};
      for (int i = 0; i <= kMods && !failed; ++i) {
        const fs::path extracted = package_extraction_path(packages, static_cast<std::size_t>(i));
        const ResolvedPackage package = resolved(i);
        auto checked = validate_package_archive(zips[static_cast<std::size_t>(i)], extracted);
        // A failed check skips the install and passes its own error on, so the branch below
        // reports both kinds of failure.
        auto laid = checked ? install_package_into_profile(extracted, staged, package, row, files)
                            : checked;
        if (!laid) {
          std::fprintf(stderr, "package %d: %s\n", i, laid.error().c_str());
          failed = true;
        }
        manifest.installed_package_ids.push_back(package_label(package));
      }
      manifest.installed_files = files;
      // Leaves before the swap, so a half-laid profile never replaces the live one.
      if (failed) return;
      if (auto written = write_manifest(staging / "profile", manifest); !written) failed = true;
      if (auto swapped = activate(staging / "profile", live, profiles, row.title); !swapped) {
        std::fprintf(stderr, "%s\n", swapped.error().c_str());
        failed = true;
      }
    });
    // Outside the timing; the next round starts again from an empty staging folder.
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return failed ? -1 : seconds;
  };
  const bench::Timed unzip = [&]() -> double {
    fs::create_directories(unzipped);
    const double seconds = bench::seconds_of([&] {
      for (int i = 0; i <= kMods && !failed; ++i) {
        // Every archive has a manifest.json, icon.png and README.md at its root, so a shared
        // folder would make unzip meet existing files.
        const fs::path out = unzipped / std::to_string(i);
        if (run({"unzip", "-q", zips[static_cast<std::size_t>(i)].string(), "-d", out.string()}) !=
            0) {
          failed = true;
        }
      }
    });
    std::error_code ignored;
    fs::remove_all(unzipped, ignored);
    return failed ? -1 : seconds;
  };
  int status = 0;
  if (!bench::run_and_print(rounds, "lc profile: check, extract, lay, manifest, swap (101 pkgs)",
                            "unzip -q", ours, unzip, bench::Goal::below(1.0))) {
    status = 1;
  }
  std::printf("  profile: %.1f MB extracted in %zu archives of %.1f MB\n", tree_bytes(live) / 1e6,
              zips.size(), [&] {
                std::uintmax_t total = 0;
                for (const auto& z : zips) total += fs::file_size(z);
                return total / 1e6;
              }());

  // The scan of the built profile, with clamscan and a database of one test signature.
  const fs::path tools = scratch / "tools";
  bench::write_whole(tools / "test.hdb",
                     "44d88612fea8a8f36de82e1278abb02f:68:Orvel.Test.Signature\n");
  // The wrapper adds the small database and passes the scanner's own arguments through unchanged.
  // It has to be made executable before the first scan.
  bench::write_whole(tools / "clamscan", "#!/bin/sh\nexec /usr/bin/clamscan -d '" +
                                             (tools / "test.hdb").string() + "' \"$@\"\n");
  ::chmod((tools / "clamscan").c_str(), 0755);
  set_scan_settings({.program = tools / "clamscan"});
  {
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
      times.push_back(bench::seconds_of([&] {
        if (auto scanned = scan_with_defender(live); !scanned) {
          std::fprintf(stderr, "scan: %s\n", scanned.error().c_str());
          status = 1;
        }
      }));
    }
    std::printf("  scan of the built profile (clamscan, one-line database): median %.0f ms\n",
                bench::spread_of(times).median * 1e3);
  }

  // The whole build from the loopback Thunderstore, then a reuse.
  ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  {
    fakes::ThunderstoreFake fake;
    std::vector<fakes::ThunderstorePackageShape> listing;
    std::vector<std::string> ids;
    for (int i = 0; i <= kMods; ++i) {
      const ResolvedPackage p = resolved(i);
      fakes::ThunderstorePackageShape shape;
      shape.owner = p.owner;
      shape.name = p.name;
      shape.versions[0].version = p.version.version_number;
      listing.push_back(shape);
      // The archives are read into memory here, before the first peak reading, so holding them for
      // the fake isn't counted as growth of the build.
      fake.serve_package(
          p.owner, p.name, p.version.version_number,
          fakes::FakeReply::ok(bench::read_whole(zips[static_cast<std::size_t>(i)])));
      // The loader pack is listed and served but not requested, which leaves adding it to
      // prepare_profile.
      if (i < kMods) ids.push_back(package_label(p));
    }
    fake.serve_page("p0.json", fakes::FakeReply::json(fakes::thunderstore_page_json(listing)));
    fake.serve_index({fakes::ThunderstoreFake::page_url("p0.json")});
    const long rss_before = max_rss_kib();
    // The data folder was just pointed into the scratch folder, so this first call has no profile
    // to reuse. The calls below repeat the same ids and the same last argument to reach the reuse
    // path.
    const double whole = bench::seconds_of([&] {
      if (auto built = prepare_profile(ids, Game::lethal_company, "bench"); !built) {
        std::fprintf(stderr, "prepare_profile: %s\n", built.error().c_str());
        status = 1;
      }
    });
    const long rss_after = max_rss_kib();
    std::vector<double> reuse;
    for (int i = 0; i < 20; ++i) {
      reuse.push_back(bench::seconds_of([&] {
        if (auto again = prepare_profile(ids, Game::lethal_company, "bench"); !again) status = 1;
      }));
    }
    std::printf(
        "  whole prepare_profile from the loopback fake (listing, 101 downloads, scan): "
        "%.0f ms; peak resident growth %.1f MB\n",
        whole * 1e3, (rss_after - rss_before) / 1024.0);
    std::printf("  reuse of the built profile: median %.3f ms\n",
                bench::spread_of(reuse).median * 1e3);
  }
  // Restores default settings before the folder with the wrapper script is deleted.
  set_scan_settings({});
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return status;
}
