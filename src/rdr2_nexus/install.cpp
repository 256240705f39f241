/*
 * Carries an install from the stored key to a new import folder in the profile. install_nexus_file
 * drives it: the preparation yields key and staging folder, the catalogue supplies the listed
 * size, the download streams into an archive held to that size, and the commit turns the archive
 * into textures and a record. The folder's guard moves from the preparation to the driver and on
 * into the commit, so it has one owner at a time. The profile itself changes only in the commit's
 * final move, so a failure before that leaves it as it was.
 */
#include "rdr2_nexus/install.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/file_system.hpp"
#include "rdr2/command_body.hpp"
#include "rdr2/nexus_key.hpp"
#include "rdr2/records.hpp"
#include "rdr2/texture_zip.hpp"
#include "rdr2_nexus/catalog.hpp"

namespace orvel::rdr2_nexus {
namespace {

namespace fs = std::filesystem;
using rdr2::Rdr2Error;
using rdr2::Rdr2Result;

// Compares b with the room left above a, so the test itself cannot overflow. If a is 10 below the
// maximum and b is 20, the result is the maximum; a wrapped sum of 9 would slip under the size
// limits this feeds.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// A plain cast would turn 70000 into 4464; here both 70000 and -1 become 0.
std::uint16_t status_word(int status) {
  // A status that does not fit gets the general refusal, like any other unknown one.
  return status < 0 || status > 0xFFFF ? 0 : static_cast<std::uint16_t>(status);
}

// The first link of the answer that is a URL the download client may fetch.
std::optional<core::Url> approved_link(const nlohmann::ordered_json& answer) {
  // Each level's type is tested before use because get_ref throws on a mismatch. An answer of
  // another shape simply yields no link.
  if (!answer.is_object()) return std::nullopt;
  auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return std::nullopt;
  auto links = data->find("links");
  if (links == data->end() || !links->is_array()) return std::nullopt;
  for (const auto& link : *links) {
    // An unusable entry is skipped, not fatal: given a number, an unapproved URL and an approved
    // one, the third is returned.
    if (!link.is_object()) continue;
    auto url_text = link.find("url");
    if (url_text == link.end() || !url_text->is_string()) continue;
    auto url = core::Url::parse(url_text->get_ref<const std::string&>());
    // Approval is judged on the parsed URL, the same object the download later requests, so test
    // and request cannot read the text differently.
    if (url && is_approved_nexus_download(*url)) return std::move(*url);
  }
  return std::nullopt;
}

NexusResult<core::Url> request_download_link(const std::string& key, std::uint32_t file_id) {
  auto client = nexus_http_client(false);
  if (!client) return orvel::make_unexpected(std::move(client).error());
  auto url = core::Url::parse(fmt::format("{}/v3/games/{}/mod-file-versions/{}/download-link",
                                          kNexusApiEndpoint, kNexusGameDomain, file_id));
  if (!url) return nexus_fail(kLinkUnreachable);
  core::HttpRequest request;
  request.url = std::move(*url);
  nexus_app_headers(request);
  // The key goes to the API endpoint only; the request download_nexus_file makes for the returned
  // link adds no key header.
  request.headers.push_back({"apikey", key});
  auto answer = read_nexus_json(**client, std::move(request), kLinkUnreachable);
  if (!answer) return orvel::make_unexpected(std::move(answer).error());
  auto link = approved_link(*answer);
  // Failures of the exchange have returned above with their own sentence. This one means an answer
  // arrived but held no link that may be used.
  if (!link) return nexus_fail(kNoApprovedLink);
  return std::move(*link);
}

// The state of one body as it streams into "download.zip": the first failure is kept, and the
// transfer stops there.
struct ArchiveWriter {
  fs::path path;
  // Size from the catalogue: the ceiling while writing and the exact target afterwards. It must be
  // set before the first piece, since the default 0 refuses any byte.
  std::uint64_t listed = 0;
  platform::UniqueFd file;
  // Counts a piece before it is written, so after a failure it can exceed what is on disk.
  std::uint64_t total = 0;
  std::optional<std::string> failure;

  bool open() {
    auto created = platform::create_new_file(path);
    if (!created) {
      // The length callback that calls this can answer only yes or no, so the reason is left here
      // for download_nexus_file to read after the transfer.
      failure = rdr2::rdr2_io_error(created.error()).message();
      return false;
    }
    file = std::move(*created);
    return true;
  }

