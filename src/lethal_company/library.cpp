/*
 * Reads, checks and writes each game's library.json, a JSON object of packs by id, along with the
 * folder, pack id and pack name checks around it. Bytes can take two paths: parse_library builds
 * records that can be edited and encoded again, while append_library_written_form passes the
 * values through as text without building them. Both paths depend on matching field tables and
 * writers, so a new field has to be added to all of them in the same order. An edit runs
 * read_library, find_pack, a change through the returned pointer, then write_library; the
 * workspace lock is not taken here and is left to the caller.
 */
#include "lethal_company/library.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/json/json_record.hpp"
#include "core/json/json_writer.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "main/data_roots.hpp"
#include "platform/file_system.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::lethal_company {
namespace {

using core::json_field;
using core::JsonField;
using core::JsonPresence;

constexpr auto R = JsonPresence::required;

const JsonField<LethalCompanyPackage> kPackageFields[] = {
    json_field<&LethalCompanyPackage::namespace_name>("namespace", R),
    json_field<&LethalCompanyPackage::name>("name", R),
    json_field<&LethalCompanyPackage::full_name>("fullName", R),
    json_field<&LethalCompanyPackage::version>("version", R),
    json_field<&LethalCompanyPackage::description>("description", R),
    json_field<&LethalCompanyPackage::icon_url>("iconUrl", R),
    json_field<&LethalCompanyPackage::package_url>("packageUrl", R),
    json_field<&LethalCompanyPackage::website_url>("websiteUrl", R),
    json_field<&LethalCompanyPackage::download_url>("downloadUrl", R),
    json_field<&LethalCompanyPackage::downloads>("downloads", R),
    json_field<&LethalCompanyPackage::updated_at>("updatedAt", R),
    json_field<&LethalCompanyPackage::dependencies>("dependencies", R),
    json_field<&LethalCompanyPackage::categories>("categories", R),
};

const JsonField<Selection> kSelectionFields[] = {
    json_field<&Selection::package>("package", R),
    json_field<&Selection::version>("version", R),
};

const JsonField<Pack> kPackFields[] = {
    json_field<&Pack::name>("name", R),
    json_field<&Pack::favorite>("favorite", R),
    json_field<&Pack::has_cover>("hasCover", R),
    json_field<&Pack::selections>("selections", R),
};

void write_bool(std::string& out, bool value) {
  out += value ? "true" : "false";
}

void write_strings(std::string& out, const std::vector<std::string>& texts) {
  core::write_string_list_json(out, std::span<const std::string>(texts));
}

// The result converts to an expected of whatever value type the calling function returns, so one
// helper serves them all.
orvel::unexpected<std::string> fail(std::string_view text) {
  return orvel::make_unexpected(std::string(text));
}

// The same records read straight into their written form: each field's value, read and checked
// by a table of the same keys and presence rules (so with the same error texts), is written into
// the record's buffer as it arrives, and the record is put out in table order once complete. The
// workspace view answers the library this way, without building (and freeing) the thousands of
// texts it only passes on.
// Level L of the nesting (pack, selection, package) keeps one buffer per thread, reused from
// record to record: the record itself holds only where its fields lie in it.
template <std::size_t N, std::size_t L>
struct Written {
  // Start and length of each field's text in the buffer. Offsets stay right when the buffer grows
  // and moves its storage, where views taken during reading would dangle.
  std::array<std::pair<std::size_t, std::size_t>, N> at{};
  // Every N and L pair is its own type with its own buffer. That lets a pack, the selection inside
  // it and the package inside that be half read at the same time without overwriting one another.
  static std::string& buffer() {
    thread_local std::string text;
    return text;
  }
  // The view points into the shared buffer, so it has to be used before the next record of this
  // level clears or extends that buffer.
  std::string_view field(std::size_t i) const {
    return std::string_view(buffer()).substr(at[i].first, at[i].second);
  }
};

template <std::size_t I, auto Write, std::size_t N, std::size_t L>
core::JsonResult<void> read_written(core::JsonCursor& c, Written<N, L>& r) {
  std::string& buffer = Written<N, L>::buffer();
  const std::size_t start = buffer.size();
  ORVEL_JSON_TRY(Write(c, buffer));
  r.at[I] = {start, buffer.size() - start};
  return {};
}

// The text is escaped again on the way out, because the cursor hands over the string's value and
// not its JSON spelling.
core::JsonResult<void> write_text(core::JsonCursor& c, std::string& out) {
  auto text = c.read_string_view();
  if (!text) return orvel::make_unexpected(std::move(text).error());
  core::append_json_string(out, *text);
  return {};
}

core::JsonResult<void> write_flag(core::JsonCursor& c, std::string& out) {
  auto flag = c.read_bool();
  if (!flag) return orvel::make_unexpected(std::move(flag).error());
  write_bool(out, *flag);
  return {};
}

core::JsonResult<void> write_count(core::JsonCursor& c, std::string& out) {
  auto count = c.read_u64();
  if (!count) return orvel::make_unexpected(std::move(count).error());
  out += std::to_string(*count);
  return {};
}

// The brackets and commas are written here rather than copied, so spacing in the input does not
// reach the output.
core::JsonResult<void> write_texts(core::JsonCursor& c, std::string& out) {
  out += '[';
  bool first = true;
  ORVEL_JSON_TRY(core::read_list(c, [&](core::JsonCursor& cc) -> core::JsonResult<void> {
    if (!first) out += ',';
    first = false;
    return write_text(cc, out);
  }));
  out += ']';
  return {};
}

// Declared ahead because the field tables below name these two functions, while their bodies need
// the finished tables.
core::JsonResult<void> write_package(core::JsonCursor& c, std::string& out);
core::JsonResult<void> write_selections(core::JsonCursor& c, std::string& out);

using WrittenPack = Written<4, 0>;
using WrittenSelection = Written<2, 1>;
using WrittenPackage = Written<13, 2>;

template <class Record, std::size_t I, auto Write>
constexpr JsonField<Record> written_field(std::string_view key) {
  return {key, R, [](core::JsonCursor& c, Record& r) { return read_written<I, Write>(c, r); }};
}

const JsonField<WrittenPackage> kWrittenPackageFields[] = {
    written_field<WrittenPackage, 0, write_text>("namespace"),
    written_field<WrittenPackage, 1, write_text>("name"),
    written_field<WrittenPackage, 2, write_text>("fullName"),
    written_field<WrittenPackage, 3, write_text>("version"),
    written_field<WrittenPackage, 4, write_text>("description"),
    written_field<WrittenPackage, 5, write_text>("iconUrl"),
    written_field<WrittenPackage, 6, write_text>("packageUrl"),
    written_field<WrittenPackage, 7, write_text>("websiteUrl"),
    written_field<WrittenPackage, 8, write_text>("downloadUrl"),
    written_field<WrittenPackage, 9, write_count>("downloads"),
    written_field<WrittenPackage, 10, write_text>("updatedAt"),
    written_field<WrittenPackage, 11, write_texts>("dependencies"),
    written_field<WrittenPackage, 12, write_texts>("categories"),
};
const JsonField<WrittenSelection> kWrittenSelectionFields[] = {
    written_field<WrittenSelection, 0, write_package>("package"),
    written_field<WrittenSelection, 1, write_text>("version"),
};
const JsonField<WrittenPack> kWrittenPackFields[] = {
    written_field<WrittenPack, 0, write_text>("name"),
    written_field<WrittenPack, 1, write_flag>("favorite"),
    written_field<WrittenPack, 2, write_flag>("hasCover"),
    written_field<WrittenPack, 3, write_selections>("selections"),
};

// Keys are copied without escaping, which works because the tables hold only plain names. A slot
// still at {0, 0} would leave a key with no value after it, so this is called only after the whole
// record has been read without error.
template <std::size_t N, std::size_t L>
void put_out(std::string& out, const Written<N, L>& record,
             const JsonField<Written<N, L>> (&fields)[N]) {
  out += '{';
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += ',';
    out += '"';
    out += fields[i].key;
    out += "\":";
    out += record.field(i);
  }
  out += '}';
}

