#include <gtest/gtest.h>

#include <string>

#include "core/json/json_cursor.hpp"
#include "main/guards.hpp"
#include "support.hpp"

namespace orvel::runtime_preferences {
namespace {

using namespace testing;

using Kind = app::CommandReply::Kind;

class PreferencesTest : public SettingsTest {
 protected:
  fs::path file() const { return sibling() / "minecraft-runtime-settings-v1.json"; }
  app::CommandReply view() { return call("minecraft_runtime_preferences"); }
  app::CommandReply save(std::string_view settings_json) {
    return call("save_minecraft_runtime_preferences",
                "{\"settings\":" + std::string(settings_json) + "}");
  }
};

TEST(MemoryBudget, ViewFiguresFollowThePhysicalMemory) {
  const struct {
    std::optional<std::uint64_t> bytes;
    std::uint8_t budget;
    std::optional<std::uint16_t> system;
  } cases[] = {
      {8ull << 30, 6, 8},
      {4ull << 30, 2, 4},
      {3ull << 30, 2, 3},
      {16ull << 30, 14, 16},
      {26ull << 30, 24, 26},
      {64ull << 30, 24, 64},
      {17'045'651'456ull, 13, 16},
      {std::nullopt, 24, std::nullopt},
      {65'536ull << 30, 24, std::nullopt},
      {UINT64_MAX, 24, std::nullopt},
  };
  for (const auto& c : cases) {
    set_physical_memory_for_tests(c.bytes);
    EXPECT_EQ(memory_budget_gb(), c.budget) << c.bytes.value_or(0);
    EXPECT_EQ(system_memory_gb(c.bytes), c.system) << c.bytes.value_or(0);
  }
  reset_physical_memory_for_tests();
}

TEST_F(PreferencesTest, DefaultsWithoutAStoredFile) {
  set_physical_memory_for_tests(8ull << 30);
  const auto reply = view();
  EXPECT_EQ(reply.kind, Kind::resolve);
  EXPECT_EQ(
      reply.body,
      R"({"memoryGb":6,"syncSettings":true,"sourceId":null,"systemMemoryGb":8,"maxMemoryGb":6,"recommendedMemoryGb":6})");
  set_physical_memory_for_tests(std::nullopt);
  EXPECT_EQ(
      view().body,
      R"({"memoryGb":6,"syncSettings":true,"sourceId":null,"systemMemoryGb":null,"maxMemoryGb":24,"recommendedMemoryGb":6})");
  EXPECT_FALSE(fs::exists(sibling()));
}

TEST_F(PreferencesTest, StoredFileReadingRules) {
  const std::string F(kPreferencesUnavailable);
  const std::string base = R"({"memoryGb":8,"syncSettings":true})";
  auto padded = [&base](std::size_t total) { return base + std::string(total - base.size(), ' '); };
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> error;
    RuntimeSettings stored{};
  } cases[] = {
      {"object",
       R"({"syncSettings":false,"memoryGb":8,"sourceId":"existing:a-b_C"})",
       std::nullopt,
       {8, false, std::string("existing:a-b_C")}},
      {"no sourceId",
       R"({"memoryGb":8,"syncSettings":true})",
       std::nullopt,
       {8, true, std::nullopt}},
      {"null sourceId",
       R"({"memoryGb":8,"syncSettings":true,"sourceId":null})",
       std::nullopt,
       {8, true, std::nullopt}},
      {"array", R"([8,true,"local:x"])", std::nullopt, {8, true, std::string("local:x")}},
      {"short array", " [8,true] \n", std::nullopt, {8, true, std::nullopt}},
      {"extra key", R"({"memoryGb":8,"syncSettings":true,"theme":"dark"})", F},
      {"repeated key", R"({"memoryGb":8,"memoryGb":8,"syncSettings":true})", F},
      {"no syncSettings", R"({"memoryGb":8})", F},
      {"text after", R"({"memoryGb":8,"syncSettings":true} x)", F},
      {"memory 300", R"({"memoryGb":300,"syncSettings":true})", F},
      {"memory 8.0", R"({"memoryGb":8.0,"syncSettings":true})", F},
      {"byte-order mark", "\xEF\xBB\xBF{\"memoryGb\":8,\"syncSettings\":true}", F},
      {"array too long", R"([8,true,null,1])", F},
      {"memory 30", R"({"memoryGb":30,"syncSettings":true})", std::string(kMemoryOutOfRange)},
      {"memory 1", R"([1,true])", std::string(kMemoryOutOfRange)},
      {"bad source", R"({"memoryGb":8,"syncSettings":true,"sourceId":"remote:x"})",
       std::string(kBadSyncSource)},
      {"empty folder name", R"({"memoryGb":8,"syncSettings":true,"sourceId":"local:"})",
       std::string(kBadSyncSource)},
      {"exactly the cap", padded(kRuntimeSettingsCap), std::nullopt, {8, true, std::nullopt}},
      {"one byte over", padded(kRuntimeSettingsCap + 1), F},
  };
  for (const auto& c : cases) {
    write_file(file(), c.text);
    auto stored = read_runtime_settings(sibling());
    if (c.error) {
      ASSERT_FALSE(stored) << c.name;
      EXPECT_EQ(stored.error(), *c.error) << c.name;
      // Both commands are held up until the file is repaired, and it is never overwritten.
      EXPECT_EQ(view().body, json_string(*c.error)) << c.name;
      EXPECT_EQ(save(R"({"memoryGb":4,"syncSettings":false})").body, json_string(*c.error))
          << c.name;
      EXPECT_EQ(read_file(file()), c.text) << c.name;
    } else {
      ASSERT_TRUE(stored) << c.name << ": " << stored.error();
      EXPECT_EQ(stored->value(), c.stored) << c.name;
    }
  }

  fs::remove(file());
  fs::create_directory(file());
  EXPECT_EQ(read_runtime_settings(sibling()).error(), F);
  fs::remove(file());
  write_file(sibling() / "real.json", R"({"memoryGb":8,"syncSettings":true})");
  fs::create_symlink(sibling() / "real.json", file());
  EXPECT_EQ(read_runtime_settings(sibling()).error(), F);
  fs::remove_all(sibling());
  write_file(sibling(), "a file, not a folder");
  EXPECT_EQ(read_runtime_settings(sibling()).error(), F);
}

TEST_F(PreferencesTest, SaveWritesTheFileAndShowsTheBudget) {
  const fs::path source = add_modpack(sibling(), "pack", "Pack");
  fs::remove_all(sibling());  // the save creates the root
  auto saved = save(R"({"memoryGb":6,"syncSettings":true})");
  EXPECT_EQ(saved.kind, Kind::resolve) << saved.body;
  EXPECT_EQ(read_file(file()), "{\n  \"memoryGb\": 6,\n  \"syncSettings\": true\n}");

  add_modpack(sibling(), "pack", "Pack");
  saved = save(R"([12,false,"existing:pack"])");
  EXPECT_EQ(
      saved.body,
      R"({"memoryGb":12,"syncSettings":false,"sourceId":"existing:pack","systemMemoryGb":16,"maxMemoryGb":14,"recommendedMemoryGb":6})");
  EXPECT_EQ(
      read_file(file()),
      "{\n  \"memoryGb\": 12,\n  \"syncSettings\": false,\n  \"sourceId\": \"existing:pack\"\n}");

  // A stored allocation above this machine's budget is only shown lowered.
  write_file(file(), R"({"memoryGb":20,"syncSettings":true})");
  EXPECT_EQ(
      view().body,
      R"({"memoryGb":14,"syncSettings":true,"sourceId":null,"systemMemoryGb":16,"maxMemoryGb":14,"recommendedMemoryGb":6})");
  EXPECT_EQ(read_file(file()), R"({"memoryGb":20,"syncSettings":true})");
  EXPECT_EQ(temporaries_in(sibling()), std::vector<std::string>{});
  (void)source;
}

TEST_F(PreferencesTest, SaveRefusals) {
  fs::create_directories(sibling());
  const std::string before = R"({"memoryGb":8,"syncSettings":true})";
  write_file(file(), before);
  const struct {
    const char* settings;
    std::string reply;
  } cases[] = {
      {R"({"memoryGb":16,"syncSettings":true})", json_string(kMemoryOverBudget)},
      {R"({"memoryGb":1,"syncSettings":true})", json_string(kMemoryOverBudget)},
      {R"({"memoryGb":6,"syncSettings":true,"sourceId":"local:gone"})",
       json_string("That modpack is no longer available.")},
      {R"({"memoryGb":6,"syncSettings":true,"sourceId":"nope"})",
       json_string("The Minecraft modpack folder is unavailable.")},
      {R"({"memoryGb":6,"syncSettings":false,"sourceId":"nope"})", json_string(kBadSyncSource)},
      {R"({"memoryGb":6})",
       json_string("invalid args `settings` for command `save_minecraft_runtime_preferences`: "
                   "missing field `syncSettings`")},
      {R"({"memoryGb":6,"syncSettings":true,"extra":1})",
       json_string(
           "invalid args `settings` for command `save_minecraft_runtime_preferences`: "
           "unknown field `extra`, expected one of `memoryGb`, `syncSettings`, `sourceId`")},
      {R"({"memoryGb":6,"memoryGb":6,"syncSettings":true})",
       json_string("invalid args `settings` for command `save_minecraft_runtime_preferences`: "
                   "duplicate field `memoryGb`")},
      {R"({"memoryGb":256,"syncSettings":true})",
       json_string("invalid args `settings` for command `save_minecraft_runtime_preferences`: "
                   "invalid value: integer `256`, expected u8")},
      {R"("six")",
       json_string("invalid args `settings` for command `save_minecraft_runtime_preferences`: "
                   "invalid type: string \\\"six\\\", expected struct RuntimeSettings")},
  };
  for (const auto& c : cases) {
    const auto reply = save(c.settings);
    EXPECT_EQ(reply.kind, Kind::reject) << c.settings;
    EXPECT_EQ(reply.body, c.reply) << c.settings;
    EXPECT_EQ(read_file(file()), before) << c.settings;
  }
  // With sync off a well-formed id is stored without being looked up.
  EXPECT_EQ(save(R"({"memoryGb":6,"syncSettings":false,"sourceId":"local:gone"})").kind,
            Kind::resolve);

  EXPECT_EQ(
      call("save_minecraft_runtime_preferences", "{}").body,
      json_string("command save_minecraft_runtime_preferences missing required key settings"));
  auto permit = app::try_modpack_change();
  ASSERT_TRUE(permit);
  EXPECT_EQ(save(R"({"memoryGb":6,"syncSettings":true})").body,
            json_string(app::kModpackChangeBusy));
  EXPECT_EQ(view().kind, Kind::resolve);  // reading takes no lock
}

TEST(RuntimeSettingsFields, MatchNamesExactly) {
  EXPECT_EQ(match_runtime_settings_field("memoryGb"), RuntimeSettingsField::memory_gb);
  EXPECT_EQ(match_runtime_settings_field("sourceId"), RuntimeSettingsField::source_id);
  EXPECT_EQ(match_runtime_settings_field("memorygb").error().message,
            "unknown field `memorygb`, expected one of `memoryGb`, `syncSettings`, `sourceId`");
  core::JsonCursor array("[6,true]");
  EXPECT_FALSE(deserialize_runtime_settings(array));  // the object reader takes objects only
}

TEST_F(PreferencesTest, SharedFolderCreation) {
  EXPECT_TRUE(ensure_shared_settings_folder(sibling()));
  EXPECT_TRUE(fs::is_directory(sibling()));
  EXPECT_EQ(ensure_shared_settings_folder(scratch() / "no-parent" / "root").error(),
            kSharedFolderNotCreated);
}

}  // namespace
}  // namespace orvel::runtime_preferences
