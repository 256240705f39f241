// The launcher binary in its real window under a private X server, driven through WebKitWebDriver.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "core/crypto/base64.hpp"
#include "e2e/driver.hpp"
#include "e2e/window_test.hpp"

namespace orvel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LauncherWindow : public WindowTest {};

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
      "fetch('./launcher-release-notes.json').then((r) => r.json()).then((notes) =>"
      " done([location.href, location.origin, Array.isArray(notes.releases),"
      " document.documentElement.classList.contains('app-window'),"
      " [...document.querySelectorAll('main > .view')].filter((v) => !v.hidden).map((v) => v.id)]),"
      " (e) => done(String(e)));");
  EXPECT_EQ(where, nlohmann::json({"orvel://localhost/index.html", "orvel://localhost", true, true,
                                   nlohmann::json::array({"game"})}));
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
  // The account bundle is built, not in the folder, and served and hashed the same way.
  std::vector<std::string> hashes;
  std::vector<std::string> names{"account.js"};
  for (const auto& entry : fs::directory_iterator(ORVEL_SOURCE_DIR "/ui"))
    names.push_back(entry.path().filename().string());
  for (const auto& name : names) {
    if (!name.ends_with(".js")) continue;
    const auto bytes =
        page("fetch('./" + name +
             "').then((r) => r.arrayBuffer()).then((b) => { let s = '';"
             " for (const c of new Uint8Array(b)) s += String.fromCharCode(c); done(btoa(s)); },"
             " (e) => done(null));");
    ASSERT_TRUE(bytes.is_string()) << name;
    const auto plain = core::base64_decode(bytes.get<std::string>());
    ASSERT_TRUE(plain) << name;
    hashes.push_back(csp_hash(std::string(plain->begin(), plain->end())));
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
      // The refusal is reported a task later; an inline script that ran did so at once.
      "const until = Date.now() + 20000;"
      "const check = () => violation || Date.now() > until"
      "  ? done([window.inlineRan === true, violation]) : setTimeout(check, 20);"
      "check();");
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
  wait_until([&] {
    size = page("done([window.outerWidth, window.outerHeight]);");
    return size == nlohmann::json({1000, 600});
  });
  EXPECT_EQ(size, nlohmann::json({1000, 600}));

  // Asking the window itself for less than the minimum leaves it at the minimum.
  const std::string rect = "/session/" + session_->session_id() + "/window/rect";
  session_->command("POST", rect, {{"width", 500}, {"height", 300}});
  // Whatever size the window takes, it takes it a little later; the page hears it later still.
  ScriptResult after;
  wait_until([&] {
    after = session_->command("GET", rect);
    return after.ok && after.value.value("width", 0) == 740 && after.value.value("height", 0) == 480;
  });
  ASSERT_TRUE(after.ok) << after.value;
  EXPECT_EQ(after.value.at("width"), 740);
  EXPECT_EQ(after.value.at("height"), 480);
  EXPECT_EQ(settled_page("window.outerWidth === 740 && window.outerHeight === 480",
                         "[window.outerWidth, window.outerHeight]"),
            nlohmann::json({740, 480}));
}

TEST_F(LauncherWindow, ClosingWithNoGuardApplyingEndsTheProgram) {
  const auto pid = session_->launcher_pid();
  ASSERT_TRUE(pid);
  // The page goes with the window, so the script cannot wait for the call's answer.
  page("setTimeout(() => window.__ORVEL_SHELL__.currentWindow().close(), 100); done(null);");
  EXPECT_TRUE(wait_until([&] { return process_ended(*pid); }));
}

// The largest call body the window reads; the same figure as the shell's own.
constexpr std::size_t k_body_cap = 32u << 20;

// The launcher's resident peak in KiB since it was last reset; none when /proc does not tell.
std::optional<long> peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return std::nullopt;
}

