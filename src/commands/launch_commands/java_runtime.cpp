/*
 * Finds a Java of a wanted major version on this machine, or installs one under the launcher's
 * data folder. Discovery gathers candidate paths from settings, folders and PATH, and a candidate
 * counts only once its own "-version" output gives the wanted number. Installation goes from index
 * to manifest to files, each step supplying the URL and digest of the next, then creates the links
 * and probes the result. Both routes share one process-wide, mutex-guarded memory of probe
 * answers, so an unchanged binary need not be started again.
 */
#include "commands/launch_commands/java_runtime.hpp"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "commands/launch_commands/internal.hpp"
#include "core/json/json_record.hpp"
#include "core/runtime/task_group.hpp"
#include "core/text/utf8.hpp"
#include "platform/file_system.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"

namespace orvel::launch_commands {

namespace fs = std::filesystem;
using core::json_field;
using core::JsonCursor;
using core::JsonField;
using core::JsonPresence;
using core::JsonResult;

namespace {

// All three are required, so a reference lacking its digest or size fails to parse instead of
// reaching the manifest check with nothing to compare.
constexpr JsonField<JavaRuntimeManifestReference> kReferenceFields[] = {
    json_field<&JavaRuntimeManifestReference::url>("url", JsonPresence::required),
    json_field<&JavaRuntimeManifestReference::sha1>("sha1", JsonPresence::required),
    json_field<&JavaRuntimeManifestReference::size>("size", JsonPresence::required),
};

constexpr JsonField<JavaRuntimeEntry> kEntryFields[] = {
    json_field<&JavaRuntimeEntry::manifest>("manifest", JsonPresence::required),
};

constexpr JsonField<JavaRuntimeDownloads> kDownloadsFields[] = {
    json_field<&JavaRuntimeDownloads::raw>("raw", JsonPresence::required),
};

// `executable` and `target` are what Linux runtimes add; they are last so that the two-value
// array form keeps its meaning.
constexpr JsonField<JavaRuntimeFile> kFileFields[] = {
    json_field<&JavaRuntimeFile::type>("type", JsonPresence::required),
    json_field<&JavaRuntimeFile::downloads>("downloads", JsonPresence::defaulted),
    json_field<&JavaRuntimeFile::executable>("executable", JsonPresence::defaulted),
    json_field<&JavaRuntimeFile::target>("target", JsonPresence::defaulted),
};

constexpr JsonField<JavaRuntimeManifest> kManifestFields[] = {
    json_field<&JavaRuntimeManifest::files>("files", JsonPresence::required),
};

using internal::fail;
using internal::is_file_at;

// An unsigned 32-bit decimal number with an optional leading "+"; nothing else.
std::optional<std::uint32_t> parse_version_number(std::string_view text) {
  // std::from_chars takes no "+", so one is dropped by hand; a second one makes the parse fail.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters ("8u" stops at "u"), and a value above 4294967295
  // sets the error code.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Empty parts are kept: "a//b" gives "a", "", "b", and an empty text gives one empty part. The
// result therefore has at least one element, which runtime_link_stays_inside needs for its
// pop_back.
std::vector<std::string> split_path_parts(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t slash = text.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
    parts.emplace_back(text.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Joins the first `count` parts with "/"; `count` must not exceed the number of parts.
std::string join_parts(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out.push_back('/');
    out += parts[i];
  }
  return out;
}

// Adds the run bit wherever the read bit is set, as "chmod +x" does for an ordinary file.
bool make_executable(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const mode_t read_bits = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
  // Each read bit sits two places above its run bit: 0644 has read bits 0444, shifted to 0111,
  // giving 0755, while 0600 becomes 0700. The owner's run bit is added in any case.
  const mode_t wanted = (st.st_mode & 07777) | (read_bits >> 2) | S_IXUSR;
  // Nothing to change means no chmod, which would fail for a user who does not own the file.
  if (wanted == (st.st_mode & 07777)) return true;
  return ::chmod(path.c_str(), wanted) == 0;
}

// Puts the link in place, keeping one that already points at `target`.
bool place_link(const fs::path& link, const std::string& target) {
  std::error_code ec;
  fs::create_directories(link.parent_path(), ec);
  if (ec) return false;
  auto kind = platform::entry_kind(link);
  if (!kind) return false;
  if (*kind == platform::EntryKind::symlink) {
    auto existing = fs::read_symlink(link, ec);
    // The comparison is on the link's text, so another spelling of the same place counts as
    // different and the link is made anew.
    if (!ec && existing.string() == target) return true;
  }
  // A folder is never removed to make room for a link; the installation fails instead.
  if (*kind == platform::EntryKind::directory) return false;
  // symlink() refuses a name that exists, so an old file or differing link has to go first.
  if (*kind != platform::EntryKind::missing && !fs::remove(link, ec)) return false;
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

// A link accepted by the manifest loop but not yet on disk. `target` is the manifest's own text,
// relative to the folder holding the link.
struct PendingLink {
  fs::path path;
  std::string target;
};

// Every launch asks for a Java, and each "-version" run starts a whole JVM. The answer is kept
// for as long as the binary is the same file with the same size and modification time.
struct ProbedBinary {
  // Device and inode are compared together because inode numbers repeat across file systems.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_seconds = 0;
  long modified_nanoseconds = 0;
  bool operator==(const ProbedBinary&) const = default;
};

// stat follows links, so a linked Java is described by the binary behind it, and pointing the link
// elsewhere makes a remembered answer stale. Nothing is returned for a missing or non-regular
// file, which is then neither looked up nor remembered.
std::optional<ProbedBinary> probed_binary(const fs::path& program) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return ProbedBinary{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// The kernel stamps files from a coarse clock: a binary rewritten twice within one tick at the
// same size keeps its time. One changed this recently is probed but not remembered.
constexpr std::int64_t kSettledSeconds = 2;

bool settled(const ProbedBinary& binary) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Whole seconds are compared strictly: a file modified at 100 is not settled at 102 but is at
  // 103. A modification time in the future is not settled either.
  return binary.modified_seconds + kSettledSeconds < static_cast<std::int64_t>(now.tv_sec);
}

// Keyed by the program path as it was run, so two paths to one binary are probed separately. The
// mutex guards the map only and is not held while a JVM runs.
struct ProbeMemory {
  std::mutex mutex;
  std::map<fs::path, std::pair<ProbedBinary, std::uint32_t>> answers;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
ProbeMemory& probe_memory() {
  static ProbeMemory memory;
  return memory;
}

}  // namespace

// No "/" is put between host and path, so the path constant has to begin with one.
std::string java_runtime_index_url(const GameServiceHosts& hosts) {
  return fmt::format("https://{}{}", hosts.meta, kJavaRuntimeIndexPath);
}

// The name serves both as the key looked up in the index and as the install folder's name. Only
// exact matches count: 11 gives nothing, and provide_java_runtime then ends before any request.
std::optional<std::string_view> java_runtime_component(std::uint32_t major_version) {
  switch (major_version) {
    case 8:
      return "jre-legacy";
    case 16:
      return "java-runtime-alpha";
    case 17:
      return "java-runtime-gamma";
    case 21:
      return "java-runtime-delta";
    case 25:
      return "java-runtime-epsilon";
    default:
      return std::nullopt;
  }
}

// ---- readers ----

JsonResult<void> json_read_into(JsonCursor& c, JavaRuntimeManifestReference& out) {
  return core::read_record(
      c, {.expecting = "struct JavaRuntimeManifestReference", .fields = kReferenceFields}, out);
}

JsonResult<void> json_read_into(JsonCursor& c, JavaRuntimeEntry& out) {
  return core::read_record(c, {.expecting = "struct JavaRuntimeEntry", .fields = kEntryFields},
                           out);
}

JsonResult<void> json_read_into(JsonCursor& c, JavaRuntimeDownloads& out) {
  return core::read_record(
      c, {.expecting = "struct JavaRuntimeDownloads", .fields = kDownloadsFields}, out);
}

// Only `type` is required, so a file entry without downloads or a link without a target still
// parses; provide_java_runtime is what refuses them.
JsonResult<void> json_read_into(JsonCursor& c, JavaRuntimeFile& out) {
  return core::read_record(c, {.expecting = "struct JavaRuntimeFile", .fields = kFileFields}, out);
}

JsonResult<void> json_read_into(JsonCursor& c, JavaRuntimeManifest& out) {
  return core::read_record(
      c, {.expecting = "struct JavaRuntimeManifest", .fields = kManifestFields}, out);
}

JsonResult<JavaRuntimeIndex> read_java_runtime_index(std::string_view bytes) {
  return core::read_json_document<JavaRuntimeIndex>(bytes);
}

JsonResult<JavaRuntimeManifest> read_java_runtime_manifest(std::string_view bytes) {
  return core::read_json_document<JavaRuntimeManifest>(bytes);
}

// Folders and links are not counted, as only finished downloads advance the progress. The result
// can be 0.
std::uint64_t count_runtime_files(const JavaRuntimeManifest& manifest) {
  return static_cast<std::uint64_t>(
      std::count_if(manifest.files.begin(), manifest.files.end(),
                    [](const auto& entry) { return entry.second.type == "file"; }));
}

// ---- discovery ----

JavaDiscoverySources JavaDiscoverySources::from_environment() {
  JavaDiscoverySources sources;
  auto read = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // An unset variable stays absent, while one set to nothing becomes an empty string.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  sources.explicit_path = read("ORVEL_JAVA_PATH");
  sources.java_home = read("JAVA_HOME");
  sources.search_path = read("PATH");
  if (auto home = platform::home_dir()) {
    sources.launcher_runtime_folder = *home / ".minecraft" / "runtime";
  }
  return sources;
}

// `depth` counts folder levels: 1 looks only at the folder's own entries. Linked folders are
// entered too, so this limit is also what ends a loop of links.
void find_java_files(const fs::path& folder, unsigned depth, std::vector<fs::path>& out) {
  if (depth == 0) return;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  // increment(ec) reports an error where ++ would throw; the walk of this folder then ends and the
  // matches already in `out` stay.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path& entry = it->path();
    // A separate error code lets one unreadable entry be skipped without ending the walk.
    std::error_code entry_ec;
    const fs::file_status status = fs::status(entry, entry_ec);
    if (entry_ec) continue;
    if (fs::is_regular_file(status) && entry.filename() == kJavaExecutableName) {
      out.push_back(entry);
    } else if (fs::is_directory(status)) {
      find_java_files(entry, depth - 1, out);
    }
  }
}

// The explicit path and JAVA_HOME are added without a look at the disk, since find_java_with_major
// passes over what is not a file. The order of the sources does not survive the sort at the end.
std::vector<fs::path> collect_java_candidates(const JavaDiscoverySources& sources) {
  std::vector<fs::path> candidates;
  if (sources.explicit_path) candidates.emplace_back(*sources.explicit_path);
  if (sources.java_home) {
    candidates.push_back(fs::path(*sources.java_home) / "bin" / kJavaExecutableName);
  }
  for (const fs::path& folder : sources.install_folders) {
    find_java_files(folder, sources.install_folder_depth, candidates);
  }
  if (sources.launcher_runtime_folder) {
    find_java_files(*sources.launcher_runtime_folder, kLauncherRuntimeDepth, candidates);
  }
  if (sources.search_path) {
    // Every match in PATH, not only the first: each one competes in path order.
    std::string_view rest(*sources.search_path);
    while (true) {
      const std::size_t colon = rest.find(':');
      // With no colon left, substr takes the whole rest. "/a::/b" gives "/a", an empty entry that
      // is skipped, and "/b".
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty()) {
        fs::path candidate = fs::path(std::string(entry)) / kJavaExecutableName;
        if (is_file_at(candidate)) candidates.push_back(std::move(candidate));
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // path::compare goes component by component with byte-order names, a leading part first.
  std::sort(candidates.begin(), candidates.end());
  // std::unique drops only neighbours, so it relies on the sort. Equality is by path, so two names
  // for one binary both stay.
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  return candidates;
}

std::optional<fs::path> find_installed_java(std::uint32_t major_version) {
  return find_installed_java(major_version, JavaDiscoverySources::from_environment());
}

std::optional<fs::path> find_installed_java(std::uint32_t major_version,
                                            const JavaDiscoverySources& sources) {
  return find_java_with_major(collect_java_candidates(sources), major_version,
                              sources.probe_time_limit);
}

// The first match in the given order wins. The time limit applies to each probe, so several
// hanging candidates add up.
std::optional<fs::path> find_java_with_major(const std::vector<fs::path>& candidates,
                                             std::uint32_t major_version,
                                             std::chrono::milliseconds probe_time_limit) {
  for (const fs::path& candidate : candidates) {
    if (!is_file_at(candidate)) continue;
    // A failed probe returns an empty optional, which equals no number, so the search moves on.
    if (probe_java_major_version(candidate, probe_time_limit) == major_version) return candidate;
  }
  return std::nullopt;
}

// Reads the first quoted text: "17.0.9" gives 17 and "21" gives 21. Without a closing quote,
// everything after the opening one is used.
std::optional<std::uint32_t> parse_java_version_text(std::string_view text) {
  const std::size_t first = text.find('"');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view version = text.substr(first + 1);
  const std::size_t second = version.find('"');
  if (second != std::string_view::npos) version = version.substr(0, second);
  const std::size_t dot = version.find('.');
  const auto major = parse_version_number(version.substr(0, dot));
  if (!major) return std::nullopt;
  // Java up to 8 put its major number second: "1.8.0_392" gives 1 first, so "8.0_392" is read up
  // to its dot and gives 8. A bare "1" gives nothing.
  if (*major != 1) return major;
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view rest = version.substr(dot + 1);
  return parse_version_number(rest.substr(0, rest.find('.')));
}

std::optional<std::uint32_t> probe_java_major_version(const fs::path& path,
                                                      std::chrono::milliseconds time_limit) {
  // A Java executable in the same folder is run in place of the given path, so a candidate naming
  // another program in a "bin" folder is answered by the Java beside it.
  const fs::path beside = path.parent_path() / kJavaExecutableName;
  platform::SpawnOptions options;
  options.program = (!path.parent_path().empty() && is_file_at(beside)) ? beside : path;
  // A bare name would be looked up in PATH; the candidate is a path, so keep it one.
  if (!options.program.has_parent_path()) options.program = fs::path(".") / options.program;
  options.args = {"-version"};

  // Copied because `options` is moved into the run, while the path is still needed as the key and
  // for the second look at the file.
  const fs::path program = options.program;
  const std::optional<ProbedBinary> binary = probed_binary(program);
  ProbeMemory& memory = probe_memory();
  if (binary) {
    // The lock ends with this block, before the JVM starts, so a slow probe holds up no other
    // thread. Two threads may then probe the same binary, and the later answer overwrites the
    // earlier.
    std::lock_guard lock(memory.mutex);
    const auto known = memory.answers.find(program);
    if (known != memory.answers.end() && known->second.first == *binary) {
      return known->second.second;
    }
  }

  // The version text comes before the probe exits; a grandchild still holding the pipes adds
  // nothing worth waiting for.
  auto run = platform::run_captured(std::move(options), time_limit, std::chrono::milliseconds(200));
  // The exit code is not consulted; the version text alone decides.
  if (!run || run->timed_out) return std::nullopt;
  // Java prints its version to standard error, and the parser takes the first quoted text, so that
  // stream goes first.
  const std::optional<std::uint32_t> major = parse_java_version_text(
      fmt::format("{}\n{}", core::utf8_lossy(run->err), core::utf8_lossy(run->out)));
  // Only a version is kept: a JVM that failed to start once (no memory, say) may well answer
  // the next time. The file is looked at again after the run, so that a binary replaced while
  // it answered is not remembered under the old one's answer.
  if (major && binary && settled(*binary) && probed_binary(program) == binary) {
    std::lock_guard lock(memory.mutex);
    memory.answers.insert_or_assign(program, std::pair{*binary, *major});
  }
  return major;
}

// ---- installation ----

fs::path java_runtime_folder(const fs::path& data_root, std::string_view component) {
  return data_root / "minecraft" / "runtime" / std::string(component);
}

fs::path java_runtime_executable(const fs::path& runtime_folder) {
  return runtime_folder / "bin" / kJavaExecutableName;
}

// Walks the target's parts from the link's folder, as text. Link "legal/a/LICENSE" with target
// "../b/LICENSE" goes from legal/a to legal to legal/b/LICENSE and is accepted; "../../../x" runs
// out of folders at its third ".." and is refused. Absolute and empty targets are refused at once.
bool runtime_link_stays_inside(const fs::path& runtime_folder, std::string_view link_path,
                               std::string_view target, const std::set<std::string>& links) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> stack = split_path_parts(link_path);
  stack.pop_back();  // the link's own name: targets are relative to its folder
  // Behind a link, ".." leads to the parent of the folder linked to, not to the one the text
  // suggests, so the walk could no longer be trusted. `links` covers those the manifest has yet to
  // create, and is_link those already on disk.
  auto passes_a_link = [&] {
    for (std::size_t n = 1; n <= stack.size(); ++n) {
      const std::string prefix = join_parts(stack, n);
      if (links.count(prefix) || platform::is_link(runtime_folder / prefix)) return true;
    }
    return false;
  };
  for (const std::string& part : split_path_parts(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (stack.empty() || passes_a_link()) return false;
      stack.pop_back();
    } else {
      stack.push_back(part);
    }
  }
  return true;
}

orvel::expected<fs::path, std::string> provide_java_runtime(const GameFileContext& context,
                                                            std::string_view progress_id,
                                                            const core::HttpClient& client,
                                                            std::uint32_t major_version) {
  const auto component = java_runtime_component(major_version);
  if (!component) return orvel::make_unexpected(fmt::format(kJavaNotProvidedFormat, major_version));
  const std::optional<fs::path> data_root = context.data_root ? context.data_root : own_data_root();
  if (!data_root) return fail(kDataFolderUnavailable);
  const fs::path runtime_folder = java_runtime_folder(*data_root, *component);
  const fs::path executable = java_runtime_executable(runtime_folder);

  // A working runtime from an earlier launch is returned here, before any request or progress
  // report.
  if (is_file_at(executable) && probe_java_major_version(executable) == major_version) {
    return executable;
  }

  emit_download_progress(context, progress_id, 88,
                         fmt::format("Downloading Mojang Java {} runtime", major_version));

  auto index_bytes = fetch_game_bytes(client, java_runtime_index_url(context.hosts), kDocumentCap,
                                      context.hosts, context.stop);
  if (!index_bytes) return orvel::make_unexpected(std::move(index_bytes).error());
  auto index = read_java_runtime_index(*index_bytes);
  if (!index) return fail(kJavaIndexInvalid);
  const std::string not_for_this_pc = fmt::format(kJavaNotForThisPcFormat, major_version);
  const auto platform = index->find(std::string(kJavaRuntimePlatform));
  if (platform == index->end()) return orvel::make_unexpected(not_for_this_pc);
  const auto runtime = platform->second.find(std::string(*component));
  // The component can be listed with an empty array; front() on that would be undefined, so it is
  // ruled out first.
  if (runtime == platform->second.end() || runtime->second.empty()) {
    return orvel::make_unexpected(not_for_this_pc);
  }
  // A copy, because clearing the index below destroys the entry it came from.
  const JavaRuntimeManifestReference reference = runtime->second.front().manifest;
  index_bytes->clear();
  index->clear();

  auto manifest_bytes =
      fetch_game_bytes(client, reference.url, kDocumentCap, context.hosts, context.stop);
  if (!manifest_bytes) return orvel::make_unexpected(std::move(manifest_bytes).error());
  // Checked before parsing: every file URL and digest used below comes from this manifest, so the
  // file checks are worth only as much as this one.
  if (!verify_download_bytes(*manifest_bytes, reference.sha1, reference.size)) {
    return fail(kJavaManifestIntegrityFailed);
  }
  auto manifest = read_java_runtime_manifest(*manifest_bytes);
  if (!manifest) return fail(kJavaManifestInvalid);
  manifest_bytes->clear();

  // `total` is a divisor in the progress formula, so it is kept at 1 or more.
  const std::uint64_t total = std::max<std::uint64_t>(count_runtime_files(*manifest), 1);
  std::mutex progress_mutex;
  std::uint64_t finished = 0;
  auto file_finished = [&] {
    // Tasks finish on several threads. Holding the lock through the report as well keeps the
    // counts going out in rising order.
    std::lock_guard lock(progress_mutex);
    ++finished;
    if (finished % 20 == 0 || finished == total) {
      // Files move the bar from 88 to 97: with 200 files, the 100th gives 100 * 9 / 200 = 4, so
      // 92, and the last gives 97.
      const auto progress =
          static_cast<std::uint8_t>(std::min<std::uint64_t>(finished * 9 / total + 88, 97));
      emit_download_progress(
          context, progress_id, progress,
          fmt::format("Installing Java {}: {} of {} files", major_version, finished, total));
    }
  };

  // Gathered before the main loop because a link's target may pass through another link listed
  // later. Names that are not safe are left out here and end the installation in that loop.
  std::set<std::string> link_names;
  for (const auto& [name, file] : manifest->files) {
    if (file.type != "link") continue;
    if (auto safe = safe_relative_path(name)) link_names.insert(*safe);
  }

  std::vector<PendingLink> links;
  orvel::expected<void, std::string> outcome;
  {
    // Declared after the mutex, counter and lambda its tasks use by reference, and waited for
    // before this block ends, so those outlive every task.
    core::TaskGroup<std::string> tasks(context.tasks(), kJavaDownloadsInFlight,
                                       std::string(kJavaTaskStopped));
    // Declared after the group and so destroyed before it; the destructor waits for a callback
    // running on another thread, which thus never touches a dead group. If stop was already
    // requested, it cancels at once.
    std::stop_callback cancel_on_stop(context.stop, [&tasks] { tasks.cancel(); });
    for (const auto& [name, file] : manifest->files) {
      // Leaving here does not set `outcome`: a task's failure comes from wait(), and a stop is
      // caught after the block.
      if (tasks.failed() || context.stop.stop_requested()) break;
      auto relative = safe_relative_path(name);
      if (!relative) {
        outcome = orvel::make_unexpected(std::move(relative).error());
        break;
      }
      const fs::path target = runtime_folder / *relative;
      if (file.type == "file") {
        if (!file.downloads) {
          outcome = fail(kJavaFileWithoutDownload);
          break;
        }
        GameFileDownload download{file.downloads->raw.size, file.downloads->raw.url, target,
                                  file.downloads->raw.sha1};
        // What belongs to this turn of the loop is copied into the task, which may run after the
        // loop has moved on. Only `context` and `file_finished` are used by reference.
        const bool run_bit = file.executable;
        tasks.spawn([&, download = std::move(download), run_bit,
                     client](std::stop_token stop) -> orvel::expected<void, std::string> {
          auto done = download_runtime_file(client, download, context.hosts, std::move(stop));
          if (!done) return done;
          if (run_bit && !make_executable(download.path)) return fail(kFileNotSaved);
          file_finished();
          return {};
        });
      } else if (file.type == "directory") {
        std::error_code ec;
        fs::create_directories(target, ec);
        if (ec || !fs::is_directory(target, ec)) {
          outcome = fail(kJavaFolderNotCreated);
          break;
        }
      } else if (file.type == "link" && file.target &&
                 runtime_link_stays_inside(runtime_folder, *relative, *file.target, link_names)) {
        // Created once every file is down, so that nothing is ever written through a link.
        links.push_back({target, *file.target});
      } else {
        // Reached by an unknown type, a link without a target, and a link whose target is refused.
        outcome = fail(kJavaUnsupportedEntry);
        break;
      }
    }
    // An error found by the loop itself cancels the downloads still going, since their results no
    // longer matter.
    if (!outcome) tasks.cancel();
    auto waited = tasks.wait();
    // The loop's own error is kept over what the tasks report, which may be no more than the
    // result of that cancellation.
    if (outcome && !waited) outcome = orvel::make_unexpected(std::move(waited).error());
  }
  if (!outcome) return orvel::make_unexpected(std::move(outcome).error());
  // A stop can end the loop without any task failing, so it is checked again before links are
  // made.
  if (context.stop.stop_requested()) return fail(kJavaTaskStopped);

  for (const PendingLink& link : links) {
    if (!place_link(link.path, link.target)) return fail(kFileNotSaved);
  }

  // Right digests do not show that the runtime starts on this machine, so it has to answer with
  // the wanted version before its path is handed out.
  if (is_file_at(executable) && probe_java_major_version(executable) == major_version) {
    return executable;
  }
  return orvel::make_unexpected(fmt::format(kJavaNotVerifiedFormat, major_version));
}

}  // namespace orvel::launch_commands
