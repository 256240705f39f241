#include "rdr2/records.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <string>

#include "rdr2/workspace.hpp"
#include "rdr2_fixture.hpp"

namespace orvel::rdr2 {
namespace {

namespace fs = std::filesystem;

using orvel::testing::read_file;
using orvel::testing::write_file;
using testing::DataHome;
using testing::id_of;
using testing::import_record;
using testing::profile_at;

// "" when the text reads as an Import, else the reader's description.
std::string import_fault(const std::string& json) {
  auto read = core::read_json_document<Import>(json);
  return read ? std::string() : read.error().message;
}

TEST(Rdr2Records, ReadersTakeObjectsOrArraysAndNameBrokenFields) {
  const std::string id = id_of(1);
  struct Case {
    const char* name;
    std::string json;
    std::string fault;  // a part of the description; "" for a record that reads
  };
  const Case cases[] = {
      {"plain", import_record(id, "A", 2), ""},
      {"unknown fields skipped", R"({"x":[1,{"y":2}],"id":"a","name":"A","x":0,"textures":[]})",
       ""},
      {"null source", R"({"id":"a","name":"A","textures":[],"nexus":null})", ""},
      {"array forms",
       R"(["a","A",[["t.ytd",16],{"name":"u.ytd","bytes":17}],[4294967295,0,"1.0"]])", ""},
      {"repeated", R"({"id":"a","id":"b","name":"A","textures":[]})", "duplicate field `id`"},
      {"missing", R"({"id":"a","textures":[]})", "missing field `name`"},
      {"missing inside", R"({"id":"a","name":"A","textures":[{"name":"t.ytd"}]})",
       "missing field `bytes`"},
      {"fraction", R"({"id":"a","name":"A","textures":[{"name":"t.ytd","bytes":16.5}]})",
       "invalid type"},
      {"integral fraction", R"({"id":"a","name":"A","textures":[{"name":"t.ytd","bytes":16.0}]})",
       "invalid type"},
      {"exponent", R"({"id":"a","name":"A","textures":[{"name":"t.ytd","bytes":1e3}]})",
       "invalid type"},
      {"negative", R"({"id":"a","name":"A","textures":[{"name":"t.ytd","bytes":-16}]})",
       "invalid value"},
      {"string number", R"({"id":"a","name":"A","textures":[{"name":"t.ytd","bytes":"16"}]})",
       "invalid type"},
      {"mod id past 32 bits",
       R"({"id":"a","name":"A","textures":[],"nexus":{"modId":4294967296,"fileId":1,"version":""}})",
       "invalid value"},
      {"object as text", R"({"id":{},"name":"A","textures":[]})", "invalid type"},
      {"short array", R"(["a","A",[]])", "invalid length 3"},
      {"second document", R"({"id":"a","name":"A","textures":[]} {})", "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string fault = import_fault(c.json);
    if (c.fault.empty()) {
      EXPECT_EQ(fault, "");
    } else {
      EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    }
  }
  auto meta = core::read_json_document<ProfileMeta>(R"(["Name"])");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->name, "Name");
}

TEST(Rdr2Records, WritersAreCompactInFieldOrderAndLeaveOutAMissingSource) {
  Import plain{id_of(1), "Horse \"pack\"", {{"a.ytd", 16}, {"b.ytd", 134217728}}, std::nullopt};
  Import sourced = plain;
  sourced.nexus = Source{7, 4294967295u, "1.2"};
  EXPECT_EQ(
      *import_json(plain),
      "{\"id\":\"" + id_of(1) +
          "\",\"name\":\"Horse \\\"pack\\\"\",\"textures\":[{\"name\":\"a.ytd\",\"bytes\":16},"
          "{\"name\":\"b.ytd\",\"bytes\":134217728}]}");
  EXPECT_EQ(*import_json(sourced),
            import_json(plain)->substr(0, import_json(plain)->size() - 1) +
                ",\"nexus\":{\"modId\":7,\"fileId\":4294967295,\"version\":\"1.2\"}}");
  for (const auto& record : {plain, sourced}) {
    EXPECT_EQ(core::read_json_document<Import>(*import_json(record)), record);
  }
  EXPECT_EQ(*profile_meta_json({"Mine"}), "{\"name\":\"Mine\"}");
  EXPECT_TRUE(profile_meta_json({"bad \xff"}).error().is_wrapped());

  DataHome home;
  fs::path file = home.scratch() / "profile.json";
  ASSERT_TRUE(write_profile_file(file, {"Mine"}));
  EXPECT_EQ(read_file(file), "{\"name\":\"Mine\"}");
  EXPECT_TRUE(write_profile_file(file, {"Other"}).error().is_wrapped());
  EXPECT_EQ(read_file(file), "{\"name\":\"Mine\"}");
  ASSERT_TRUE(write_import_file(home.scratch() / "import.json", plain));
  EXPECT_EQ(read_file(home.scratch() / "import.json"), *import_json(plain));
}

TEST(Rdr2Records, TextureSizesAreWrittenAsPlainIntegersOverTheWholeRange) {
  for (const std::uint64_t bytes :
       {std::uint64_t{0}, std::uint64_t{9}, std::uint64_t{16}, std::uint64_t{134217728},
        std::uint64_t{4294967296}, std::uint64_t{9999999999999999999u},
        std::numeric_limits<std::uint64_t>::max()}) {
    SCOPED_TRACE(bytes);
    const Import record{id_of(2), "p", {{"a.ytd", bytes}, {"b.ytd", 1}}, std::nullopt};
    EXPECT_EQ(*import_json(record), "{\"id\":\"" + id_of(2) +
                                        "\",\"name\":\"p\",\"textures\":[{\"name\":\"a.ytd\","
                                        "\"bytes\":" +
                                        std::to_string(bytes) +
                                        "},{\"name\":\"b.ytd\",\"bytes\":1}]}");
    EXPECT_EQ(core::read_json_document<Import>(*import_json(record)), record);
  }
}

TEST(Rdr2Records, TextureNames) {
  struct Case {
    const char* name;
    bool ytd;
  };
  const Case cases[] = {{"Horse_01.YTD", true}, {"a.ytd", true},     {".ytd", false},
                        {"a.ytd ", false},      {"aux.ytd", false},  {"a.dds", false},
                        {"ytd", false},         {"a.ytd.bak", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_ytd_name(c.name), c.ytd);
  }
}

TEST(Rdr2Records, ImportsSortByTheirLowerCaseNamesWithTiesInListingOrder) {
  DataHome home;
  fs::path folder = home.scratch() / id_of(100);
  // Created in this order; the listing order of a folder is the file system's, so the ties below
  // are checked against the order the loader itself listed.
  auto builder = profile_at(folder, "Mine");
  const char* names[] = {"beta",
                         "alpha pack",
                         "Alpha",
                         "\xce\x9f\xce\xa3",  // ΟΣ
                         "\xce\xbf\xcf\x82",
                         "Same",
                         "same",
                         "SAME",
                         "zeta"};
  for (int i = 0; i < 9; ++i) builder.import_named(i + 1, names[i]);
  write_file(folder / "cover.jpg", "jpeg");
  // Not imports: no id names.
  fs::create_directories(folder / std::string(32, 'A'));
  fs::create_directories(folder / std::string(31, 'a'));
  fs::create_directories(folder / std::string(33, 'a'));
  fs::create_directories(folder / (".removed-" + id_of(1)));
  fs::create_directories(folder / (".stage-" + id_of(2)));

  auto profile = load_rdr2_profile(folder, id_of(100));
  ASSERT_TRUE(profile) << profile.error().message();
  EXPECT_EQ(profile->id, id_of(100));
  EXPECT_EQ(profile->name, "Mine");
  EXPECT_TRUE(profile->hasImage);
  std::vector<std::string> order;
  for (const auto& record : profile->imports) order.push_back(record.name);
  ASSERT_EQ(order.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 2),
            (std::vector<std::string>{"Alpha", "alpha pack"}));
  EXPECT_EQ(order[2], "beta");
  // "Same", "same" and "SAME" in the order the folder listed them.
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    for (int i : {6, 7, 8}) {
      if (name == id_of(i)) listed.push_back(names[i - 1]);
    }
  }
  EXPECT_EQ(std::vector<std::string>(order.begin() + 3, order.begin() + 6), listed);
  EXPECT_EQ(order[6], "zeta");
  // A final capital sigma lowers to the final small one, so both Greek names are one key and
  // sort after Latin letters, in listing order.
  EXPECT_TRUE((order[7] == names[3] && order[8] == names[4]) ||
              (order[7] == names[4] && order[8] == names[3]));
}

