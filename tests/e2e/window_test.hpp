#pragma once
// A launcher started in its own window for each test, with the page's script run through the
// driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/driver.hpp"

namespace orvel::e2e {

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

  std::unique_ptr<LauncherSession> session_;
};

}  // namespace orvel::e2e
