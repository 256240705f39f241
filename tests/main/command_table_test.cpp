/*
 * Follows a command call from its name to its reply. A fixed list gives the names and says which
 * are synchronous, the table accepts handlers that agree with that list, and dispatch runs the
 * handler and turns its result into a resolve or reject reply. Handlers have to be registered
 * before the call that needs them. Failures along the way, from an unknown name to a handler that
 * throws, must still end in a reply.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/runtime/runtime.hpp"
#include "main/command_application.hpp"
#include "main/command_table.hpp"
#include "support.hpp"

namespace orvel::app {
namespace {

using testing::call_command;
using testing::FakeWindow;

TEST(CommandNames, SixtySixUniqueNamesOfWhichTheFourteenListedAreSynchronous) {
  // The views point at the names held by the specs, so those have to outlive both sets. Sets drop
  // duplicates: a name entered twice in place of another would bring the count below 66.
  std::set<std::string_view> names;
  std::set<std::string_view> sync;
  for (const auto& spec : command_specs()) {
    names.insert(spec.name);
    if (spec.mode == CommandMode::sync) sync.insert(spec.name);
  }
  EXPECT_EQ(names.size(), 66u);
  // Adding a synchronous command or changing a command's mode has to be matched here, and a new
  // name also changes the count above.
  EXPECT_EQ(sync, (std::set<std::string_view>{
                      "load_preview_session", "save_preview_session", "clear_preview_session",
                      "list_minecraft_launches", "minecraft_launch_console", "start_minecraft_host",
                      "stop_minecraft_host", "minecraft_host_status", "minecraft_host_overview",
                      "open_minecraft_host_eula", "remove_installed_mod", "apply_orvel_update",
                      "take_orvel_update_result", "resize_launcher_window"}));
}

TEST(CommandTable, RegistrationKeepsToTheListedNamesAndModes) {
  CommandTable table;
  auto ok = [](CommandContext&) -> CommandResult { return CommandValue::null(); };
  EXPECT_TRUE(table.register_async("lc_play", ok));
  EXPECT_FALSE(table.register_async("lc_play", ok)) << "a second handler for one name";
  EXPECT_FALSE(table.register_async("resize_launcher_window", ok)) << "that one is synchronous";
  EXPECT_FALSE(table.register_sync("lc_workspace", ok)) << "that one is asynchronous";
  EXPECT_FALSE(table.register_sync("x", ok));
  EXPECT_FALSE(table.register_sync("Resize_launcher_window", ok)) << "names match exactly";
  EXPECT_NE(table.find("lc_play"), nullptr);
  // This name was offered above with the wrong mode. A refused registration must leave nothing
  // behind in the table.
  EXPECT_EQ(table.find("lc_workspace"), nullptr);
}

TEST(CommandTable, EveryInstalledFeatureRegistersCleanly) {
  auto app = CommandApplication::create(core::runtime());
  // install_features returns the registrations that failed, so an empty list means that every one
  // was accepted.
  EXPECT_THAT(install_features(*app), ::testing::IsEmpty());
  // One name of each mode is looked up: this one is not among the fourteen synchronous names, the
  // next one is.
  EXPECT_NE(app->commands().find("open_launcher_storage"), nullptr);
  EXPECT_NE(app->commands().find("resize_launcher_window"), nullptr);
}

class Dispatch : public ::testing::Test {
 protected:
  // Declared before app_, which is created with it: members are destroyed in reverse order, so the
  // fixture lets go of the application while the runtime still exists.
  core::Runtime runtime_;
  std::shared_ptr<CommandApplication> app_ = CommandApplication::create(runtime_);
};

// No features are installed in this fixture, so lc_play is a listed name without a handler. It
// gets the same answer as a name that is not listed at all.
TEST_F(Dispatch, UnknownAndNotYetAnsweredNamesAreNotFound) {
  for (const char* name : {"x", "lc_play", "", "RESIZE_LAUNCHER_WINDOW"}) {
    auto outcome = call_command(*app_, name, "{}");
    EXPECT_EQ(outcome.reply.kind, CommandReply::Kind::reject);
    EXPECT_EQ(outcome.reply.body, fmt::format("\"Command {} not found\"", name));
  }
}

TEST_F(Dispatch, SynchronousCommandsRunOnTheCallingThreadAndTheOthersElsewhere) {
  // A default id belongs to no thread, so the comparison with this thread also shows that the
  // synchronous handler ran.
  std::thread::id sync_ran_on;
  std::thread::id async_ran_on;
  ASSERT_TRUE(app_->commands().register_sync("minecraft_host_status",
                                             [&](CommandContext&) -> CommandResult {
                                               sync_ran_on = std::this_thread::get_id();
                                               return CommandValue::json("\"idle\"");
                                             }));
  ASSERT_TRUE(
      app_->commands().register_async("lc_workspace", [&](CommandContext&) -> CommandResult {
        async_ran_on = std::this_thread::get_id();
        return CommandValue::null();
      }));

  auto sync = call_command(*app_, "minecraft_host_status", "{}");
  EXPECT_EQ(sync_ran_on, std::this_thread::get_id());
  EXPECT_EQ(sync.replied_on, std::this_thread::get_id());
  EXPECT_EQ(sync.reply.body, "\"idle\"");

  auto async = call_command(*app_, "lc_workspace", "{}");
  // The handler writes this variable from another thread, so it may be read only after the reply
  // has come back.
  EXPECT_NE(async_ran_on, std::this_thread::get_id());
  EXPECT_EQ(async.reply.kind, CommandReply::Kind::resolve);
  EXPECT_EQ(async.reply.body, "null");
}

TEST_F(Dispatch, ArgumentErrorsRejectBeforeTheCommandRuns) {
  bool ran = false;
  ASSERT_TRUE(
      app_->commands().register_async("rdr2_play", [&](CommandContext& ctx) -> CommandResult {
        // The handler reads its own arguments and returns at the first error, so `ran` stays false
        // only if extraction comes before the work.
        auto profile = extract_string_arg(ctx, "profileId");
        if (!profile) return reject(profile.error());
        ran = true;
        return CommandValue::null();
      }));
  auto missing = call_command(*app_, "rdr2_play", "{}");
  EXPECT_EQ(missing.reply.body, "\"command rdr2_play missing required key profileId\"");
  auto wrong = call_command(*app_, "rdr2_play", R"({"profileId":5})");
  EXPECT_EQ(wrong.reply.body,
            "\"invalid args `profileId` for command `rdr2_play`: invalid type: integer `5`, "
            "expected a string\"");
  // The window is passed just to reach the last parameter, which marks the body as bytes. The
  // bytes are no JSON, but the error is about the kind of payload because they are never parsed.
  auto bytes = call_command(*app_, "rdr2_play", "\x01\x02", std::make_shared<FakeWindow>(), true);
  EXPECT_EQ(bytes.reply.body,
            "\"command rdr2_play expected a value for key profileId but the IPC call used a bytes "
            "payload\"");
  EXPECT_FALSE(ran);
  for (const auto* outcome : {&missing, &wrong, &bytes}) {
    EXPECT_EQ(outcome->reply.kind, CommandReply::Kind::reject);
  }
}

TEST_F(Dispatch, RepliesCarryBinaryBodiesAndObjectRejections) {
  ASSERT_TRUE(app_->commands().register_async("lc_cover", [](CommandContext&) -> CommandResult {
    // The length is needed because of the zero byte in the middle.
    return CommandValue::binary(std::string("\xFF\xD8\x00\xFF\xD9", 5));
  }));
  ASSERT_TRUE(app_->commands().register_async("sign_out", [](CommandContext&) -> CommandResult {
    // This rejection is sent as the JSON object it already is, while a rejection made from a
    // sentence becomes a quoted string.
    return reject_with_value(R"({"code":"storage_failed","message":"x"})");
  }));
  auto cover = call_command(*app_, "lc_cover", "{}");
  EXPECT_TRUE(cover.reply.binary);
  EXPECT_EQ(cover.reply.body, std::string("\xFF\xD8\x00\xFF\xD9", 5));
  auto out = call_command(*app_, "sign_out", "{}");
  EXPECT_EQ(out.reply.kind, CommandReply::Kind::reject);
  EXPECT_FALSE(out.reply.binary);
  EXPECT_EQ(out.reply.body, R"({"code":"storage_failed","message":"x"})");
}

TEST_F(Dispatch, AFaultingHandlerStillAnswersExactlyOnce) {
  ASSERT_TRUE(app_->commands().register_async(
      "lc_edit", [](CommandContext&) -> CommandResult { throw std::logic_error("bug"); }));
  auto outcome = call_command(*app_, "lc_edit", "{}");
  EXPECT_EQ(outcome.reply.kind, CommandReply::Kind::reject);
  // The exception's own text, "bug", does not reach the caller.
  EXPECT_EQ(outcome.reply.body, "\"The command lc_edit stopped before it finished.\"");
  EXPECT_EQ(outcome.reply_count, 1);
}

TEST(DispatchShutdown, ACallDroppedAtShutdownIsStillAnswered) {
  // Stands outside the block so that it outlives the runtime, which may answer while it shuts
  // down. A second answer would make set_value throw.
  std::promise<CommandReply> reply;
  std::latch started(1);
  std::latch release(1);
  {
    // With one worker of each kind, the first handler keeps its thread busy and the second call
    // has to queue behind it.
    core::Runtime runtime(core::RuntimeOptions{.max_workers = 1, .max_blocking = 1});
    auto app = CommandApplication::create(runtime);
    ASSERT_TRUE(app->commands().register_async("lc_catalog", [&](CommandContext&) -> CommandResult {
      started.count_down();
      release.wait();
      return CommandValue::null();
    }));
    ASSERT_TRUE(app->commands().register_async(
        "lc_open", [](CommandContext&) -> CommandResult { return CommandValue::null(); }));
    app->dispatch(CommandCall{"lc_catalog", "{}", false, nullptr}, [](CommandReply) {});
    // Waits until the first handler is really running, so that the second call can't get in before
    // it.
    started.wait();
    app->dispatch(CommandCall{"lc_open", "{}", false, nullptr},
                  [&reply](CommandReply r) { reply.set_value(std::move(r)); });
    // Has to come before the block ends, or the first handler would still be blocked while the
    // runtime is being destroyed.
    release.count_down();
  }
  // Whether the queued call ran before the runtime ended or was dropped, it was answered.
  auto answer = reply.get_future().get();
  EXPECT_TRUE(answer.body == "null" ||
              answer.body == "\"The command lc_open stopped before it finished.\"");
}

TEST(ReplyEncoding, ResultsBecomeRepliesAsTheyStand) {
  auto null = resolve_command_reply(CommandValue::null());
  EXPECT_EQ(null.kind, CommandReply::Kind::resolve);
  EXPECT_EQ(null.body, "null");
  // Empty binary data stays binary with an empty body and does not turn into "null".
  auto empty_binary = resolve_command_reply(CommandValue::binary(""));
  EXPECT_TRUE(empty_binary.binary);
  EXPECT_EQ(empty_binary.body, "");
  auto sentence = resolve_command_reply(reject("Orvel\u2019s data folder is not available."));
  EXPECT_EQ(sentence.body, "\"Orvel\u2019s data folder is not available.\"");
  EXPECT_EQ(encode_text_reply("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
  EXPECT_EQ(encode_optional_text_reply(std::nullopt).body, "null");
  EXPECT_EQ(encode_optional_text_reply("id").body, "\"id\"");
}

}  // namespace
}  // namespace orvel::app
