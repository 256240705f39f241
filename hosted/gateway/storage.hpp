#pragma once
// What the storage routes check before any byte is kept: the object's name, the upload's form, and
// whether the bytes are the picture type they claim to be.
#include <optional>
#include <string>
#include <string_view>

namespace orvel::gateway {

// A name is folders and a file joined by "/": no empty, "." or ".." segment, no backslash or
// control character, at most 1,024 bytes.
bool object_name_valid(std::string_view name);

struct UploadedFile {
  std::string_view bytes;
  std::string content_type;
  std::optional<std::string> cache_control;  // seconds, digits only
};

// A multipart/form-data body with one file part (the client library's form), or nullopt.
std::optional<UploadedFile> read_upload_form(std::string_view content_type, std::string_view body);

// The picture type the first bytes show ("image/png", "image/jpeg", "image/webp"), or empty.
std::string sniff_image_type(std::string_view bytes);

// The type an object name's extension stands for, or empty.
std::string type_of_extension(std::string_view name);

// "3600" or "max-age=3600" as seconds text; anything else nullopt.
std::optional<std::string> cache_seconds(std::string_view value);

}  // namespace orvel::gateway
