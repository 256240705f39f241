#include "shell/reply_encoding.hpp"

#include "shell/assets.hpp"
#include "shell/page_script.hpp"

namespace orvel::shell {

WireReply wire_reply(app::CommandReply reply) {
  WireReply wire;
  wire.resolved = reply.kind == app::CommandReply::Kind::resolve;
  wire.binary = wire.resolved && reply.binary;
  wire.body = std::move(reply.body);
  if (wire.binary) return wire;
  if (wire.body.empty()) wire.body = "null";
  wire.deflated = wire.body.size() >= k_deflate_reply_from;
  return wire;
}

std::string wire_content_type(const WireReply& reply) {
  return reply.binary ? "application/octet-stream" : "application/json";
}

std::vector<std::pair<std::string, std::string>> wire_headers(const WireReply& reply) {
  // The page is of another origin and sees only the headers named to it.
  std::string exposed = std::string(k_reply_header) + ", Content-Type";
  if (reply.deflated) exposed += ", " + std::string(k_reply_encoding_header);
  std::vector<std::pair<std::string, std::string>> headers{
      {std::string(k_reply_header), reply.resolved ? "resolve" : "reject"},
      {"Access-Control-Allow-Origin", std::string(k_app_origin)},
      {"Access-Control-Expose-Headers", std::move(exposed)},
      {"Cache-Control", "no-store"}};
  if (reply.deflated)
    headers.emplace_back(std::string(k_reply_encoding_header), std::string(k_deflated_reply));
  return headers;
}

GInputStream* body_stream(std::string body, bool deflated) {
  auto* heap = new std::string(std::move(body));
  auto* bytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  auto* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  if (!deflated) return stream;
  // The converter stays pollable over a memory stream, so each read deflates just enough text
  // for the web view's buffer in the same turn, with no thread behind it.
  auto* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 1);
  auto* converted = g_converter_input_stream_new(stream, G_CONVERTER(compressor));
  g_object_unref(compressor);
  g_object_unref(stream);
  return converted;
}

}  // namespace orvel::shell
