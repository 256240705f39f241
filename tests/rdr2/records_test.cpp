/*
 * Checks how import and profile records are read from JSON, written back, and loaded from profile
 * folders on disk. The first tests work on JSON text and single names; the later ones build a
 * folder, load it with load_rdr2_profile and compare the outcome or the start of the error
 * sentence. The listing tests use that plain load as the reference: list_rdr2_profile may reuse
 * earlier readings, but its text has to equal the load's. The settle time and the count of reused
 * imports sit behind free functions and outlive a single test, so tests restore the first and
 * compare differences of the second.
 */
#include "rdr2/records.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// Each case goes through import_fault, which turns a successful read into an empty string, so one
// table can hold both accepted and refused records.
TEST(Rdr2Records, ReadersTakeObjectsOrArraysAndNameBrokenFields) {
  const std::string id = id_of(1);
  struct Case {
    const char* name;
    std::string json;
    std::string fault;  // a part of the description; "" for a record that reads
  };
  // The notation of a number decides its type: 16.0 and 1e3 are refused as "invalid type" although
  // their values are whole, while -16 and 4294967296 (one past the 32-bit maximum) are integers
  // out of range and give "invalid value". A missing nexus is fine in an object, but the array
  // form needs all four elements, so the three in "short array" fail.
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
    // An empty expectation needs its own exact comparison, because find("") succeeds on any text
    // and would let an unexpected error pass.
    if (c.fault.empty()) {
      EXPECT_EQ(fault, "");
    } else {
      EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    }
  }
  // The one-field profile record accepts the array form too, with the name as its only element.
  auto meta = core::read_json_document<ProfileMeta>(R"(["Name"])");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->name, "Name");
}

TEST(Rdr2Records, WritersAreCompactInFieldOrderAndLeaveOutAMissingSource) {
  // The quotes inside the name make the writer escape them; the second size, 134217728, is 128
  // MiB.
  Import plain{id_of(1), "Horse \"pack\"", {{"a.ytd", 16}, {"b.ytd", 134217728}}, std::nullopt};
  Import sourced = plain;
  sourced.nexus = Source{7, 4294967295u, "1.2"};
  EXPECT_EQ(
      *import_json(plain),
      "{\"id\":\"" + id_of(1) +
          "\",\"name\":\"Horse \\\"pack\\\"\",\"textures\":[{\"name\":\"a.ytd\",\"bytes\":16},"
          "{\"name\":\"b.ytd\",\"bytes\":134217728}]}");
  // The expected text is the plain record without its closing brace, followed by the source. This
  // pins nexus as the last field and shows that nothing before it changes when a source is
  // present.
  EXPECT_EQ(*import_json(sourced),
            import_json(plain)->substr(0, import_json(plain)->size() - 1) +
                ",\"nexus\":{\"modId\":7,\"fileId\":4294967295,\"version\":\"1.2\"}}");
  // Reading the written text back must give an equal record, both with and without a source.
  for (const auto& record : {plain, sourced}) {
    EXPECT_EQ(core::read_json_document<Import>(*import_json(record)), record);
  }
  EXPECT_EQ(*profile_meta_json({"Mine"}), "{\"name\":\"Mine\"}");
  // The byte 0xff cannot occur in UTF-8, so the name has no JSON form and the writer has to return
  // an error instead of text.
  EXPECT_TRUE(profile_meta_json({"bad \xff"}).error().is_wrapped());

  DataHome home;
  fs::path file = home.scratch() / "profile.json";
  ASSERT_TRUE(write_profile_file(file, {"Mine"}));
  EXPECT_EQ(read_file(file), "{\"name\":\"Mine\"}");
  // Writing to an existing path fails and leaves the old content, so a record file is created but
  // never overwritten by this call.
  EXPECT_TRUE(write_profile_file(file, {"Other"}).error().is_wrapped());
  EXPECT_EQ(read_file(file), "{\"name\":\"Mine\"}");
  ASSERT_TRUE(write_import_file(home.scratch() / "import.json", plain));
  EXPECT_EQ(read_file(home.scratch() / "import.json"), *import_json(plain));
}

TEST(Rdr2Records, TextureSizesAreWrittenAsPlainIntegersOverTheWholeRange) {
  // The values sit where a narrower type would go wrong: 4294967296 no longer fits 32 bits,
  // 9999999999999999999 is above the signed 64-bit maximum, and a double could not hold every
  // digit of the last one.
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
    // Reading back succeeds for 0 and for the largest value alike, so the reader itself sets no
    // limit on texture sizes. The limits of 16 bytes and 128 MiB show up only when a profile is
    // loaded.
    EXPECT_EQ(core::read_json_document<Import>(*import_json(record)), record);
  }
}

