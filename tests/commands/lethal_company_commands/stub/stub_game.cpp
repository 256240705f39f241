// A stand-in for a game's executable. It writes what it was started with to the file named by
// LC_STUB_RECORD (one "key value" line each: every argument, the working folder, what its three
// standard streams are, a few environment variables, the entries of its working folder), then
// waits on the FIFO named by LC_STUB_CONTROL for the exit code to end with.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("LC_STUB_RECORD");
  const char* control = std::getenv("LC_STUB_CONTROL");
  if (!record || !control) return 90;
  std::string text;
  for (int i = 1; i < argc; ++i) text += std::string("arg ") + argv[i] + "\n";
  char cwd[PATH_MAX] = {};
  if (::getcwd(cwd, sizeof cwd)) text += std::string("cwd ") + cwd + "\n";
  for (int fd = 0; fd < 3; ++fd) {
    char target[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    text += "fd" + std::to_string(fd) + " " + (n > 0 ? std::string(target, n) : "?") + "\n";
  }
  for (const char* name : {"WINEDLLOVERRIDES", "SteamAppId", "SteamGameId",
                           "STEAM_COMPAT_DATA_PATH", "STEAM_COMPAT_CLIENT_INSTALL_PATH"}) {
    if (const char* value = std::getenv(name))
      text += std::string("env ") + name + "=" + value + "\n";
  }
  if (DIR* dir = ::opendir(".")) {
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") text += "entry " + name + "\n";
    }
    ::closedir(dir);
  }
  const std::string temporary = std::string(record) + ".part";
  if (FILE* out = std::fopen(temporary.c_str(), "w")) {
    std::fputs(text.c_str(), out);
    std::fclose(out);
    std::rename(temporary.c_str(), record);
  }
  const int fd = ::open(control, O_RDONLY);
  if (fd < 0) return 91;
  char code[16] = {};
  const ssize_t n = ::read(fd, code, sizeof code - 1);
  ::close(fd);
  return n > 0 ? std::atoi(code) : 92;
}
