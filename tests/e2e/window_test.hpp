#pragma once
// A launcher started in its own window for each test, with the page's script run through the
// driver.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/driver.hpp"

namespace orvel::e2e {

// A loaded machine may take many seconds for what takes milliseconds alone, so every wait below
// asks for the state it means and gives up only long after: a fault still fails, just later.
inline constexpr std::chrono::seconds k_patience{20};

// Asks `holds` again and again until it says yes or `patience` has passed; tells which it was.
inline bool wait_until(const std::function<bool()>& holds,
                       std::chrono::milliseconds patience = k_patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (holds()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Runs a page script that polls the expression `condition` until it is true (or the patience is
// spent), then ends with the value of the expression `value`, whichever way the wait ended, so a
// failing check shows what the page held. `prelude` runs once first (declarations both may use).
inline ScriptResult settle_page(LauncherSession& session, const std::string& condition,
                                const std::string& value, const std::string& prelude = "") {
  // Below the driver's own script timeout, so the page answers before the driver gives up.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(k_patience).count();
  return session.run_async(prelude + "\nconst until__ = Date.now() + " + std::to_string(ms) +
                           ";\nconst check__ = () => { if ((" + condition +
                           ") || Date.now() > until__) done(" + value +
                           "); else setTimeout(check__, 20); };\ncheck__();");
}

// Clicks like a person would, through the driver (a trusted click), once the element is where
// it is drawn: nothing moving in its dialog or above it and the element itself under its
// centre. A click sent earlier lands on a panel still sliding in, which the driver refuses. On a
// loaded machine something may still pass over the element between the check and the click (a
// notice arriving, the last frame of a motion); the driver then refuses the click without
// clicking, and it is sent again once all is still, at most three times in all.
inline ScriptResult click_when_still(LauncherSession& session, const std::string& selector) {
  const std::string element = "document.querySelector(" + nlohmann::json(selector).dump() + ")";
  const auto refused = [](const ScriptResult& answer) {
    const auto error = answer.value.is_object() ? answer.value.value("error", std::string()) : "";
    return error == "element click intercepted" || error == "element not interactable";
  };
  ScriptResult clicked;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto still = settle_page(
        session,
        "(() => { const e = " + element + "; if (!e) return false;"
        " const scope = e.closest('dialog') ?? document.documentElement;"
        " if (scope.getAnimations({subtree: true}).some((a) => a.playState === 'running'))"
        "   return false;"
        " const r = e.getBoundingClientRect(); if (!r.width || !r.height) return false;"
        " const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
        " return hit === e || e.contains(hit); })()",
        "true");
    if (!still.ok) return still;
    const auto found = session.command("POST", "/session/" + session.session_id() + "/element",
                                       {{"using", "css selector"}, {"value", selector}});
    if (!found.ok || !found.value.is_object() || found.value.empty()) return found;
    const auto id = found.value.begin().value().get<std::string>();
    clicked = session.command("POST",
                              "/session/" + session.session_id() + "/element/" + id + "/click",
                              nlohmann::json::object());
    if (clicked.ok) return clicked;
    if (!refused(clicked)) break;
  }
  std::cerr << "the click on " << selector << " failed: " << clicked.value.dump() << "\n";
  return clicked;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
      GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
    ASSERT_TRUE(std::filesystem::exists(launcher_binary())) << launcher_binary();
    session_ = std::make_unique<LauncherSession>(launcher_binary());
    ASSERT_TRUE(session_->ready()) << session_->failure();
  }

  // Runs `body` as an asynchronous page script (it ends by calling done(value)).
  nlohmann::json page(const std::string& body) {
    const auto result = session_->run_async(body);
    EXPECT_TRUE(result.ok) << result.value.dump();
    return result.value;
  }

  // settle_page on this test's window; the value the page ended with.
  nlohmann::json settled_page(const std::string& condition, const std::string& value,
                              const std::string& prelude = "") {
    const auto result = settle_page(*session_, condition, value, prelude);
    EXPECT_TRUE(result.ok) << result.value.dump();
    return result.value;
  }

  std::unique_ptr<LauncherSession> session_;
};

}  // namespace orvel::e2e
