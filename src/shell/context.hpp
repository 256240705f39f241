#pragma once
// The program's fixed description, built once at start-up from what the build embedded: identity,
// the one window, the security policy, the resolved permissions and the asset store.
#include <cstdint>
#include <string>

#include "base/expected.hpp"
#include "shell/acl.hpp"
#include "shell/assets.hpp"

namespace orvel::shell {

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
  bool center = true;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool visible = true;
  bool focus = true;      // takes the keyboard focus when shown
  bool focusable = true;  // may take the keyboard focus at all
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  WindowConfig window;
  std::string content_security_policy;  // the configured policy, without script-src
};

inline constexpr int k_icon_size = 32;

struct Context {
  AppConfig config;
  Acl acl;
  AssetStore assets;
  std::string icon_rgba;  // k_icon_size² RGBA pixels
};

// Reads a configuration document; the policy is joined as "; " between directives and one space
// between sources.
orvel::expected<AppConfig, std::string> parse_app_config(std::string_view json);

orvel::expected<Context, std::string> build_context();

// build_context() on its own thread with an 8 MiB stack, joined at once. A failure to start the
// thread is reported like a failure of the build.
orvel::expected<Context, std::string> build_context_on_dedicated_thread();

}  // namespace orvel::shell
