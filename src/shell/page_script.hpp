#pragma once
// The script interface the shell injects into its own page at document start.
#include <string>
#include <string_view>

namespace orvel::shell {

// Global name of the interface and the attribute that makes an element a drag region.
inline constexpr std::string_view k_script_interface_name = "__ORVEL_SHELL__";
inline constexpr std::string_view k_drag_region_attribute = "data-orvel-drag-region";
inline constexpr std::string_view k_invoke_key_header = "X-Orvel-Invoke-Key";
inline constexpr std::string_view k_reply_header = "X-Orvel-Reply";
// Present, as "deflate", on a JSON reply sent as a zlib stream.
inline constexpr std::string_view k_reply_encoding_header = "X-Orvel-Reply-Encoding";

// The interface's source with this run's invoke key and the window label filled in.
std::string page_script(std::string_view invoke_key, std::string_view window_label);

// The call that hands one back-end event to the page's listeners.
std::string page_event_script(std::string_view event, std::string_view payload_json);

}  // namespace orvel::shell
