// The local server's command fronts through the command table: how "options" is read, what runs
// before the command's body, the stop's pass-through and the EULA page through a recording
// opener.
#include "commands/host_commands/host_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "main/support.hpp"
#include "support/data_roots_test.hpp"

namespace orvel::host_commands {
namespace {

namespace fs = std::filesystem;
using app::testing::call_command;
using minecraft_host::HostOptions;

// Folds both results of reading the argument into one string so that a table can hold them: the
// five fields joined by bars, such as W|25565|8|4|yes, or the error message. The JSON is pasted in
// as it stands, which lets a case pass an object, an array or a bare string.
std::string options_outcome(const std::string& json) {
  const app::CommandArgs args("start_minecraft_host", R"({"options":)" + json + "}", false);
  auto read = extract_host_options_arg(args, "options");
  if (!read) return read.error().message();
  return read->world + "|" + std::to_string(read->port) + "|" + std::to_string(read->players) +
         "|" + std::to_string(read->memory) + "|" + (read->acceptedEula ? "yes" : "no");
}

// An object may list its keys in any order and carry unknown ones, such as x, which are ignored.
// An array is read by position as world, port, players, memory and acceptedEula, so four or six
// items are errors.
TEST(HostOptionsArgument, AnObjectOfAllFiveKeysOrAnArrayOfExactlyFive) {
  const std::string prefix = "invalid args `options` for command `start_minecraft_host`: ";
  struct Case {
    std::string json;
    std::string outcome;  // the fields, or the argument error after the prefix
    bool error = false;
  };
  // Port 65536 and 256 players are one more than 16 and 8 bits can hold. When several keys are
  // missing, the first in field order is named: the object with only memory and acceptedEula
  // reports world. An error case with an empty outcome checks the prefix alone.
  const std::vector<Case> cases = {
      {R"({"world":"W","port":25565,"players":8,"memory":4,"acceptedEula":true})",
       "W|25565|8|4|yes"},
      {R"({"acceptedEula":false,"memory":2,"players":2,"port":1024,"world":"W","x":[1]})",
       "W|1024|2|2|no"},
      {R"(["W",65535,100,16,true])", "W|65535|100|16|yes"},
      {R"({"world":"W","port":1,"players":8,"memory":4})", "missing field `acceptedEula`", true},
      {R"({"memory":4,"acceptedEula":true})", "missing field `world`", true},
      {R"({"world":"W","world":"V","port":1,"players":8,"memory":4,"acceptedEula":true})",
       "duplicate field `world`", true},
      {R"({"world":"W","port":65536,"players":8,"memory":4,"acceptedEula":true})", "", true},
      {R"({"world":"W","port":1,"players":256,"memory":4,"acceptedEula":true})", "", true},
      {R"({"world":"W","port":1,"players":8,"memory":4.5,"acceptedEula":true})", "", true},
      {R"({"world":"W","port":1,"players":8,"memory":4,"acceptedEula":1})", "", true},
      {R"(["W",1,8,4])", "", true},
      {R"(["W",1,8,4,true,0])", "", true},
      {R"("W")", "", true},
  };
  for (const auto& c : cases) {
    const std::string got = options_outcome(c.json);
    if (!c.error) {
      EXPECT_EQ(got, c.outcome) << c.json;
      continue;
    }
    EXPECT_TRUE(got.starts_with(prefix)) << c.json << " -> " << got;
    if (!c.outcome.empty()) {
      EXPECT_NE(got.find(c.outcome), std::string::npos) << got;
    }
  }
  // The table checks only the prefix for a bare string; this also pins the type the message says
  // it expected.
  EXPECT_NE(options_outcome(R"("W")").find("expected struct Options"), std::string::npos);
  // Only the camel-case spelling is a known field, so the snake-case one would count as an unknown
  // key.
  EXPECT_EQ(match_host_options_field("acceptedEula"), HostOptionsField::acceptedEula);
  EXPECT_EQ(match_host_options_field("accepted_eula"), std::nullopt);
}

class HostCommandsTest : public orvel::testing::DataRootsTest {
 protected:
  // The control holds plain pointers to the slot and registry and does not own them. They can be
  // wired here because all members, even those declared after app_, are constructed before this
  // body runs. An ASSERT macro cannot be used in a constructor, hence the EXPECT around the
  // registration.
  HostCommandsTest() : app_(app::CommandApplication::create(core::runtime())) {
    control_->slot = &slot_;
    control_->registry = &registry_;
    control_->eula_url = "https://www.minecraft.net/en-us/eula";
    EXPECT_TRUE(register_host_commands(app_->commands(), control_));
  }

