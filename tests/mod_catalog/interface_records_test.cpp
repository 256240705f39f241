/*
 * Checks the JSON that the page encoders write and the kind argument that comes in with a call,
 * without a catalog or a network. Hand-built records are encoded and compared as whole strings, so
 * field order, spacing, escapes and nulls all count. In the other direction, call bodies are read
 * into a kind or an error.
 */
#include <gtest/gtest.h>

#include <string>

#include "main/arguments.hpp"
#include "mod_catalog/interface_records.hpp"

namespace orvel::mod_catalog {
namespace {

TEST(InterfaceRecords, PagesEncodeCompactlyWithFieldsInOrderAndNullForMissing) {
  ModProject project;
  project.id = "AANobbMI";
  project.title = "Quote \" and \\ and \n";
  project.description = "d";
  project.author = "me";
  // The largest unsigned 64-bit value: a detour through a signed integer or a double would change
  // its digits in the output.
  project.downloads = 18'446'744'073'709'551'615ULL;
  project.categories = {"a", "b"};
  project.gallery = {GalleryImage{"https://cdn.modrinth.com/data/x.png", std::nullopt, "t", ""}};
  // The total is 7 although the page holds one project, so it must be copied from the record and
  // not counted from the list.
  ModSearchPage page{{project}, 7, std::nullopt};
  EXPECT_EQ(
      encode_mod_search_page(page),
      R"({"projects":[{"id":"AANobbMI","title":"Quote \" and \\ and \n","description":"d",)"
      R"("author":"me","iconUrl":null,"downloads":18446744073709551615,"categories":["a","b"],)"
      R"("loaders":[],"gameVersions":[],"gallery":[{"url":"https://cdn.modrinth.com/data/x.png",)"
      R"("fullUrl":null,"title":"t","description":""}]}],"total":7,"nextOffset":null})");

  project.author.reset();
  project.icon_url = "https://cdn.modrinth.com/data/i.png";
  project.gallery.clear();
  EXPECT_EQ(encode_mod_project(project),
            R"({"id":"AANobbMI","title":"Quote \" and \\ and \n","description":"d","author":null,)"
            R"("iconUrl":"https://cdn.modrinth.com/data/i.png","downloads":18446744073709551615,)"
            R"("categories":["a","b"],"loaders":[],"gameVersions":[],"gallery":[]})");

  ModVersionPage versions{{ModVersion{"r0000001", "N", "1.0", "Beta", "2025", {"1.21.1"}, {}}},
                          4'800};
  EXPECT_EQ(encode_mod_version_page(versions),
            R"({"versions":[{"id":"r0000001","name":"N","number":"1.0","channel":"Beta",)"
            R"("published":"2025","gameVersions":["1.21.1"],"loaders":[]}],"nextOffset":4800})");
  // An empty page still writes both keys, with an empty array and a null.
  EXPECT_EQ(encode_mod_version_page({}), R"({"versions":[],"nextOffset":null})");
}

TEST(InterfaceRecords, ContentKindArgumentTakesTheFourWireNamesOnly) {
  const std::pair<std::string, std::optional<Kind>> cases[] = {
      {R"({"kind":"mod"})", Kind::mod},
      {R"({"kind":"resourcepack"})", Kind::resourcepack},
      {R"({"kind":"shader"})", Kind::shader},
      {R"({"kind":"datapack"})", Kind::datapack},
      {R"({"kind":"shaderpack"})", std::nullopt},
      {R"({"kind":"MOD"})", std::nullopt},
      {R"({"kind":null})", std::nullopt},
      {R"({"kind":0})", std::nullopt},
  };
  for (const auto& [body, expected] : cases) {
    const app::CommandArgs args("minecraft_mod_project", body, false);
    auto kind = extract_content_kind_arg(args, "kind");
    EXPECT_EQ(kind.has_value(), expected.has_value()) << body;
    // Both sides must hold a value before they are dereferenced; a mismatch was already reported
    // by the check above.
    if (kind && expected) {
      EXPECT_EQ(*kind, *expected) << body;
    }
  }
  // The last argument marks the body as bytes, so the error is about the payload's form, before
  // any key is looked up.
  const app::CommandArgs bytes("minecraft_mod_project", "\x01\x02", true);
  EXPECT_EQ(extract_content_kind_arg(bytes, "kind").error().message(),
            "command minecraft_mod_project expected a value for key kind but the IPC call used a "
            "bytes payload");
}

}  // namespace
}  // namespace orvel::mod_catalog