TEST(Rdr2Records, EachBrokenImportFailsTheWholeProfileWithItsSentence) {
  const std::string id = id_of(5);
  std::string many(512, 'x');
  auto textures = [&](std::size_t count) { return import_record(id, "A", count); };
  auto one_texture = [&](const std::string& name, std::uint64_t bytes) {
    return "{\"id\":\"" + id + "\",\"name\":\"A\",\"textures\":[{\"name\":\"" + name +
           "\",\"bytes\":" + std::to_string(bytes) + "}]}";
  };
  struct Case {
    const char* name;
    std::string record;  // import.json; "" for the special arrangements below
    std::string sentence;
  };
  const Case cases[] = {
      {"512 textures", textures(512), ""},
      {"16 bytes and a capital ending", one_texture("A.YTD", 16), ""},
      {"largest texture", one_texture("a.ytd", 134217728), ""},
      {"no textures", textures(0), ""},
      {"513 textures", textures(513), std::string(kTextureMetadataInvalid)},
      {"15 bytes", one_texture("a.ytd", 15), std::string(kTextureMetadataInvalid)},
      {"too large", one_texture("a.ytd", 134217729), std::string(kTextureMetadataInvalid)},
      {"not a texture", one_texture("a.dds", 100), std::string(kTextureMetadataInvalid)},
      {"unsafe name", one_texture("../a.ytd", 100), std::string(kTextureMetadataInvalid)},
      {"other id", import_record(id_of(6), "A"), std::string(kTextureMetadataInvalid)},
      {"bad json", "{\"id\":", "RDR2 workspace: EOF while parsing"},
      {"missing record", "", std::string(kCappedFileRefused)},
      {"record too large", "", std::string(kCappedFileRefused)},
      {"record is a FIFO", "", std::string(kCappedFileRefused)},
      {"record is a link", "", std::string(kLinkedEntry)},
      {"file as import", "", std::string(kFolderOccupied)},
      {"link as import", "", std::string(kLinkedEntry)},
      {"linked cover", "", std::string(kLinkedEntry)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataHome home;
    fs::path folder = home.scratch() / id_of(100);
    auto builder = profile_at(folder).import_named(1, "Good");
    fs::path import_folder = folder / id;
    std::string name = c.name;
    if (!c.record.empty()) {
      builder.import(id, c.record);
    } else if (name == "missing record") {
      fs::create_directories(import_folder);
    } else if (name == "record too large") {
      builder.import(id, import_record(id, "A") + std::string(kRecordCap, ' '));
    } else if (name == "record is a FIFO") {
      fs::create_directories(import_folder);
      ASSERT_EQ(::mkfifo((import_folder / "import.json").c_str(), 0600), 0);
    } else if (name == "record is a link") {
      write_file(home.scratch() / "elsewhere.json", import_record(id, "A"));
      fs::create_directories(import_folder);
      fs::create_symlink(home.scratch() / "elsewhere.json", import_folder / "import.json");
    } else if (name == "file as import") {
      write_file(import_folder, "");
    } else if (name == "link as import") {
      write_file(home.scratch() / "real" / "import.json", import_record(id, "A"));
      fs::create_directory_symlink(home.scratch() / "real", import_folder);
    } else if (name == "linked cover") {
      write_file(home.scratch() / "picture.jpg", "jpeg");
      fs::create_symlink(home.scratch() / "picture.jpg", folder / "cover.jpg");
    }
    auto profile = load_rdr2_profile(folder, id_of(100));
    if (c.sentence.empty()) {
      ASSERT_TRUE(profile) << profile.error().message();
      EXPECT_EQ(profile->imports.size(), 2u);
    } else {
      ASSERT_FALSE(profile);
      EXPECT_TRUE(profile.error().message().starts_with(c.sentence)) << profile.error().message();
    }
  }
}

TEST(Rdr2Records, TheProfileRecordAndCoverDecideTheRest) {
  struct Case {
    const char* name;
    std::string meta;     // profile.json
    std::string outcome;  // the sentence's start, or "ok"
  };
  const Case cases[] = {
      {"extra field", R"({"name":"N","colour":"red"})", "ok"},
      {"array form", R"(["N"])", "ok"},
      {"name twice", R"({"name":"N","name":"M"})", "RDR2 workspace: duplicate field `name`"},
      {"no name", R"({"title":"N"})", "RDR2 workspace: missing field `name`"},
      {"exactly the cap", R"({"name":"N"})" + std::string(kRecordCap - 12, ' '), "ok"},
      {"one byte over", R"({"name":"N"})" + std::string(kRecordCap - 11, ' '),
       std::string(kCappedFileRefused)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataHome home;
    fs::path folder = home.scratch() / id_of(100);
    profile_at(folder).meta(c.meta);
    auto profile = load_rdr2_profile(folder, id_of(100));
    std::string outcome = profile ? "ok" : profile.error().message();
    EXPECT_TRUE(outcome.starts_with(c.outcome)) << outcome;
    if (profile) {
      EXPECT_EQ(profile->name, "N");
      EXPECT_TRUE(profile->imports.empty());
      EXPECT_FALSE(profile->hasImage);
    }
  }
  DataHome home;
  fs::path folder = home.scratch() / id_of(100);
  profile_at(folder);
  fs::create_directories(folder / "cover.jpg");
  EXPECT_FALSE(load_rdr2_profile(folder, id_of(100))->hasImage);
  EXPECT_EQ(load_rdr2_profile(home.scratch() / "absent", id_of(100)).error().message(),
            kCappedFileRefused);
}

}  // namespace
}  // namespace orvel::rdr2
