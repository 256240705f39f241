#pragma once
// The "download-progress" event: every preparation step of a launch reports through it, and the
// back end itself is its listener.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_cursor.hpp"
#include "main/application.hpp"

namespace orvel::app {

inline constexpr std::string_view kDownloadProgressEvent = "download-progress";

struct DownloadProgressPayload {
  std::string id;
  std::uint8_t progress = 0;
  std::string detail;
  std::optional<std::string> speed;
  std::optional<std::string> remaining;
};

// One compact JSON object: id, progress, detail, speed, remaining, in that order; an absent
// speed or remaining is null.
std::string write_download_progress_payload(const DownloadProgressPayload& payload);

// The listener's view of one report; speed and remaining are not read.
struct Progress {
  std::string id;
  std::uint8_t progress = 0;
  std::string detail;
};

core::JsonResult<Progress> read_progress(std::string_view payload_json);

// Sends one report to every listener of the application. A failure to emit is ignored.
void emit_download_progress(Application& app, std::string_view id, std::uint8_t progress,
                            std::string_view detail, std::optional<std::string> speed = {},
                            std::optional<std::string> remaining = {});

}  // namespace orvel::app