core::JsonResult<void> write_package(core::JsonCursor& c, std::string& out) {
  WrittenPackage record;
  // Clearing at the start also drops whatever a failed read left behind. The text goes on into
  // out, which is the selection's buffer and not this one, so the clear cannot touch the caller's
  // data.
  WrittenPackage::buffer().clear();
  ORVEL_JSON_TRY(core::read_record(
      c, {.expecting = "struct LethalCompanyPackage", .fields = kWrittenPackageFields}, record));
  put_out(out, record, kWrittenPackageFields);
  return {};
}

// Each selection is collected in its own buffer and then added to out, the pack's buffer, so the
// whole array becomes the single value of the pack's last field.
core::JsonResult<void> write_selections(core::JsonCursor& c, std::string& out) {
  out += '[';
  bool first = true;
  ORVEL_JSON_TRY(core::read_list(c, [&](core::JsonCursor& cc) -> core::JsonResult<void> {
    WrittenSelection record;
    WrittenSelection::buffer().clear();
    ORVEL_JSON_TRY(core::read_record(
        cc, {.expecting = "struct Selection", .fields = kWrittenSelectionFields}, record));
    if (!first) out += ',';
    first = false;
    put_out(out, record, kWrittenSelectionFields);
    return {};
  }));
  out += ']';
  return {};
}

}  // namespace

