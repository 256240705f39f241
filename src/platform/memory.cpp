/*
 * Gets total and available memory in bytes from the text of /proc/meminfo, and turns to sysinfo
 * when the file cannot be opened or parse_meminfo gives nothing. meminfo_value scans the text from
 * the top for one key at a time.
 */
#include "platform/memory.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/sysinfo.h>

namespace orvel::platform {
namespace {

// "<key>:   <number> kB" -> bytes.
std::optional<std::uint64_t> meminfo_value(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    // The length test must come first to keep line[key.size()] in range. The colon stops a key
    // from matching a longer name that begins with it.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':')
      continue;
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    std::uint64_t value = 0;
    auto [next, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (ec != std::errc{}) return std::nullopt;
    std::string_view unit(next, static_cast<std::size_t>(line.data() + line.size() - next));
    // from_chars stops at the first non-digit, so "MemTotal:   16 kB" leaves value 16 and unit "
    // kB", which gives 16384. A number with nothing after it is taken as bytes.
    if (unit == " kB") {
      if (value > UINT64_MAX / 1024) return std::nullopt;
      value *= 1024;
    } else if (!unit.empty()) {
      return std::nullopt;
    }
    return value;
  }
  return std::nullopt;
}

std::optional<MemoryStatus> from_sysinfo() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0 || info.mem_unit == 0) return std::nullopt;
  // sysinfo counts in blocks of mem_unit bytes, so both figures are scaled by it.
  std::uint64_t unit = info.mem_unit;
  return MemoryStatus{info.totalram * unit, (info.freeram + info.bufferram) * unit};
}

}  // namespace

std::optional<MemoryStatus> parse_meminfo(std::string_view text) {
  auto total = meminfo_value(text, "MemTotal");
  auto available = meminfo_value(text, "MemAvailable");
  if (!total || !available) return std::nullopt;
  return MemoryStatus{*total, *available};
}

std::optional<MemoryStatus> memory_status() {
  std::ifstream file("/proc/meminfo");
  if (file) {
    std::ostringstream text;
    text << file.rdbuf();
    if (auto parsed = parse_meminfo(text.str())) return parsed;
  }
  return from_sysinfo();
}

}  // namespace orvel::platform
