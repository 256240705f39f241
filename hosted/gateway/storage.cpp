/*
 * Checks object names and pulls the single file, with its optional cache time, out of a multipart
 * upload held in memory. read_upload_form takes the boundary from the content type, walks the body
 * from delimiter to delimiter and gives the cache field to cache_seconds. The type a part declares
 * is only reported; sniff_image_type and type_of_extension answer separately from the bytes and
 * from the name, and comparing them is left to the caller.
 */
#include "storage.hpp"

#include <algorithm>
#include <cctype>

namespace orvel::gateway {

bool object_name_valid(std::string_view name) {
  if (name.empty() || name.size() > 1024) return false;
  std::size_t start = 0;
  // The loop runs one step past the end so that the last segment is checked like the others. For
  // "a/" the step at i = 2 sees an empty segment and refuses the name.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size()) {
      // Without the unsigned type, bytes from 0x80 up could be negative and fall below 0x20, which
      // would refuse UTF-8 names.
      unsigned char c = static_cast<unsigned char>(name[i]);
      if (c < 0x20 || c == 0x7f || c == '\\') return false;
      if (c != '/') continue;
    }
    std::string_view segment = name.substr(start, i - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = i + 1;
  }
  return true;
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of `key=` in a header's parameters ("form-data; name=\"x\"; filename=\"y\"").
std::optional<std::string> parameter(std::string_view header, std::string_view key) {
  // Lowering keeps the length, so a position found in h also fits header, from which the value is
  // taken with its case intact.
  std::string h = lower(header);
  std::string needle = std::string(key) + "=";
  std::size_t at = 0;
  while ((at = h.find(needle, at)) != std::string::npos) {
    // The key must begin a parameter: a search for "name=" also hits inside "filename=", where the
    // character before it is "e", and moves on.
    bool starts = at == 0 || h[at - 1] == ';' || h[at - 1] == ' ';
    if (!starts) {
      at += needle.size();
      continue;
    }
    std::string_view rest = header.substr(at + needle.size());
    if (!rest.empty() && rest.front() == '"') {
      auto end = rest.find('"', 1);
      if (end == std::string_view::npos) return std::nullopt;
      return std::string(rest.substr(1, end - 1));
    }
    return std::string(trim(rest.substr(0, rest.find(';'))));
  }
  return std::nullopt;
}

}  // namespace

std::optional<UploadedFile> read_upload_form(std::string_view content_type, std::string_view body) {
  if (lower(trim(content_type.substr(0, content_type.find(';')))) != "multipart/form-data")
    return std::nullopt;
  auto boundary = parameter(content_type, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > 200) return std::nullopt;
  const std::string delimiter = "--" + *boundary;
  std::size_t at = body.find(delimiter);
  if (at != 0) return std::nullopt;
  std::optional<UploadedFile> file;
  std::optional<std::string> cache;
  for (;;) {
    at += delimiter.size();
    if (body.substr(at, 2) == "--") break;  // the closing delimiter
    if (body.substr(at, 2) != "\r\n") return std::nullopt;
    at += 2;
    auto head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string_view::npos) return std::nullopt;
    std::string_view head = body.substr(at, head_end - at);
    // The line break before a delimiter belongs to the delimiter, not to the content. A body that
    // ends without another delimiter is refused as incomplete.
    auto next = body.find("\r\n" + delimiter, head_end + 4);
    if (next == std::string_view::npos) return std::nullopt;
    std::string_view content = body.substr(head_end + 4, next - head_end - 4);
    std::string disposition;
    std::string part_type;
    std::size_t line_start = 0;
    while (line_start <= head.size()) {
      auto line_end = head.find("\r\n", line_start);
      std::string_view line =
          head.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos
                                                                     : line_end - line_start);
      auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string name = lower(trim(line.substr(0, colon)));
        std::string_view value = trim(line.substr(colon + 1));
        if (name == "content-disposition") disposition = value;
        if (name == "content-type") part_type = lower(value);
      }
      if (line_end == std::string_view::npos) break;
      line_start = line_end + 2;
    }
    auto name = parameter(disposition, "name");
    if (parameter(disposition, "filename")) {
      if (file) return std::nullopt;  // one file per upload
      // The bytes are a view into body, so the caller must keep body alive for as long as it uses
      // the result.
      file = UploadedFile{content, part_type, std::nullopt};
    } else if (name && *name == "cacheControl") {
      cache = std::string(content);
    }
    // Skips the line break so that at points at the delimiter again, as the top of the loop
    // expects.
    at = next + 2;
  }
  if (!file) return std::nullopt;
  // A cache value that cannot be read leaves the field empty; it does not refuse the upload.
  if (cache) file->cache_control = cache_seconds(*cache);
  return file;
}

std::string sniff_image_type(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
    return "image/png";
  if (b.size() >= 3 && b.substr(0, 3) == std::string_view("\xff\xd8\xff", 3)) return "image/jpeg";
  // Bytes 4 to 7 of a RIFF file hold its size, so they are left out of the comparison.
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  return {};
}

std::string type_of_extension(std::string_view name) {
  auto dot = name.rfind('.');
  // A slash after the last dot means the dot is in a folder's name: "v1.png/photo" has no
  // extension.
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return {};
  std::string ext = lower(name.substr(dot + 1));
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  return {};
}

std::optional<std::string> cache_seconds(std::string_view value) {
  value = trim(value);
  if (value.substr(0, 8) == "max-age=") value.remove_prefix(8);
  // Nine digits at most keep the number below 2^31, so it fits a 32-bit integer.
  if (value.empty() || value.size() > 9) return std::nullopt;
  for (char c : value)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return std::string(value);
}

}  // namespace orvel::gateway
