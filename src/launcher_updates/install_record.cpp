/*
 * Answers two questions before an update is applied: where the registered installation is, and
 * whether Java is running. The first reads single values from a JSON install record, each read
 * opening the file afresh, and accepts the location only after the recorded name, version and path
 * all hold up. The second scans the process list. When the processes cannot be listed, it reports
 * Java as running, which holds the update back.
 */
#include "launcher_updates/install_record.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>
#include <fstream>

#include "core/files/files.hpp"
#include "modpacks/store.hpp"
#include "platform/file_system.hpp"
#include "platform/known_folders.hpp"
#include "platform/process_list.hpp"

namespace orvel::launcher_updates {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kApplicationIdentifier = "dev.orvel.design-preview";

// UTF-16 units of valid UTF-8 text (the JSON reader has already refused anything else).
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Continuation bytes add nothing, so each character is counted once, at its first byte.
    if ((byte & 0xC0) == 0x80) continue;
    // A first byte from 0xF0 up starts a four-byte character, which takes a surrogate pair in
    // UTF-16. So "é" (two bytes) counts 1 and an emoji of four bytes counts 2.
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

#ifdef ORVEL_TEST_HOOKS
// Tests share the machine with other programs: they can confine the look-out for Java to the
// session they start their own stand-ins in.
std::optional<pid_t> test_process_session() {
  const char* value = std::getenv("ORVEL_TEST_PROCESS_SESSION");
  // Unset and empty both mean no confinement.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return static_cast<pid_t>(std::strtol(value, nullptr, 10));
}

std::optional<pid_t> session_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may itself hold blanks or ")", so the fields are
  // counted from the last ")": in "12 (a) b) S 1 12 12" they start at "S".
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // After the name: state, parent, process group, session.
  char state = 0;
  long parent = 0, group = 0, session = 0;
  if (std::sscanf(text.c_str() + close + 1, " %c %ld %ld %ld", &state, &parent, &group, &session) !=
      4) {
    return std::nullopt;
  }
  return static_cast<pid_t>(session);
}
#endif

}  // namespace

std::optional<fs::path> install_record_path() {
  auto config = platform::roaming_app_data_dir();
  if (!config) return std::nullopt;
  return *config / kApplicationIdentifier / kInstallRecordFileName;
}

// Every failure, from a missing file to a value of the wrong type, gives the same empty answer, so
// callers cannot tell them apart.
std::optional<std::string> read_uninstall_value(std::string_view name) {
  const auto path = install_record_path();
  if (!path) return std::nullopt;
  const auto bytes = core::read_capped_regular_file(*path, kInstallRecordCap);
  if (!bytes) return std::nullopt;
  // With exceptions turned off, broken JSON gives a discarded value, which the next line tests
  // for.
  const auto record = nlohmann::json::parse(*bytes, nullptr, false);
  if (record.is_discarded() || !record.is_object()) return std::nullopt;
  const auto found = record.find(std::string(name));
  if (found == record.end() || !found->is_string()) return std::nullopt;
  const auto& text = found->get_ref<const std::string&>();
  if (utf16_units(text) > kInstallValueUnitLimit) return std::nullopt;
  // JSON text can hold a NUL; the value ends before the first one. Without a NUL the whole text is
  // returned. The length limit above applies to the uncut value.
  return text.substr(0, text.find('\0'));
}

orvel::expected<fs::path, std::string> find_installed_release(std::string_view expected_version) {
  const auto refuse = [] { return orvel::make_unexpected(std::string(kInstallWithSetupFirst)); };
  const auto binary = read_uninstall_value("MainBinaryName");
  if (!binary || *binary != kMainBinaryName) return refuse();
  const auto version = read_uninstall_value("DisplayVersion");
  if (!version || *version != expected_version) return refuse();
  const auto location = read_uninstall_value("InstallLocation");
  if (!location) return refuse();
  const fs::path folder(std::string(trim_quotes(*location)));
  // Only an absolute path is accepted, since a relative one would depend on the current directory.
  if (folder.native().empty() || folder.native().front() != '/') return refuse();
  auto plain = modpacks::plain_directory_exists(folder);
  // A failed check passes on its own message, while a folder that is simply not there gives the
  // common refusal.
  if (!plain) return orvel::make_unexpected(plain.error());
  if (!*plain) return refuse();
  fs::path executable = folder / kMainBinaryName;
  const auto kind = platform::entry_kind(executable);
  if (!kind || *kind != platform::EntryKind::regular) return refuse();
  return executable;
}

bool java_process_running() {
  auto processes = platform::list_processes();
  if (!processes) return true;
  static const std::array<std::string_view, 4> kJavaNames = {"java", "javaw", "java.exe",
                                                             "javaw.exe"};
#ifdef ORVEL_TEST_HOOKS
  const auto session = test_process_session();
#endif
  for (const auto& process : *processes) {
    bool named_java = false;
    for (const auto java : kJavaNames) {
      // Names must match in full, with ASCII letter case ignored: "Java" counts, "java-helper"
      // does not.
      if (process.name.size() != java.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < java.size() && same; ++i) {
        char c = process.name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        same = c == java[i];
      }
      named_java = named_java || same;
    }
    if (!named_java) continue;
#ifdef ORVEL_TEST_HOOKS
    // While confined, a process whose session cannot be read is skipped as well, because an empty
    // answer never equals the wanted session.
    if (session && session_of(process.pid) != session) continue;
#endif
    return true;
  }
  return false;
}

}  // namespace orvel::launcher_updates
