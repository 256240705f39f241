/*
 * Finds running programs by walking the numeric folders of a process table. walk_process_folders()
 * does the listing and passes each process to a visitor, whose true result ends the walk.
 * list_processes() collects one name for each process, while any_process_running_in() compares
 * both the exe link and argv[0] with the wanted names. The name readers return an empty string on
 * failure, which both visitors take as no name.
 */
#include "platform/process_list.hpp"

#include <cerrno>
#include <climits>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/unique_fd.hpp"

namespace orvel::platform {
namespace {

// Accepts digits only, so entries such as "self" are turned away. Checking the limit after each
// digit keeps value at INT_MAX or below before the next multiplication.
std::optional<pid_t> parse_pid(const char* text) {
  long value = 0;
  if (*text == '\0') return std::nullopt;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return std::nullopt;
    value = value * 10 + (*text - '0');
    if (value > INT_MAX) return std::nullopt;
  }
  return static_cast<pid_t>(value);
}

std::string read_exe_link(int proc_fd, const std::string& pid) {
  char buffer[PATH_MAX];
  // readlinkat adds no terminating null, so the text is bounded by the returned length.
  ssize_t got = ::readlinkat(proc_fd, (pid + "/exe").c_str(), buffer, sizeof buffer);
  if (got <= 0) return {};
  return executable_base_name(std::string_view(buffer, static_cast<std::size_t>(got)));
}

std::string read_argv0(int proc_fd, const std::string& pid) {
  int fd = ::openat(proc_fd, (pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  UniqueFd owned(fd);
  char buffer[4096];
  ssize_t got;
  do {
    got = ::read(owned.get(), buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return {};
  std::string_view text(buffer, static_cast<std::size_t>(got));
  // Elements of cmdline end in a null byte, so the text before the first one is argv[0]. Kernel
  // threads have an empty cmdline and were sent back above with no name.
  return executable_base_name(text.substr(0, text.find('\0')));
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Closes the stream when a walk ends, on whichever path. The descriptor dirfd() gives belongs to
// the stream, so it must not be closed on its own.
class DirCloser {
 public:
  explicit DirCloser(DIR* dir) : dir_(dir) {}
  ~DirCloser() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DirCloser(const DirCloser&) = delete;
  DirCloser& operator=(const DirCloser&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

}  // namespace

// Both slashes split, since argv[0] may hold a Windows path: "/opt/app/tool (deleted)" gives
// "tool" and "C:\Games\Foo.exe" gives "Foo.exe". A text that is nothing but the mark is kept.
std::string executable_base_name(std::string_view text) {
  constexpr std::string_view deleted = " (deleted)";
  if (text.size() > deleted.size() && text.substr(text.size() - deleted.size()) == deleted) {
    text.remove_suffix(deleted.size());
  }
  auto slash = text.find_last_of("/\\");
  if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
  return std::string(text);
}

namespace {

bool matches_any(std::string_view name, std::span<const std::string> names) {
  // An unreadable name must not match, even if the caller's list holds an empty string.
  if (name.empty()) return false;
  for (const auto& wanted : names) {
    if (equals_ignoring_ascii_case(name, wanted)) return true;
  }
  return false;
}

// Calls `visit(proc_fd, pid_text, pid)` for each process folder of `proc` until it answers true
// (then the result is true). Processes that vanish meanwhile are the visitor's to skip.
template <typename Visit>
orvel::expected<bool, std::error_code> walk_process_folders(const std::filesystem::path& proc,
                                                            Visit&& visit) {
  DirCloser table(::opendir(proc.c_str()));
  if (table.get() == nullptr) return orvel::make_unexpected(last_error());
  int proc_fd = ::dirfd(table.get());
  while (true) {
    // readdir returns null both at the end and on an error; only errno tells them apart, and it is
    // left untouched at the end.
    errno = 0;
    dirent* entry = ::readdir(table.get());
    if (entry == nullptr) {
      if (errno != 0) return orvel::make_unexpected(last_error());
      return false;
    }
    auto pid = parse_pid(entry->d_name);
    if (!pid) continue;
    if (visit(proc_fd, std::string(entry->d_name), *pid)) return true;
  }
}

}  // namespace

orvel::expected<std::vector<ProcessEntry>, std::error_code> list_processes() {
  std::vector<ProcessEntry> entries;
  auto walked =
      walk_process_folders("/proc", [&](int proc_fd, const std::string& pid_text, pid_t pid) {
        std::string name = read_exe_link(proc_fd, pid_text);
        if (name.empty()) name = read_argv0(proc_fd, pid_text);
        if (!name.empty()) entries.push_back(ProcessEntry{pid, std::move(name)});
        // False keeps the walk going through the whole table. If the listing breaks off, the
        // entries gathered so far are dropped for the error.
        return false;
      });
  if (!walked) return orvel::make_unexpected(walked.error());
  return entries;
}

orvel::expected<bool, std::error_code> any_process_running(std::span<const std::string> names) {
  return any_process_running_in("/proc", names);
}

orvel::expected<bool, std::error_code> any_process_running_in(const std::filesystem::path& proc,
                                                              std::span<const std::string> names) {
  // argv[0] is read only when the exe name did not match.
  return walk_process_folders(proc, [&](int proc_fd, const std::string& pid_text, pid_t) {
    // Both names count: a program run through a loader (Wine, Proton) has the loader as its
    // executable and its own path as argv[0].
    return matches_any(read_exe_link(proc_fd, pid_text), names) ||
           matches_any(read_argv0(proc_fd, pid_text), names);
  });
}

}  // namespace orvel::platform