  std::error_code write(std::string_view piece) {
    // Judged before the piece is written: no byte past the listed size ever reaches the disk.
    total = saturating_add(total, piece.size());
    // With 100 bytes listed and 90 received, a piece of 20 makes 110 and is refused whole, leaving
    // 90 on disk. The fixed maximum holds even if the listing claims more.
    if (total > kNexusMaxFileBytes || total > listed) {
      failure = std::string(kDownloadTooLong);
      return std::make_error_code(std::errc::file_too_large);
    }
    if (auto error = platform::write_all(file.get(), piece)) {
      failure = rdr2::rdr2_io_error(error).message();
      return error;
    }
    return {};
  }
};

}  // namespace

Rdr2Result<PreparedInstall> prepare_nexus_install(core::Runtime& runtime,
                                                  std::string_view profile_id) {
  return rdr2::run_rdr2_body(
      runtime,
      [id = std::string(profile_id)](rdr2::Rdr2WorkspaceHandle& ws) -> Rdr2Result<PreparedInstall> {
        // Profile and key are settled before the folder is made, so a refusal for either leaves
        // nothing to remove.
        auto folder = rdr2::resolve_rdr2_profile(ws, id);
        if (!folder) return orvel::make_unexpected(std::move(folder).error());
        auto key = rdr2::read_nexus_key(ws.root);
        if (!key) return orvel::make_unexpected(std::move(key).error());
        // The outer result fails when the key cannot be read; an empty inner value means that none
        // is stored.
        if (!*key) return rdr2::fail(kNoKey);
        auto stage = rdr2::create_stage_dir(ws.root);
        if (!stage) return orvel::make_unexpected(std::move(stage).error());
        return PreparedInstall{std::move(**key), rdr2::StageDirGuard(std::move(*stage))};
      });
}

NexusResult<void> download_nexus_file(const std::string& key, std::uint32_t file_id,
                                      std::uint64_t listed_bytes, const fs::path& archive) {
  auto link = request_download_link(key, file_id);
  if (!link) return orvel::make_unexpected(std::move(link).error());
  auto client = nexus_http_client(true);
  if (!client) return orvel::make_unexpected(std::move(client).error());

  ArchiveWriter writer;
  writer.path = archive;
  writer.listed = listed_bytes;
  // The length callback returns false both for a wrong length and for a file that could not be
  // created. This flag marks the first; writer.failure holds the second.
  bool length_refused = false;
  core::HttpRequest request;
  request.url = std::move(*link);
  request.accept_status = [](int status) { return status >= 200 && status <= 299; };
  // Called once the head has passed the status check: the stated length is judged, and only
  // then is the file created.
  request.accept_length = [&](std::optional<std::uint64_t> declared) {
    // A stated length must match exactly: 999 against a listed 1000 is refused before the file
    // exists. A missing one is let through, because write() and the final total still hold the
    // body to the listed size.
    if (declared && *declared != listed_bytes) {
      length_refused = true;
      return false;
    }
    return writer.open();
  };
  // The callbacks borrow writer and length_refused by reference, so both must outlive the send
  // call.
  auto sink = core::BodySink::callback([&](std::string_view piece) { return writer.write(piece); });
  auto response = (*client)->send(request, sink);
  // Read before the response: stopping the transfer from a callback can surface as a transport
  // error too, and the generic sentence would then hide the real reason.
  if (writer.failure) return nexus_fail(*writer.failure);
  if (!response) {
    const auto& error = response.error();
    // No head at all, a refused redirect included, is a download that could not be reached;
    // anything after the head is a broken transfer.
    if (!error.response_started) return nexus_fail(kDownloadUnreachable);
    return nexus_fail(kDownloadInterrupted);
  }
  if (auto sentence = nexus_status_error(status_word(response->status))) {
    return nexus_fail(*sentence);
  }
  // Must precede the total test: a refused length leaves the total at 0, which would be reported
  // as an incomplete download.
  if (length_refused) return nexus_fail(kDownloadSizeMismatch);
  // Only a short body can differ here, since an excess byte has already set writer.failure.
  if (writer.total != listed_bytes) return nexus_fail(kDownloadIncomplete);
  // Flushing and closing are done explicitly so that a late write error fails the download, and so
  // that the archive is closed before the commit opens it.
  if (auto error = platform::flush_file(writer.file.get())) {
    return nexus_fail(rdr2::rdr2_io_error(error).message());
  }
  if (auto error = writer.file.close_checked()) {
    return nexus_fail(rdr2::rdr2_io_error(error).message());
  }
  return {};
}

Rdr2Result<void> commit_nexus_install(core::Runtime& runtime, std::string profile_id,
                                      fs::path archive, InstallSource source,
                                      rdr2::StageDirGuard download_stage) {
  return rdr2::run_rdr2_body(
      runtime,
      [id = std::move(profile_id), archive = std::move(archive), source = std::move(source),
       guard =
           std::move(download_stage)](rdr2::Rdr2WorkspaceHandle& ws) mutable -> Rdr2Result<void> {
        // Taken into the body, so the folder goes while the lock is still held; a job the
        // runtime drops unrun removes it with its captures.
        rdr2::StageDirGuard download = std::move(guard);
        auto folder = rdr2::resolve_rdr2_profile(ws, id);
        if (!folder) return orvel::make_unexpected(std::move(folder).error());
        auto profile = rdr2::load_rdr2_profile(*folder, id);
        if (!profile) return orvel::make_unexpected(std::move(profile).error());

        std::uint64_t used = 0;
        std::set<std::string, std::less<>> supplied;
        // One pass collects both facts the later tests need: the bytes already used and the
        // texture names already taken.
        for (const auto& import : profile->imports) {
          for (const auto& texture : import.textures) {
            used = saturating_add(used, texture.bytes);
            supplied.insert(texture.name);
          }
        }
        // With 31 imports one more fits; with 32 it is refused. Refusing used >= kMaxProfileBytes
        // also keeps the subtraction passed to import_texture_zip at 1 or more, so it cannot wrap.
        if (profile->imports.size() >= kMaxImportsPerProfile || used >= rdr2::kMaxProfileBytes) {
          return rdr2::fail(kProfileFull);
        }
        // Both ids must match, and imports without a Nexus source never do. Another file of the
        // same mod passes here, though the texture name test below may still stop it.
        const bool same_file =
            std::any_of(profile->imports.begin(), profile->imports.end(), [&](const auto& import) {
              return import.nexus && import.nexus->modId == source.mod_id &&
                     import.nexus->fileId == source.file_id;
            });
        if (same_file) return rdr2::fail(kAlreadyInstalled);

        auto stage = rdr2::create_stage_dir(ws.root);
        if (!stage) return orvel::make_unexpected(std::move(stage).error());
        // The path is not moved out of stage, because later lines still need it. A failure from
        // here on drops the guard and with it the partly filled folder.
        rdr2::StageDirGuard textures_stage(*stage);
        auto textures = rdr2::import_texture_zip(archive, *stage, rdr2::kMaxProfileBytes - used);
        if (!textures) return orvel::make_unexpected(std::move(textures).error());
        // The names are known only after extraction. A clash with another import is refused, never
        // replaced, and so far only the staging folder has been written.
        for (const auto& texture : *textures) {
          if (supplied.count(texture.name) > 0) {
            return orvel::make_unexpected(
                Rdr2Error::sentence(fmt::format(fmt::runtime(kTextureSupplied), texture.name)));
          }
        }
        auto import_id = rdr2::new_rdr2_id();
        if (!import_id) return orvel::make_unexpected(std::move(import_id).error());
        rdr2::Import record;
        record.id = *import_id;
        record.name = source.mod_name;
        record.textures = std::move(*textures);
        // These ids are what the same_file test above compares when the same file is requested
        // again.
        record.nexus = rdr2::Source{source.mod_id, source.file_id, source.version};
        // Written inside the staging folder before the move, so the import cannot appear in the
        // profile without its record.
        if (auto written = rdr2::write_import_file(*stage / "import.json", record); !written) {
          return written;
        }
        // The one step that changes the profile: a complete folder appears under its id.
        return rdr2::move_path(*stage, *folder / *import_id);
      });
}

NexusResult<void> install_nexus_file(core::Runtime& runtime, const std::string& profile_id,
                                     std::uint32_t mod_id, std::uint32_t file_id) {
  // Runs first, so a missing profile or key is reported before any request goes to Nexus.
  auto prepared = prepare_nexus_install(runtime, profile_id);
  if (!prepared) return nexus_fail(prepared.error().message());
  // From here on every return drops the guard, which removes the staging folder.
  rdr2::StageDirGuard stage = std::move(prepared->stage);

  auto details = fetch_nexus_mod(mod_id);
  if (!details) return orvel::make_unexpected(std::move(details).error());
  // The file must be among this mod's releases, so an id from another mod cannot be recorded under
  // this one. The match also supplies the size the download is held to.
  auto release = std::find_if(details->releases.begin(), details->releases.end(),
                              [&](const NexusRelease& r) { return r.id == file_id; });
  if (release == details->releases.end()) return nexus_fail(kFileNotSupported);
  // Computed while this function still owns the guard; the commit call below passes the path and
  // moves the guard in one argument list.
  const fs::path archive = stage.path() / kDownloadName;

  if (auto downloaded = download_nexus_file(prepared->key, file_id, release->bytes, archive);
      !downloaded) {
    return downloaded;
  }
  InstallSource source{details->project.title, release->version, mod_id, file_id};
  auto committed =
      commit_nexus_install(runtime, profile_id, archive, std::move(source), std::move(stage));
  if (!committed) return nexus_fail(committed.error().message());
  return {};
}

}  // namespace orvel::rdr2_nexus
