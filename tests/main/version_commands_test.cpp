#include <gtest/gtest.h>

#include "core/runtime/runtime.hpp"
#include "main/command_application.hpp"
#include "support.hpp"

namespace orvel::app {
namespace {

using testing::call_command;
using testing::FakeWindow;

// The list itself is tested with its service; here only what the command front adds: its
// arguments are read before the caller check, and a foreign caller is refused before any fetch.
TEST(VersionListCommand, ReadsItsArgumentsThenChecksTheCaller) {
  auto app = CommandApplication::create(core::runtime());
  ASSERT_TRUE(install_features(*app).empty());
  struct Case {
    std::string body;
    std::shared_ptr<Window> window;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"refresh":false})", std::make_shared<FakeWindow>(),
       R"("command minecraft_modpack_versions missing required key loader")"},
      {R"({"loader":"Fabric","refresh":1})", std::make_shared<FakeWindow>(),
       R"("invalid args `refresh` for command `minecraft_modpack_versions`: invalid type: integer `1`, expected a boolean")"},
      {R"({"loader":"Fabric","refresh":false})",
       std::make_shared<FakeWindow>("preview", "https://example.com/"),
       R"("The Minecraft modpack folder is unavailable.")"},
      {R"({"loader":"Fabric","refresh":false})", std::make_shared<FakeWindow>("other"),
       R"("The Minecraft modpack folder is unavailable.")"},
  };
  for (const auto& c : cases) {
    auto outcome = call_command(*app, "minecraft_modpack_versions", c.body, c.window);
    EXPECT_EQ(outcome.reply.kind, CommandReply::Kind::reject) << c.body;
    EXPECT_EQ(outcome.reply.body, c.reply) << c.body;
  }
}

}  // namespace
}  // namespace orvel::app
