#pragma once
// A game's workspace folder and its modpack library, library.json.
//
// library.json is compact JSON written by hand so its bytes are exactly what the size cap is
// measured on. Reading is strict: every field required, none twice, no null, `downloads` a whole
// number. A library that cannot be read is never taken for an empty one: only a missing file is.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/expected.hpp"
#include "core/files/workspace_file.hpp"
#include "core/json/json_cursor.hpp"
#include "lethal_company/games.hpp"

namespace orvel::lethal_company {

inline constexpr std::size_t kLibraryByteCap = 1'048'576;
inline constexpr std::size_t kWorkspaceFileByteCap = 1'048'576;
inline constexpr std::size_t kMaxPacks = 48;
inline constexpr std::size_t kMaxPackNameChars = 48;

inline constexpr std::string_view kLinkedWorkspace =
    "The modpack workspace cannot be a linked folder.";
inline constexpr std::string_view kInvalidWorkspaceFile = "Invalid modpack workspace file.";
inline constexpr std::string_view kLibraryTooLarge = "This modpack library is too large.";
inline constexpr std::string_view kInvalidPackId = "Invalid modpack ID.";
inline constexpr std::string_view kPackGone = "This modpack no longer exists.";
inline constexpr std::string_view kBadPackName =
    "Enter a modpack name between 1 and 48 characters.";

struct LethalCompanyPackage {
  std::string namespace_name{};  // "namespace"
  std::string name{};
  std::string full_name{};
  std::string version{};
  std::string description{};
  std::string icon_url{};
  std::string package_url{};
  std::string website_url{};
  std::string download_url{};
  std::uint64_t downloads = 0;
  std::string updated_at{};
  std::vector<std::string> dependencies{};
  std::vector<std::string> categories{};
  bool operator==(const LethalCompanyPackage&) const = default;
};

struct Selection {
  LethalCompanyPackage package{};
  std::string version{};
  bool operator==(const Selection&) const = default;
};

struct Pack {
  std::string name{};
  bool favorite = false;
  bool has_cover = false;
  std::vector<Selection> selections{};
  bool operator==(const Pack&) const = default;
};

// Pack id to pack, in byte order of the ids.
using PackLibrary = std::map<std::string, Pack>;

core::JsonResult<void> json_read_into(core::JsonCursor& c, LethalCompanyPackage& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, Selection& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, Pack& out);

// The compact forms, shared by library.json and the replies.
void write_package_json(std::string& out, const LethalCompanyPackage& package);
void write_selection_json(std::string& out, const Selection& selection);
void write_pack_json(std::string& out, const Pack& pack);
void write_library_json(std::string& out, const PackLibrary& library);
std::string encode_library(const PackLibrary& library);
// About the size of the written form, for reserving the buffer it goes into.
std::size_t library_json_size_hint(const PackLibrary& library);

// "{message} (os error {code})".
std::string os_error_text(std::error_code error);
// The sentences of the atomic workspace write.
std::string workspace_write_error_text(const core::WorkspaceWriteError& error);

// Creates the folder and its parents when missing, then requires a real folder, not a link.
orvel::expected<void, std::string> ensure_plain_directory(const std::filesystem::path& folder);

// The game's folder under the own data root, both levels made sure of.
orvel::expected<std::filesystem::path, std::string> game_workspace_dir(Game game);

// A regular file of at most 1 MiB, opened without following a link or blocking (a FIFO in its
// place is refused, not waited on); nothing when it does not exist.
orvel::expected<std::optional<std::string>, std::string> read_workspace_file(
    const std::filesystem::path& path);

orvel::expected<PackLibrary, std::string> parse_library(std::string_view bytes);
// The written form of the library in `bytes`, read by the same rules and with the same texts as
// parse_library, without building the records.
orvel::expected<std::string, std::string> library_written_form(std::string_view bytes);
// The same appended to `out` (which may be left with part of it when the library is refused).
orvel::expected<void, std::string> append_library_written_form(std::string& out,
                                                               std::string_view bytes);
orvel::expected<PackLibrary, std::string> read_library(const std::filesystem::path& workspace);
orvel::expected<void, std::string> write_library(const std::filesystem::path& workspace,
                                                 const PackLibrary& library);

orvel::expected<Pack*, std::string> find_pack(PackLibrary& library, std::string_view id);
bool is_valid_pack_id(std::string_view id);
// The name trimmed of white space, 1 to 48 characters without control characters.
orvel::expected<std::string, std::string> validate_pack_name(std::string_view name);
// Another pack (not `except_id`) has the name, compared after full Unicode lower-casing.
bool is_pack_name_taken(const PackLibrary& library, std::string_view name,
                        std::optional<std::string_view> except_id);

}  // namespace orvel::lethal_company
