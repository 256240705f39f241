#pragma once
// A Java process holding a world's "session.lock" the way the game does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fakes/main_road_fixture.hpp"
#include "platform/process.hpp"

namespace orvel::minecraft_host {

namespace fs = std::filesystem;

// Holds "session.lock" as the game does (write access, the snowman, FileChannel.tryLock on the
// whole file), says "locked" once it holds it and lets go when its input closes.
class LockHolder {
 public:
  static const std::string& jar(const fs::path& work) {
    static const std::string bytes = [&] {
      const std::string source = R"(
import java.io.*;
import java.nio.channels.*;
import java.nio.charset.StandardCharsets;
public class HoldLock {
  public static void main(String[] args) throws Exception {
    RandomAccessFile file = new RandomAccessFile(args[0], "rw");
    file.write("\u2603".getBytes(StandardCharsets.UTF_8));
    FileLock lock = file.getChannel().tryLock();
    System.out.println(lock != null ? "locked" : "refused");
    System.out.flush();
    while (System.in.read() >= 0) {}
  }
})";
      auto built =
          fakes::build_java_jar("/usr/bin", work, {{"HoldLock.java", source}},
                                {.resources = {}, .compress = true, .main_class = "HoldLock"});
      EXPECT_TRUE(built) << (built ? "" : built.error());
      return built ? *built : std::string();
    }();
    return bytes;
  }

  LockHolder(const fs::path& work, const fs::path& lock_file) {
    fs::create_directories(work);
    std::ofstream(work / "hold-lock.jar", std::ios::binary) << jar(work / "build");
    platform::SpawnOptions options;
    options.program = "/usr/bin/java";
    options.args = {"-jar", (work / "hold-lock.jar").string(), lock_file.string()};
    options.stdin_mode = platform::InputMode::pipe;
    options.stderr_mode = platform::OutputMode::inherit;
    auto child = platform::spawn(options);
    EXPECT_TRUE(child);
    child_.emplace(std::move(*child));
    std::string said;
    char c = 0;
    while (::read(child_->stdout_pipe().get(), &c, 1) == 1 && c != '\n') said += c;
    EXPECT_EQ(said, "locked");
  }
  ~LockHolder() {
    child_->stdin_pipe().reset();
    (void)child_->wait();
  }

 private:
  std::optional<platform::Child> child_;
};

}  // namespace orvel::minecraft_host