// The ending is compared without regard to case, but something must stand before it and nothing
// may follow it, not even a space. "aux.ytd" fails because AUX is a reserved device name on
// Windows, whatever its extension.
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
  // Import ids start at 1 while the array starts at 0, so names[i] belongs to id_of(i + 1). The
  // lookup of the tied names further down relies on this shift.
  for (int i = 0; i < 9; ++i) builder.import_named(i + 1, names[i]);
  write_file(folder / "cover.jpg", "jpeg");
  // Not imports: no id names.
  fs::create_directories(folder / std::string(32, 'A'));
  // None of these folders holds an import.json, so treating one as an import would fail the whole
  // load. An id is exactly 32 lower-case hex digits: one too few, one too many, capital letters or
  // a prefix all disqualify the name.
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
  // Comparing the raw bytes would put "SAME" and "Same" ahead of "alpha pack", since capitals come
  // before small letters in ASCII. With lower-case keys, "alpha" precedes "alpha pack" because it
  // is a prefix of it.
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 2),
            (std::vector<std::string>{"Alpha", "alpha pack"}));
  EXPECT_EQ(order[2], "beta");
  // "Same", "same" and "SAME" in the order the folder listed them.
  std::vector<std::string> listed;
  // The folder has not changed since the load, so listing it again is taken to give the same
  // order. Ids 6, 7 and 8 are the three spellings of "same".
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
  // Writes a record with exactly one texture whose name and size the caller picks, for values that
  // import_record cannot produce.
  auto one_texture = [&](const std::string& name, std::uint64_t bytes) {
    return "{\"id\":\"" + id + "\",\"name\":\"A\",\"textures\":[{\"name\":\"" + name +
           "\",\"bytes\":" + std::to_string(bytes) + "}]}";
  };
  struct Case {
    const char* name;
    std::string record;  // import.json; "" for the special arrangements below
    std::string sentence;
  };
  // The limits are tested on both sides: 512 textures pass and 513 fail, 16 bytes pass and 15
  // fail, 134217728 bytes pass and 134217729 fail. An import without textures is valid. "other id"
  // is a well-formed record stored under a folder with a different id, and that mismatch alone
  // refuses it.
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
    // Every case gets a fresh home and one valid import beside the special one, so a failure shows
    // that a single bad entry is not skipped but fails the whole profile.
    auto builder = profile_at(folder).import_named(1, "Good");
    fs::path import_folder = folder / id;
    std::string name = c.name;
    if (!c.record.empty()) {
      builder.import(id, c.record);
    } else if (name == "missing record") {
      fs::create_directories(import_folder);
    } else if (name == "record too large") {
      // Trailing spaces are legal after a JSON document, so the text would still parse; only its
      // length goes over the cap.
      builder.import(id, import_record(id, "A") + std::string(kRecordCap, ' '));
    } else if (name == "record is a FIFO") {
      fs::create_directories(import_folder);
      // Opening a FIFO for reading normally blocks until a writer appears, so a loader that opened
      // it in the plain way would hang here instead of returning an error.
      ASSERT_EQ(::mkfifo((import_folder / "import.json").c_str(), 0600), 0);
    } else if (name == "record is a link") {
      write_file(home.scratch() / "elsewhere.json", import_record(id, "A"));
      fs::create_directories(import_folder);
      // The link points to a valid record, so the refusal can only come from the link itself. The
      // same holds for the linked folder and the linked cover below.
      fs::create_symlink(home.scratch() / "elsewhere.json", import_folder / "import.json");
    } else if (name == "file as import") {
      write_file(import_folder, "");
    } else if (name == "link as import") {
      write_file(home.scratch() / "real" / "import.json", import_record(id, "A"));
      fs::create_directory_symlink(home.scratch() / "real", import_folder);
    } else if (name == "linked cover") {
      write_file(home.scratch() / "picture.jpg", "jpeg");
      // Here the import with the second id does not exist at all; a linked cover is enough to fail
      // a profile whose only import is good.
      fs::create_symlink(home.scratch() / "picture.jpg", folder / "cover.jpg");
    }
    auto profile = load_rdr2_profile(folder, id_of(100));
    if (c.sentence.empty()) {
      ASSERT_TRUE(profile) << profile.error().message();
      // Two imports are the good one and the one under test, so an accepted record is also known
      // to have been taken up and not passed over.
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
  // {"name":"N"} is 12 bytes long, so kRecordCap - 12 spaces fill the file to exactly the cap, and
  // kRecordCap - 11 make it one byte longer. The cap is therefore inclusive.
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
    // profile_at has already written a valid profile.json, and meta replaces it with the text of
    // the case.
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
  // A directory under the cover's name is no image, but unlike a link it does not fail the load.
  fs::create_directories(folder / "cover.jpg");
  EXPECT_FALSE(load_rdr2_profile(folder, id_of(100))->hasImage);
  // A folder that does not exist is told with the same sentence as a record that is missing or
  // over the cap.
  EXPECT_EQ(load_rdr2_profile(home.scratch() / "absent", id_of(100)).error().message(),
            kCappedFileRefused);
}

