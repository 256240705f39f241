// The launcher binary in its real window under a private X server, driven through WebKitWebDriver.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e/driver.hpp"

namespace orvel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LauncherWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
      GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
    ASSERT_TRUE(fs::exists(launcher_binary())) << launcher_binary();
    session_ = std::make_unique<LauncherSession>(launcher_binary());
    ASSERT_TRUE(session_->ready()) << session_->failure();
  }

  nlohmann::json page(const std::string& body) {
    const auto result = session_->run_async(body);
    EXPECT_TRUE(result.ok) << result.value.dump();
    return result.value;
  }

  std::unique_ptr<LauncherSession> session_;
};

std::string base64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  std::size_t size = static_cast<std::size_t>(n);
  if (text.ends_with("=="))
    size -= 2;
  else if (text.ends_with("="))
    size -= 1;
  out.resize(size);
  return out;
}

std::string csp_hash(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char encoded[64];
  EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded)) + "'";
}

std::vector<std::string> directive(const std::string& policy, const std::string& name) {
  std::vector<std::string> sources;
  std::size_t start = 0;
  while (start < policy.size()) {
    auto end = policy.find("; ", start);
    if (end == std::string::npos) end = policy.size();
    std::istringstream words(policy.substr(start, end - start));
    std::string word;
    words >> word;
    if (word == name) {
      while (words >> word) sources.push_back(word);
      return sources;
    }
    start = end + 2;
  }
  return sources;
}

TEST_F(LauncherWindow, ServesThePageFromTheEmbeddedOriginUnderItsPolicy) {
  const auto where = page(
      "done([location.href, location.origin, document.documentElement.dataset.version,"
      " document.getElementById('launcher-version').textContent,"
      " document.documentElement.dataset.releaseNotes]);");
  EXPECT_EQ(where, nlohmann::json({"orvel://localhost/index.html", "orvel://localhost", "0.1.77",
                                   "0.1.77", "loaded"}));
  EXPECT_EQ(session_->invoke("plugin:app|version"), nlohmann::json({"resolve", "0.1.77"}));

  const auto header = page(
      "fetch('/').then(async (r) => done([r.status, r.headers.get('Content-Type'),"
      " r.headers.get('Content-Security-Policy')]), (e) => done(String(e)));");
  ASSERT_TRUE(header.is_array()) << header;
  EXPECT_EQ(header[0], 200);
  EXPECT_EQ(header[1], "text/html");
  const std::string policy = header[2].get<std::string>();
  EXPECT_EQ(directive(policy, "style-src"), std::vector<std::string>{"'self'"});
  const auto connect = directive(policy, "connect-src");
  EXPECT_NE(std::find(connect.begin(), connect.end(), "'self'"), connect.end());
  auto script_src = directive(policy, "script-src");
  ASSERT_FALSE(script_src.empty());
  EXPECT_EQ(script_src.front(), "'self'");
  script_src.erase(script_src.begin());

  // Every script module the page can load, fetched back from the window and hashed here.
  std::vector<std::string> hashes;
  for (const auto& entry : fs::directory_iterator(ORVEL_SOURCE_DIR "/ui")) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".js")) continue;
    const auto bytes =
        page("fetch('./" + name +
             "').then((r) => r.arrayBuffer()).then((b) => { let s = '';"
             " for (const c of new Uint8Array(b)) s += String.fromCharCode(c); done(btoa(s)); },"
             " (e) => done(null));");
    ASSERT_TRUE(bytes.is_string()) << name;
    hashes.push_back(csp_hash(base64_decode(bytes.get<std::string>())));
  }
  std::sort(hashes.begin(), hashes.end());
  std::sort(script_src.begin(), script_src.end());
  EXPECT_EQ(hashes, script_src);

  const auto inline_script = page(
      "let violation = null;"
      "document.addEventListener('securitypolicyviolation', (e) => { violation = "
      "e.violatedDirective; });"
      "const s = document.createElement('script'); s.textContent = 'window.inlineRan = true;';"
      "document.body.appendChild(s);"
      "setTimeout(() => done([window.inlineRan === true, violation]), 200);");
  EXPECT_EQ(inline_script[0], false);
  EXPECT_TRUE(inline_script[1].is_string() &&
              inline_script[1].get<std::string>().starts_with("script-src"))
      << inline_script;

  const auto elsewhere =
      page("fetch('http://127.0.0.1:9/').then(() => done('fetched'), () => done('refused'));");
  EXPECT_EQ(elsewhere, "refused");
}

