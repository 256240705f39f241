/*
 * Makes runnable installer jars by compiling one small Java program and packing its class with
 * resource files that steer it. The class is the same in every jar of a test process; what differs
 * between jars is the "fake-install" members, which the program reads back at run time. Those
 * member names appear both in the Java source and in the packing code, and must stay the same in
 * both.
 */
#include "fakes/loader_installer_jar.hpp"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "fakes/game_files_zip.hpp"
#include "platform/process.hpp"

namespace orvel::fakes {

namespace {

namespace fs = std::filesystem;

// The program prints its two texts before it checks anything, so they appear even in a run that
// fails. It exits with 2 for wrong arguments and 3 for a missing launcher profile, and otherwise
// with the packed code. "installer-ran.txt" is appended to, so a second run adds a second record.
// The raw string ends at the first closing parenthesis followed by a double quote, so the Java
// text must not contain that pair.
constexpr const char* kInstallerSource = R"(
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;

public class FakeInstaller {
  static String resource(String name) throws Exception {
    try (InputStream in = FakeInstaller.class.getResourceAsStream("/fake-install/" + name)) {
      return in == null ? null : new String(in.readAllBytes(), StandardCharsets.UTF_8);
    }
  }

  public static void main(String[] args) throws Exception {
    String out = resource("stdout");
    if (out != null) System.out.print(out);
    String err = resource("stderr");
    if (err != null) System.err.print(err);
    if (args.length != 2 || !args[0].equals("--installClient")) {
      System.err.println("usage: --installClient <game folder>");
      System.exit(2);
    }
    Path game = Paths.get(args[1]);
    if (!Files.isRegularFile(game.resolve("launcher_profiles.json"))) {
      System.err.println("There is no launcher profile in " + game);
      System.exit(3);
    }
    Files.writeString(game.resolve("installer-ran.txt"),
        System.getProperty("user.dir") + "\n" + String.join("\n", args) + "\n",
        StandardCharsets.UTF_8, StandardOpenOption.CREATE, StandardOpenOption.APPEND);
    String id = resource("profile-id");
    String profile = resource("profile.json");
    if (id != null && profile != null) {
      Path folder = game.resolve("versions").resolve(id);
      Files.createDirectories(folder);
      Files.writeString(folder.resolve(id + ".json"), profile, StandardCharsets.UTF_8);
    }
    String code = resource("exit-code");
    System.exit(code == null ? 0 : Integer.parseInt(code.trim()));
  }
}
)";

// Binary mode keeps the class bytes as they are; a file that cannot be opened gives an empty
// string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The compiled class, once per process; none without a JDK or when compiling fails.
const std::optional<std::string>& installer_class() {
  // A static local is initialised once, even with several threads calling. A failure is kept as
  // well, so later calls return none without trying the compiler again.
  static const std::optional<std::string> compiled = []() -> std::optional<std::string> {
    if (!machine_has_jdk()) return std::nullopt;
    std::string pattern = (fs::temp_directory_path() / "orvel-fake-installer-XXXXXX").string();
    // mkdtemp replaces the six X characters inside the string itself, so the pattern holds the
    // real folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    const fs::path folder = pattern;
    {
      // The inner block closes the stream, which flushes the source to disk before javac reads it.
      // The file name has to match the public class.
      std::ofstream source(folder / "FakeInstaller.java", std::ios::binary);
      source << kInstallerSource;
    }
    platform::SpawnOptions options;
    options.program = "/usr/bin/javac";
    // Release 11 is the lowest that has Files.writeString, which the program uses, and it lets the
    // class run on Java 11 and later.
    options.args = {"--release", "11", "-d", folder.string(),
                    (folder / "FakeInstaller.java").string()};
    auto run = platform::run_captured(options, std::chrono::minutes(2));
    std::optional<std::string> bytes;
    if (run && run->status.success()) bytes = read_all(folder / "FakeInstaller.class");
    // The folder goes whether or not compiling worked, and a failed removal is ignored, as the
    // bytes are already in memory.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return bytes;
  }();
  return compiled;
}

}  // namespace

// Compiling takes javac, and running the finished jar takes java, so both must be there.
bool machine_has_jdk() {
  return fs::exists("/usr/bin/javac") && fs::exists("/usr/bin/java");
}

std::optional<std::string> make_fake_installer_jar(const FakeInstallerBehaviour& behaviour) {
  const auto& compiled = installer_class();
  if (!compiled) return std::nullopt;
  // The manifest's lines must end in line breaks for Main-Class to be read, and the blank line
  // closes its main section. The exit code travels as text and is parsed by the program; the
  // parent process sees only its low eight bits, so 256 would arrive as 0.
  std::vector<std::pair<std::string, std::string>> members = {
      {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: FakeInstaller\r\n\r\n"},
      {"FakeInstaller.class", *compiled},
      {"fake-install/exit-code", std::to_string(behaviour.exit_code)},
      {"fake-install/stdout", behaviour.stdout_text},
      {"fake-install/stderr", behaviour.stderr_text},
  };
  // The program writes a profile only when it finds both members, so they are added together or
  // not at all.
  if (behaviour.profile_id) {
    members.emplace_back("fake-install/profile-id", *behaviour.profile_id);
    members.emplace_back("fake-install/profile.json", behaviour.profile_json);
  }
  if (behaviour.version_json) members.emplace_back("version.json", *behaviour.version_json);
  return make_stored_zip(members);
}

}  // namespace orvel::fakes