// The expecting texts of these three readers are repeated in the written-form readers above and
// have to stay equal for both paths to report the same errors.
core::JsonResult<void> json_read_into(core::JsonCursor& c, LethalCompanyPackage& out) {
  return core::read_record(
      c, {.expecting = "struct LethalCompanyPackage", .fields = kPackageFields}, out);
}

core::JsonResult<void> json_read_into(core::JsonCursor& c, Selection& out) {
  return core::read_record(c, {.expecting = "struct Selection", .fields = kSelectionFields}, out);
}

core::JsonResult<void> json_read_into(core::JsonCursor& c, Pack& out) {
  return core::read_record(c, {.expecting = "struct Pack", .fields = kPackFields}, out);
}

// The key order here is the order of kWrittenPackageFields, so a package comes out alike whether
// it was built as a record or passed through as text.
void write_package_json(std::string& out, const LethalCompanyPackage& p) {
  out += "{\"namespace\":";
  core::append_json_string(out, p.namespace_name);
  out += ",\"name\":";
  core::append_json_string(out, p.name);
  out += ",\"fullName\":";
  core::append_json_string(out, p.full_name);
  out += ",\"version\":";
  core::append_json_string(out, p.version);
  out += ",\"description\":";
  core::append_json_string(out, p.description);
  out += ",\"iconUrl\":";
  core::append_json_string(out, p.icon_url);
  out += ",\"packageUrl\":";
  core::append_json_string(out, p.package_url);
  out += ",\"websiteUrl\":";
  core::append_json_string(out, p.website_url);
  out += ",\"downloadUrl\":";
  core::append_json_string(out, p.download_url);
  out += ",\"downloads\":";
  out += std::to_string(p.downloads);
  out += ",\"updatedAt\":";
  core::append_json_string(out, p.updated_at);
  out += ",\"dependencies\":";
  write_strings(out, p.dependencies);
  out += ",\"categories\":";
  write_strings(out, p.categories);
  out += '}';
}

void write_selection_json(std::string& out, const Selection& s) {
  out += "{\"package\":";
  write_package_json(out, s.package);
  out += ",\"version\":";
  core::append_json_string(out, s.version);
  out += '}';
}

void write_pack_json(std::string& out, const Pack& pack) {
  out += "{\"name\":";
  core::append_json_string(out, pack.name);
  out += ",\"favorite\":";
  write_bool(out, pack.favorite);
  out += ",\"hasCover\":";
  write_bool(out, pack.has_cover);
  out += ",\"selections\":[";
  bool first = true;
  for (const auto& selection : pack.selections) {
    if (!first) out += ',';
    first = false;
    write_selection_json(out, selection);
  }
  out += "]}";
}

void write_library_json(std::string& out, const PackLibrary& library) {
  out += '{';
  bool first = true;
  for (const auto& [id, pack] : library) {
    if (!first) out += ',';
    first = false;
    core::append_json_string(out, id);
    out += ':';
    write_pack_json(out, pack);
  }
  out += '}';
}

// Estimates the encoded length for a single reserve; a low guess costs only a reallocation. One
// pack with a 32-character id, a 5-character name and no selections gives 2 + 32 + 5 + 64 = 103,
// and the eighth on top makes 115.
std::size_t library_json_size_hint(const PackLibrary& library) {
  // The keys and punctuation of each record, plus its texts; escapes and counts make the real
  // size a little larger, hence the margin.
  std::size_t size = 2;
  for (const auto& [id, pack] : library) {
    size += id.size() + pack.name.size() + 64;
    for (const auto& s : pack.selections) {
      const auto& p = s.package;
      size += 230 + s.version.size() + p.namespace_name.size() + p.name.size() +
              p.full_name.size() + p.version.size() + p.description.size() + p.icon_url.size() +
              p.package_url.size() + p.website_url.size() + p.download_url.size() +
              p.updated_at.size();
      for (const auto& d : p.dependencies) size += d.size() + 3;
      for (const auto& c : p.categories) size += c.size() + 3;
    }
  }
  return size + size / 8;
}

std::string encode_library(const PackLibrary& library) {
  std::string out;
  out.reserve(library_json_size_hint(library));
  write_library_json(out, library);
  return out;
}

