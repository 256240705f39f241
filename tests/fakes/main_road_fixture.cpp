/*
 * Compiles small Java programs with the JDK's own tools and points a run at the fakes that serve
 * them. Sources held as strings go through build_java_jar, which writes them out, compiles, packs
 * and reads the jar back into memory, each step using the files of the one before.
 * publish_fake_client puts such a jar into the publisher's client entry with a matching digest and
 * size. The other functions route Fabric's answers and list the connections that lead to the
 * fakes. When a tool fails, its message comes back as the error of the expected.
 */
#include "fakes/main_road_fixture.hpp"

#include <chrono>
#include <fstream>
#include <iterator>

#include "core/crypto/hash.hpp"
#include "fakes/game_files_lists.hpp"
#include "fakes/test_pki.hpp"
#include "platform/process.hpp"

namespace orvel::fakes {

namespace fs = std::filesystem;

// The chatter follows the clock, not the number of bursts: with `fake.lines` at 1000, a pass 10 ms
// after the start has 10 lines due, and a late pass prints the backlog. An `--accessToken` with no
// argument after it is ignored, and an empty token is reported as "shows the token". The check
// reads /proc, so it needs Linux. The class has to stay in the unnamed package, because KnotClient
// looks it up as plain "FakeClient".
const char* const kFakeClientSource = R"(
public class FakeClient {
  public static void main(String[] args) throws Exception {
    String token = "";
    for (int i = 0; i + 1 < args.length; i++) {
      if (args[i].equals("--accessToken")) token = args[i + 1];
    }
    // What any local user could read of this process.
    String seen = new String(java.nio.file.Files.readAllBytes(
        java.nio.file.Paths.get("/proc/self/cmdline")), "UTF-8");
    System.out.println("[main/INFO]: command line " +
        (token.isEmpty() || seen.contains(token) ? "shows the token" : "is clean"));
    System.out.println("[main/INFO]: Setting user: token " + token);
    System.out.println("Authorization: Bearer " + token);
    System.err.println("[Render thread/WARN]: no sound device");
    // A chatty game: `fake.lines` lines a second, in bursts every 10 ms, for `fake.seconds`.
    int rate = Integer.getInteger("fake.lines", 0);
    if (rate > 0) {
      String[] levels = {"INFO", "INFO", "WARN", "INFO", "ERROR", "INFO", "DEBUG", "INFO"};
      long start = System.nanoTime();
      long end = start + Long.getLong("fake.seconds", 30L) * 1000000000L;
      long printed = 0;
      StringBuilder burst = new StringBuilder();
      for (long now = start; now < end; now = System.nanoTime()) {
        long due = (now - start) * rate / 1000000000L;
        burst.setLength(0);
        for (; printed < due; printed++) {
          burst.append("[Render thread/").append(levels[(int) (printed % levels.length)])
              .append("]: chunk ").append(printed).append(" rebuilt at <").append(printed % 97)
              .append(", 64, ").append(printed % 89).append("> in ").append(printed % 13).append(" ms\n");
        }
        System.out.print(burst);
        System.out.flush();
        // Nobody reads any more: the launcher has gone.
        if (System.out.checkError()) System.exit(0);
        Thread.sleep(10);
      }
    }
    // Plays until a byte arrives through the FIFO the property names.
    String hold = System.getProperty("fake.hold");
    if (hold != null) {
      System.out.println("[main/INFO]: playing");
      try (java.io.FileInputStream release = new java.io.FileInputStream(hold)) { release.read(); }
    }
    System.exit(Integer.getInteger("fake.exit", 0));
  }
}
)";

// The cast to Object hands `args` over as main's single parameter; without it, invoke would spread
// the array as varargs and the call would not match main.
const char* const kFakeKnotClientSource = R"(
package net.fabricmc.loader.impl.launch.knot;
public class KnotClient {
  public static void main(String[] args) throws Exception {
    System.out.println("[main/INFO]: Loading Fabric");
    // The client lives in the unnamed package, which only reflection reaches.
    Class.forName("FakeClient").getMethod("main", String[].class).invoke(null, (Object) args);
  }
}
)";