// Lets the peak start again from what the process holds now.
bool reset_peak_rss(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// Page code defining raw(command, body, type): one call as the interface sends it (its key taken
// from the interface's own fetch), but with any body, so the window's own limit is what answers.
// It settles as [kind, value]. picture(size) is a picture record of exactly `size` bytes for a
// modpack that does not exist, and shell(size) a record of `size` bytes for listen.
const std::string k_raw_call = R"js(
const raw = async (command, body, type) => {
  if (!window.e2eHeaders) {
    const real = window.fetch;
    window.fetch = (url, init) => { window.e2eHeaders = init.headers; return real(url, init); };
    try { await window.__ORVEL_SHELL__.invoke('plugin:app|version'); } finally { window.fetch = real; }
  }
  const r = await fetch('ipc://localhost/' + encodeURIComponent(command), {method: 'POST', body,
      headers: {...window.e2eHeaders, 'Content-Type': type}});
  return [r.headers.get('X-Orvel-Reply'), JSON.parse(await r.text())];
};
// Padded with white space, which every reader must take, so the record is cheap to read even in
// a sanitizer build and only its size is what the window weighs.
const picture = (size) => {
  const head = '{"id":"local:none","bytes":[';
  return head + ' '.repeat(size - head.length - 3) + '0]}';
};
const shell = (size) => JSON.stringify({event: 'e2e-body', pad: 'x'.repeat(size - 29)});
)js";

std::string too_large(const std::string& command, std::size_t limit = k_body_cap) {
  return "command " + command + " carries more than the " + std::to_string(limit) +
         " bytes a call may hold";
}

TEST_F(LauncherWindow, RefusesACallBodyOverItsCapAndAnswersOthersMeanwhile) {
  // A picture record at the cap reaches its command, which answers with its own sentence after
  // reading every byte of it; one byte more is refused by the window. A small call sent behind a
  // big body is answered while that body is still being read.
  const std::string cap = std::to_string(k_body_cap);
  const std::string small_cap = std::to_string(64 * 1024);
  struct Case {
    std::string command;
    std::string body;  // page expression
    std::string type;
    nlohmann::json answer;
    bool big;
  };
  const Case cases[] = {
      {"save_minecraft_modpack_image",
       "picture(" + cap + " + 1)",
       "application/json",
       {"reject", too_large("save_minecraft_modpack_image")},
       true},
      {"save_minecraft_modpack_image",
       "picture(" + cap + ")",
       "application/json",
       {"reject", "That modpack is no longer available."},
       true},
      {"save_minecraft_modpack_image",
       "new Uint8Array(" + cap + " + 1)",
       "application/octet-stream",
       {"reject", too_large("save_minecraft_modpack_image")},
       true},
      // The shell's own records are read on the window's thread and stay small.
      {"plugin:event|listen",
       "shell(" + small_cap + " + 1)",
       "application/json",
       {"reject", too_large("plugin:event|listen", 64 * 1024)},
       false},
      {"plugin:event|listen",
       "shell(" + small_cap + ")",
       "application/json",
       {"resolve", nullptr},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.body);
    const auto answers = page(
        k_raw_call +
        "const order = []; await raw('plugin:app|version', '{}', 'application/json');" +
        "const body = " + c.body + ";" + "const big = raw('" + c.command + "', body, '" + c.type +
        "').then((r) => { order.push('big'); return r; });"
        "const small = window.__ORVEL_SHELL__.invoke('plugin:app|version')"
        ".then((v) => { order.push('small'); return v; });"
        "done([await big, await small, order]);");
    ASSERT_TRUE(answers.is_array()) << answers;
    EXPECT_EQ(answers[0], c.answer);
    EXPECT_EQ(answers[1], "0.1.77");
    if (c.big) {
      EXPECT_EQ(answers[2], nlohmann::json({"small", "big"}));
    }
  }
}

