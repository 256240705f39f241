/*
 * Builds a runnable jar of a small Java server and chooses how it behaves. The Java source is
 * compiled by build_java_jar, optionally with padding to make the jar bigger. C++ and Java share
 * no types: a mode travels as a word, written by choose_fake_server_mode into a file beside the
 * jar and read once when the server starts. A mode therefore has to be chosen before the start,
 * and a later change waits for the next one.
 */
#include "fakes/minecraft_server_fake.hpp"

#include <fstream>
#include <random>

#include "fakes/main_road_fixture.hpp"

namespace orvel::fakes {
namespace {

// Two folders matter: the jar's own, found through the class's code source, holds the mode and the
// `fake-*` records, while server.properties and a relative universe resolve against the working
// folder. The arguments and process id are written before the properties are read, so they exist
// even if that read fails. `--world` is required, as a null child makes the File constructor
// throw. In the usual mode the port is bound before the ready line, so a client that waits for the
// line can connect at once; each connection is accepted and closed straight away. Standard input
// ending without "stop" exits with 2.
const char* const kSource = R"JAVA(
import java.io.*;
import java.lang.management.ManagementFactory;
import java.net.*;
import java.nio.charset.StandardCharsets;
import java.util.*;

public class FakeMinecraftServer {
  static File home;
  static PrintStream out = System.out;

  static void line(String text) {
    out.print(text + "\n");
    out.flush();
  }

  static String read(File file) throws IOException {
    if (!file.exists()) return "";
    return new String(java.nio.file.Files.readAllBytes(file.toPath()), StandardCharsets.UTF_8).trim();
  }

  static void write(File file, String text) throws IOException {
    try (FileOutputStream stream = new FileOutputStream(file)) {
      stream.write(text.getBytes(StandardCharsets.UTF_8));
    }
  }

  static void listen(String ip, int port) throws IOException {
    final ServerSocket socket = new ServerSocket();
    socket.bind(new InetSocketAddress(InetAddress.getByName(ip), port));
    Thread acceptor = new Thread(() -> {
      while (true) {
        try { socket.accept().close(); } catch (IOException e) { return; }
      }
    });
    acceptor.setDaemon(true);
    acceptor.start();
  }

  // A busy world: `rate` lines a second, in bursts every 10 ms, until the server stops.
  static void chatter(int rate) {
    Thread printer = new Thread(() -> {
      String[] levels = {"INFO", "INFO", "WARN", "INFO", "ERROR", "INFO", "INFO", "INFO"};
      long start = System.nanoTime();
      long printed = 0;
      StringBuilder burst = new StringBuilder();
      while (true) {
        long due = (System.nanoTime() - start) * rate / 1000000000L;
        burst.setLength(0);
        for (; printed < due; printed++) {
          burst.append("[12:00:02] [Server thread/").append(levels[(int) (printed % levels.length)])
              .append("]: chunk ").append(printed).append(" saved at <").append(printed % 97)
              .append(", 64, ").append(printed % 89).append("> in ").append(printed % 13).append(" ms\n");
        }
        out.print(burst);
        out.flush();
        // Nobody reads any more: the launcher has gone.
        if (out.checkError()) System.exit(0);
        try { Thread.sleep(10); } catch (InterruptedException e) { return; }
      }
    });
    printer.setDaemon(true);
    printer.start();
  }