  app::CommandReply call(
      const std::string& command, const std::string& body,
      std::shared_ptr<app::Window> window = std::make_shared<app::testing::FakeWindow>()) {
    return call_command(*app_, command, body, std::move(window)).reply;
  }

  std::shared_ptr<app::CommandApplication> app_;
  minecraft_host::HostSlot slot_;
  minecraft_launch::LaunchRunRegistry registry_;
  std::shared_ptr<minecraft_host::HostControl> control_ =
      std::make_shared<minecraft_host::HostControl>();
};

TEST_F(HostCommandsTest, ArgumentsAndTheCallingWindowAreCheckedBeforeTheCommandRuns) {
  const std::string options =
      R"({"world":"W","port":25565,"players":8,"memory":4,"acceptedEula":true})";
  struct Case {
    std::string command;
    std::string body;
    std::string rejection;
  };
  // The fixture creates no modpacks, so local:gone passes argument reading and fails at the
  // lookup. Stopping with an equally unknown id is answered from the session state instead,
  // without the modpack sentence. For the numeric id only the rejection is checked, not its
  // wording.
  const std::vector<Case> cases = {
      {"start_minecraft_host", R"({"options":)" + options + "}",
       "\"command start_minecraft_host missing required key id\""},
      {"start_minecraft_host", R"({"id":"local:a"})",
       "\"command start_minecraft_host missing required key options\""},
      {"start_minecraft_host", R"({"id":"local:gone","options":)" + options + "}",
       "\"That modpack is no longer available.\""},
      {"stop_minecraft_host", R"({"id":7})", ""},
      {"stop_minecraft_host", R"({"id":"local:a"})", "\"No Orvel Host session is active.\""},
      {"minecraft_host_overview", R"({"id":"local:gone"})",
       "\"That modpack is no longer available.\""},
  };
  for (const auto& c : cases) {
    const auto reply = call(c.command, c.body);
    EXPECT_EQ(reply.kind, app::CommandReply::Kind::reject) << c.command << " " << c.body;
    if (!c.rejection.empty()) {
      EXPECT_EQ(reply.body, c.rejection) << c.command << " " << c.body;
    }
  }
  // Another window is refused with the data root sentence, whatever the command.
  const auto stranger = std::make_shared<app::testing::FakeWindow>("other");
  // From the usual window the same stop call answers that no session is active, so the different
  // sentence here shows that the caller is checked first.
  for (const char* command : {"stop_minecraft_host", "minecraft_host_overview"}) {
    const auto reply = call(command, R"({"id":"local:a"})", stranger);
    EXPECT_EQ(reply.body, "\"The Minecraft modpack folder is unavailable.\"") << command;
  }
  EXPECT_EQ(call("open_minecraft_host_eula", "{}", stranger).body,
            "\"The Minecraft modpack folder is unavailable.\"");
}

TEST_F(HostCommandsTest, TheEulaPageGoesToTheDesktopsOpener) {
  // The opener writes the address into a FIFO, so reading it waits for exactly that write.
  const fs::path fifo = scratch() / "opened";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path script = scratch() / "opener.sh";
  // The loop runs through the script's arguments and leaves the last one in the variable, so the
  // address is found even if other arguments come before it.
  std::ofstream(script) << "#!/bin/sh\nfor last; do :; done\nprintf '%s\\n' \"$last\" > '"
                        << fifo.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  orvel::testing::ScopedEnv opener("ORVEL_TEST_OPENER", script.string());
  // Nobody reads the FIFO yet, so the script is stuck opening it for writing. The command has to
  // reply without waiting for the opener to finish, or this call would never return.
  const auto reply = call("open_minecraft_host_eula", "{}");
  EXPECT_EQ(reply.kind, app::CommandReply::Kind::resolve);
  EXPECT_EQ(reply.body, "null");
  // Opening for reading blocks until the script opens the other end, so no polling is needed, and
  // it also lets the script finish.
  std::ifstream in(fifo);
  std::string opened;
  std::getline(in, opened);
  EXPECT_EQ(opened, "https://www.minecraft.net/en-us/eula");

  // This override sits on top of the first one and is undone before it, because locals are
  // destroyed in reverse order.
  orvel::testing::ScopedEnv missing("ORVEL_TEST_OPENER", (scratch() / "no-opener").string());
  // Although a started opener is not waited for, a failure to start it must still reach the caller
  // in the reply.
  EXPECT_EQ(call("open_minecraft_host_eula", "{}").body, "\"Could not open the Minecraft EULA.\"");
}

}  // namespace
}  // namespace orvel::host_commands
