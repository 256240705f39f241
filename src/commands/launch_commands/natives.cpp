#include "commands/launch_commands/natives.hpp"

#include <array>
#include <memory>
#include <optional>
#include <system_error>

#include <zip.h>

#include "platform/file_system.hpp"

namespace orvel::launch_commands {

namespace {

namespace fs = std::filesystem;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct MemberCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using MemberFile = std::unique_ptr<zip_file_t, MemberCloser>;

struct Member {
  zip_uint64_t index = 0;
  std::vector<std::string> parts;  // the name's path parts, none of them "", "." or ".."
  bool directory = false;
};

orvel::unexpected<std::string> failed() {
  return orvel::unexpected<std::string>(std::string(kNativesExtractionFailed));
}

// The member's parts below the target folder, or nothing when it may not be written there.
std::optional<Member> plan_member(zip_uint64_t index, std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  Member member;
  member.index = index;
  member.directory = name.back() == '/';
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") member.parts.emplace_back(part);
    start = end + 1;
  }
  return member;
}

bool is_link_member(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  if (system != ZIP_OPSYS_UNIX) return false;
  constexpr zip_uint32_t kTypeMask = 0170000;
  constexpr zip_uint32_t kLinkType = 0120000;
  return ((attributes >> 16) & kTypeMask) == kLinkType;
}

// Makes `folder` a real directory (never through a link); false when something else is there.
bool ensure_directory(const fs::path& folder) {
  auto kind = platform::entry_kind(folder);
  if (!kind) return false;
  if (*kind == platform::EntryKind::directory) return true;
  if (*kind != platform::EntryKind::missing) return false;
  std::error_code ec;
  fs::create_directory(folder, ec);
  return !ec && platform::is_real_directory(folder);
}

bool write_member(zip_t* archive, const Member& member, const fs::path& target_folder) {
  fs::path at = target_folder;
  const std::size_t folders = member.directory ? member.parts.size() : member.parts.size() - 1;
  for (std::size_t i = 0; i < folders; ++i) {
    at /= member.parts[i];
    if (!ensure_directory(at)) return false;
  }
  if (member.directory) return true;

  at /= member.parts.back();
  auto kind = platform::entry_kind(at);
  if (!kind) return false;
  if (*kind == platform::EntryKind::regular) {
    std::error_code ec;
    if (!fs::remove(at, ec) || ec) return false;
  } else if (*kind != platform::EntryKind::missing) {
    return false;
  }
  auto out = platform::create_new_file(at, 0644);
  if (!out) return false;

  MemberFile in(zip_fopen_index(archive, member.index, 0));
  if (!in) return false;
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    const zip_int64_t got = zip_fread(in.get(), buffer.data(), buffer.size());
    if (got < 0) return false;  // includes a checksum mismatch at the end of the member
    if (got == 0) break;
    if (platform::write_all(out->get(),
                            std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
      return false;
    }
  }
  return !out->close_checked();
}

}  // namespace

orvel::expected<void, std::string> extract_natives(
    const fs::path& jar, const fs::path& target_folder,
    const std::vector<std::string>& excluded_prefixes) {
  int error = 0;
  Archive archive(zip_open(jar.c_str(), ZIP_RDONLY, &error));
  if (!archive) {
    if (error == ZIP_ER_MEMORY || error == ZIP_ER_INTERNAL) {
      return make_unexpected(std::string(kNativesToolUnavailable));
    }
    return failed();
  }
  if (!platform::is_real_directory(target_folder)) return failed();

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return failed();

  // Every name is judged before the first byte is written.
  std::vector<Member> plan;
  plan.reserve(static_cast<std::size_t>(count));
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw = zip_get_name(archive.get(), i, 0);
    if (raw == nullptr) return failed();
    const std::string_view name(raw);
    bool excluded = false;
    for (const auto& prefix : excluded_prefixes) {
      if (!prefix.empty() && name.starts_with(prefix)) excluded = true;
    }
    if (excluded) continue;
    auto member = plan_member(i, name);
    if (!member || is_link_member(archive.get(), i)) return failed();
    if (member->parts.empty()) continue;  // "./" and the like name the folder itself
    plan.push_back(std::move(*member));
  }

  for (const Member& member : plan) {
    if (!write_member(archive.get(), member, target_folder)) return failed();
  }
  return {};
}

}  // namespace orvel::launch_commands