  public static void main(String[] args) throws Exception {
    home = new File(FakeMinecraftServer.class.getProtectionDomain().getCodeSource().getLocation().toURI())
        .getParentFile();
    String mode = read(new File(home, "fake-mode.txt"));
    // A server whose folder is made by the launcher itself takes its mode from its environment.
    if (mode.isEmpty()) mode = System.getenv().getOrDefault("ORVEL_FAKE_SERVER_MODE", "");
    StringBuilder seen = new StringBuilder();
    for (String option : ManagementFactory.getRuntimeMXBean().getInputArguments()) seen.append(option).append('\n');
    seen.append("--\n");
    String universe = null, world = null;
    for (int i = 0; i < args.length; ++i) {
      seen.append(args[i]).append('\n');
      if (args[i].equals("--universe") && i + 1 < args.length) universe = args[i + 1];
      if (args[i].equals("--world") && i + 1 < args.length) world = args[i + 1];
    }
    seen.append("cwd=").append(new File(".").getCanonicalPath()).append('\n');
    write(new File(home, "fake-args.txt"), seen.toString());
    write(new File(home, "fake-pid.txt"), ManagementFactory.getRuntimeMXBean().getName().split("@")[0]);

    Properties properties = new Properties();
    try (InputStream in = new FileInputStream("server.properties")) { properties.load(in); }
    String ip = properties.getProperty("server-ip", "127.0.0.1");
    int port = Integer.parseInt(properties.getProperty("server-port", "25565"));

    File level = new File(universe, world);
    level.mkdirs();
    write(new File(level, "fake-server-was-here"), "1");

    line("[12:00:00] [ServerMain/INFO]: Starting minecraft server version fake");
    System.err.print("[12:00:00] [ServerMain/WARN]: fake warning on the error stream\n");
    System.err.flush();
    if (mode.equals("long_line")) {
      StringBuilder longLine = new StringBuilder();
      for (int i = 0; i < 3000; ++i) longLine.append('L');
      line(longLine.toString());
    }
    if (mode.equals("invalid_utf8")) {
      out.write(new byte[] {'b', 'a', 'd', ' ', (byte) 0xff, (byte) 0xfe, ' ', 'b', 'y', 't', 'e', 's', '\n'});
      out.flush();
    }
    if (mode.equals("flood")) {
      StringBuilder block = new StringBuilder();
      for (int i = 0; i < 500000; ++i) {
        block.append("flood ").append(i).append('\n');
        if (block.length() > 60000) { out.print(block); block.setLength(0); }
      }
      out.print(block);
      out.flush();
    }

    if (!mode.equals("never_listen") && !mode.equals("late_listen")) listen(ip, port);
    line("[12:00:01] [Server thread/INFO]: Done (1.234s)! For help, type \"help\"");
    if (mode.equals("exit_after_ready")) System.exit(1);
    if (mode.equals("chatter")) chatter(1000);
    if (mode.equals("late_listen")) {
      File trigger = new File(home, "listen-now");
      while (!trigger.exists()) Thread.sleep(20);
      listen(ip, port);
    }

    FileOutputStream record = new FileOutputStream(new File(home, "fake-stdin.txt"));
    StringBuilder current = new StringBuilder();
    int b;
    while ((b = System.in.read()) >= 0) {
      record.write(b);
      record.flush();
      if (b != '\n') { current.append((char) b); continue; }
      String command = current.toString();
      current.setLength(0);
      if (!command.equals("stop")) continue;
      if (mode.equals("ignore_stop")) { line("[12:00:05] [Server thread/INFO]: Unknown command"); continue; }
      line("[12:00:05] [Server thread/INFO]: Stopping the server");
      line("[12:00:05] [Server thread/INFO]: Saving chunks for level 'ServerLevel[" + world + "]'/minecraft:overworld");
      line("[12:00:05] [Server thread/INFO]: ThreadedAnvilChunkStorage: All dimensions are saved");
      if (mode.equals("no_final_line_feed")) { out.print("unfinished"); out.flush(); }
      record.close();
      System.exit(0);
    }
    System.exit(2);
  }
}
)JAVA";

}  // namespace

// These words are the other half of the `mode.equals(...)` checks in kSource, so a new mode or a
// changed spelling has to be made in both places. A word the Java side does not know is not an
// error there: the server just runs its plain course. "normal" works in that way, since no check
// names it. The switch has no default, which lets a compiler warn about an enumerator left out.
std::string fake_server_mode_word(FakeServerMode mode) {
  switch (mode) {
    case FakeServerMode::normal:
      return "normal";
    case FakeServerMode::exit_after_ready:
      return "exit_after_ready";
    case FakeServerMode::never_listen:
      return "never_listen";
    case FakeServerMode::late_listen:
      return "late_listen";
    case FakeServerMode::long_line:
      return "long_line";
    case FakeServerMode::invalid_utf8:
      return "invalid_utf8";
    case FakeServerMode::no_final_line_feed:
      return "no_final_line_feed";
    case FakeServerMode::ignore_stop:
      return "ignore_stop";
    case FakeServerMode::flood:
      return "flood";
    case FakeServerMode::chatter:
      return "chatter";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "normal";
}

orvel::expected<std::string, std::string> build_fake_minecraft_server(
    const std::filesystem::path& jdk_bin, const std::filesystem::path& work, std::size_t pad_to) {
  JarOptions options;
  // Becomes the jar's entry point, so `java -jar` can start it. It must match the public class in
  // kSource, which has no package.
  options.main_class = "FakeMinecraftServer";
  // With zero, no padding member is added. The Java code never reads padding.bin; it is there for
  // its size alone.
  if (pad_to > 0) {
    // A fixed seed makes the padding the same on every run, so the size of the jar does not swing
    // with the random bytes.
    std::mt19937_64 engine(0x5e17e5);
    std::string padding(pad_to, '\0');
    // The jar is compressed, so zeros or a repeated pattern would shrink to almost nothing. Random
    // bytes do not: with `pad_to` at 1048576 the member still takes about 1 MiB, and the jar comes
    // out longer than that. Each byte is the low 8 bits of one 64-bit draw.
    for (char& c : padding) c = static_cast<char>(engine() & 0xff);
    options.resources.emplace_back("padding.bin", std::move(padding));
  }
  return build_java_jar(jdk_bin, work, {{"FakeMinecraftServer.java", kSource}}, options);
}

// `folder` must be the one that holds the jar, because the server looks beside its own jar and not
// in its working folder. It has to exist already: the stream does not create it, and a failed
// write is not reported.
void choose_fake_server_mode(const std::filesystem::path& folder, FakeServerMode mode) {
  std::error_code ignored;
  // Clears the word of an earlier choice, which for normal is the whole job. A file that is not
  // there is no error, and the error_code overload keeps other failures from throwing.
  std::filesystem::remove(folder / "fake-mode.txt", ignored);
  // No file is written for normal, so a server started with ORVEL_FAKE_SERVER_MODE set still takes
  // its mode from there.
  if (mode == FakeServerMode::normal) return;
  // The temporary stream closes with this statement, so the word is complete before the caller can
  // start the server.
  std::ofstream(folder / "fake-mode.txt", std::ios::binary) << fake_server_mode_word(mode);
}

}  // namespace orvel::fakes