// Only these two categories carry errno values that strerror understands. ENOENT, for example,
// reads "No such file or directory (os error 2)"; other categories supply their own message.
std::string os_error_text(std::error_code error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return fmt::format("{} (os error {})", std::strerror(error.value()), error.value());
  }
  return error.message();
}

std::string workspace_write_error_text(const core::WorkspaceWriteError& error) {
  using Kind = core::WorkspaceWriteError::Kind;
  switch (error.kind) {
    case Kind::linked:
      return "Linked files or junctions are not supported in this workspace.";
    case Kind::not_regular:
      return "Workspace file is not a regular file.";
    // Only this kind goes on to the return below, the one place where the error code is used.
    case Kind::system:
      break;
  }
  return fmt::format("RDR2 workspace: {}", os_error_text(error.error));
}

// Creating a folder that is already there is not an error, and a link to a directory also passes
// that step, so the entry's kind is looked at afterwards. Only the last part of the path is
// checked, which is why a nested folder needs a call for each level.
orvel::expected<void, std::string> ensure_plain_directory(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return orvel::make_unexpected(os_error_text(error));
  auto kind = platform::entry_kind(folder);
  if (!kind) return orvel::make_unexpected(os_error_text(kind.error()));
  if (*kind != platform::EntryKind::directory) return fail(kLinkedWorkspace);
  return {};
}

// The data root is made and checked before the game's folder inside it, so a bad root is reported
// before anything is created below it.
orvel::expected<std::filesystem::path, std::string> game_workspace_dir(Game game) {
  const auto roots = app::resolve_data_roots();
  if (!roots) return fail("The local application data folder could not be determined.");
  if (auto made = ensure_plain_directory(roots->local); !made)
    return orvel::make_unexpected(made.error());
  std::filesystem::path folder = roots->local / std::string(game_key(game));
  if (auto made = ensure_plain_directory(folder); !made)
    return orvel::make_unexpected(made.error());
  return folder;
}

// A missing file is a success with an empty optional, which callers can tell from a file with no
// bytes and from a failed read.
orvel::expected<std::optional<std::string>, std::string> read_workspace_file(
    const std::filesystem::path& path) {
  auto status = platform::entry_status(path);
  if (!status) return orvel::make_unexpected(os_error_text(status.error()));
  if (status->kind == platform::EntryKind::missing) return std::optional<std::string>{};
  if (status->kind != platform::EntryKind::regular || status->size > kWorkspaceFileByteCap) {
    return fail(kInvalidWorkspaceFile);
  }
  // The entry may have been swapped since: open it without following a link or waiting on a
  // FIFO's writer, and look again at what was opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    // The file was there a moment ago but is gone now, which counts as missing just as above.
    // ELOOP is how open reports a link in the last place under O_NOFOLLOW.
    if (code == ENOENT) return std::optional<std::string>{};
    if (code == ELOOP) return fail(kInvalidWorkspaceFile);
    return orvel::make_unexpected(os_error_text({code, std::system_category()}));
  }
  platform::UniqueFd file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return orvel::make_unexpected(os_error_text({errno, std::system_category()}));
  }
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kWorkspaceFileByteCap) {
    return fail(kInvalidWorkspaceFile);
  }
  // One byte past the cap tells a file that grew after the check.
  std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t have = 0;
  // For a 10-byte file the buffer has 11 bytes: the first read brings 10, the next returns 0 and
  // the loop ends. If the file has grown to 20, the first read fills all 11, the buffer is
  // extended and reading goes on to the real end.
  while (have < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (got < 0) {
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      return orvel::make_unexpected(os_error_text({errno, std::system_category()}));
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
    if (have > kWorkspaceFileByteCap) return fail(kInvalidWorkspaceFile);
    // Without more room the loop would stop at a full buffer and return a file cut short.
    if (have == bytes.size()) bytes.resize(bytes.size() + 4096);
  }
  // Cuts off the unused zero bytes, which would otherwise reach the JSON reader as part of the
  // text.
  bytes.resize(have);
  return std::optional<std::string>(std::move(bytes));
}

orvel::expected<PackLibrary, std::string> parse_library(std::string_view bytes) {
  auto library = core::read_json_document<PackLibrary>(bytes);
  if (!library) return orvel::make_unexpected(std::move(library).error().message);
  return std::move(*library);
}