TEST_F(LauncherWindow, AdmitsOnlyWhatTheCapabilityGrants) {
  EXPECT_EQ(session_->invoke("minecraft_game_settings", {{"modpackId", "local:pack"}}),
            nlohmann::json({"reject", "Command minecraft_game_settings not allowed by ACL"}));
  EXPECT_EQ(session_->invoke("open_minecraft_mod_project", {{"projectId", "AANobbMI"}}),
            nlohmann::json({"reject", "Command open_minecraft_mod_project not allowed by ACL"}));
  EXPECT_EQ(session_->invoke("plugin:event|unlisten", {{"event", "launch-status"}}),
            nlohmann::json({"reject", "Command plugin:event|unlisten not allowed by ACL"}));
  EXPECT_EQ(session_->invoke("plugin:event|listen", {{"event", "launch-status"}})[0], "resolve");

  // A call without this run's invoke key is not processed at all.
  const auto keyless = page(
      "fetch('ipc://localhost/plugin%3Aapp%7Cversion', {method: 'POST', body: '{}'})"
      ".then((r) => done(['answered', r.status]), (e) => done(['failed']));");
  EXPECT_EQ(keyless[0], "failed") << keyless;

  // Leaving the embedded origin is refused; the page stays.
  page("window.location.href = 'http://127.0.0.1:9/elsewhere'; setTimeout(() => done(null), 300);");
  EXPECT_EQ(page("done(location.href);"), "orvel://localhost/index.html");
}

TEST_F(LauncherWindow, KeepsItsMinimumSize) {
  EXPECT_EQ(session_->invoke("resize_launcher_window", {{"width", 739}, {"height", 480}}),
            nlohmann::json({"reject", "That window size is not supported."}));
  EXPECT_EQ(session_->invoke("resize_launcher_window", {{"width", 1000}, {"height", 600}}),
            nlohmann::json({"resolve", nullptr}));
  nlohmann::json size;
  for (int i = 0; i < 40; ++i) {
    size = page("done([window.outerWidth, window.outerHeight]);");
    if (size == nlohmann::json({1000, 600})) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(size, nlohmann::json({1000, 600}));

  // Asking the window itself for less than the minimum leaves it at the minimum.
  const std::string rect = "/session/" + session_->session_id() + "/window/rect";
  session_->command("POST", rect, {{"width", 500}, {"height", 300}});
  std::this_thread::sleep_for(300ms);
  const auto after = session_->command("GET", rect);
  ASSERT_TRUE(after.ok) << after.value;
  EXPECT_EQ(after.value.at("width"), 740);
  EXPECT_EQ(after.value.at("height"), 480);
  EXPECT_EQ(page("done([window.outerWidth, window.outerHeight]);"), nlohmann::json({740, 480}));
}

TEST_F(LauncherWindow, ClosingWithNoGuardApplyingEndsTheProgram) {
  const auto pid = session_->launcher_pid();
  ASSERT_TRUE(pid);
  // The page goes with the window, so the script cannot wait for the call's answer.
  page("setTimeout(() => window.__ORVEL_SHELL__.currentWindow().close(), 100); done(null);");
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = process_ended(*pid);
    if (!ended) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(ended);
}

TEST(LauncherStorage, LocalStorageSurvivesARestart) {
  if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
    GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
  TempDir home;
  {
    LauncherSession first(launcher_binary(), home.path());
    ASSERT_TRUE(first.ready()) << first.failure();
    const auto pid = first.launcher_pid();
    ASSERT_TRUE(pid);
    ASSERT_TRUE(first.run_async("localStorage.setItem('orvel.test.v1', 'kept'); done(null);").ok);
    // A normal close lets the web view write its storage out.
    first.run_async(
        "setTimeout(() => window.__ORVEL_SHELL__.currentWindow().close(), 100); done(null);");
    for (int i = 0; i < 200 && !process_ended(*pid); ++i) std::this_thread::sleep_for(50ms);
    // The web view's storage is written by a web process that outlives the window briefly; the
    // session's teardown would kill it, as no user's machine does.
    EXPECT_TRUE(first.wait_for_browser_processes(20));
  }
  LauncherSession second(launcher_binary(), home.path());
  ASSERT_TRUE(second.ready()) << second.failure();
  const auto kept = second.run_async("done(localStorage.getItem('orvel.test.v1'));");
  EXPECT_EQ(kept.value, "kept");
  EXPECT_TRUE(fs::is_directory(home.path() / "data" / "dev.orvel.design-preview"));
}

}  // namespace
}  // namespace orvel::e2e
