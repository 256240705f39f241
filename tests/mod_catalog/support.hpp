#pragma once
// The catalog commands driven through the command handler against the fake catalog on its real
// host, with real data roots under a scratch folder for the modpack-bound release lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../modpacks/fixture.hpp"
#include "core/runtime/runtime.hpp"
#include "fakes/catalog_fake.hpp"
#include "fakes/fake_network.hpp"
#include "main/command_application.hpp"
#include "mod_catalog/commands.hpp"

namespace orvel::mod_catalog::testing {

using app::CommandReply;
using app::testing::FakeWindow;

class CatalogTest : public modpacks::testing::RootsTest {
 protected:
  void SetUp() override {
    app_ = app::CommandApplication::create(runtime_);
    ASSERT_TRUE(register_mod_catalog_commands(app_->commands()));
  }

  CommandReply call(const std::string& command, const std::string& body,
                    std::shared_ptr<app::Window> window = std::make_shared<FakeWindow>()) {
    return app::testing::call_command(*app_, command, body, std::move(window)).reply;
  }
  // The JSON of a resolved reply; fails the test otherwise.
  std::string ok(const std::string& command, const std::string& body) {
    const CommandReply reply = call(command, body);
    EXPECT_EQ(reply.kind, CommandReply::Kind::resolve) << command << " " << reply.body;
    return reply.body;
  }
  // The sentence of a rejected reply (without its JSON quotes); fails the test otherwise.
  std::string refused(const std::string& command, const std::string& body,
                      std::shared_ptr<app::Window> window = std::make_shared<FakeWindow>()) {
    const CommandReply reply = call(command, body, std::move(window));
    EXPECT_EQ(reply.kind, CommandReply::Kind::reject) << command << " " << reply.body;
    auto text = nlohmann::json::parse(reply.body, nullptr, false);
    return text.is_string() ? text.get<std::string>() : reply.body;
  }

  fakes::FakeCatalog catalog_;
  fakes::ScopedTestNetwork network_{catalog_.connect_entries()};
  core::Runtime runtime_;
  std::shared_ptr<app::CommandApplication> app_;
};

}  // namespace orvel::mod_catalog::testing
