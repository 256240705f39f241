// A small "launcher" for installers to carry: on start it writes its arguments' count and its
// own path to the FIFO or file ORVEL_FAKE_LAUNCHER_MARK names.
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char**) {
  const char* mark = std::getenv("ORVEL_FAKE_LAUNCHER_MARK");
  if (mark == nullptr) return 0;
  const int fd = ::open(mark, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  char line[4200];
  char self[4096] = {};
  const ssize_t got = ::readlink("/proc/self/exe", self, sizeof self - 1);
  const int length =
      std::snprintf(line, sizeof line, "started %d %s\n", argc - 1, got > 0 ? self : "?");
  if (length > 0) (void)!::write(fd, line, static_cast<std::size_t>(length));
  ::close(fd);
  return 0;
}
