/*
 * Finds embedded, Brotli-compressed files for request paths and wraps them in responses.
 * serve_asset turns the path into a key, AssetStore::get looks the key up and decompresses the
 * bytes, and HTML answers additionally get a security policy built from the configured text and
 * the script hashes. The store holds only views of the asset table and the blob, so both must
 * outlive it; each answer is a fresh copy.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace orvel::shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. "%2F" has size 3, so at i = 0 the test is 2 < 3 and
    // the result is 2 * 16 + 15 = 47, a "/". A cut-off "%2" fails the test and is copied as it
    // stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool is_app_origin_uri(std::string_view uri) {
  const std::string prefix = std::string(k_app_origin);
  if (!uri.starts_with(prefix)) return false;
  const std::string_view rest = uri.substr(prefix.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

AssetStore::AssetStore(std::span<const embedded::Asset> assets, std::string_view blob,
                       std::vector<std::string> script_hashes)
    : assets_(assets), blob_(blob), script_hashes_(std::move(script_hashes)) {}

AssetStore AssetStore::from_embedded() {
  std::vector<std::string> hashes;
  for (auto hash : embedded::script_hashes()) hashes.emplace_back(hash);
  return AssetStore(embedded::assets(), embedded::blob(), std::move(hashes));
}

std::optional<std::string> AssetStore::get(std::string_view key) const {
  // The binary search needs the table sorted by key in ascending byte order; an entry out of order
  // could be missed although it exists.
  const auto it =
      std::lower_bound(assets_.begin(), assets_.end(), key,
                       [](const embedded::Asset& a, std::string_view k) { return a.key < k; });
  if (it == assets_.end() || it->key != key) return std::nullopt;
  // Written as a subtraction after the offset test because offset + size could wrap around and
  // pass.
  if (it->offset > blob_.size() || it->size > blob_.size() - it->offset) return std::nullopt;
  std::string plain(it->plain_size, '\0');
  std::size_t decoded = plain.size();
  const auto result =
      BrotliDecoderDecompress(it->size, reinterpret_cast<const uint8_t*>(blob_.data() + it->offset),
                              &decoded, reinterpret_cast<uint8_t*>(plain.data()));
  // decoded goes in as the room available and comes back as the bytes written, so a stream shorter
  // than recorded is refused too instead of leaving zero bytes at the end.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != it->plain_size) return std::nullopt;
  return plain;
}

std::vector<std::string> AssetStore::page_hashes(std::string_view) const {
  return {};
}

std::string asset_key_for_path(std::string_view path) {
  if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos) {
    path = path.substr(0, cut);
  }
  // Decoding comes after the cut, so an escaped "%3F" becomes a "?" inside the key rather than
  // starting a query.
  std::string key = percent_decode(path);
  if (key.ends_with('/')) key.pop_back();
  if (key.empty()) return "/index.html";
  return key;
}

std::string content_type_for_key(std::string_view key) {
  struct Kind {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
      {".json", "application/json"}, {".svg", "image/svg+xml"},  {".png", "image/png"},
  };
  for (const auto& kind : kinds) {
    if (key.ends_with(kind.extension)) return std::string(kind.type);
  }
  return "application/octet-stream";
}

std::string effective_policy(std::string_view configured, const std::vector<std::string>& hashes) {
  std::string policy(configured);
  policy += policy.empty() ? "" : "; ";
  policy += "script-src 'self'";
  for (const auto& hash : hashes) {
    policy += ' ';
    policy += hash;
  }
  return policy;
}

AssetResponse serve_asset(const AssetStore& store, std::string_view configured_policy,
                          std::string_view path) {
  const std::string key = asset_key_for_path(path);
  // A key without a leading "/" is answered with 404 before the store is asked.
  auto bytes = key.starts_with('/') ? store.get(key) : std::nullopt;
  if (!bytes) return {404, "text/plain", "Not found", std::nullopt};
  AssetResponse response{200, content_type_for_key(key), std::move(*bytes), std::nullopt};
  if (key.ends_with(".html")) {
    // A copy, so hashes added for one page don't build up in the store.
    auto hashes = store.script_hashes();
    for (auto& inline_hash : store.page_hashes(key)) hashes.push_back(std::move(inline_hash));
    response.content_security_policy = effective_policy(configured_policy, hashes);
  }
  return response;
}

}  // namespace orvel::shell
