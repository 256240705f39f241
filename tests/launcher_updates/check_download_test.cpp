/*
 * Drives the update check and download commands through their handlers against a fake release
 * channel that serves manifests, redirects and installer bytes. The usual path is to publish a
 * release, let check() turn it into the standing offer, then let download() of exactly that
 * version stage it in a folder under update_folder(). The order matters, because a download with
 * no standing offer is refused with kCheckFirst. Tests swap one answer or one file on that path,
 * then compare the reply and what is left on disk. DownloadFailureTest starts further along, with
 * one release staged and another of the same version on offer.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "core/crypto/hash.hpp"
#include "core/crypto/random.hpp"
#include "launcher_updates/manifest.hpp"
#include "platform/file_faults.hpp"
#include "support.hpp"

namespace orvel::launcher_updates {
namespace {

using namespace testing;
using fakes::RecordedRequest;

constexpr std::string_view kNoNewer = "null";

// Builds the expected reply with encode_available_update so that tests compare whole bodies. ready
// is true only once that very release is staged; another release with the same version text does
// not count.
std::string offer(std::string_view version, bool ready) {
  return encode_available_update({std::string(version), ready});
}

class UpdateRoadTest : public UpdateCommandsTest {};

TEST_F(UpdateRoadTest, CheckDownloadAndStageThroughTheHandler) {
  const FakeRelease first = publish("0.1.78", 70'000);
  expect_resolved(check(), offer("0.1.78", false));
  expect_resolved(download("0.1.78"), "null");

  const auto folders = staged_folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].size(), 36u);
  // Parsing the name and formatting it back must give the same text, which shows a UUID in its
  // canonical spelling. The length of 36 alone would not show that.
  EXPECT_EQ(core::format_uuid(*core::parse_uuid_text(folders[0])), folders[0]);
  const fs::path staged = update_folder() / folders[0];
  // The whole listing is compared, so a temporary file left behind by the download would fail here
  // too.
  EXPECT_EQ(entries_of(staged), (std::vector<std::string>{"installer.exe", "manifest.json"}));
  EXPECT_EQ(core::sha256_hex(read_file(staged / "installer.exe")),
            core::sha256_hex(installer_bytes(70'000)));
  // The manifest is kept byte for byte as the channel served it, not encoded again from parsed
  // fields.
  EXPECT_EQ(read_file(staged / "manifest.json"), first.json());
  EXPECT_TRUE(parse_update_manifest(read_file(staged / "manifest.json")));

  // The download went to the installer's address and on to the asset host it redirected to.
  auto& server = channel().server();
  ASSERT_EQ(server.requests_to(FakeReleaseChannel::installer_path("0.1.78")).size(), 1u);
  const auto asset = server.requests_to(FakeReleaseChannel::asset_path("0.1.78"));
  ASSERT_EQ(asset.size(), 1u);
  EXPECT_EQ(asset[0].header("host"), std::string(FakeReleaseChannel::kAssetHost1));
  for (const RecordedRequest& request : server.requests()) {
    EXPECT_EQ(request.header("user-agent"), "OrvelDesign/0.1.77") << request.path;
  }

  expect_resolved(check(), offer("0.1.78", true));
  // The same release again: nothing fetched, no folder made.
  const int hits = server.total_hits();
  expect_resolved(download("0.1.78"), "null");
  EXPECT_EQ(server.total_hits(), hits);
  EXPECT_EQ(staged_folders(), folders);

  // A rebuilt installer of the same version, signed anew, is another release.
  write_file(staged / "worker.exe", "old worker");
  // These extra files make the old folder hold more than a download puts there. Replacing the
  // release must still remove the folder whole.
  write_file(staged / "receipt.json", R"({"version":"0.1.78","success":true})");
  const FakeRelease rebuilt = publish("0.1.78", 50'000, 'q');
  // The version text matches the staged release but size and content differ, so ready falls back
  // to false. Readiness goes by the release, not by its version.
  expect_resolved(check(), offer("0.1.78", false));
  expect_resolved(download("0.1.78"), "null");
  const auto now = staged_folders();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0], folders[0]);
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_EQ(read_file(update_folder() / now[0] / "manifest.json"), rebuilt.json());
  expect_resolved(check(), offer("0.1.78", true));
}

TEST_F(UpdateRoadTest, EveryCommandChecksItsCallerFirst) {
  // A good release is on offer to the fake channel, so the refusals below come from the calling
  // window and not from a lack of updates.
  publish("0.1.78");
  const std::shared_ptr<app::Window> strangers[] = {
      std::make_shared<app::testing::FakeWindow>("other"),
      std::make_shared<app::testing::FakeWindow>("preview", "https://example.test/index.html"),
      std::make_shared<app::testing::FakeWindow>("preview", std::nullopt),
  };
  for (const auto& window : strangers) {
    for (const auto& [command, body] :
         {std::pair{"check_orvel_update", "{}"},
          std::pair{"download_orvel_update", R"({"version":"0.1.78"})"},
          std::pair{"take_orvel_update_result", "{}"}}) {
      auto outcome = app::testing::call_command(application(), command, body, window);
      expect_rejected(outcome.reply, app::kDataFolderUnavailable);
    }
  }
  // No request and no update folder: the caller is turned away before a command touches the
  // network or the disk.
  EXPECT_EQ(channel().server().total_hits(), 0);
  EXPECT_FALSE(fs::exists(update_folder()));
}

TEST_F(UpdateRoadTest, NothingNewerIsNullAndForgetsTheOffer) {
  publish("0.1.78");
  expect_resolved(check(), offer("0.1.78", false));
  // An equal version, a lower one, and one whose large last part must not outrank the middle part:
  // 0.0.999 is still older than 0.1.77.
  for (std::string_view version : {"0.1.77", "0.1.76", "0.0.999"}) {
    publish(version);
    expect_resolved(check(), kNoNewer);
    // The null answer withdrew the earlier offer, so even the version that was downloadable a
    // moment ago needs a new check.
    expect_rejected(download("0.1.78"), kCheckFirst);
    expect_rejected(download(version), kCheckFirst);
  }
  EXPECT_FALSE(fs::exists(update_folder() / "x")) << "checks create nothing";
}

TEST_F(UpdateRoadTest, DownloadsOnlyTheCheckedVersion) {
  expect_rejected(download("0.1.78"), kCheckFirst);
  publish("0.1.78");
  expect_resolved(check(), offer("0.1.78", false));
  // The requested version must match the offer as exact text: a leading "v", a trailing space or
  // an empty string is refused just like a different number.
  for (std::string_view other : {"0.1.79", "0.1.77", "v0.1.78", "0.1.78 ", ""}) {
    expect_rejected(download(other), kCheckFirst);
  }
  EXPECT_EQ(staged_folders(), std::vector<std::string>{}) << "the update folder is still made";
  auto missing = call("download_orvel_update", "{}");
  EXPECT_EQ(missing.body,
            json_string("command download_orvel_update missing required key version"));
}

TEST_F(UpdateRoadTest, ChannelFailuresKeepTheOfferAndA404WithdrawsIt) {
  settings().check_timeout = std::chrono::milliseconds(3'000);
  const FakeRelease release = publish("0.1.78");
  expect_resolved(check(), offer("0.1.78", false));

  FakeReply stalled = FakeReply::json(release.json());
  // The stalls last 10 seconds against a check timeout of 3, so the timeout ends the request and
  // not the server.
  stalled.delay_before_head = std::chrono::milliseconds(10'000);
  FakeReply stalled_body = FakeReply::json(release.json());
  stalled_body.stall_after = 10;
  stalled_body.stall_duration = std::chrono::milliseconds(10'000);
  // The whole JSON text arrives, but 10 more bytes were declared. A body that ends before its
  // declared length is refused even when what came would parse.
  FakeReply cut = FakeReply::declaring(release.json().size() + 10, release.json());
  struct Case {
    std::string what;
    FakeReply reply;
    std::string_view sentence;
  };
  // The sentence tells how far the check got: an error status, no answer at all, a body that did
  // not arrive whole, a complete body that is not a valid manifest, and last a well-formed
  // manifest signed with another key.
  const Case cases[] = {
      {"503", FakeReply::with_status(503), kChannelUnavailable},
      {"500", FakeReply::with_status(500), kChannelUnavailable},
      {"401", FakeReply::with_status(401), kChannelUnavailable},
      {"a stall before the answer", stalled, kChannelUnreachable},
      {"a stall in the body", stalled_body, kManifestUnreadable},
      {"a body cut short", cut, kManifestUnreadable},
      {"not JSON", FakeReply::json("not json"), kManifestInvalid},
      {"a seventh key",
       FakeReply::json(release.json().substr(0, release.json().size() - 1) + R"(,"notes":"x"})"),
       kManifestInvalid},
      {"another key's signature", FakeReply::json(channel().signed_by_stranger(release).json()),
       kNotSignedByOrvel},
  };
  for (const Case& c : cases) {
    channel().answer_channel(c.reply);
    expect_rejected(check(), c.sentence);
    SCOPED_TRACE(c.what);
  }
  // Still offered: the download goes ahead.
  expect_resolved(download("0.1.78"), "null");

  const FakeRelease newer = publish("0.1.79");
  expect_resolved(check(), offer("0.1.79", false));
  channel().answer_channel(FakeReply::with_status(404));
  expect_resolved(check(), kNoNewer);
  expect_rejected(download("0.1.79"), kCheckFirst);
}

TEST_F(UpdateRoadTest, TheManifestCapHoldsWhateverTheDeclaredLength) {
  const FakeRelease release = publish("0.1.78");
  const std::string json = release.json();
  // Spaces after the JSON value do not change its meaning, so padding brings the body to exactly
  // 8,192 bytes while the manifest stays valid. The subtraction needs a manifest no longer than
  // that.
  const std::string exact = json + std::string(8'192 - json.size(), ' ');
  channel().answer_channel(FakeReply::json(exact));
  expect_resolved(check(), offer("0.1.78", false));
  channel().answer_channel(FakeReply::chunked(exact));
  expect_resolved(check(), offer("0.1.78", false));
  // One byte over the cap, 8,193 in all, is refused both with a declared length and chunked, where
  // the excess shows only while reading. The third body is over by a full 1,048,576 bytes.
  for (FakeReply reply : {FakeReply::json(exact + " "), FakeReply::chunked(exact + " "),
                          FakeReply::json(exact + std::string(1 << 20, ' '))}) {
    channel().answer_channel(reply);
    expect_rejected(check(), kManifestTooLarge);
  }
}

TEST_F(UpdateRoadTest, RedirectsFollowOnlyThreeHopsOverTheAssetHosts) {
  const FakeRelease release = publish("0.1.78");
  auto& server = channel().server();
  const std::string host1 = "https://" + std::string(FakeReleaseChannel::kAssetHost1);
  const std::string host2 = "https://" + std::string(FakeReleaseChannel::kAssetHost2);
  // Three redirects over both hosts, a default port written out on the way.
  server.route("/hop/1", FakeReply::redirect(host2 + "/hop/2"));
  server.route("/hop/2", FakeReply::redirect(host1 + ":443/hop/3"));
  server.route("/hop/3", FakeReply::json(release.json()));
  // Serves a valid manifest, so a refused target below that was followed by mistake would resolve
  // and fail the test.
  server.route("/hop/5", FakeReply::json(release.json()));

  channel().answer_channel(FakeReply::redirect(host1 + "/hop/1"));
  expect_resolved(check(), offer("0.1.78", false));
  EXPECT_EQ(server.hits("/hop/3"), 1);

  // Lengthens the chain by one: the channel leads to /hop/1, then /hop/2, /hop/3 and /hop/5, which
  // makes four redirects where three are allowed.
  server.route("/hop/3", FakeReply::redirect(host2 + "/hop/5"));
  struct Case {
    std::string target;
  };
  // Apart from the first, each target breaks one rule on scheme, host, user information or port.
  // The host must match as a whole: a name that merely begins with an asset host's name is
  // refused.
  const Case refused[] = {
      {host1 + "/hop/1"},  // leads to a fourth redirect
      {"http://" + std::string(FakeReleaseChannel::kAssetHost1) + "/hop/5"},
      {"https://untrusted.example/hop/5"},
      {"https://github.com/hop/5"},
      {"https://objects.githubusercontent.com.fake.test/hop/5"},
      {"https://user@" + std::string(FakeReleaseChannel::kAssetHost1) + "/hop/5"},
      {"https://:secret@" + std::string(FakeReleaseChannel::kAssetHost1) + "/hop/5"},
      {host1 + ":8443/hop/5"},
  };
  for (const Case& c : refused) {
    channel().answer_channel(FakeReply::redirect(c.target));
    expect_rejected(check(), kChannelUnreachable);
    SCOPED_TRACE(c.target);
  }
  // Upper case in the target is the same host once parsed.
  channel().answer_channel(FakeReply::redirect("https://OBJECTS.GitHubUserContent.com/hop/5"));
  expect_resolved(check(), offer("0.1.78", false));
}

// Both releases carry version 0.1.78 but differ in size and fill, 30,000 bytes of 'a' against
// 40,000 of 'b'. Each test therefore begins with a staged folder that a failed download must leave
// alone and with an offer that needs no further check.
class DownloadFailureTest : public UpdateCommandsTest {
 protected:
  // A first release staged, then a rebuilt one offered whose installer misbehaves.
  void SetUp() override {
    settings().download_timeout = std::chrono::milliseconds(4'000);
    publish("0.1.78", 30'000, 'a');
    expect_resolved(check(), offer("0.1.78", false));
    expect_resolved(download("0.1.78"), "null");
    first_folders_ = staged_folders();
    // Fatal on purpose: expect_first_still_staged() indexes element 0 of this list.
    ASSERT_EQ(first_folders_.size(), 1u);
    rebuilt_ = publish("0.1.78", 40'000, 'b');
    expect_resolved(check(), offer("0.1.78", false));
  }

  // Comparing the full folder list catches a folder left by the failed attempt as well as a lost
  // first one. The hash catches a first installer that was overwritten in place.
  void expect_first_still_staged() {
    EXPECT_EQ(staged_folders(), first_folders_);
    EXPECT_EQ(core::sha256_hex(read_file(update_folder() / first_folders_[0] / "installer.exe")),
              core::sha256_hex(installer_bytes(30'000, 'a')));
  }

  std::vector<std::string> first_folders_;
  FakeRelease rebuilt_;
};

TEST_F(DownloadFailureTest, ABadInstallerLeavesNothingAndKeepsTheStagedOne) {
  const std::string good = installer_bytes(40'000, 'b');
  std::string wrong = good;
  // Flips one bit in the last of the 40,000 bytes. The size stays right, so only the hash can tell
  // the difference.
  wrong[39'999] ^= 1;
  FakeReply stalled = FakeReply::ok(good);
  // Half of the installer is sent before a pause of 10 seconds, longer than the 4-second download
  // timeout set in SetUp.
  stalled.stall_after = 20'000;
  stalled.stall_duration = std::chrono::milliseconds(10'000);
  const std::string asset1 = FakeReleaseChannel::asset_url(FakeReleaseChannel::kAssetHost1, "x");
  struct Case {
    std::string what;
    FakeReply installer;
    std::optional<FakeReply> asset;
    std::string_view sentence;
  };
  // A declared length of 40,001 or 39,999 is a mismatch at once. Chunked answers declare none: the
  // extra byte is noticed while reading and gives kDownloadTooLarge, while a missing byte shows
  // only in the final integrity check.
  const Case cases[] = {
      {"404 at the installer address", FakeReply::with_status(404), {}, kDownloadMismatch},
      {"503 at the asset host", FakeReply::redirect(asset1), FakeReply::with_status(503),
       kDownloadMismatch},
      {"a declared length one more", FakeReply::ok(good + "x"), {}, kDownloadMismatch},
      {"a declared length one less", FakeReply::ok(good.substr(1)), {}, kDownloadMismatch},
      {"one byte more, unframed", FakeReply::chunked(good + "x"), {}, kDownloadTooLarge},
      {"one byte fewer, unframed", FakeReply::chunked(good.substr(1)), {}, kIntegrityFailed},
      {"the right size, a wrong byte", FakeReply::ok(wrong), {}, kIntegrityFailed},
      {"the right size, unframed, a wrong byte", FakeReply::chunked(wrong), {}, kIntegrityFailed},
      {"cut short", FakeReply::declaring(40'000, good.substr(0, 100)), {}, kDownloadInterrupted},
      {"a stall in the body", stalled, {}, kDownloadInterrupted},
      {"a redirect off the list",
       FakeReply::redirect("https://untrusted.example/x"),
       {},
       kDownloadNotStarted},
      {"a redirect to http",
       FakeReply::redirect("http://" + std::string(FakeReleaseChannel::kAssetHost1) + "/x"),
       {},
       kDownloadNotStarted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    channel().answer_installer("0.1.78", c.installer);
    if (c.asset) channel().server().route("/assets/x/installer", *c.asset);
    expect_rejected(download("0.1.78"), c.sentence);
    expect_first_still_staged();
  }
  // After all that, the rebuilt release still downloads.
  channel().publish(rebuilt_, good);
  expect_resolved(download("0.1.78"), "null");
  ASSERT_EQ(staged_folders().size(), 1u);
  EXPECT_NE(staged_folders(), first_folders_);
}

TEST_F(DownloadFailureTest, EachFileStepFailsWithItsOwnSentence) {
  using platform::FileOp;
  struct Case {
    FileOp op;
    std::uint64_t nth;
    std::string_view sentence;
  };
  // In order: the staged folder, "installer.exe", its writes, its flush, then the record's
  // temporary file and the move that puts it in place.
  const Case cases[] = {
      {FileOp::create, 1, kUpdateFolderUnavailable},
      {FileOp::create, 2, kFileNotCreated},
      {FileOp::write, 1, kNotSaved},
      {FileOp::write, 2, kNotSaved},
      {FileOp::flush, 1, kNotSaved},
      {FileOp::create, 3, kNotPrepared},
      {FileOp::move, 1, kNotPrepared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.op)) + " #" + std::to_string(c.nth));
    platform::testing::inject_file_fault(c.op, c.nth);
    auto reply = download("0.1.78");
    // Cleared before the assertions, so that the checks on the staged folder and the next case run
    // without the fault.
    platform::testing::clear_file_faults();
    expect_rejected(reply, c.sentence);
    expect_first_still_staged();
  }
  expect_resolved(download("0.1.78"), "null");
  EXPECT_NE(staged_folders(), first_folders_);
}

TEST_F(DownloadFailureTest, AnAnswerThatCannotBeTheReleaseCreatesNoFile) {
  using platform::FileOp;
  const std::string good = installer_bytes(40'000, 'b');
  // Wrong declared lengths and an error status whose body is the correct installer: the status
  // alone is enough to refuse, whatever the body holds.
  for (const FakeReply& reply : {FakeReply::ok(good + "x"), FakeReply::ok(good.substr(1)),
                                 FakeReply::with_status(410, good)}) {
    // Armed far beyond reach, the seam only counts: the staged folder is the one thing made.
    platform::testing::inject_file_fault(FileOp::create, 1'000);
    channel().answer_installer("0.1.78", reply);
    auto answer = download("0.1.78");
    const auto created = platform::testing::file_ops_seen(FileOp::create);
    platform::testing::clear_file_faults();
    expect_rejected(answer, kDownloadMismatch);
    // A second create would be the installer file, meaning the download began saving before it had
    // judged the answer's head.
    EXPECT_EQ(created, 1u) << reply.body.size();
    expect_first_still_staged();
  }
}

TEST_F(UpdateRoadTest, AnUnusableStateRefusesAndStaysUnusable) {
  publish("0.1.78");
  expect_resolved(check(), offer("0.1.78", false));
  // Breaks the state after an offer was made, so both the check that would renew the offer and the
  // download that would use it must refuse.
  updates().state().mark_broken();
  expect_rejected(check(), kStateUnusable);
  expect_rejected(download("0.1.78"), kStateUnusable);
  // Answers that need no state still come.
  publish("0.1.77");
  expect_resolved(check(), kNoNewer);
  channel().answer_channel(FakeReply::with_status(404));
  expect_resolved(check(), kNoNewer);
  publish("0.1.79");
  // The null answers in between did not repair the state: as soon as a check has an offer to make,
  // it is refused again.
  expect_rejected(check(), kStateUnusable);
}

TEST_F(UpdateRoadTest, AStateBrokenDuringADownloadLeavesNoFolder) {
  publish("0.1.78", 20'000);
  expect_resolved(check(), offer("0.1.78", false));
  // The state breaks while the asset request is being answered, after the download has begun. The
  // bytes sent are the right ones, so the refusal and the removed folder are due to the state
  // alone.
  channel().answer_asset("0.1.78", [&](const RecordedRequest&) {
    updates().state().mark_broken();
    return FakeReply::ok(installer_bytes(20'000));
  });
  expect_rejected(download("0.1.78"), kStateUnusable);
  EXPECT_EQ(staged_folders(), std::vector<std::string>{});
}

TEST_F(DownloadFailureTest, ThreeRedirectsOverBothAssetHostsAreFollowedAFourthIsNot) {
  const std::string good = installer_bytes(40'000, 'b');
  auto& server = channel().server();
  const std::string host1 = "https://" + std::string(FakeReleaseChannel::kAssetHost1);
  const std::string host2 = "https://" + std::string(FakeReleaseChannel::kAssetHost2);
  channel().answer_installer("0.1.78", FakeReply::redirect(host1 + "/d/1"));
  server.route("/d/1", FakeReply::redirect(host2 + "/d/2"));
  server.route("/d/2", FakeReply::redirect(host1 + "/d/3"));
  server.route("/d/3", FakeReply::redirect(host2 + "/d/4"));
  server.route("/d/4", FakeReply::chunked(good));
  // The installer address leads to /d/1, /d/2, /d/3 and /d/4, four redirects. Entering at /d/2
  // below leaves three, and the single hit on /d/4 shows that the first attempt stopped before
  // asking for it.
  expect_rejected(download("0.1.78"), kDownloadNotStarted);
  expect_first_still_staged();
  channel().answer_installer("0.1.78", FakeReply::redirect(host2 + "/d/2"));
  expect_resolved(download("0.1.78"), "null");
  EXPECT_EQ(server.hits("/d/4"), 1);
}

TEST_F(UpdateRoadTest, TheUpdateFolderMustBeAPlainFolder) {
  publish("0.1.78");
  expect_resolved(check(), offer("0.1.78", false));
  const fs::path elsewhere = scratch() / "elsewhere";
  fs::create_directories(elsewhere);
  // The link points to a real, writable folder, so a download that followed it would succeed. The
  // emptiness check shows that nothing was written through it.
  fs::create_directory_symlink(elsewhere, update_folder());
  expect_rejected(download("0.1.78"), app::kDataFolderUnavailable);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove(update_folder());
  write_file(update_folder(), "");
  expect_rejected(download("0.1.78"), app::kDataFolderUnavailable);
  fs::remove(update_folder());

  // Now the root itself is tested. While it is missing the download fails and does not create it
  // again; replaced by a link to the moved folder, it is refused as the linked update folder was.
  const fs::path own_root = own();
  fs::rename(own_root, scratch() / "moved");
  expect_rejected(download("0.1.78"), kUpdateFolderUnavailable);
  EXPECT_FALSE(fs::exists(own_root));
  fs::create_directory_symlink(scratch() / "moved", own_root);
  expect_rejected(download("0.1.78"), app::kDataFolderUnavailable);
  fs::remove(own_root);
  fs::rename(scratch() / "moved", own_root);

  // With the real folders back, the download works without another check, so the refusals above
  // left the offer standing.
  expect_resolved(download("0.1.78"), "null");
  EXPECT_EQ(staged_folders().size(), 1u);
}

TEST_F(UpdateRoadTest, ARunningDownloadHoldsItsReleaseAgainstChecksAndDownloads) {
  const FakeRelease release = publish("0.1.78", 20'000);
  expect_resolved(check(), offer("0.1.78", false));

  std::promise<void> entered;
  std::promise<void> release_gate;
  // A shared future can be copied into the handler. entered can be set only once, as a second
  // set_value throws, so the asset must be requested a single time.
  auto gate = release_gate.get_future().share();
  channel().answer_asset("0.1.78", [&, gate](const RecordedRequest&) {
    entered.set_value();
    gate.wait();
    return FakeReply::ok(installer_bytes(20'000));
  });
  auto running = std::async(std::launch::async, [&] { return download("0.1.78"); });
  // Waits until the asset request has arrived, so that the calls below surely meet a download in
  // progress. From here to release_gate.set_value() the test must not return early: the destructor
  // of running would wait for a download still held at the gate.
  entered.get_future().wait();

  publish("0.1.79");
  // The channel already has 0.1.79, yet the check answers with the release being downloaded, so
  // 0.1.79 does not become an offer and its download is refused too.
  expect_resolved(check(), offer("0.1.78", false));
  expect_rejected(download("0.1.78"), kDownloadRunning);
  expect_rejected(download("0.1.79"), kCheckFirst);
  publish("0.1.77");
  expect_resolved(check(), kNoNewer);
  // The gate must open before running.get(), which would otherwise wait for a download that is
  // itself waiting for the gate.
  release_gate.set_value();
  expect_resolved(running.get(), "null");

  // The download kept its own copy: staged is the release it started with.
  channel().answer_channel(FakeReply::json(release.json()));
  expect_resolved(check(), offer("0.1.78", true));
}

}  // namespace
}  // namespace orvel::launcher_updates
