/*
 * Assembles the start-up Context from files embedded by name. build_context fetches the four it
 * needs, checks the icon's size, then parses the configuration and resolves the permissions; the
 * first failure ends the work with a sentence. parse_app_config reports missing or mistyped keys
 * as errors rather than exceptions. The dedicated-thread variant runs the same function and also
 * turns a stray exception into an error.
 */
#include "shell/context.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <nlohmann/json.hpp>

#include <optional>

namespace orvel::shell {

namespace {

std::optional<std::string_view> embedded_file(std::string_view name) {
  for (const auto& file : embedded::files()) {
    if (file.name == name) return file.bytes;
  }
  return std::nullopt;
}

}  // namespace

orvel::expected<AppConfig, std::string> parse_app_config(std::string_view json) {
  try {
    const auto doc = nlohmann::json::parse(json);
    AppConfig config;
    config.product_name = doc.at("productName").get<std::string>();
    config.version = doc.at("version").get<std::string>();
    config.identifier = doc.at("identifier").get<std::string>();
    config.description = doc.value("description", "");
    const auto& app = doc.at("app");
    const auto& windows = app.at("windows");
    // Checked before front(), which must not be called on an empty array.
    if (windows.size() != 1)
      return orvel::make_unexpected(std::string("exactly one window is configured"));
    const auto& w = windows.front();
    WindowConfig& window = config.window;
    window.label = w.at("label").get<std::string>();
    window.url = w.at("url").get<std::string>();
    window.title = w.at("title").get<std::string>();
    window.width = w.at("width").get<std::uint32_t>();
    window.height = w.at("height").get<std::uint32_t>();
    // Keys read with value() may be absent, and the fallback given here wins over the member's
    // initializer: without "center" the window gets false, although WindowConfig starts it as
    // true. A key that is present with the wrong type still throws and fails the whole document.
    window.min_width = w.value("minWidth", 0u);
    window.min_height = w.value("minHeight", 0u);
    window.center = w.value("center", false);
    window.decorations = w.value("decorations", true);
    window.resizable = w.value("resizable", true);
    window.maximizable = w.value("maximizable", true);
    window.visible = w.value("visible", true);
    window.focus = w.value("focus", true);
    window.focusable = w.value("focusable", true);
    std::string policy;
    for (const auto& directive : app.at("security").at("csp")) {
      const auto parts = directive.get<std::vector<std::string>>();
      // Each directive is an array with its name first:
      // [["default-src","'self'"],["img-src","'self'","data:"]] becomes "default-src 'self';
      // img-src 'self' data:". Skipping empty arrays avoids a stray "; ".
      if (parts.empty()) continue;
      if (!policy.empty()) policy += "; ";
      for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) policy += ' ';
        policy += parts[i];
      }
    }
    config.content_security_policy = std::move(policy);
    return config;
  } catch (const nlohmann::json::exception& e) {
    return orvel::make_unexpected(fmt::format("the configuration is unreadable: {}", e.what()));
  }
}

orvel::expected<Context, std::string> build_context() {
  const auto config_text = embedded_file("config");
  const auto capability = embedded_file("capability");
  const auto commands = embedded_file("app-commands");
  const auto icon = embedded_file("icon");
  if (!config_text || !capability || !commands || !icon) {
    return orvel::make_unexpected(std::string("the build embedded no configuration"));
  }
  // 32 * 32 pixels of 4 bytes make 4096; code that reads icon_rgba by those dimensions would
  // otherwise run past its end or see a shifted picture.
  if (icon->size() != static_cast<std::size_t>(k_icon_size * k_icon_size * 4)) {
    return orvel::make_unexpected(std::string("the window icon has the wrong size"));
  }
  auto config = parse_app_config(*config_text);
  if (!config) return orvel::make_unexpected(config.error());
  auto acl = Acl::resolve(*capability, *commands);
  if (!acl) return orvel::make_unexpected(acl.error());
  return Context{std::move(*config), std::move(*acl), AssetStore::from_embedded(),
                 std::string(*icon)};
}

orvel::expected<Context, std::string> build_context_on_dedicated_thread() {
  // Lives on this function's stack while the thread writes to it, which is sound only because each
  // path that started the thread joins it before returning.
  struct Job {
    std::optional<orvel::expected<Context, std::string>> result;
  } job;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0)
    return orvel::make_unexpected(std::string("no thread attributes"));
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* job = static_cast<Job*>(arg);
        try {
          job->result = build_context();
        } catch (...) {
          // An exception leaving a thread's start function would end the process. The empty result
          // marks this case and becomes an error after the join.
          job->result.reset();
        }
        return nullptr;
      },
      &job);
  // The attributes matter only during pthread_create, so they are released before the start result
  // is looked at, on success and failure alike.
  pthread_attr_destroy(&attr);
  if (started != 0) return orvel::make_unexpected(std::string("the context thread did not start"));
  // The join also orders the memory: the result may be read without a lock only after it.
  pthread_join(thread, nullptr);
  if (!job.result) return orvel::make_unexpected(std::string("building the context failed"));
  return std::move(*job.result);
}

}  // namespace orvel::shell
