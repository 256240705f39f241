// The server's own readers of the version manifest, the version metadata and the Fabric lists.
#include "minecraft_host/server_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/game_files_publisher.hpp"

namespace orvel::minecraft_host {
namespace {

// The readers get the text the fake publisher serves, and the results are compared with the
// publisher's own files, so the URL, digest and size have to come through unchanged.
TEST(ServerRecords, ARealManifestKeepsIdUrlAndDigestOfEveryEntry) {
  fakes::FakeServer server;
  fakes::FakeGamePublisher publisher(server);
  auto manifest = read_server_version_manifest(publisher.manifest.dump());
  ASSERT_TRUE(manifest) << manifest.error().message;
  ASSERT_EQ(manifest->versions.size(), 4u);
  // Entry 1 is the version whose metadata file is read next, so the test follows the same path a
  // download would: from the manifest to the metadata, and from there to the server jar.
  EXPECT_EQ(manifest->versions[1], (VersionReference{"1.20.1", publisher.metadata_file.url,
                                                     publisher.metadata_file.sha1}));

  auto metadata = read_server_version_metadata(publisher.metadata_file.bytes);
  ASSERT_TRUE(metadata) << metadata.error().message;
  EXPECT_EQ(metadata->downloads.server,
            (ServerDownload{publisher.server_jar.url, publisher.server_jar.sha1,
                            publisher.server_jar.bytes.size()}));
  EXPECT_EQ(metadata->javaVersion, JavaVersion{17});
}

// Runs each text through the reader its kind selects and compares only whether it was accepted.
// One bad entry refuses the whole document, as the case with one bad loader of two shows. What an
// accepted document contains is checked after the loop.
TEST(ServerRecords, EachDocumentIsReadOrRefusedWhole) {
  enum Kind { manifest, metadata, loaders, installers };
  struct Case {
    const char* name;
    Kind kind;
    std::string text;
    bool readable;
  };
  // A valid server entry that the metadata cases build on, so that whatever else a case contains
  // decides its result.
  const std::string server = R"("server":{"url":"https://x/s.jar","sha1":"ab","size":12})";
  // In array form the members of an object stand in order without keys. In [[["1.20.1","u","s"]]]
  // the outer array is the manifest, the next its versions, and the innermost one entry with id,
  // url and sha1. Keys must match in case and may appear only once, while unknown metadata keys
  // are passed over. A size has to be written as a plain non-negative integer:
  // 18446744073709551615, the largest 64-bit value, is read, but 1e3 is refused although it equals
  // 1000.
  const std::vector<Case> cases = {
      {"manifest, array form", manifest, R"([[["1.20.1","u","s"]]])", true},
      {"manifest with white space around", manifest, " \t\r\n{\"versions\":[]}\n ", true},
      {"manifest entry without sha1", manifest, R"({"versions":[{"id":"1","url":"u"}]})", false},
      {"manifest key twice", manifest, R"({"versions":[],"versions":[]})", false},
      {"manifest key in another case", manifest, R"({"Versions":[]})", false},
      {"manifest followed by a second value", manifest, R"({"versions":[]} {})", false},
      {"manifest with a trailing character", manifest, R"({"versions":[]}x)", false},
      {"metadata without javaVersion", metadata, "{\"downloads\":{" + server + "}}", true},
      {"metadata with javaVersion null", metadata,
       "{\"downloads\":{" + server + "},\"javaVersion\":null}", true},
      {"metadata with unknown keys of any shape", metadata,
       "{\"a\":[1,{\"b\":null}],\"downloads\":{\"client\":7," + server + "},\"z\":-1.5e3}", true},
      {"javaVersion without majorVersion", metadata,
       "{\"downloads\":{" + server + "},\"javaVersion\":{\"component\":\"gamma\"}}", false},
      {"javaVersion a string", metadata, "{\"downloads\":{" + server + "},\"javaVersion\":\"17\"}",
       false},
      {"majorVersion past 32 bits", metadata,
       "{\"downloads\":{" + server + "},\"javaVersion\":{\"majorVersion\":4294967296}}", false},
      {"downloads without server", metadata, R"({"downloads":{"client":{}}})", false},
      {"size -1", metadata, R"({"downloads":{"server":{"url":"u","sha1":"s","size":-1}}})", false},
      {"size 1.5", metadata, R"({"downloads":{"server":{"url":"u","sha1":"s","size":1.5}}})",
       false},
      {"size 1e3", metadata, R"({"downloads":{"server":{"url":"u","sha1":"s","size":1e3}}})",
       false},
      {"size as a string", metadata,
       R"({"downloads":{"server":{"url":"u","sha1":"s","size":"1"}}})", false},
      {"size at 64 bits", metadata,
       R"({"downloads":{"server":{"url":"u","sha1":"s","size":18446744073709551615}}})", true},
      {"empty loader list", loaders, "[]", true},
      {"loader entry in array form", loaders, R"([[["0.16.5",true]]])", true},
      {"loader without stable", loaders, R"([{"loader":{"version":"0.16.5"}}])", false},
      {"one bad loader entry of two", loaders,
       R"([{"loader":{"version":"a","stable":true}},{"loader":{"version":1,"stable":true}}])",
       false},
      {"installer stable as a string", installers, R"([{"version":"1.0.1","stable":"true"}])",
       false},
      {"installer list", installers, R"([{"url":"u","version":"1.0.1","stable":false}])", true},
      {"installer list not an array", installers, R"({"version":"1.0.1","stable":true})", false},
  };
  for (const Case& c : cases) {
    bool read = false;
    switch (c.kind) {
      case manifest:
        read = read_server_version_manifest(c.text).has_value();
        break;
      case metadata:
        read = read_server_version_metadata(c.text).has_value();
        break;
      case loaders:
        read = read_fabric_loader_list(c.text).has_value();
        break;
      case installers:
        read = read_fabric_installer_list(c.text).has_value();
        break;
    }
    // The check does not stop the loop, so one run reports every case that differs, each by its
    // name.
    EXPECT_EQ(read, c.readable) << c.name;
  }

  // A null javaVersion is accepted and comes out as no value, not as a version of zero.
  auto no_java =
      read_server_version_metadata("{\"downloads\":{" + server + "},\"javaVersion\":null}");
  ASSERT_TRUE(no_java);
  EXPECT_EQ(no_java->javaVersion, std::nullopt);
  // Both forms may stand in one list. The first entry is an array and the second an object with
  // its keys in reverse order, and the results keep the order of the list.
  auto listed = read_fabric_loader_list(
      R"([[["0.16.5",true]],{"loader":{"stable":false,"version":"0.15.0"}}])");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<FabricLoaderEntry>{{{"0.16.5", true}}, {{"0.15.0", false}}}));
}

}  // namespace
}  // namespace orvel::minecraft_host
