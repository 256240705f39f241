#pragma once
// The embedded asset store and the rules by which the window's requests find their asset.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedded.hpp"

namespace orvel::shell {

// The embedded interface's own origin. The page, the caller check and the capability's "local"
// test all compare with this one value.
inline constexpr std::string_view k_app_scheme = "orvel";
inline constexpr std::string_view k_app_host = "localhost";
inline constexpr std::string_view k_app_origin = "orvel://localhost";
inline constexpr std::string_view k_ipc_scheme = "ipc";
inline constexpr std::string_view k_ipc_origin = "ipc://localhost";

// Decodes %XX escapes; a malformed escape stays as it is.
std::string percent_decode(std::string_view text);

// True when `uri` is a page of the embedded origin: scheme and host exact, no port, no user info.
bool is_app_origin_uri(std::string_view uri);

class AssetStore {
 public:
  AssetStore() = default;
  AssetStore(std::span<const embedded::Asset> assets, std::string_view blob,
             std::vector<std::string> script_hashes);
  // The store compiled into the program.
  static AssetStore from_embedded();

  // The plain bytes of the asset under exactly this key; none for an unknown key or a stream
  // that does not decompress to its recorded size.
  std::optional<std::string> get(std::string_view key) const;
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }
  // Hashes of the inline scripts and styles of an HTML page; the pages carry none (the build
  // refuses inline code), so this is empty for every key.
  std::vector<std::string> page_hashes(std::string_view key) const;
  std::size_t size() const { return assets_.size(); }

 private:
  std::span<const embedded::Asset> assets_;
  std::string_view blob_;
  std::vector<std::string> script_hashes_;
};

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;
};

// The key a request path asks for: no query or fragment, percent-escapes decoded, one trailing
// "/" removed, the root meaning "/index.html".
std::string asset_key_for_path(std::string_view path);
std::string content_type_for_key(std::string_view key);
// The configured policy with `script-src 'self'` and the hashes added.
std::string effective_policy(std::string_view configured, const std::vector<std::string>& hashes);

// Answers a request of the window for `path` from the store.
AssetResponse serve_asset(const AssetStore& store, std::string_view configured_policy,
                          std::string_view path);

}  // namespace orvel::shell
