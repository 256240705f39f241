/*
 * Writes, sends and reads back the progress report of one download. emit_download_progress builds
 * the payload, encodes it and passes it to the application's event hub; a back-end listener
 * decodes the same text with read_progress. Writer and reader agree only through the key names, so
 * a key renamed on one side has to be renamed on the other.
 */
#include "main/download_progress.hpp"

#include "core/json/json_record.hpp"
#include "core/json/json_writer.hpp"

namespace orvel::app {
namespace {

// The keys must match those written by write_download_progress_payload; all three are required, as
// the writer puts them in each report.
constexpr core::JsonField<Progress> kProgressFields[] = {
    core::json_field<&Progress::id>("id", core::JsonPresence::required),
    core::json_field<&Progress::progress>("progress", core::JsonPresence::required),
    core::json_field<&Progress::detail>("detail", core::JsonPresence::required),
};

}  // namespace

std::string write_download_progress_payload(const DownloadProgressPayload& payload) {
  std::string out = "{\"id\":";
  core::append_json_string(out, payload.id);
  out += ",\"progress\":";
  // std::to_string promotes the std::uint8_t to int, so 42 is written as 42; appending the value
  // itself would add the single character '*'.
  out += std::to_string(payload.progress);
  out += ",\"detail\":";
  core::append_json_string(out, payload.detail);
  out += ",\"speed\":";
  core::append_optional_json_string(out, payload.speed);
  out += ",\"remaining\":";
  core::append_optional_json_string(out, payload.remaining);
  out += '}';
  return out;
}

core::JsonResult<Progress> read_progress(std::string_view payload_json) {
  return core::read_json_document_with(
      payload_json, {}, [](core::JsonCursor& c) -> core::JsonResult<Progress> {
        Progress progress;
        ORVEL_JSON_TRY(
            core::read_record(c,
                              core::JsonRecordSpec<Progress>{.expecting = "struct Progress",
                                                             .fields = kProgressFields},
                              progress));
        return progress;
      });
}

void emit_download_progress(Application& app, std::string_view id, std::uint8_t progress,
                            std::string_view detail, std::optional<std::string> speed,
                            std::optional<std::string> remaining) {
  const DownloadProgressPayload payload{std::string(id), progress, std::string(detail),
                                        std::move(speed), std::move(remaining)};
  // Covers the encoding as well as the emit, so an exception from either does not interrupt the
  // work being reported.
  try {
    app.events().emit(kDownloadProgressEvent, write_download_progress_payload(payload));
  } catch (...) {
  }
}

}  // namespace orvel::app