TEST_F(LauncherWindow, TheInterfaceKeepsACallOverTheCapFromTheWindow) {
  // Weighed in UTF-8 bytes: "é" is two of them, so a record of these near the cap is refused or
  // sent by its encoded size, not by its length in the page; raw bytes by their length.
  const std::string cap = std::to_string(k_body_cap);
  const auto answers = page(
      "const shell = window.__ORVEL_SHELL__;"
      "const call = (a) => shell.invoke('save_minecraft_modpack_image', a)"
      "  .then((v) => ['resolve', v], (e) => ['reject', e]);"
      "const base = JSON.stringify({id: 'local:none', bytes: [], pad: ''}).length;"
      "const record = (bytes) => ({id: 'local:none', bytes: [], pad: 'é'.repeat(bytes)});"
      "done([await call(new Uint8Array(" +
      cap +
      " + 1)),"
      " await call(record(Math.ceil((" +
      cap +
      " + 1 - base) / 2))),"
      " await call(record(Math.floor((" +
      cap + " - base) / 2)))]);");
  const auto refused = nlohmann::json::array({"reject", too_large("save_minecraft_modpack_image")});
  EXPECT_EQ(answers,
            nlohmann::json::array(
                {refused, refused,
                 nlohmann::json::array({"reject", "That modpack is no longer available."})}));
}

// Sends `send` (a page expression that settles as [kind, value]) and gives how many MiB the
// launcher's resident peak grew meanwhile; -1 when /proc did not tell.
long peak_growth_mib(LauncherSession& session, const std::string& send, nlohmann::json& answer) {
  const auto pid = session.launcher_pid();
  if (!pid || !reset_peak_rss(*pid)) return -1;
  const auto before = peak_rss_kib(*pid);
  const auto result = session.run_async(k_raw_call + "done(await " + send + ");");
  answer = result.value;
  const auto after = peak_rss_kib(*pid);
  if (!before || !after) return -1;
  return (*after - *before) / 1024;
}

TEST_F(LauncherWindow, RefusesAHugeCallWithoutHoldingItWhole) {
  // The page makes the 256 MiB bodies, so the test's own memory stays small. Each is measured in
  // a launcher of its own: memory a call gave back may stay with the process and hide the next.
  const std::string huge = "new Uint8Array(256 * 1024 * 1024)";
  nlohmann::json answer;
  const long refused = peak_growth_mib(
      *session_, "raw('save_minecraft_modpack_image', " + huge + ", 'application/octet-stream')",
      answer);
  EXPECT_EQ(answer, nlohmann::json({"reject", too_large("save_minecraft_modpack_image")}));
  EXPECT_EQ(session_->invoke("plugin:app|version"), nlohmann::json({"resolve", "0.1.77"}));

  // What carrying such a body into the launcher costs the web view alone: a call the capability
  // refuses before any of its body is read.
  LauncherSession second(launcher_binary());
  ASSERT_TRUE(second.ready()) << second.failure();
  const long carried = peak_growth_mib(
      second, "raw('minecraft_game_settings', " + huge + ", 'application/octet-stream')", answer);
  EXPECT_EQ(answer,
            nlohmann::json({"reject", "Command minecraft_game_settings not allowed by ACL"}));

  LauncherSession third(launcher_binary());
  ASSERT_TRUE(third.ready()) << third.failure();
  const long kept =
      peak_growth_mib(third,
                      "window.__ORVEL_SHELL__.invoke('save_minecraft_modpack_image', " + huge +
                          ").then((v) => ['resolve', v], (e) => ['reject', e])",
                      answer);
  EXPECT_EQ(answer, nlohmann::json({"reject", too_large("save_minecraft_modpack_image")}));

  std::cout << "launcher peak growth for a 256 MiB call (MiB): refused by the window " << refused
            << ", carried by the web view alone " << carried << ", kept by the interface " << kept
            << "\n";
  ASSERT_GE(refused, 0);
  ASSERT_GE(carried, 0);
  ASSERT_GE(kept, 0);
  // The window reads no more than about the cap past what the web view itself holds; the
  // interface sends nothing.
  EXPECT_LT(refused, carried + 2 * static_cast<long>(k_body_cap >> 20));
  EXPECT_LT(kept, 16);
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
    EXPECT_TRUE(wait_until([&] { return process_ended(*pid); }));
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