// All packs are gathered before anything is appended, so out stays unchanged when the input is
// bad. The map also puts the packs in id order, whatever their order in the file.
orvel::expected<void, std::string> append_library_written_form(std::string& out,
                                                               std::string_view bytes) {
  std::map<std::string, std::string> packs;
  auto read = core::read_json_document_with(
      bytes, {}, [&packs](core::JsonCursor& c) -> core::JsonResult<void> {
        return core::read_map(
            c, [&packs](std::string id, core::JsonCursor& cc) -> core::JsonResult<void> {
              WrittenPack record;
              WrittenPack::buffer().clear();
              ORVEL_JSON_TRY(core::read_record(
                  cc, {.expecting = "struct Pack", .fields = kWrittenPackFields}, record));
              std::string pack;
              // The keys, braces and commas of a pack take 47 characters, so 64 covers them. The
              // pack needs a string of its own because the next one clears the shared buffer.
              pack.reserve(WrittenPack::buffer().size() + 64);
              put_out(pack, record, kWrittenPackFields);
              // A later member of the same id wins, as when reading the records.
              packs.insert_or_assign(std::move(id), std::move(pack));
              return {};
            });
      });
  if (!read) return orvel::make_unexpected(std::move(read).error().message);
  std::size_t size = 2;
  // Quotes, colon and comma take 4 of the 8; the rest is slack.
  for (const auto& [id, pack] : packs) size += id.size() + pack.size() + 8;
  out.reserve(out.size() + size + 64);
  out += '{';
  bool first = true;
  for (const auto& [id, pack] : packs) {
    if (!first) out += ',';
    first = false;
    core::append_json_string(out, id);
    out += ':';
    out += pack;
  }
  out += '}';
  return {};
}

orvel::expected<std::string, std::string> library_written_form(std::string_view bytes) {
  std::string out;
  if (auto written = append_library_written_form(out, bytes); !written) {
    return orvel::make_unexpected(std::move(written).error());
  }
  return out;
}

orvel::expected<PackLibrary, std::string> read_library(const std::filesystem::path& workspace) {
  auto bytes = read_workspace_file(workspace / "library.json");
  if (!bytes) return orvel::make_unexpected(std::move(bytes).error());
  // This tests the optional, not the text: no file means a new, empty library, while a file with
  // no bytes still goes to the parser.
  if (!*bytes) return PackLibrary{};
  return parse_library(**bytes);
}

orvel::expected<void, std::string> write_library(const std::filesystem::path& workspace,
                                                 const PackLibrary& library) {
  const std::string bytes = encode_library(library);
  // Checked before the write, so a library over the cap leaves the stored file as it is.
  if (bytes.size() > kLibraryByteCap) return fail(kLibraryTooLarge);
  if (auto written = core::write_workspace_file(workspace, "library.json", bytes); !written) {
    return orvel::make_unexpected(workspace_write_error_text(written.error()));
  }
  return {};
}

// Accepts exactly 32 lowercase hex digits; an uppercase A to F is refused, so one id has one
// spelling.
bool is_valid_pack_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The pointer leads into the caller's library, so edits through it are saved when that same
// library is written. It must not be used after the library or the entry is gone. A malformed id
// and an unknown one give different errors.
orvel::expected<Pack*, std::string> find_pack(PackLibrary& library, std::string_view id) {
  if (!is_valid_pack_id(id)) return fail(kInvalidPackId);
  const auto it = library.find(std::string(id));
  if (it == library.end()) return fail(kPackGone);
  return &it->second;
}

// Length is counted in code points after trimming, not in bytes: "é" as one code point counts 1
// though it takes 2 bytes, and a name of spaces alone is refused as empty. The trimmed text is
// returned, so callers should store that and not their input.
orvel::expected<std::string, std::string> validate_pack_name(std::string_view name) {
  std::string trimmed = core::trim_white_space(name);
  const std::u32string chars = core::decode_utf8_lossy(trimmed);
  if (chars.empty() || chars.size() > kMaxPackNameChars) return fail(kBadPackName);
  for (const char32_t c : chars) {
    if (core::is_control_char(c)) return fail(kBadPackName);
  }
  return trimmed;
}

// Names that differ only in case clash, so "My Pack" blocks "MY PACK". Passing a pack's own id as
// except_id lets it keep its name or change only the case. Nothing is trimmed here, so the name
// should come from validate_pack_name.
bool is_pack_name_taken(const PackLibrary& library, std::string_view name,
                        std::optional<std::string_view> except_id) {
  const std::string wanted = core::unicode_lowercase(name);
  for (const auto& [id, pack] : library) {
    if (except_id && id == *except_id) continue;
    if (core::unicode_lowercase(pack.name) == wanted) return true;
  }
  return false;
}

}  // namespace orvel::lethal_company
