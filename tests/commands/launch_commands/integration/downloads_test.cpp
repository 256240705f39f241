/*
 * Checks how game files are fetched, stored and rechecked, from the pure rules on URLs, paths and
 * digests up to whole downloads against a fake server. The pure tests call their function directly
 * on tables of cases. The fixture tests route paths on the server, send real requests through a
 * client whose public hosts lead to it, then compare the result, the folder and often the server's
 * hit count, which shows whether a request was made at all. Failures are compared as whole
 * sentences, so rewording an error breaks tests here. The last tests run downloads on several
 * threads and check many files on a worker pool.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/launch_commands/downloads.hpp"
#include "commands/launch_commands/redirect_policies.hpp"
#include "core/crypto/hash.hpp"
#include "game_files_support.hpp"
#include "support/files.hpp"

namespace orvel::launch_commands::testing {
namespace {

namespace fs = std::filesystem;
using fakes::FakeReply;

// The table separates two failures: text that does not yield a usable URL is "invalid", while a
// well-formed URL with the wrong scheme, host, port or user part is "untrusted". Host letters may
// be of either case, and port 443 may be spelled out. The match is on the whole host, so neither a
// longer name that begins with a listed one nor a trailing dot passes.
TEST(GameDownloadUrl, AcceptsOnlyHttpsOnTheTwelveHostsWithTheDefaultPort) {
  struct Case {
    const char* url;
    const char* sentence;  // nullptr: accepted
  };
  const Case cases[] = {
      {"https://piston-meta.mojang.com/mc/game/version_manifest_v2.json", nullptr},
      {"https://piston-meta.mojang.com:443/x", nullptr},
      {"https://LIBRARIES.Minecraft.NET/a.jar", nullptr},
      {"https://maven.quiltmc.org/repository/release/x", nullptr},
      {"https://launcher.mojang.com/x", nullptr},
      {"https://piston-meta.mojang.com:8443/x", "A game file uses an untrusted download host."},
      {"http://piston-meta.mojang.com/x", "A game file uses an untrusted download host."},
      {"https://user@piston-meta.mojang.com/x", "A game file uses an untrusted download host."},
      {"https://:pw@piston-meta.mojang.com/x", "A game file uses an untrusted download host."},
      {"https://piston-meta.mojang.com.evil.example/x",
       "A game file uses an untrusted download host."},
      {"https://piston-meta.mojang.com./x", "A game file uses an untrusted download host."},
      {"https://api.modrinth.com/x", "A game file uses an untrusted download host."},
      {"ftp://piston-meta.mojang.com/x", "A game file uses an untrusted download host."},
      {"not a url", "A game download URL is invalid."},
      {"", "A game download URL is invalid."},
      {"https://", "A game download URL is invalid."},
  };
  for (const Case& c : cases) {
    auto result = check_game_download_url(c.url);
    if (c.sentence == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a result that holds a success.
      EXPECT_TRUE(result) << c.url << ": " << result.error();
    } else {
      // ASSERT rather than EXPECT, because the next line reads error(), which needs a failed
      // result.
      ASSERT_FALSE(result) << c.url;
      EXPECT_EQ(result.error(), c.sentence) << c.url;
    }
  }
}

// Replacing the meta host moves both sides together: the manifest URL is built on the mirror and
// the check accepts the mirror. The setting replaces the default rather than adding to it, so the
// former host is then refused.
TEST(GameDownloadUrl, HostsAreSettings) {
  GameServiceHosts mirror;
  mirror.meta = "mirror.example";
  EXPECT_TRUE(check_game_download_url("https://mirror.example/x", mirror));
  EXPECT_FALSE(check_game_download_url("https://piston-meta.mojang.com/x", mirror));
  EXPECT_EQ(version_manifest_url(mirror),
            "https://mirror.example/mc/game/version_manifest_v2.json");
}

// Accepted paths come back normalised: backslashes become slashes, and empty parts, inner "."
// parts and a trailing slash vanish. Anything absolute, with a drive or with a ".." part is
// refused, even where the ".." would stay inside, as in "a/../b".
TEST(SafeRelativePath, KeepsPathsInsideTheirFolder) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  };
  // Some pairs mark the exact borders. "ab:c/d" passes while "C:a" does not, since only a single
  // letter before the colon reads as a drive. "a/./b" is cleaned but a leading "./a" is refused,
  // and "..." is an ordinary name.
  const Case cases[] = {
      {"com\\x\\y.jar", "com/x/y.jar"},
      {"a//b", "a/b"},
      {"a/./b", "a/b"},
      {"a/b/", "a/b"},
      {"...", "..."},
      {"ab:c/d", "ab:c/d"},
      {"", nullptr},
      {"/a", nullptr},
      {"C:a", nullptr},
      {"c:\\a", nullptr},
      {"//server/share/a", nullptr},
      {"\\\\server\\a", nullptr},
      {"./a", nullptr},
      {"a/../b", nullptr},
      {"..", nullptr},
      {"a/..", nullptr},
  };
  for (const Case& c : cases) {
    auto result = safe_relative_path(c.in);
    if (c.out == nullptr) {
      ASSERT_FALSE(result) << c.in;
      EXPECT_EQ(result.error(), "A game file path is unsafe.");
    } else {
      ASSERT_TRUE(result) << c.in;
      EXPECT_EQ(*result, c.out);
    }
  }
}

// An explicit path wins over the URL: the first artifact lands at org/x/a.jar although its URL
// ends in other.jar. Without a path, the last URL segment becomes the name directly under the
// folder, so the folders in the URL are dropped.
TEST(ResolveDownloadTarget, UsesThePathElseTheLastUrlSegment) {
  const fs::path folder = "/data/minecraft/libraries";
  auto with_path = resolve_download_target(
      {"org/x/a.jar", "ABC", 3, "https://libraries.minecraft.net/other.jar"}, folder);
  ASSERT_TRUE(with_path);
  EXPECT_EQ(with_path->path, folder / "org/x/a.jar");
  // The digest is passed on as given, with its capitals; ignoring case is left to the later
  // comparison.
  EXPECT_EQ(with_path->sha1, "ABC");
  EXPECT_EQ(with_path->size, 3u);

  auto from_url = resolve_download_target(
      {std::nullopt, std::nullopt, std::nullopt, "https://maven.fabricmc.net/net/f/l-1.jar"},
      folder);
  ASSERT_TRUE(from_url);
  EXPECT_EQ(from_url->path, folder / "l-1.jar");

  // A URL that ends in a slash has no last segment to take a name from. A path that is present but
  // refused does not fall back to the URL, although a.jar would have been a usable name.
  for (DownloadArtifact bad :
       {DownloadArtifact{std::nullopt, {}, {}, "https://maven.fabricmc.net/dir/"},
        DownloadArtifact{"../escape.jar", {}, {}, "https://x/a.jar"},
        DownloadArtifact{"", {}, {}, "https://x/a.jar"}}) {
    auto refused = resolve_download_target(bad, folder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "A game file path is unsafe.");
  }
}

// The suffix is added after the full name and does not replace the extension. Were it replaced,
// java.policy and java.security would both map to java.orvel-download, and two downloads running
// at once would write into one file.
TEST(TemporaryDownloadPath, KeepsTheWholeNameSoThatEveryTargetHasItsOwn) {
  struct Case {
    const char* target;
    const char* temporary;
  };
  const Case cases[] = {
      {"/v/client.jar", "/v/client.jar.orvel-download"},
      {"/v/1.20.1.json", "/v/1.20.1.json.orvel-download"},
      {"/v/1.20.1.jar", "/v/1.20.1.jar.orvel-download"},
      {"/r/lib/security/java.policy", "/r/lib/security/java.policy.orvel-download"},
      {"/r/lib/security/java.security", "/r/lib/security/java.security.orvel-download"},
      {"/o/ab/abcdef", "/o/ab/abcdef.orvel-download"},
      {"/o/.hidden", "/o/.hidden.orvel-download"},
  };
  for (const Case& c : cases) EXPECT_EQ(temporary_download_path(c.target), fs::path(c.temporary));
}

TEST(VerifyDownloadBytes, SizeThenDigestIgnoringCase) {
  const std::string bytes = "hello";
  const std::string digest = core::sha1_hex(bytes);
  std::string upper = digest;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, and plain char may be signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verify_download_bytes(bytes, digest, 5));
  EXPECT_TRUE(verify_download_bytes(bytes, upper, std::nullopt));
  // An empty digest counts as no digest, just like nullopt on the next line, so the bytes pass
  // unchecked.
  EXPECT_TRUE(verify_download_bytes(bytes, std::string(), std::nullopt));
  EXPECT_TRUE(verify_download_bytes(bytes, std::nullopt, std::nullopt));
  // The size is a check of its own: the digest matches here, yet 4 against the 5 bytes of "hello"
  // is enough to refuse.
  EXPECT_FALSE(verify_download_bytes(bytes, digest, 4));
  EXPECT_FALSE(verify_download_bytes(bytes, core::sha1_hex("other"), std::nullopt));
  // With its first character cut off, the digest no longer matches; a partial digest is not
  // accepted.
  EXPECT_FALSE(verify_download_bytes(bytes, digest.substr(1), std::nullopt));
}

// Only the natives folder carries the version id. The others are shared by all versions, so a
// change to this layout would make files already on disk go unfound.
TEST(GameDirectories, LayOutTheGameFolder) {
  auto dirs = game_directories(GameFileContext{.data_root = fs::path("/root/own")}, "1.20.1");
  ASSERT_TRUE(dirs);
  EXPECT_EQ(dirs->minecraft, fs::path("/root/own/minecraft"));
  EXPECT_EQ(dirs->versions, fs::path("/root/own/minecraft/versions"));
  EXPECT_EQ(dirs->libraries, fs::path("/root/own/minecraft/libraries"));
  EXPECT_EQ(dirs->assets, fs::path("/root/own/minecraft/assets"));
  EXPECT_EQ(dirs->natives, fs::path("/root/own/minecraft/natives/1.20.1"));
  EXPECT_EQ(dirs->log_configs, fs::path("/root/own/minecraft/log-configs"));
}

// ---- fetching ----

class FetchTest : public GameFilesTest {};

// A body of 1024 bytes passes and one of 1025 does not, which pins the cap at exactly 1024. The
// chunked replies announce no length, so their bytes must be counted as they arrive. The lying
// reply sends an allowed 1024 bytes but declares 1025, and the declaration alone is enough to
// refuse it.
TEST_F(FetchTest, BodiesAreBoundedByTheirCapDeclaredOrStreamed) {
  const std::string body(1024, 'x');
  server.route("/exact", FakeReply::ok(body));
  server.route("/exact-chunked", FakeReply::chunked(body));
  server.route("/over", FakeReply::ok(body + "y"));
  server.route("/over-chunked", FakeReply::chunked(body + "y"));
  server.route("/lying", FakeReply::declaring(1025, body));
  const std::string base = "https://maven.minecraftforge.net";

  for (const char* path : {"/exact", "/exact-chunked"}) {
    auto ok = fetch_game_bytes(client, base + path, kInstallerChecksumCap);
    ASSERT_TRUE(ok) << path << ": " << ok.error();
    EXPECT_EQ(*ok, body);
  }
  for (const char* path : {"/over", "/over-chunked", "/lying"}) {
    auto refused = fetch_game_bytes(client, base + path, kInstallerChecksumCap);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), "A game download exceeds its safety limit.") << path;
  }
}

// A redirect that the policy refuses is not an error of its own: the redirect response itself
// comes back and is reported by its status, hence HTTP 302 and 301 in the table. The cut reply
// declares 5000 bytes and sends 5, so it fails while the body is read, after a good status.
TEST_F(FetchTest, StatusesAndTransportFailuresBecomeSentences) {
  server.route("/missing", FakeReply::with_status(404, "no"));
  server.route("/broken", FakeReply::with_status(500, "no"));
  server.route("/off-list", FakeReply::redirect("https://untrusted.example/file", 302));
  server.route("/to-plain", FakeReply::redirect("http://piston-data.mojang.com/file", 301));
  server.route("/cut", FakeReply::declaring(5000, "short"));
  server.route("/file", FakeReply::ok("file"));
  const std::string base = "https://piston-data.mojang.com";

  struct Case {
    std::string url;
    std::string sentence;
  };
  const Case cases[] = {
      {base + "/missing", "Minecraft rejected a download (HTTP 404)."},
      {base + "/broken", "Minecraft rejected a download (HTTP 500)."},
      {base + "/off-list", "Minecraft rejected a download (HTTP 302)."},
      {base + "/to-plain", "Minecraft rejected a download (HTTP 301)."},
      {base + "/cut", "A game download could not be read."},
      {"https://piston-data.mojang.com:8443/file", "A game file uses an untrusted download host."},
      {"https://untrusted.example/file", "A game file uses an untrusted download host."},
  };
  for (const Case& c : cases) {
    auto result = fetch_game_bytes(client, c.url, kDocumentCap);
    ASSERT_FALSE(result) << c.url;
    EXPECT_EQ(result.error(), c.sentence) << c.url;
  }
  EXPECT_EQ(server.hits("/file"), 0);  // neither the off-list target nor a refused URL was asked
}

// Uses plain TEST because the fixture would route this host to a running server. A refused
// connection gives no response at all, which has a different sentence from a body that breaks off.
TEST(FetchUnreachable, NoResponseMeansUnreachable) {
  // Nothing listens on port 1 of loopback.
  fakes::ScopedTestNetwork network({"piston-meta.mojang.com:443:127.0.0.1:1"});
  auto result =
      fetch_game_bytes(launch_like_client(), "https://piston-meta.mojang.com/x", kDocumentCap);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Minecraft download services could not be reached.");
}

// The body stops after 100 of its 4096 bytes for 3000 ms, well beyond the client's 700 ms in
// total. The response has already begun by then, so the sentence is "could not be read" and not
// "could not be reached". The test needs its own client because the fixture's allows 30 seconds.
TEST_F(FetchTest, StallingBodyRunsIntoTheTotalTimeOut) {
  FakeReply slow = FakeReply::ok(std::string(4096, 's'));
  slow.stall_after = 100;
  slow.stall_duration = std::chrono::milliseconds(3000);
  server.route("/slow", slow);
  core::HttpClientSettings settings;
  settings.total_timeout = std::chrono::milliseconds(700);
  settings.redirect_policy = make_game_download_redirect_policy();
  auto impatient = core::HttpClient::create(settings);
  ASSERT_TRUE(impatient);
  auto result = fetch_game_bytes(*impatient, "https://piston-data.mojang.com/slow", kDocumentCap);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "A game download could not be read.");
}

// Four redirects are followed for game files and three for version lists. From /five/1 the client
// follows four to reach /five/5, whose own redirect is then returned as a 302. With the list
// policy, /three/1 still reaches /done, while /four/1 stops at its fourth redirect.
TEST_F(FetchTest, RedirectsAreFollowedOnlyAFewTimes) {
  server.redirect_chain("/four", 4, "/done");
  server.redirect_chain("/five", 5, "/done");
  server.redirect_chain("/three", 3, "/done");
  server.route("/done", FakeReply::ok("done"));
  const std::string base = "https://piston-meta.mojang.com";

  auto four = fetch_game_bytes(client, base + "/four/1", kDocumentCap);
  ASSERT_TRUE(four) << four.error();
  EXPECT_EQ(*four, "done");
  auto five = fetch_game_bytes(client, base + "/five/1", kDocumentCap);
  ASSERT_FALSE(five);
  EXPECT_EQ(five.error(), "Minecraft rejected a download (HTTP 302).");
  EXPECT_EQ(server.hits("/five/5"), 1);  // the fifth redirect came back instead of being followed

  core::HttpClientSettings list_settings;
  list_settings.redirect_policy = make_version_list_redirect_policy();
  auto list_client = core::HttpClient::create(list_settings);
  ASSERT_TRUE(list_client);
  EXPECT_TRUE(fetch_game_bytes(*list_client, base + "/three/1", kDocumentCap));
  auto four_for_lists = fetch_game_bytes(*list_client, base + "/four/1", kDocumentCap);
  ASSERT_FALSE(four_for_lists);
  EXPECT_EQ(four_for_lists.error(), "Minecraft rejected a download (HTTP 302).");
}

// Asks the policies directly, without a network. The visited list includes the starting URL, so n
// entries mean n - 1 redirects already followed: 4 entries allow the fourth redirect for game
// files, 5 stop the fifth.
TEST(RedirectPolicies, CountTheUrlsVisitedAndCheckTheTarget) {
  auto url = [](const char* text) { return *core::Url::parse(text); };
  const core::Url trusted = url("https://piston-data.mojang.com/a");
  // Five equal entries serve as the longest history, and each call takes a prefix of them, so n
  // must not exceed 5. That they are all the same URL does not matter to the policies, which still
  // answer "follow" below the limit.
  std::vector<core::Url> visited(5, url("https://piston-meta.mojang.com/start"));
  using Action = core::RedirectDecision::Action;
  auto game = [&](std::size_t n, const core::Url& target) {
    return game_download_redirect_policy(target, std::span(visited).first(n)).action;
  };
  auto lists = [&](std::size_t n, const core::Url& target) {
    return version_list_redirect_policy(target, std::span(visited).first(n)).action;
  };
  EXPECT_EQ(game(4, trusted), Action::follow);
  EXPECT_EQ(game(5, trusted), Action::stop);
  EXPECT_EQ(lists(3, trusted), Action::follow);
  EXPECT_EQ(lists(4, trusted), Action::stop);
  // With one URL visited the count cannot be the cause, so these three stops come from the target
  // alone: its host, its port and its scheme.
  EXPECT_EQ(game(1, url("https://untrusted.example/a")), Action::stop);
  EXPECT_EQ(game(1, url("https://piston-data.mojang.com:444/a")), Action::stop);
  EXPECT_EQ(game(1, url("http://piston-data.mojang.com/a")), Action::stop);
}

// ---- files on disk ----

class VerifiedFileTest : public GameFilesTest {
 protected:
  // Members are initialised in the order of declaration, so bytes must stay above digest, which is
  // computed from it.
  const std::string bytes = "the real content of a library";
  const std::string digest = core::sha1_hex(bytes);
  const std::string url = "https://libraries.minecraft.net/org/x/x.jar";
  // Lies inside the fixture's temporary folder, but its parent folders are not made here; the
  // first download has to create them.
  fs::path target = temp.path() / "minecraft/libraries/org/x/x.jar";

  void SetUp() override { server.route("/org/x/x.jar", FakeReply::ok(bytes)); }
  // Returns a fresh description each time, so a test can alter one field of its copy and leave the
  // rest valid.
  GameFileDownload download() const { return {bytes.size(), url, target, digest}; }
  int hits() const { return server.hits("/org/x/x.jar"); }
};

// The hit count is what proves the file was kept: after the first fetch it stays at 1, although
// the same download is asked for twice more, once with the digest in capitals. Comparing digests
// by case would fetch intact files again.
TEST_F(VerifiedFileTest, FetchesThenKeepsAnIntactFileWithoutARequest) {
  ASSERT_TRUE(download_verified_file(client, download()));
  EXPECT_EQ(read_file(target), bytes);
  EXPECT_FALSE(fs::exists(temporary_download_path(target)));
  EXPECT_EQ(hits(), 1);

  ASSERT_TRUE(download_verified_file(client, download()));
  GameFileDownload upper = download();
  for (char& c : *upper.sha1) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(download_verified_file(client, upper));
  EXPECT_EQ(hits(), 1);
}

// With neither a size nor a digest there is no ground to call the file damaged, so its mere
// presence is enough and no request is made.
TEST_F(VerifiedFileTest, AFileWithNothingToCheckAgainstIsKeptWhateverItHolds) {
  write_file(target, "anything at all");
  ASSERT_TRUE(download_verified_file(client, {std::nullopt, url, target, std::string()}));
  EXPECT_EQ(read_file(target), "anything at all");
  EXPECT_EQ(hits(), 0);
}

TEST_F(VerifiedFileTest, ADamagedFileIsReplacedAndALeftoverTemporaryRemoved) {
  // The first text is shorter than the real 29 bytes and fails on size. The second has the right
  // length with other letters, so only the digest can tell. Each round therefore costs one
  // request, two in all.
  for (const std::string& damaged : {std::string("truncated"), std::string(bytes.size(), 'z')}) {
    write_file(target, damaged);
    write_file(temporary_download_path(target), "leftover of a crash");
    ASSERT_TRUE(download_verified_file(client, download()));
    EXPECT_EQ(read_file(target), bytes);
    EXPECT_FALSE(fs::exists(temporary_download_path(target)));
  }
  EXPECT_EQ(hits(), 2);
}

// The existing file fails both descriptions, so a download really takes place. Its bytes are
// checked before they replace anything: on a mismatch the old file stays as it was, even though it
// is wrong too, and no temporary remains.
TEST_F(VerifiedFileTest, WrongBytesNeverReachTheTarget) {
  write_file(target, "old content");
  GameFileDownload wrong_digest = download();
  wrong_digest.sha1 = core::sha1_hex("something else");
  GameFileDownload wrong_size = download();
  wrong_size.size = bytes.size() + 1;
  for (const GameFileDownload& d : {wrong_digest, wrong_size}) {
    auto result = download_verified_file(client, d);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "A downloaded Minecraft file failed its integrity check.");
    EXPECT_EQ(read_file(target), "old content");
    EXPECT_FALSE(fs::exists(temporary_download_path(target)));
  }
}

TEST_F(VerifiedFileTest, OversizeAndRejectedDownloadsLeaveNoFileBehind) {
  // Routing the same path again replaces the reply from SetUp. Only one byte is sent, so the
  // refusal must come from the declared length; no body of that size has to be produced.
  server.route("/org/x/x.jar", FakeReply::declaring(kGameFileCap + 1, "x"));
  auto big = download_verified_file(client, download());
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "A game download exceeds its safety limit.");
  server.route("/org/x/x.jar", FakeReply::with_status(404, "error page"));
  auto missing = download_verified_file(client, download());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Minecraft rejected a download (HTTP 404).");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(temporary_download_path(target)));
}

// Each description breaks a different step: finding the parent folder, creating it, writing the
// temporary and renaming it onto the target. The obstacles are files and non-empty folders rather
// than permissions, which would not stop a test run as root.
TEST_F(VerifiedFileTest, FileSystemFailuresHaveTheirOwnSentences) {
  // The folder cannot be made: a file stands where a parent folder belongs.
  write_file(temp.path() / "blocked", "a file");
  GameFileDownload no_folder = download();
  no_folder.path = temp.path() / "blocked/inner/x.jar";
  // The temporary sibling cannot be written: a non-empty folder holds its name.
  GameFileDownload no_temp = download();
  no_temp.path = temp.path() / "t/x.jar";
  write_file(temporary_download_path(no_temp.path) / "inside", "");
  // The rename cannot land: a non-empty folder holds the target's name.
  GameFileDownload no_rename = download();
  no_rename.path = temp.path() / "r/x.jar";
  write_file(no_rename.path / "inside", "");
  GameFileDownload no_parent = download();
  // A bare file name has an empty parent path, so there is no folder to create or to put the
  // temporary in.
  no_parent.path = "x.jar";

  struct Case {
    GameFileDownload d;
    const char* sentence;
  };
  for (const Case& c : {Case{no_folder, "A game download folder could not be created."},
                        Case{no_temp, "A downloaded game file could not be saved."},
                        Case{no_rename, "A downloaded game file could not be finalized."},
                        Case{no_parent, "A game file has no parent folder."}}) {
    auto result = download_verified_file(client, c.d);
    ASSERT_FALSE(result) << c.d.path;
    EXPECT_EQ(result.error(), c.sentence) << c.d.path;
  }
  // The failed rename must not have cleared away the folder that stood in its place.
  EXPECT_TRUE(fs::is_directory(no_rename.path));
}

// Two files of one folder whose names differ only in their extension, fetched at once as a
// runtime's sorted file list has them: each answer is held until both requests are in, and each
// body pauses halfway, so both downloads are writing at the same moment.
TEST_F(GameFilesTest, DownloadsIntoOneFolderAtOnceNeverShareATemporary) {
  const fs::path folder = temp.path() / "runtime/java-runtime-gamma/lib/security";
  struct File {
    std::string name;
    std::string bytes;
  };
  // Different letters and lengths, 262144 and 262151 bytes, make any mixing of the two files show
  // in the final comparison.
  const std::vector<File> files = {{"java.policy", std::string(256 * 1024, 'p')},
                                   {"java.security", std::string(256 * 1024 + 7, 's')}};
  // The route handlers hold references to these three, so they must outlive every request; the
  // lock guards the counter, which handlers change from different threads.
  std::mutex mutex;
  std::condition_variable arrived_cv;
  int arrived = 0;
  for (const File& file : files) {
    server.route("/security/" + file.name, [&, bytes = file.bytes](const fakes::RecordedRequest&) {
      {
        // The inner block releases the lock before the reply is built, so neither request holds up
        // the other once both have arrived.
        std::unique_lock lock(mutex);
        ++arrived;
        arrived_cv.notify_all();
        // The wait ends when the second request is in. The limit of 10 seconds keeps a lone
        // request from hanging the test and stays below the client's total of 30 seconds.
        arrived_cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == 2; });
      }
      FakeReply reply = FakeReply::ok(bytes);
      reply.piece_size = 4096;
      reply.stall_after = bytes.size() / 2;
      reply.stall_duration = std::chrono::milliseconds(300);
      return reply;
    });
  }
  for (int round = 0; round < 3; ++round) {
    // Without an empty folder, the later rounds would find intact files and make no request. The
    // counter can be reset without the lock because the previous round's threads have been joined.
    fs::remove_all(folder);
    arrived = 0;
    std::vector<orvel::expected<void, std::string>> results(files.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < files.size(); ++i) {
      // The index is captured by value because the loop moves on while the thread runs. Each
      // thread writes only its own element of results, which was sized beforehand, so no lock is
      // needed there.
      threads.emplace_back([&, i] {
        const GameFileDownload d{files[i].bytes.size(),
                                 "https://piston-data.mojang.com/security/" + files[i].name,
                                 folder / files[i].name, core::sha1_hex(files[i].bytes)};
        results[i] = download_runtime_file(client, d, {}, {});
      });
    }
    // Results and files may be read only after every thread has finished.
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < files.size(); ++i) {
      ASSERT_TRUE(results[i]) << files[i].name << ": " << results[i].error();
      // Compared whole but not printed: a quarter MiB of one letter says nothing.
      EXPECT_TRUE(read_file(folder / files[i].name) == files[i].bytes) << files[i].name;
    }
    // Listing the whole folder also shows that no temporary was left behind.
    EXPECT_EQ(orvel::testing::entries_of(folder),
              (std::vector<std::string>{"java.policy", "java.security"}));
  }
}

TEST_F(VerifiedFileTest, TheTaskFormsDownloadTheSameWay) {
  std::stop_source stop;
  ASSERT_TRUE(download_asset_object(client, download(), {}, stop.get_token()));
  // Without removing the file, the second call would find it intact and prove nothing about its
  // own download.
  fs::remove(target);
  ASSERT_TRUE(download_runtime_file(client, download(), {}, stop.get_token()));
  EXPECT_EQ(read_file(target), bytes);
}

// Builds files in six conditions and checks that the returned list and the chunk reports agree
// with what a download would decide: 1 for a file it would keep, 0 for one it would fetch. A
// regular file with nothing to check against counts as intact, while a folder of that name does
// not.
TEST(CheckGameFilesIntact, AnswersAsTheDownloadWouldAndReportsEveryFileOnce) {
  TempFolder temp;
  const std::string bytes = "an asset object";
  const std::string digest = core::sha1_hex(bytes);
  struct Kind {
    const char* what;
    // Prepares the disk at the given path and returns the matching description; the URL stays
    // empty because checking makes no request.
    std::function<GameFileDownload(const fs::path&)> make;
    bool intact;
  };
  const Kind kinds[] = {
      {"intact",
       [&](const fs::path& p) {
         write_file(p, bytes);
         return GameFileDownload{bytes.size(), "", p, digest};
       },
       true},
      {"nothing to check",
       [&](const fs::path& p) {
         write_file(p, "whatever");
         return GameFileDownload{std::nullopt, "", p, std::nullopt};
       },
       true},
      {"wrong size",
       [&](const fs::path& p) {
         write_file(p, bytes + "!");
         return GameFileDownload{bytes.size(), "", p, digest};
       },
       false},
      {"wrong digest",
       [&](const fs::path& p) {
         write_file(p, std::string(bytes.size(), 'z'));
         return GameFileDownload{bytes.size(), "", p, digest};
       },
       false},
      {"missing",
       [&](const fs::path& p) {
         return GameFileDownload{bytes.size(), "", p, digest};
       },
       false},
      {"a folder",
       [&](const fs::path& p) {
         fs::create_directories(p);
         return GameFileDownload{std::nullopt, "", p, std::nullopt};
       },
       false},
  };
  // Enough files for several chunks a core on any machine, the kinds mixed through them.
  std::vector<GameFileDownload> files;
  // Holds char and not bool so that it compares directly with the returned vector, and because the
  // reports hand out plain char pointers, which std::vector<bool> could not provide.
  std::vector<char> expected;
  for (std::size_t i = 0; i < 997; ++i) {
    // As 7 leaves a remainder of 1 when divided by 6, this walks through the six kinds in turn.
    // Over 997 files the first kind comes up 167 times and the second 166, so 333 files are
    // intact.
    const Kind& kind = kinds[(i * 7) % std::size(kinds)];
    files.push_back(kind.make(temp.path() / fmt::format("objects/{:02}/{}", i % 100, i)));
    expected.push_back(kind.intact ? 1 : 0);
  }

  core::Runtime runtime;
  // Counts instead of flags, so that a file reported twice is caught as well as one never
  // reported.
  std::vector<int> reported(files.size(), 0);
  std::vector<char> seen(files.size(), 0);
  std::atomic<int> inside{0};
  bool overlapped = false;
  const std::vector<char> intact = check_game_files_intact(
      runtime, files, {}, [&](std::size_t first, std::size_t count, const char* checked) {
        // fetch_add returns the value from before, so anything but 0 means another report was
        // still running.
        if (inside.fetch_add(1) != 0) overlapped = true;
        for (std::size_t i = 0; i < count; ++i) {
          // The pointer covers just this chunk: checked[i] belongs to files[first + i], not to
          // files[i].
          ++reported[first + i];
          seen[first + i] = checked[i];
        }
        inside.fetch_sub(1);
      });
  EXPECT_EQ(intact, expected);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(std::count(reported.begin(), reported.end(), 1),
            static_cast<std::ptrdiff_t>(files.size()));
  EXPECT_FALSE(overlapped) << "the chunk reports must come one at a time";
  // A task a core, not one a file: the pool never grows past the machine's cores.
  EXPECT_LE(runtime.pool_of(core::Pool::worker).thread_count(),
            std::max<std::size_t>(1, std::thread::hardware_concurrency()));

  // Stopped before it begins: nothing counts as intact.
  std::stop_source stop;
  stop.request_stop();
  const std::vector<char> stopped = check_game_files_intact(runtime, files, stop.get_token());
  // 333 of these files are sound on disk, so finding none marked 1 shows that a stopped check
  // gives no file the benefit of the doubt. A caller cannot read 0 as proof of damage after a
  // stop.
  EXPECT_EQ(std::count(stopped.begin(), stopped.end(), 1), 0);
  EXPECT_TRUE(check_game_files_intact(runtime, {}, {}).empty());
}

}  // namespace
}  // namespace orvel::launch_commands::testing
