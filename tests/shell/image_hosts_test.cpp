// The page's picture hosts: the module the launcher serves names exactly the remote hosts its
// policy's img-src admits, and the packer that writes the build's settings into that module
// refuses every shape of it that it could not rewrite with certainty.
#include <brotli/decode.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "shell/assets.hpp"
#include "shell/context.hpp"
#include "support/csp_hash.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::shell {
namespace {

namespace fs = std::filesystem;
using orvel::testing::csp_hash;
using orvel::testing::read_file;
using orvel::testing::write_file;
using Strings = std::vector<std::string>;

// The sources of one directive of a policy, in order.
Strings directive(const std::string& policy, const std::string& name) {
  // A directive that is absent and one without sources both give an empty list, so callers check
  // for emptiness where it matters. If a name occurs twice, the first one counts.
  Strings out;
  std::size_t start = 0;
  while (start <= policy.size()) {
    const auto end = std::min(policy.find("; ", start), policy.size());
    std::istringstream words(policy.substr(start, end - start));
    std::string word;
    // Reading the name takes it out of the stream, so what is left of the piece is sources alone.
    // Stream extraction skips any run of spaces.
    if (words >> word && word == name) {
      while (words >> word) out.push_back(word);
      return out;
    }
    // Steps over the two characters of the separator. On the last piece `end` is the size, so
    // `start` passes it and the loop ends.
    start = end + 2;
  }
  return out;
}

// The values of every `export const <name> = "<value>";` line of a module.
std::vector<std::pair<std::string, std::string>> string_exports(const std::string& module) {
  // The value must be a double-quoted string straight after the equals sign, so the line that
  // exports the frozen array is passed over. The whole line has to match, and one with a trailing
  // comment is left out.
  static const std::regex line(R"re(^export const (\w+) = "([^"]*)";$)re");
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(module);
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_match(text, m, line)) out.emplace_back(m[1], m[2]);
  }
  return out;
}

TEST(ShippedPictureHosts, TheServedModuleNamesExactlyThePolicysRemotePictureHosts) {
  auto context = build_context_on_dedicated_thread();
  ASSERT_TRUE(context) << context.error();
  // The page is served with the configured policy as input, and the policy that comes back is the
  // one tested, since it also carries the script hashes needed at the end.
  const AssetResponse page =
      serve_asset(context->assets, context->config.content_security_policy, "/index.html");
  ASSERT_EQ(page.status, 200);
  ASSERT_TRUE(page.content_security_policy);
  const std::string& policy = *page.content_security_policy;

  // The policy's remote picture hosts are what remains after the page itself, blob: pictures and
  // the project's own origin (which the page's connections name too).
  const Strings connect = directive(policy, "connect-src");
  // `back()` is called on this list below and needs at least one element. The project's origin is
  // the last of the connection sources.
  ASSERT_FALSE(connect.empty());
  Strings remote;
  for (const auto& source : directive(policy, "img-src")) {
    if (source != "'self'" && source != "blob:" && source != connect.back())
      remote.push_back(source);
  }
  // Eight picture sources less the page itself, blob: and the project's origin leave five.
  ASSERT_EQ(remote.size(), 5u) << policy;

  const auto module = context->assets.get("/image-hosts.js");
  ASSERT_TRUE(module);
  Strings served;
  // Every string constant the module exports is taken, whatever its name, so a new one that is not
  // a picture host would fail the comparison.
  for (const auto& [name, value] : string_exports(*module)) served.push_back(value);
  // Both lists are sorted because the module and the policy may name the hosts in different
  // orders. Repeats stay in, so a host exported twice is still noticed.
  std::sort(served.begin(), served.end());
  std::sort(remote.begin(), remote.end());
  EXPECT_EQ(served, remote) << *module;
  // The rewritten module is the one the policy admits by hash, or the page would lose every
  // picture.
  const Strings scripts = directive(policy, "script-src");
  EXPECT_NE(std::find(scripts.begin(), scripts.end(), csp_hash(*module)), scripts.end());
}

// ---- The packer on a small interface folder ----------------------------------------------------

std::string quoted(const std::string& text) {
  // Makes one shell word of any text. Inside single quotes only the quote itself is special, so it
  // closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A status of -1 means the packer did not exit by itself. An empty module means the run failed, or
// that the module was not found in the index or did not decompress.
struct Packed {
  int status = -1;
  std::string errors;
  std::string module;  // the stored image-hosts.js, decompressed
};

// A small interface folder: a page, the routes module with its switch line as the page has it,
// and the hosts module when there is one.
void make_interface(const testing::TempDir& work, const std::string& hosts_module) {
  fs::create_directory(work / "ui");
  write_file(work / "ui" / "index.html", "<!doctype html><title>t</title>");
  write_file(work / "ui" / "game-routes.js", "export const rdr2Enabled = false;\n");
  if (!hosts_module.empty()) write_file(work / "ui" / "image-hosts.js", hosts_module);
}

// Runs the real packer through the shell on the folder made by make_interface, then takes the
// hosts module back out of its two outputs: the generated source, which holds the index, and the
// blob, which holds the compressed bytes.
Packed pack(const testing::TempDir& work, const Strings& args) {
  const fs::path cpp = work / "out.cpp";
  const fs::path bin = work / "out.bin";
  const fs::path err = work / "err.txt";
  // Outputs of an earlier run in the same folder are removed first, so a later check cannot
  // mistake them for this run's.
  fs::remove(cpp);
  fs::remove(bin);
  std::string command = quoted(ORVEL_BINARY_DIR "/orvel_asset_pack") + " " + quoted(cpp) + " " +
                        quoted(bin) + " " + quoted(work / "ui") + " 5 rdr2=off";
  for (const auto& arg : args) command += " " + quoted(arg);
  command += " 2>" + quoted(err);
  const int raw = std::system(command.c_str());
  Packed out;
  // `system` returns a wait status, not the exit code, so it has to be unpacked before it can be
  // compared with 0 or 1.
  out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  out.errors = read_file(err);
  // A failed run may have written neither output, so only the error text is read.
  if (out.status != 0) return out;
  const std::string index = read_file(cpp);
  const std::string blob = read_file(bin);
  std::smatch m;
  // The three numbers of an index entry are offset, compressed length and plain length. With
  // {"/image-hosts.js", 100u, 240u, 600u} the 240 bytes from 100 on are decompressed into a buffer
  // of 600.
  if (!std::regex_search(index, m,
                         std::regex(R"re(\{"/image-hosts\.js", (\d+)u, (\d+)u, (\d+)u\})re")))
    return out;
  std::string plain(std::stoul(m[3]), '\0');
  // Goes in as the room available and comes out as the bytes written; too little room makes the
  // decoder fail, which leaves the module empty.
  std::size_t size = plain.size();
  const auto* packed = reinterpret_cast<const uint8_t*>(blob.data()) + std::stoul(m[1]);
  if (BrotliDecoderDecompress(std::stoul(m[2]), packed, &size,
                              reinterpret_cast<uint8_t*>(plain.data())) ==
      BROTLI_DECODER_RESULT_SUCCESS)
    out.module = plain.substr(0, size);
  return out;
}

// Five lines to be rewritten, between a comment and an array line that must come through
// unchanged.
const std::string k_module =
    "// hosts\n"
    "export const modrinthCdnOrigin = \"https://cdn.modrinth.com\";\n"
    "export const curseForgeMediaOrigin = \"https://media.forgecdn.net\";\n"
    "export const thunderstoreCdnOrigin1 = \"https://gcdn.thunderstore.io\";\n"
    "export const thunderstoreCdnOrigin2 = \"https://ccdn.thunderstore.io\";\n"
    "export const nexusStaticOrigin = \"https://staticdelivery.nexusmods.com\";\n"
    "export const imageHostOrigins = Object.freeze([modrinthCdnOrigin]);\n";

// One setting for each of the five constants, given as a bare host; the scheme is added when the
// line is written. The last entry is nexusStaticOrigin, which a test below relies on.
const Strings k_hosts = {
    "image-host:modrinthCdnOrigin=m.example.test",
    "image-host:curseForgeMediaOrigin=c.example.test",
    "image-host:thunderstoreCdnOrigin1=t1.example.test",
    "image-host:thunderstoreCdnOrigin2=t2.example.test",
    "image-host:nexusStaticOrigin=n.example.test",
};

TEST(PictureHostPacking, EachSettingIsWrittenIntoItsOwnLineAndNothingElseChanges) {
  testing::TempDir work;
  make_interface(work, k_module);
  const Packed packed = pack(work, k_hosts);
  ASSERT_EQ(packed.status, 0) << packed.errors;
  // Comparing the whole text also shows that the comment, the array line, the order and the line
  // endings were kept.
  EXPECT_EQ(packed.module,
            "// hosts\n"
            "export const modrinthCdnOrigin = \"https://m.example.test\";\n"
            "export const curseForgeMediaOrigin = \"https://c.example.test\";\n"
            "export const thunderstoreCdnOrigin1 = \"https://t1.example.test\";\n"
            "export const thunderstoreCdnOrigin2 = \"https://t2.example.test\";\n"
            "export const nexusStaticOrigin = \"https://n.example.test\";\n"
            "export const imageHostOrigins = Object.freeze([modrinthCdnOrigin]);\n");
  // A folder without the module (and without settings) packs as before.
  fs::remove(work / "ui" / "image-hosts.js");
  // The folder keeps a script after the module is gone, so this second run still has one to pack.
  write_file(work / "ui" / "other.js", "export const x = 1;\n");
  EXPECT_EQ(pack(work, {}).status, 0);
}

TEST(PictureHostPacking, AModuleOrASettingItCannotRewriteWithCertaintyStopsTheBuild) {
  // Works on its own copy and changes the first match only. If `from` is not found, `replace`
  // throws, so a case cannot quietly run on an unaltered module.
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  const std::string nexus =
      "export const nexusStaticOrigin = \"https://staticdelivery.nexusmods.com\";\n";
  // Drops the last setting, which is the one for nexusStaticOrigin.
  Strings without_nexus(k_hosts.begin(), k_hosts.end() - 1);
  struct Case {
    const char* what;
    std::string module;  // empty: the folder has no module
    Strings args;
    const char* error;
  };
  // The first six cases spoil the module and the rest spoil the settings. A declaration counts
  // even without `export`, hence "found 2" for the plain const. The bad-host cases give a single
  // setting and still expect the complaint about the host, so it must be reported although the
  // other four settings are missing as well.
  const Case cases[] = {
      {"a line missing", replaced(k_module, nexus, ""), k_hosts,
       "nexusStaticOrigin exactly once (found 0)"},
      {"a line doubled", k_module + nexus, k_hosts, "nexusStaticOrigin exactly once (found 2)"},
      {"a line in single quotes",
       replaced(k_module, "\"https://media.forgecdn.net\";", "'https://media.forgecdn.net';"),
       k_hosts, "the line of curseForgeMediaOrigin must read exactly"},
      {"a line with a path", replaced(k_module, "cdn.modrinth.com\"", "cdn.modrinth.com/x\""),
       k_hosts, "the line of modrinthCdnOrigin must read exactly"},
      {"a second declaration on another line",
       k_module + "const thunderstoreCdnOrigin1 = \"https://elsewhere.test\";\n", k_hosts,
       "thunderstoreCdnOrigin1 exactly once (found 2)"},
      {"a CR line ending", replaced(k_module, nexus, replaced(nexus, ";\n", ";\r\n")), k_hosts,
       "the line of nexusStaticOrigin must read exactly"},
      {"a setting missing", k_module, without_nexus, "no picture host given for nexusStaticOrigin"},
      {"no settings at all", k_module, {}, "no picture host given for modrinthCdnOrigin"},
      {"settings but no module", "", k_hosts, "the interface folder holds no image-hosts.js"},
      {"an unknown setting",
       k_module,
       {"image-host:otherOrigin=o.test"},
       "no picture host is named otherOrigin"},
      {"a setting twice",
       k_module,
       {k_hosts[0], k_hosts[0]},
       "picture host modrinthCdnOrigin given twice"},
      {"a host that ends the string",
       k_module,
       {"image-host:modrinthCdnOrigin=cdn.test\";import(\"//evil.test\");//"},
       "is no plain host name"},
      {"a host with a scheme",
       k_module,
       {"image-host:modrinthCdnOrigin=https://cdn.test"},
       "is no plain host name"},
      {"a host with a port",
       k_module,
       {"image-host:modrinthCdnOrigin=cdn.test:8443"},
       "is no plain host name"},
      {"an upper-case host",
       k_module,
       {"image-host:modrinthCdnOrigin=CDN.test"},
       "is no plain host name"},
      {"an empty host", k_module, {"image-host:modrinthCdnOrigin="}, "is no plain host name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh folder, since an interface left by the case before would bring its
    // module along.
    testing::TempDir work;
    make_interface(work, c.module);
    const Packed packed = pack(work, c.args);
    // Exactly 1, not just any failure: a packer that crashed gives another status, as does one the
    // shell could not start.
    EXPECT_EQ(packed.status, 1);
    EXPECT_NE(packed.errors.find(c.error), std::string::npos) << packed.errors;
    // A refused run must leave no generated source behind that a build could go on to compile.
    EXPECT_FALSE(fs::exists(work / "out.cpp"));
  }
}

}  // namespace
}  // namespace orvel::shell
