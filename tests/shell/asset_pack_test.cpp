// The asset packer run as the build runs it, on a small interface folder: the RDR2 switch is one
// exact line of the routes module, applied to the stored bytes and to the script hash the page
// policy admits, and any other shape of that line stops the build.
#include <brotli/decode.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "support/csp_hash.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using orvel::testing::csp_hash;
using orvel::testing::read_file;
using orvel::testing::write_file;

// Quotes text for the POSIX shell. Inside single quotes only the quote itself needs care: it
// closes the string, adds an escaped quote and opens it again, so it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The status stays -1 if the run did not end in a normal exit, and index and blob stay empty if
// the packer left no such file.
struct Packed {
  int status = -1;
  std::string errors;
  std::string index;  // the generated C++
  std::string blob;
};

// Runs the packer once through the shell and gathers everything it left: exit status, error output
// and both generated files. It can be called repeatedly on the same work folder.
Packed pack(const fs::path& work, const fs::path& ui, const std::string& rdr2) {
  const fs::path cpp = work / "out.cpp";
  const fs::path bin = work / "out.bin";
  const fs::path err = work / "err.txt";
  // Old outputs go first; otherwise a failing run would seem to have produced the files of the run
  // before it.
  fs::remove(cpp);
  fs::remove(bin);
  const std::string command = quoted(ORVEL_ASSET_PACK) + " " + quoted(cpp) + " " + quoted(bin) +
                              " " + quoted(ui) + " 5 " + quoted(rdr2) + " 2>" + quoted(err);
  // std::system returns a wait status and not the exit code, so it has to be unpacked with the
  // macros below.
  const int raw = std::system(command.c_str());
  Packed out;
  out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  out.errors = read_file(err);
  if (fs::exists(cpp)) out.index = read_file(cpp);
  if (fs::exists(bin)) out.blob = read_file(bin);
  return out;
}

