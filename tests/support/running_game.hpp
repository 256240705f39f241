#pragma once
// A process that the launcher's running-game check takes for the game: its argv[0] is the game's
// name. The check looks at every process of the machine, so one of these answers for every test
// running beside it: the tests that start one, and those whose check must find none, share one
// CTest resource lock (see tests/CMakeLists.txt).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvel::testing {

class RunningGame {
 public:
  explicit RunningGame(const char* name = "RDR2.exe") {
    char* argv[] = {const_cast<char*>(name), const_cast<char*>("600"), nullptr};
    // posix_spawn returns once the child has run exec, so the name is in place from here on.
    ok_ = ::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, environ) == 0;
  }
  ~RunningGame() { stop(); }
  RunningGame(const RunningGame&) = delete;
  RunningGame& operator=(const RunningGame&) = delete;

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace orvel::testing
