#pragma once
// A texture-mod profile on disk: its folder (named by the profile id) holds "profile.json", an
// optional "cover.jpg" and one folder per import (named by the import id) with "import.json" and
// the import's loose texture files. Both record files are compact JSON.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_record.hpp"
#include "rdr2/errors.hpp"

namespace orvel::rdr2 {

inline constexpr std::size_t kMaxTexturesPerImport = 512;
inline constexpr std::uint64_t kMinTextureBytes = 16;
inline constexpr std::uint64_t kMaxTextureBytes = 128ull * 1024 * 1024;

struct ProfileMeta {
  std::string name;
  friend bool operator==(const ProfileMeta&, const ProfileMeta&) = default;
};

struct Texture {
  std::string name;
  std::uint64_t bytes = 0;
  friend bool operator==(const Texture&, const Texture&) = default;
};

struct Source {
  std::uint32_t modId = 0;
  std::uint32_t fileId = 0;
  std::string version;
  friend bool operator==(const Source&, const Source&) = default;
};

struct Import {
  std::string id;
  std::string name;
  std::vector<Texture> textures;
  std::optional<Source> nexus;
  friend bool operator==(const Import&, const Import&) = default;
};

struct Rdr2Profile {
  std::string id;
  std::string name;
  std::vector<Import> imports;
  bool hasImage = false;
};

// Strict readers: object or array form, a repeated or missing field named, exact integer widths,
// unknown fields skipped. They check types only.
core::JsonResult<void> json_read_into(core::JsonCursor& c, ProfileMeta& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, Texture& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, Source& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, Import& out);

// Compact JSON in field order; "nexus" is left out when there is no source. Fails (through
// rdr2_json_error) only for text that is not UTF-8.
Rdr2Result<std::string> profile_meta_json(const ProfileMeta& meta);
Rdr2Result<std::string> import_json(const Import& record);
// Appends the stored form of `record` (the form the interface receives too).
void append_import_json(std::string& out, const Import& record);

// Write the record as a new file at `path`; an existing file is never replaced.
Rdr2Result<void> write_profile_file(const std::filesystem::path& path, const ProfileMeta& meta);
Rdr2Result<void> write_import_file(const std::filesystem::path& path, const Import& record);

// A safe file name of at least four bytes whose last four, ASCII case ignored, are ".ytd".
bool is_ytd_name(std::string_view name);

// Reads the profile folder `folder` of profile `id` with every import, each checked; one broken
// import fails the whole load. Imports are sorted by their Unicode lower-case names (compared as
// UTF-8 bytes, ties in listing order).
Rdr2Result<Rdr2Profile> load_rdr2_profile(const std::filesystem::path& folder, std::string_view id);

// One checked import as the workspace view sends it: its sort key and its stored form
// (append_import_json).
struct ListedImport {
  std::string key;
  std::string json;
};

// A profile as the workspace view lists it: what load_rdr2_profile gives, with each import in its
// JSON form.
struct Rdr2ProfileListing {
  std::string id;
  std::string name;
  std::vector<std::shared_ptr<const ListedImport>> imports;
  bool hasImage = false;
};

// load_rdr2_profile's walk, checks, order and failures, for the workspace view. What an
// "import.json" gave is kept while the file stays the same one (device, inode, size, modification
// and change times), so a listing of unchanged profiles looks at each file instead of reading it.
// Safe to call from several threads at once.
Rdr2Result<Rdr2ProfileListing> list_rdr2_profile(const std::filesystem::path& folder,
                                                 std::string_view id);
// Forgets what was kept for profile folders other than `folders` (the ones still listed).
void keep_listed_imports_of(const std::vector<std::filesystem::path>& folders);

#ifdef ORVEL_TEST_HOOKS
// How long ago a file's last change must lie for its reading to be kept (nothing: as shipped), so
// a test need not wait for the files it just wrote.
void set_import_settle_time_for_tests(std::optional<std::chrono::nanoseconds> time);
// How many imports the listings took from what was kept, from the start of the process.
std::uint64_t kept_imports_used_for_tests();
#endif

}  // namespace orvel::rdr2