// What the workspace view sends for a profile: its name, cover flag and each import's JSON.
std::string listing_text(const Rdr2Result<Rdr2ProfileListing>& listing) {
  if (!listing) return "error: " + listing.error().message();
  std::string out = listing->name + (listing->hasImage ? " cover\n" : "\n");
  for (const auto& import : listing->imports) out += import->json + "\n";
  return out;
}

// The same from a plain load, which keeps nothing.
std::string loaded_text(const Rdr2Result<Rdr2Profile>& profile) {
  if (!profile) return "error: " + profile.error().message();
  std::string out = profile->name + (profile->hasImage ? " cover\n" : "\n");
  for (const auto& import : profile->imports) {
    // The JSON is made anew from the loaded record, so comparing it with the listing's json also
    // proves that a reused text matches what the file says now.
    append_import_json(out, import);
    out += "\n";
  }
  return out;
}

// Sets a file's modification time to `seconds` past the epoch (the change time becomes now).
void set_modified(const fs::path& path, std::int64_t seconds) {
  // The first entry is the access time and the second the modification time. A failed ASSERT in
  // this helper returns only from the helper; the calling test goes on.
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Files written a moment ago count as settled, so the kept readings can be seen at work.
struct SettleAtOnce {
  SettleAtOnce() { set_import_settle_time_for_tests(std::chrono::nanoseconds(0)); }
  // Restoring in the destructor also covers a test that leaves early through a failed ASSERT, so
  // later tests do not run with a settle time of zero.
  ~SettleAtOnce() { set_import_settle_time_for_tests(std::nullopt); }
};

// The steps run in order on one folder and build on each other: each starts from the files and the
// kept readings that the step before left behind, so moving or inserting a step changes the counts
// after it.
TEST(Rdr2Records, TheWorkspaceListingKeepsWhatAnImportGaveOnlyWhileItsFileStaysTheSame) {
  SettleAtOnce settle;
  DataHome home;
  const fs::path folder = home.scratch() / id_of(100);
  auto builder = profile_at(folder, "Mine");
  builder.import(id_of(1), import_record(id_of(1), "Alpha", 3))
      .import(id_of(2),
              import_record(id_of(2), "beta", 2, R"({"modId":7,"fileId":8,"version":"1.0"})"))
      .import(id_of(3), import_record(id_of(3), "Gamma", 1));
  const fs::path alpha = folder / id_of(1) / "import.json";
  std::int64_t clock = 1'600'000'000;  // distinct modification times, one per change
  // All three files share one old modification time, so equal times on different imports must not
  // mix up their readings.
  for (int n : {1, 2, 3}) set_modified(folder / id_of(n) / "import.json", clock);

  struct Step {
    const char* name;
    std::function<void()> change;
    // Imports the listing takes from what it kept; not counted for a failing listing, which
    // stops at the import the folder happens to list first.
    std::optional<std::uint64_t> kept;
  };
  // A count is the number of imports present minus those that have to be read anew. After Alpha
  // changes, beta and Gamma are reused, which gives 2; after the third import is renamed away, 2
  // remain and both are reused; adding one reads only the new file, again 2; a new cover or
  // profile name touches no import, so all 3 are reused.
  const Step steps[] = {
      {"first listing", [] {}, 0},
      {"nothing changed", [] {}, 3},
      {"same size, new content and time",
       [&] {
         std::string text = read_file(alpha);
         // "Alpha", "Omega" and "Delta" have five letters each, so the file size stays the same
         // and cannot give the change away.
         text.replace(text.find("Alpha"), 5, "Omega");
         write_file(alpha, text);
         set_modified(alpha, ++clock);
       },
       2},
      {"same size and time, another file",
       [&] {
         std::string text = read_file(alpha);
         text.replace(text.find("Omega"), 5, "Delta");
         write_file(folder / "replacement.json", text);
         // The clock is not advanced here: the new file gets the size and modification time of the
         // one it replaces. What still differs is the file itself and its change time, and the
         // listing has to notice.
         set_modified(folder / "replacement.json", clock);
         fs::rename(folder / "replacement.json", alpha);
       },
       2},
      {"an import removed",
       [&] { fs::rename(folder / id_of(3), folder / (".removed-" + id_of(9))); }, 2},
      {"an import added",
       [&] {
         builder.import(id_of(4), import_record(id_of(4), "alpha two", 4));
         set_modified(folder / id_of(4) / "import.json", ++clock);
       },
       2},
      {"a cover and a new name",
       [&] {
         write_file(folder / "cover.jpg", "jpeg");
         builder.meta(R"({"name":"Renamed"})");
       },
       3},
      {"a kept import broken",
       [&] {
         write_file(folder / id_of(2) / "import.json", "{\"id\":");
         set_modified(folder / id_of(2) / "import.json", ++clock);
       },
       std::nullopt},
      {"mended again",
       [&] {
         // The expected count of 2 also shows that the failed listing before this step did not
         // lose the readings of the two intact imports.
         write_file(folder / id_of(2) / "import.json", import_record(id_of(2), "beta", 2));
         set_modified(folder / id_of(2) / "import.json", ++clock);
       },
       2},
      {"a kept import turned into a link",
       [&] {
         fs::rename(alpha, home.scratch() / "alpha.json");
         // The moved file keeps its content, and only the path to it is now a link. A reading kept
         // from before must not hide that, so the listing has to fail as the load does.
         fs::create_symlink(home.scratch() / "alpha.json", alpha);
       },
       std::nullopt},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    // The counter keeps growing through the whole run, so only the difference across one listing
    // means anything. It is taken before the comparison load below runs.
    const std::uint64_t before = kept_imports_used_for_tests();
    const std::string listed = listing_text(list_rdr2_profile(folder, id_of(100)));
    if (step.kept) {
      EXPECT_EQ(kept_imports_used_for_tests() - before, *step.kept);
    }
    EXPECT_EQ(listed, loaded_text(load_rdr2_profile(folder, id_of(100))));
    // A failure is the load's own sentence.
    EXPECT_EQ(listed.starts_with("error: "), !step.kept.has_value()) << listed;
  }
}

TEST(Rdr2Records, AFileChangedJustBeforeItWasReadIsReadAgainNextTime) {
  // A file changed within the settle time may change again without a new stamp: an hour here, so
  // the files written just now are within it however slowly the test runs.
  set_import_settle_time_for_tests(std::chrono::hours(1));
  DataHome home;
  const fs::path folder = home.scratch() / id_of(100);
  profile_at(folder).import_named(1, "Fresh");
  // The modification time is set years back, but doing so makes the change time now. The file
  // therefore still counts as freshly changed, and an old modification time alone does not let its
  // reading be kept.
  set_modified(folder / id_of(1) / "import.json", 1'600'000'000);
  const std::string first = listing_text(list_rdr2_profile(folder, id_of(100)));
  const std::uint64_t before = kept_imports_used_for_tests();
  EXPECT_EQ(listing_text(list_rdr2_profile(folder, id_of(100))), first);
  // The second listing gives the same text but may take nothing from the first, so the counter
  // stands still.
  EXPECT_EQ(kept_imports_used_for_tests(), before);
  set_import_settle_time_for_tests(std::nullopt);
}

TEST(Rdr2Records, ListingsOnSeveralThreadsAtOnceGiveTheSameProfiles) {
  SettleAtOnce settle;
  DataHome home;
  std::vector<fs::path> folders;
  for (int p = 0; p < 4; ++p) {
    folders.push_back(home.scratch() / id_of(100 + p));
    auto builder = profile_at(folders.back(), "Profile " + std::to_string(p));
    for (int i = 1; i <= 6; ++i) {
      // The ids differ between profiles (1 to 6, 11 to 16, 21 to 26, 31 to 36), while all the
      // names are the same, so a record that strayed into another profile would show up by its id.
      builder.import(id_of(p * 10 + i), import_record(id_of(p * 10 + i), "Pack", 20));
    }
  }
  std::vector<std::string> expected;
  for (std::size_t p = 0; p < folders.size(); ++p) {
    // The reference texts come from plain loads made before any thread starts, and the threads
    // only read them.
    expected.push_back(
        loaded_text(load_rdr2_profile(folders[p], id_of(100 + static_cast<int>(p)))));
  }
  std::vector<std::string> mismatches(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    // Each thread writes only to its own slot of mismatches, and the slots are read after the
    // join, so no lock is needed.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 25; ++round) {
        // With four folders and eight threads, threads 0 and 4 both begin with folder 0 and move
        // on in the same order, so the same folder is often listed twice at once while others are
        // listed beside it.
        const std::size_t p = (t + static_cast<std::size_t>(round)) % folders.size();
        const std::string listed =
            listing_text(list_rdr2_profile(folders[p], id_of(100 + static_cast<int>(p))));
        if (listed != expected[p]) mismatches[t] = listed;
        // In rounds 0, 5, 10, 15 and 20 this call names just one folder while other threads are
        // listing the rest. The texts must come out the same whatever it does to the kept
        // readings.
        if (round % 5 == 0) keep_listed_imports_of({folders[p]});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& mismatch : mismatches) EXPECT_EQ(mismatch, "");
}

}  // namespace
}  // namespace orvel::rdr2
