/*
 * Checks the access list that decides which window may call which command. The first tests use the
 * list built by build_context, and the last ones resolve small handwritten manifests to see what
 * is refused and how a denial ranks. In between, three sets are held against each other: the
 * commands declared in the manifest, those granted to the window and those the command table
 * answers. Adding, granting or removing a command therefore means changing the totals, and perhaps
 * the table of known differences, here as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "main/command_table.hpp"
#include "shell/acl.hpp"
#include "shell/context.hpp"

namespace orvel::shell {
namespace {

// The context is built on the first call and kept for the rest of the run, so the reference
// returned here stays valid and the tests share one list.
const Acl& shipped_acl() {
  static const Context context = [] {
    auto built = build_context();
    if (!built) ADD_FAILURE() << built.error();
    return std::move(*built);
  }();
  return context.acl;
}

TEST(ShippedAcl, ResolvesToTheWindowCapability) {
  const Acl& acl = shipped_acl();
  EXPECT_EQ(acl.capability_id(), "preview-window");
  EXPECT_EQ(acl.capability_description(),
            "Allow configured launcher features only in the local preview window.");
  // The totals hang together. Of the 67 declared commands three are not granted, which leaves 64,
  // and five plugin commands bring the grants to 69. A new granted command raises this number, the
  // declared one and the answered one further down.
  EXPECT_EQ(acl.allowed().size(), 69u);
  EXPECT_TRUE(acl.denied().empty());
  EXPECT_EQ(acl.declared_commands().size(), 67u);
  // Every grant has to name the one window and be local; a single wider entry fails the test.
  for (const auto& [command, entry] : acl.allowed()) {
    EXPECT_EQ(entry.window, "preview") << command;
    EXPECT_TRUE(entry.local) << command;
  }
}

// A call is admitted only if name, window label and origin all match. The rows mostly vary one of
// them from an admitted call; names are compared exactly, so a change of case or a trailing space
// is enough to refuse.
TEST(ShippedAcl, AdmitsByExactNameWindowAndOrigin) {
  struct Case {
    std::string command;
    std::string label;
    bool local;
    bool admitted;
  };
  const Case cases[] = {
      {"plugin:window|start_dragging", "preview", true, true},
      {"plugin:window|minimize", "preview", true, true},
      {"plugin:window|close", "preview", true, true},
      {"plugin:app|version", "preview", true, true},
      {"plugin:event|listen", "preview", true, true},
      {"plugin:event|unlisten", "preview", true, false},
      {"plugin:event|emit", "preview", true, false},
      {"plugin:window|toggle_maximize", "preview", true, false},
      {"list_minecraft_modpacks", "preview", true, true},
      {"resize_launcher_window", "preview", true, true},
      {"open_launcher_storage", "preview", true, true},
      {"take_orvel_update_result", "preview", true, true},
      // Declared but not granted, answered by the dispatcher or not, and called but never declared.
      {"minecraft_game_settings", "preview", true, false},
      {"save_minecraft_game_settings", "preview", true, false},
      {"open_minecraft_mod_project", "preview", true, false},
      {"create_social_auth_session", "preview", true, false},
      // Every grant is bound to the one window and to the embedded origin.
      {"list_minecraft_modpacks", "other", true, false},
      {"plugin:app|version", "", true, false},
      {"list_minecraft_modpacks", "preview", false, false},
      {"plugin:window|close", "preview", false, false},
      {"LIST_MINECRAFT_MODPACKS", "preview", true, false},
      {"list_minecraft_modpacks ", "preview", true, false},
      {"", "preview", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.label + (c.local ? " (local)" : " (remote)"));
    const auto verdict = shipped_acl().admit(c.command, c.label, c.local);
    EXPECT_EQ(verdict.has_value(), c.admitted);
    if (!verdict) {
      // The refusal repeats the name just as it was sent, including an empty one.
      EXPECT_EQ(verdict.error(), "Command " + c.command + " not allowed by ACL");
    }
  }
}

// Permission ids are command names with hyphens for underscores, as in list_things and
// allow-list-things. The way back is unique only while no declared command contains a hyphen of
// its own, and this test fails if one does.
TEST(ShippedAcl, AllowIdentifiersMapBackToTheirCommands) {
  const auto& declared = shipped_acl().declared_commands();
  for (const auto& command : declared) {
    const std::string allow = allow_permission_id(command);
    ASSERT_TRUE(allow.starts_with("allow-"));
    // Drops the six characters of "allow-".
    std::string back = allow.substr(6);
    std::replace(back.begin(), back.end(), '-', '_');
    EXPECT_EQ(back, command);
    EXPECT_EQ(deny_permission_id(command), "deny-" + allow.substr(6));
  }
  // Every granted application command is a declared one.
  for (const auto& [command, entry] : shipped_acl().allowed()) {
    // Plugin commands are granted without being in the application's own list of declared
    // commands.
    if (command.starts_with("plugin:")) continue;
    EXPECT_NE(std::find(declared.begin(), declared.end(), command), declared.end()) << command;
  }
}

// The manifest, the capability and the command handler disagree on exactly four commands; every
// other declared command is granted and answered, and nothing granted goes unanswered.
TEST(ShippedAcl, AgreesWithTheCommandHandlerExceptOnTheKnownFour) {
  const Acl& acl = shipped_acl();
  std::set<std::string, std::less<>> answered;
  for (const auto& spec : app::command_specs()) answered.emplace(spec.name);
  // The 64 commands that are both declared and granted, plus the two game settings commands that
  // are answered without a grant.
  ASSERT_EQ(answered.size(), 66u);
  const std::set<std::string, std::less<>> declared(acl.declared_commands().begin(),
                                                    acl.declared_commands().end());

  struct Disagreement {
    std::string command;
    bool declared;
    bool granted;
    bool answered;
  };
  // A command whose grant or handler is added later has to have its row changed or removed here,
  // since the rows are checked in both directions.
  const Disagreement known[] = {
      {"minecraft_game_settings", true, false, true},
      {"save_minecraft_game_settings", true, false, true},
      {"open_minecraft_mod_project", true, false, false},
      {"create_social_auth_session", false, false, false},
  };
  // Collects the names from every side, so a command present in only one of the sets is still
  // examined.
  std::set<std::string, std::less<>> names = declared;
  names.insert(answered.begin(), answered.end());
  for (const auto& [command, entry] : acl.allowed()) {
    if (!command.starts_with("plugin:")) names.insert(command);
  }
  // Needed for create_social_auth_session, which is in none of the three sets and would otherwise
  // never be looked at.
  for (const auto& k : known) names.insert(k.command);
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // Asks through admit, the same decision a real call gets, and not by looking into the list of
    // grants.
    const bool granted = acl.admit(name, "preview", true).has_value();
    const auto it = std::find_if(std::begin(known), std::end(known),
                                 [&](const Disagreement& k) { return k.command == name; });
    // A name without a row must be declared, granted and answered all at once.
    const Disagreement expected =
        it != std::end(known) ? *it : Disagreement{name, true, true, true};
    EXPECT_EQ(declared.contains(name), expected.declared);
    EXPECT_EQ(granted, expected.granted);
    EXPECT_EQ(answered.contains(name), expected.answered);
  }
}

constexpr std::string_view k_commands = R"({"commands": ["list_things", "drop_things"]})";

// The rows cover a permission for an undeclared command, an unknown core permission, two windows,
// a repeated permission, permissions given as a string, a repeated command and text that is not
// JSON. Resolving has to fail as a whole and not drop the bad entry.
TEST(AclResolution, RefusesManifestsThatDoNotResolve) {
  struct Case {
    std::string capability;
    std::string commands;
  };
  const Case cases[] = {
      {R"({"identifier": "c", "windows": ["w"], "local": true, "permissions": ["allow-unknown"]})",
       std::string(k_commands)},
      {R"({"identifier": "c", "windows": ["w"], "local": true, "permissions": ["core:tray:allow-new"]})",
       std::string(k_commands)},
      {R"({"identifier": "c", "windows": ["w", "v"], "local": true, "permissions": []})",
       std::string(k_commands)},
      {R"({"identifier": "c", "windows": ["w"], "local": true,
           "permissions": ["allow-list-things", "allow-list-things"]})",
       std::string(k_commands)},
      {R"({"identifier": "c", "windows": ["w"], "permissions": "allow-list-things"})",
       std::string(k_commands)},
      {R"({"identifier": "c", "windows": ["w"], "local": true, "permissions": []})",
       R"({"commands": ["same", "same"]})"},
      {"{", std::string(k_commands)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capability);
    EXPECT_FALSE(Acl::resolve(c.capability, c.commands));
  }
}

// drop_things is both allowed and denied and ends up refused, while list_things shows that a
// denial reaches only its own command.
TEST(AclResolution, ADenyReferenceWinsOverAnAllow) {
  const auto acl = Acl::resolve(
      R"({"identifier": "c", "windows": ["w"], "local": true,
          "permissions": ["allow-list-things", "allow-drop-things", "deny-drop-things"]})",
      k_commands);
  ASSERT_TRUE(acl) << acl.error();
  EXPECT_TRUE(acl->admit("list_things", "w", true));
  EXPECT_FALSE(acl->admit("drop_things", "w", true));
}

}  // namespace
}  // namespace orvel::shell