namespace {

orvel::expected<void, std::string> run_tool(const fs::path& program,
                                            std::vector<std::string> args) {
  platform::SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  auto run = platform::run_captured(options, std::chrono::minutes(5));
  // With no result there is no error output to quote, so the message carries the program's name
  // alone.
  if (!run) return orvel::make_unexpected(program.filename().string() + " did not run");
  if (!run->status.success()) {
    return orvel::make_unexpected(program.filename().string() + " failed: " + run->err);
  }
  return {};
}

}  // namespace

orvel::expected<std::string, std::string> build_java_jar(const fs::path& jdk_bin,
                                                         const fs::path& work,
                                                         const std::vector<JavaSource>& sources,
                                                         const JarOptions& options) {
  // The whole of `classes` is packed and nothing is cleared first, so a `work` folder used before
  // adds its old classes and resources to the new jar. Give each different jar its own folder.
  const fs::path source_folder = work / "src";
  const fs::path classes = work / "classes";
  fs::create_directories(source_folder);
  fs::create_directories(classes);
  // `--release` came with JDK 9, so an older javac rejects it. It also holds the sources to the
  // Java 8 class library, not just its syntax.
  std::vector<std::string> javac_args = {"--release", "8", "-d", classes.string()};
  for (const JavaSource& source : sources) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // javac starts. A public class needs a file of the same name.
    std::ofstream(source_folder / source.file_name, std::ios::binary) << source.text;
    javac_args.push_back((source_folder / source.file_name).string());
  }
  for (const auto& [name, bytes] : options.resources) {
    std::ofstream out(classes / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (auto compiled = run_tool(jdk_bin / "javac", std::move(javac_args)); !compiled) {
    return orvel::make_unexpected(compiled.error());
  }
  const fs::path jar = work / "client.jar";
  // jar reads the values of its option letters in the order of the letters: "cfe" takes the jar's
  // path, then the main class. That is why 'e' is appended last and the class pushed right after
  // the path. The "0" stores members without compression.
  std::vector<std::string> jar_args{options.compress ? "cf" : "c0f", jar.string()};
  if (!options.main_class.empty()) {
    jar_args.front() += 'e';
    jar_args.push_back(options.main_class);
  }
  jar_args.insert(jar_args.end(), {"-C", classes.string(), "."});
  if (auto packed = run_tool(jdk_bin / "jar", std::move(jar_args)); !packed) {
    return orvel::make_unexpected(packed.error());
  }
  std::ifstream in(jar, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

orvel::expected<void, std::string> publish_fake_client(FakeGamePublisher& publisher,
                                                       const fs::path& jdk_bin,
                                                       const fs::path& work) {
  auto jar = build_java_jar(
      jdk_bin, work,
      {{"FakeClient.java", kFakeClientSource}, {"KnotClient.java", kFakeKnotClientSource}});
  if (!jar) return orvel::make_unexpected(jar.error());
  // A failed build has already returned, leaving the publisher as it was. From here the order
  // matters: the digest is taken from the new bytes, and publish() runs once the metadata agrees
  // with them.
  publisher.client.bytes = std::move(*jar);
  publisher.client.sha1 = core::sha1_hex(publisher.client.bytes);
  auto& download = publisher.metadata["downloads"]["client"];
  download["sha1"] = publisher.client.sha1;
  download["size"] = publisher.client.bytes.size();
  publisher.publish();
  return {};
}

std::vector<std::string> sign_in_and_game_hosts(const SignInFake& sign_in,
                                                const FakeServer& game_files) {
  std::vector<std::string> entries = sign_in.connect_entries();
  std::vector<std::string> hosts;
  for (const std::string& host : default_fake_hosts()) {
    // Wildcard names are patterns, while a CONNECT_TO entry needs a literal host, so they are left
    // out. front() requires that no name is empty.
    if (host.front() != '*') hosts.push_back(host);
  }
  for (auto& entry : game_files.connect_entries(hosts)) entries.push_back(std::move(entry));
  return entries;
}

// The game and loader versions must be the same in all the calls, or the list would offer a loader
// whose profile is not served. `false` picks Fabric rather than Quilt.
void serve_fabric_1_20_1(FakeServer& game_files, FakeLoaderServices& loaders) {
  game_files.route(kFabricGameListPath, FakeReply::json(loader_game_list_json({"1.20.1"})));
  loaders.loader_list(false, "1.20.1", FakeLoaderServices::loader_list_body({{"0.16.5", true}}));
  loaders.loader_profile(false, "1.20.1", "0.16.5");
}

}  // namespace orvel::fakes