// The stored bytes of one asset, read back through the index the packer wrote.
std::string stored(const Packed& packed, const std::string& name) {
  // A row holds the key, the offset into the blob, the compressed size and the plain size, in that
  // order.
  const std::regex row("\\{\"/" + name + "\", ([0-9]+)u, ([0-9]+)u, ([0-9]+)u\\}");
  std::smatch m;
  // Failures come back as marker texts, so a comparison in a test prints which step went wrong.
  if (!std::regex_search(packed.index, m, row)) return "<absent>";
  const std::size_t offset = std::stoul(m[1]);
  const std::size_t size = std::stoul(m[2]);
  std::size_t plain = std::stoul(m[3]);
  std::string out(plain, '\0');
  if (BrotliDecoderDecompress(size, reinterpret_cast<const uint8_t*>(packed.blob.data() + offset),
                              &plain, reinterpret_cast<uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS)
    return "<undecodable>";
  // The decoder replaces the claimed plain size with the length it really wrote, so a stream that
  // comes out short yields a shorter string and not one padded with zeros.
  out.resize(plain);
  return out;
}

// Neither text includes a newline, which lets the cases choose how the line ends.
constexpr const char* kOff = "export const rdr2Enabled = false;";
constexpr const char* kOn = "export const rdr2Enabled = true;";

// Packs every shape of the module twice. With the switch off the stored bytes equal the source;
// with it on exactly one line differs, and the hash in the generated code follows the stored
// bytes.
TEST(AssetPackSwitch, TheOneLineIsSwitchedInTheStoredBytesAndTheirHash) {
  const std::string head = "// The workspace.\n";
  const std::string tail = "\nexport const other = 1;\n";
  struct Case {
    std::string label;
    std::string routes;
    std::string expect_on;  // what rdr2=on stores
  };
  // The line must be found in the middle, at the very start and at the end of the file without a
  // newline. In the last case the quoting comment has to survive unchanged.
  const Case cases[] = {
      {"plain", head + kOff + tail, head + kOn + tail},
      {"the last line, without its newline", head + kOff, head + kOn},
      {"the first line", std::string(kOff) + tail, std::string(kOn) + tail},
      // A comment quoting the line is not the line.
      {"beside a comment that quotes it", "// " + std::string(kOff) + "\n" + kOff + tail,
       "// " + std::string(kOff) + "\n" + kOn + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    orvel::testing::TempDir work;
    fs::create_directories(work / "ui");
    write_file(work / "ui/game-routes.js", c.routes);
    write_file(work / "ui/index.html", "<!doctype html><title>t</title>");

    const auto off = pack(work.path(), work / "ui", "rdr2=off");
    ASSERT_EQ(off.status, 0) << off.errors;
    EXPECT_EQ(stored(off, "game-routes.js"), c.routes);
    EXPECT_NE(off.index.find(csp_hash(c.routes)), std::string::npos);

    const auto on = pack(work.path(), work / "ui", "rdr2=on");
    ASSERT_EQ(on.status, 0) << on.errors;
    EXPECT_EQ(stored(on, "game-routes.js"), c.expect_on);
    // The policy admits the bytes the window is served, not the file in the source tree.
    EXPECT_NE(on.index.find(csp_hash(c.expect_on)), std::string::npos);
    // The texts differ, so the hash of the source must be gone; finding it would mean that the
    // page policy still admits the unswitched script.
    EXPECT_EQ(on.index.find(csp_hash(c.routes)), std::string::npos);
    // The switch touches only the routes module; other files are stored as they are.
    EXPECT_EQ(stored(on, "index.html"), "<!doctype html><title>t</title>");
  }
}

// Switching off changes no bytes, yet it is held to the same check, so a changed line is noticed
// in every build and not only in one that switches it on.
TEST(AssetPackSwitch, AnyOtherShapeOfTheLineStopsBothBuilds) {
  const std::string rest = "export const other = 1;\n";
  struct Case {
    std::string label;
    std::string routes;  // empty: the folder has no routes module
  };
  // The off line has to occur exactly once as a whole line. Even one correct off line is refused
  // when an on line stands beside it.
  const Case cases[] = {
      {"absent", "export const rdr2Enabled = rdr2Build;\n" + rest},
      {"twice", std::string(kOff) + "\n" + rest + kOff + "\n"},
      {"already on", std::string(kOn) + "\n" + rest},
      {"off and on both", std::string(kOff) + "\n" + kOn + "\n"},
      {"with a carriage return", std::string(kOff) + "\r\n" + rest},
      {"indented", std::string("  ") + kOff + "\n" + rest},
      {"with a trailing comment", std::string(kOff) + " // off\n" + rest},
      {"no routes module", ""},
  };
  for (const auto& c : cases) {
    for (const char* mode : {"rdr2=off", "rdr2=on"}) {
      SCOPED_TRACE(c.label + " " + mode);
      orvel::testing::TempDir work;
      fs::create_directories(work / "ui");
      if (!c.routes.empty()) write_file(work / "ui/game-routes.js", c.routes);
      write_file(work / "ui/index.html", "<!doctype html><title>t</title>");
      const auto result = pack(work.path(), work / "ui", mode);
      EXPECT_NE(result.status, 0);
      // The message has to name the module, so that whoever changed the line can find it from the
      // build output.
      EXPECT_NE(result.errors.find("game-routes.js"), std::string::npos) << result.errors;
      // An absent file and an empty one both pass, since pack leaves the text empty in either
      // case.
      EXPECT_TRUE(result.index.empty()) << "nothing half-written is left for the compiler";
    }
  }
}

// The routes module is valid here, so the argument alone can cause the failure. The words are
// matched exactly: capitals, other spellings, a missing value and a different key are all refused.
TEST(AssetPackSwitch, TheSwitchArgumentIsOneOfTwoWords) {
  orvel::testing::TempDir work;
  fs::create_directories(work / "ui");
  write_file(work / "ui/game-routes.js", std::string(kOff) + "\n");
  for (const char* mode : {"rdr2=ON", "rdr2=true", "rdr2=", "on", "config=x"}) {
    SCOPED_TRACE(mode);
    const auto result = pack(work.path(), work / "ui", mode);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.errors.find("rdr2="), std::string::npos) << result.errors;
  }
}

}  // namespace
