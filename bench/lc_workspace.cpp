// lc_workspace through the command handler on a library.json of about 1 MiB (48 modpacks of 100
// mods each) with Steam detection over four libraries (the game in the last), against Node reading
// and parsing the same file with JSON.parse. Both sides time many calls inside one process per
// round; the files are made before anything is timed and removed at the end.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "core/json/json_writer.hpp"
#include "core/runtime/runtime.hpp"
#include "lethal_company/commands.hpp"
#include "main/command_application.hpp"
#include "paired.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvel::lethal_company;

constexpr int kCallsPerRound = 40;

struct Data {
  fs::path base;
  fs::path library_file;
  std::size_t library_bytes = 0;
};

// Each mod in the array form of its records, which library.json may hold: in the object form
// the thirteen keys alone would put 4,800 mods over the 1 MiB cap. `pad` lengthens the
// descriptions to bring the file near that cap.
std::string make_library_text(std::size_t pad) {
  std::string out = "{";
  for (int p = 0; p < 48; ++p) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", p * 2654435761u);
    if (p) out += ',';
    orvel::core::append_json_string(out, id);
    out += ":{\"name\":";
    orvel::core::append_json_string(out, "Modpack " + std::to_string(p));
    out += p % 3 == 0 ? ",\"favorite\":true" : ",\"favorite\":false";
    out += ",\"hasCover\":false,\"selections\":[";
    for (int s = 0; s < 100; ++s) {
      const std::string ns = "Author" + std::to_string(s);
      const std::string name = "Mod_" + std::to_string(p * 100 + s);
      const std::string version = "1.2." + std::to_string(s);
      const std::vector<std::string> texts = {ns,
                                              name,
                                              ns + "-" + name,
                                              version,
                                              "\"a\"" + std::string(pad, 'x'),
                                              "https://t.io/i/" + name + ".png",
                                              "https://t.io/p/" + name + "/",
                                              "",
                                              "https://t.io/d/" + name + "/"};
      if (s) out += ',';
      out += "[[";
      for (const auto& text : texts) {
        orvel::core::append_json_string(out, text);
        out += ',';
      }
      out += std::to_string(1234567 + s);
      out += s % 4 == 0
                 ? ",\"2025-01-02T03:04:05Z\",[\"BepInEx-BepInExPack-5.4.2100\"],[\"Mods\"]],"
                 : ",\"2025-01-02T03:04:05Z\",[],[\"Mods\"]],";
      orvel::core::append_json_string(out, version);
      out += ']';
    }
    out += "]}";
  }
  out += '}';
  return out;
}

Data make_data() {
  Data d;
  d.base = orvel::bench::fresh_scratch_folder("orvel-bench-lc-workspace");
  const fs::path workspace = d.base / ".local/share/dev.orvel.design-preview/lethal-company";
  fs::create_directories(workspace);
  std::size_t pad = 0;
  while (make_library_text(pad + 1).size() <= 1'040'000) ++pad;
  const std::string bytes = make_library_text(pad);
  d.library_bytes = bytes.size();
  d.library_file = workspace / "library.json";
  orvel::bench::write_whole(d.library_file, bytes);
  const std::string manifest =
      "\"AppState\"\n{\n\t\"appid\"\t\t\"1966720\"\n\t\"installdir\"\t\t\"Lethal Company\"\n"
      "\t\"buildid\"\t\t\"18562130\"\n}\n";
  // The client's root is the first library; its list names it and three more.
  const fs::path root = d.base / ".local/share/Steam";
  std::string list = "\"libraryfolders\"\n{\n";
  for (int i = 0; i < 4; ++i) {
    const fs::path library = i == 0 ? root : d.base / "libraries" / ("library" + std::to_string(i));
    fs::create_directories(library / "steamapps" / "common");
    list += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + library.string() +
            "\"\n\t\t\"apps\"\n\t\t{\n\t\t}\n\t}\n";
    if (i == 3) {
      orvel::bench::write_whole(library / "steamapps" / "appmanifest_1966720.acf", manifest);
      orvel::bench::write_whole(
          library / "steamapps" / "common" / "Lethal Company" / "Lethal Company.exe", "MZ");
    }
  }
  orvel::bench::write_whole(root / "steamapps" / "libraryfolders.vdf", list + "}\n");
  return d;
}

std::string call(orvel::app::CommandApplication& app) {
  std::promise<orvel::app::CommandReply> reply;
  auto future = reply.get_future();
  app.dispatch(orvel::app::CommandCall{"lc_workspace", "{}", false, nullptr},
               [&reply](orvel::app::CommandReply r) { reply.set_value(std::move(r)); });
  auto answer = future.get();
  if (answer.kind != orvel::app::CommandReply::Kind::resolve) return "refused: " + answer.body;
  return answer.body;
}

double ours(orvel::app::CommandApplication& app, std::size_t expected_min) {
  bool ok = true;
  const double seconds = orvel::bench::seconds_of([&] {
    for (int i = 0; i < kCallsPerRound; ++i) ok = ok && call(app).size() >= expected_min;
  });
  if (!ok) {
    std::fprintf(stderr, "lc_workspace failed\n");
    return -1;
  }
  return seconds / kCallsPerRound;
}

// Node reads and parses the file in each timed call and prints seconds per call.
double node_side(const fs::path& file) {
  const std::string script =
      "const fs=require('fs');let n=0;const s=process.hrtime.bigint();"
      "for(let i=0;i<" +
      std::to_string(kCallsPerRound) +
      ";i++){n=Object.keys(JSON.parse(fs.readFileSync(process.argv[1],'utf8'))).length;}"
      "const e=process.hrtime.bigint();"
      "console.log(n+' '+(Number(e-s)/1e9/" +
      std::to_string(kCallsPerRound) + "));";
  const std::string command = "node -e \"" + script + "\" " + file.string();
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::size_t count = 0;
  double seconds = -1;
  if (std::fscanf(pipe, "%zu %lf", &count, &seconds) != 2) seconds = -1;
  if (::pclose(pipe) != 0 || count != 48) {
    std::fprintf(stderr, "node failed (%zu packs)\n", count);
    return -1;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = orvel::bench::rounds_argument(argc, argv, 9);
  const Data data = make_data();
  // The launcher's data and the Steam client both under a HOME of the benchmark's own.
  ::setenv("HOME", data.base.c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "ProgramFiles(x86)", "ProgramFiles"}) ::unsetenv(name);
  auto app = orvel::app::CommandApplication::create(orvel::core::runtime());
  if (!install_lethal_company(*app)) return 1;
  const std::string probe = call(*app);
  if (probe.find("\"installed\":true") == std::string::npos || probe.size() < data.library_bytes) {
    std::fprintf(stderr, "lc_workspace did not answer the library (%zu bytes): %.200s\n",
                 data.library_bytes, probe.c_str());
    return 1;
  }
  std::printf(
      "library.json: %zu bytes, 48 packs x 100 selections (array form), 4 Steam libraries\n",
      data.library_bytes);
  auto results = orvel::bench::run_paired(rounds, [&] { return ours(*app, data.library_bytes); },
                                          {[&] { return node_side(data.library_file); }});
  std::error_code ignored;
  fs::remove_all(data.base, ignored);
  if (results.empty()) return 1;
  orvel::bench::print_ratio("lc_workspace, 1 MiB library, 4 Steam libraries", "node JSON.parse",
                            results[0], orvel::bench::Goal::below(1.0));
  return 0;
}
