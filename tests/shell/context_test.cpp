/*
 * Checks the configuration embedded in the launcher, both as the parsed context and as the raw
 * document, then the policy built from it, the parser of call addresses, the per-run key and the
 * scripts handed to the page. Two tests read the policy: one matches fixed pieces of its text, the
 * other splits it with directives_of and compares it source by source. The tests share helpers but
 * no state, so each can run alone or in any order. ASSERT checks stand wherever later lines
 * dereference or index what was checked.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "shell/context.hpp"
#include "shell/embedded.hpp"
#include "shell/ipc.hpp"
#include "shell/page_script.hpp"

namespace orvel::shell {
namespace {

TEST(ShippedConfiguration, DescribesTheOneWindowAndTheProgram) {
  auto context = build_context_on_dedicated_thread();
  ASSERT_TRUE(context) << context.error();
  const AppConfig& config = context->config;
  EXPECT_EQ(config.product_name, "Orvel");
  EXPECT_EQ(config.version, "0.1.77");
  EXPECT_EQ(config.identifier, "dev.orvel.design-preview");
  const WindowConfig& window = config.window;
  EXPECT_EQ(window.label, "preview");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Orvel Launcher");
  EXPECT_EQ(window.width, 1180u);
  EXPECT_EQ(window.height, 720u);
  EXPECT_EQ(window.min_width, 740u);
  EXPECT_EQ(window.min_height, 480u);
  EXPECT_TRUE(window.center);
  EXPECT_FALSE(window.decorations);
  EXPECT_TRUE(window.resizable);
  EXPECT_FALSE(window.maximizable);
  // Four bytes for each pixel of a 32 by 32 icon, 4096 in all; an icon of another size or still in
  // its packed file form fails here.
  EXPECT_EQ(context->icon_rgba.size(), 32u * 32u * 4u);
}

// A missing name is recorded as a failure and gives a JSON null. The caller's first `at` on that
// null throws, which ends the test instead of letting it compare nothing.
nlohmann::json embedded_json(std::string_view name) {
  for (const auto& file : embedded::files()) {
    if (file.name == name) return nlohmann::json::parse(file.bytes);
  }
  ADD_FAILURE() << "nothing embedded as " << name;
  return {};
}

// The configuration document itself: every attribute the window is given, and nothing the window
// leaves to the shell (no maximum size, position, data folder, user agent or developer tools).
TEST(ShippedConfiguration, GivesTheWindowExactlyItsAttributes) {
  const auto config = embedded_json("config");
  EXPECT_EQ(config.at("description"), "Orvel Launcher");
  EXPECT_EQ(config.at("authors"), nlohmann::json::array({"Orvel"}));
  EXPECT_EQ(config.at("app").at("withGlobalScriptInterface"), true);
  const auto windows = config.at("app").at("windows");
  ASSERT_EQ(windows.size(), 1u);
  // The whole object is compared, so a key that is added or dropped fails as surely as a changed
  // value. Key order does not matter, because the JSON type compares objects by their keys.
  EXPECT_EQ(windows.front(), nlohmann::json::parse(R"({
    "label": "preview", "create": true, "url": "index.html", "title": "Orvel Launcher",
    "width": 1180, "height": 720, "minWidth": 740, "minHeight": 480, "center": true,
    "decorations": false, "resizable": true, "maximizable": false, "minimizable": true,
    "closable": true, "visible": true, "focus": true, "focusable": true, "shadow": true,
    "transparent": false, "fullscreen": false, "maximized": false, "alwaysOnTop": false,
    "alwaysOnBottom": false, "skipTaskbar": false, "contentProtected": false,
    "visibleOnAllWorkspaces": false, "dragDropEnabled": true, "incognito": false,
    "useHttpsScheme": false, "zoomHotkeysEnabled": false, "browserExtensionsEnabled": false
  })"));
}

TEST(ShippedConfiguration, PolicyListsTheDirectivesInOrderAndLetsThePageFetchItself) {
  auto context = build_context();
  ASSERT_TRUE(context);
  const std::string& policy = context->config.content_security_policy;
  EXPECT_TRUE(
      policy.starts_with("default-src 'self'; connect-src 'self' ipc: ipc://localhost https://"));
  EXPECT_NE(policy.find("; img-src 'self' blob: https://"), std::string::npos);
  EXPECT_TRUE(
      policy.ends_with("; style-src 'self'; object-src 'none'; frame-src 'none'; base-uri 'none'; "
                       "form-action 'none'"));
  // The configured policy names no script source; the policy served with a page has a script-src
  // that lists script hashes.
  EXPECT_EQ(policy.find("script-src"), std::string::npos);
  EXPECT_EQ(policy.find("@"), std::string::npos);  // every build setting was filled in
}

// Splits a policy into names with their sources, keeping order and repeats, so a directive given
// twice shows up as two entries. For "default-src 'self'; object-src 'none'" the first piece ends
// at 18, the next starts at 20 and ends at the size, 37; start then becomes 39 and the loop stops.
std::vector<std::pair<std::string, std::vector<std::string>>> directives_of(
    const std::string& policy) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  std::size_t start = 0;
  while (start <= policy.size()) {
    const auto end = std::min(policy.find("; ", start), policy.size());
    std::vector<std::string> words;
    std::size_t at = start;
    while (at < end) {
      // Capped at the piece's end, so the last word cannot run on into the next directive. Two
      // spaces in a row give an empty word, which makes the comparison fail instead of going
      // unnoticed.
      const auto space = std::min(policy.find(' ', at), end);
      words.push_back(policy.substr(at, space - at));
      at = space + 1;
    }
    if (!words.empty()) {
      out.emplace_back(words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
    }
    start = end + 2;
  }
  return out;
}

// A remote source is a scheme and a host only: "https://" and a bare host name.
bool https_host_only(const std::string& source) {
  if (!source.starts_with("https://") || source.size() == 8) return false;
  return source.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-", 8) == std::string::npos;
}

TEST(ShippedConfiguration, PolicyHasEachDirectiveWithItsSourcesInTheirOrder) {
  auto context = build_context();
  ASSERT_TRUE(context);
  const auto directives = directives_of(context->config.content_security_policy);
  std::vector<std::string> names;
  for (const auto& [name, sources] : directives) names.push_back(name);
  // The checks below go by index, so they hold only once the names and their order are certain.
  ASSERT_EQ(names,
            (std::vector<std::string>{"default-src", "connect-src", "img-src", "style-src",
                                      "object-src", "frame-src", "base-uri", "form-action"}));
  using Sources = std::vector<std::string>;
  EXPECT_EQ(directives[0].second, Sources{"'self'"});
  const Sources& connect = directives[1].second;
  ASSERT_EQ(connect.size(), 4u);
  EXPECT_EQ(Sources(connect.begin(), connect.begin() + 3),
            (Sources{"'self'", "ipc:", "ipc://localhost"}));
  const std::string& backend = connect[3];
  EXPECT_TRUE(https_host_only(backend)) << backend;
  const Sources& images = directives[2].second;
  ASSERT_EQ(images.size(), 8u);
  EXPECT_EQ(images[0], "'self'");
  EXPECT_EQ(images[1], "blob:");
  EXPECT_EQ(images[2], backend);  // the same project origin as the page's connections
  for (std::size_t i = 2; i < images.size(); ++i) {
    EXPECT_TRUE(https_host_only(images[i])) << images[i];
  }
  // The set drops repeats: eight sources less the first two leave six, and a host listed twice
  // would make it five.
  EXPECT_EQ(std::set<std::string>(images.begin() + 2, images.end()).size(), 6u)
      << "six distinct image hosts";
  EXPECT_EQ(directives[3].second, Sources{"'self'"});
  for (std::size_t i = 4; i < directives.size(); ++i) {
    EXPECT_EQ(directives[i].second, Sources{"'none'"}) << directives[i].first;
  }
}

TEST(ConfigurationReader, RefusesADocumentWithoutItsWindow) {
  // The first document is well-formed but has an empty window list; the second is valid JSON of
  // the wrong type.
  EXPECT_FALSE(parse_app_config(R"({"productName": "x", "version": "1", "identifier": "i",
                                    "app": {"windows": [], "security": {"csp": []}}})"));
  EXPECT_FALSE(parse_app_config("[]"));
}

TEST(IpcWire, CommandNamesComeFromTheIpcOriginOnly) {
  EXPECT_EQ(command_from_ipc_uri("ipc://localhost/list_minecraft_modpacks"),
            "list_minecraft_modpacks");
  // Escapes are decoded after the address is split: %3A becomes the colon and %7C the bar.
  EXPECT_EQ(command_from_ipc_uri("ipc://localhost/plugin%3Awindow%7Cminimize"),
            "plugin:window|minimize");
  EXPECT_EQ(command_from_ipc_uri("ipc://localhost/version?x=1"), "version");
  EXPECT_FALSE(command_from_ipc_uri("ipc://localhost/"));
  EXPECT_FALSE(command_from_ipc_uri("ipc://elsewhere/version"));
  // The host must end where "localhost" does; comparing only the beginning of the address would
  // let this one through.
  EXPECT_FALSE(command_from_ipc_uri("ipc://localhost.evil/version"));
}

TEST(IpcWire, InvokeKeysAreRandomAndCompareExactly) {
  const auto a = make_invoke_key();
  const auto b = make_invoke_key();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(invoke_key_matches(a, a));
  EXPECT_FALSE(invoke_key_matches(a, b));
  EXPECT_FALSE(invoke_key_matches(a, a.substr(1)));
  EXPECT_FALSE(invoke_key_matches("", ""));
}

TEST(PageScript, CarriesThisRunsKeyAsAScriptString) {
  const auto script = page_script("k\"ey</script>", "preview");
  EXPECT_NE(script.find(R"("k\"ey</script>")"), std::string::npos);
  EXPECT_EQ(script.find('@'), std::string::npos);
  // The payload is JSON text that is encoded once more as a script string, so its quotes gain
  // backslashes and the page receives text, not an object.
  EXPECT_EQ(
      page_event_script("launch-status", R"({"a":"</x>"})"),
      R"(window.__ORVEL_SHELL__ && window.__ORVEL_SHELL__.__emit("launch-status", "{\"a\":\"</x>\"}");)");
}

}  // namespace
}  // namespace orvel::shell
