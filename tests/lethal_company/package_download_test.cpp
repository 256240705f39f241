/*
 * Runs the package downloader against a fake Thunderstore and compares the exact bytes or sentence
 * it answers with. A test scripts replies on a ThunderstoreFake, builds a client with chosen
 * limits and passes in a package made by package_at. fetch_package_archive returns the archive's
 * bytes and adds their number to a total that the caller keeps across calls.
 * download_package_archive also holds that total to the profile limit and writes the archive to a
 * numbered file. The fake's request log shows what was really asked for.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fakes/thunderstore_fake.hpp"
#include "lethal_company/package_download.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::lethal_company {
namespace {

using fakes::FakeReply;
using fakes::ThunderstoreFake;
using namespace std::chrono_literals;

constexpr const char* kCdn = "https://gcdn.thunderstore.io";

// The fixed owner and name and the default version matter, because the expected sentences begin
// with Team-Mod-1.0.0.
ResolvedPackage package_at(std::string url, std::string version = "1.0.0") {
  ResolvedPackage package;
  package.owner = "Team";
  package.name = "Mod";
  package.full_name = "Team-Mod";
  package.version.version_number = std::move(version);
  package.version.download_url = std::move(url);
  return package;
}

std::string listed(const std::string& version = "1.0.0") {
  return std::string("https://thunderstore.io") +
         ThunderstoreFake::download_path("Team", "Mod", version);
}

std::string cdn(const std::string& name) {
  return std::string(kCdn) + "/live/repository/packages/" + name;
}

DownloadClient client_with(DownloadLimits limits) {
  // An EXPECT reports a failed build, as an ASSERT can't be used in a function that returns a
  // value.
  auto client = build_download_client(limits);
  EXPECT_TRUE(client) << client.error();
  return std::move(*client);
}

struct Case {
  const char* what;
  std::function<void(ThunderstoreFake&)> serve;
  std::string url;
  std::string answer;  // the archive's bytes, or the sentence
  bool ok;
};

TEST(PackageDownload, EachAnswerOfTheServiceGetsItsSentenceInCheckOrder) {
  // The cases run with a limit of 1000 bytes, so this body meets it exactly and the next string
  // breaks it by one. The lambdas capture by reference, so these strings must outlive the loop.
  const std::string body(1000, 'z');
  const std::string limit_plus_one(1001, 'y');
  const std::string arch = ThunderstoreFake::archive_path("Team", "Mod", "1.0.0");
  // Cases with two things wrong fix the order of checks: a 200 from the API itself and a 404 both
  // announce 300 MiB, yet get the address and status sentences, so size comes later. hop5 would
  // deliver a good body, so the number of redirects is what fails there. A declared 1001 is
  // refused on the announcement, as just two bytes follow it; a chunked body announces nothing and
  // has to be counted as it arrives.
  const std::vector<Case> cases = {
      {"the API redirects to the content host",
       [&](ThunderstoreFake& f) { f.serve_package("Team", "Mod", "1.0.0", FakeReply::ok(body)); },
       listed(), body, true},
      {"a listed content-host archive answers in person",
       [&](ThunderstoreFake& f) { f.server().route(arch, FakeReply::chunked(body)); },
       cdn("Team-Mod-1.0.0.zip"), body, true},
      {"exactly the limit without an announced length",
       [&](ThunderstoreFake& f) { f.server().route(arch, FakeReply::chunked(body)); },
       cdn("Team-Mod-1.0.0.zip"), body, true},
      {"the API answers 200 itself, announcing a huge length",
       [&](ThunderstoreFake& f) {
         f.server().route(ThunderstoreFake::download_path("Team", "Mod", "1.0.0"),
                          FakeReply::declaring(300ull << 20, "PK"));
       },
       listed(), "Team-Mod-1.0.0 redirected to an untrusted download address.", false},
      {"the API answers 200 itself, chunked",
       [&](ThunderstoreFake& f) {
         f.server().route(ThunderstoreFake::download_path("Team", "Mod", "1.0.0"),
                          FakeReply::chunked(body));
       },
       listed(), "Team-Mod-1.0.0 redirected to an untrusted download address.", false},
      {"a 404 announcing 300 MiB",
       [&](ThunderstoreFake& f) {
         f.serve_package("Team", "Mod", "1.0.0", [] {
           FakeReply r = FakeReply::declaring(300ull << 20, "gone");
           r.status = 404;
           return r;
         }());
       },
       listed(), "Team-Mod-1.0.0 returned HTTP 404 Not Found.", false},
      {"a status without a phrase",
       [&](ThunderstoreFake& f) {
         f.serve_package("Team", "Mod", "1.0.0", FakeReply::with_status(599, "x"));
       },
       listed(), "Team-Mod-1.0.0 returned HTTP 599 <unknown status code>.", false},
      {"four redirects",
       [&](ThunderstoreFake& f) {
         for (int i = 1; i <= 4; ++i) {
           f.server().route("/live/repository/packages/hop" + std::to_string(i) + ".zip",
                            FakeReply::redirect(cdn("hop" + std::to_string(i + 1) + ".zip")));
         }
         f.server().route("/live/repository/packages/hop5.zip", FakeReply::ok(body));
       },
       cdn("hop1.zip"), "Team-Mod-1.0.0 could not be downloaded.", false},
      {"a redirect off the content hosts",
       [&](ThunderstoreFake& f) {
         f.server().route(
             ThunderstoreFake::download_path("Team", "Mod", "1.0.0"),
             FakeReply::redirect("https://example.com/live/repository/packages/a.zip"));
       },
       listed(), "Team-Mod-1.0.0 could not be downloaded.", false},
      {"a redirect to something not an archive",
       [&](ThunderstoreFake& f) {
         f.server().route(
             ThunderstoreFake::download_path("Team", "Mod", "1.0.0"),
             FakeReply::redirect(std::string(kCdn) + "/live/repository/packages/a.txt"));
       },
       listed(), "Team-Mod-1.0.0 could not be downloaded.", false},
      {"an announced length one over the limit",
       [&](ThunderstoreFake& f) {
         f.serve_package("Team", "Mod", "1.0.0", FakeReply::declaring(1001, "PK"));
       },
       listed(), "Team-Mod-1.0.0 exceeds the package size limit.", false},
      {"a streamed body one over the limit",
       [&](ThunderstoreFake& f) {
         f.serve_package("Team", "Mod", "1.0.0", FakeReply::chunked(limit_plus_one));
       },
       listed(), "Team-Mod-1.0.0 exceeds the package size limit.", false},
      {"the connection is cut inside the body",
       [&](ThunderstoreFake& f) {
         f.serve_package("Team", "Mod", "1.0.0", FakeReply::declaring(900, "PK short"));
       },
       listed(), "Team-Mod-1.0.0 download was interrupted.", false},
      {"a stall before the head",
       [&](ThunderstoreFake& f) {
         FakeReply r = FakeReply::ok(body);
         r.delay_before_head = 10s;
         f.serve_package("Team", "Mod", "1.0.0", r);
       },
       listed(), "Team-Mod-1.0.0 could not be downloaded.", false},
      {"a stall inside the body",
       [&](ThunderstoreFake& f) {
         FakeReply r = FakeReply::ok(body);
         r.piece_size = 100;
         r.stall_after = 200;
         r.stall_duration = 10s;
         f.serve_package("Team", "Mod", "1.0.0", r);
       },
       listed(), "Team-Mod-1.0.0 download was interrupted.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fake per case keeps routes and logged requests from leaking into the next one.
    ThunderstoreFake fake;
    c.serve(fake);
    DownloadLimits limits;
    limits.package_bytes = 1000;
    // Far shorter than the 10s stalls, so those end in an error and not in a late success. The
    // sentence depends on the moment: before the head the archive could not be downloaded, after
    // 200 bytes the download was interrupted.
    limits.timeout = 1500ms;
    DownloadClient client = client_with(limits);
    std::uint64_t total = 0;
    auto result = fetch_package_archive(client, package_at(c.url), total);
    if (c.ok) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, c.answer);
      EXPECT_EQ(total, c.answer.size());
      // A redirected download logs more than one request, and the header must be on each of them.
      for (const auto& request : fake.server().requests()) {
        EXPECT_EQ(request.header("user-agent").value_or(""), "OrvelLauncher/0.7.9");
      }
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.answer);
      // A failed fetch adds nothing to the total, even when part of the body had arrived.
      EXPECT_EQ(total, 0u);
    }
  }
}

TEST(PackageDownload, AnAddressOutsideTheListedFormsIsNeverRequested) {
  ThunderstoreFake fake;
  // A good route exists, so a request made after quietly dropping a query or fragment could still
  // be served. The zero hits at the end show that the refusal comes before any request.
  fake.serve_package("Team", "Mod", "1.0.0", FakeReply::ok("PK"));
  DownloadClient client = client_with({});
  for (const std::string& url :
       {listed() + "?x=1", listed() + "#frag", cdn("Team-Mod-1.0.0.zip?x=1"),
        std::string("https://example.com/package/download/Team/Mod/1.0.0/"),
        std::string("http://thunderstore.io/package/download/Team/Mod/1.0.0/"),
        std::string("not an address")}) {
    SCOPED_TRACE(url);
    std::uint64_t total = 0;
    auto result = fetch_package_archive(client, package_at(url), total);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Team-Mod-1.0.0 uses an untrusted download address.");
  }
  EXPECT_EQ(fake.server().total_hits(), 0);
}

TEST(PackageDownload, TheBuildTotalAllowsExactlyItsLimitAndARefusedArchiveIsNeverWritten) {
  ThunderstoreFake fake;
  for (const char* version : {"1.0.0", "2.0.0", "3.0.0", "4.0.0"}) {
    // The body repeats the first digit of its version, so archives written to the wrong file would
    // show in the comparison below.
    fake.serve_package("Team", "Mod", version, FakeReply::ok(std::string(1000, version[0])));
  }
  DownloadLimits limits;
  limits.package_bytes = 1000;
  // Three archives of 1000 bytes reach 3000 exactly and pass. The package limit equals one
  // archive, so it's the total that refuses the fourth.
  limits.profile_bytes = 3000;
  DownloadClient client = client_with(limits);
  testing::TempDir dir;
  const auto packages = dir.path() / "packages";
  std::uint64_t total = 0;
  std::size_t position = 0;
  for (const char* version : {"1.0.0", "2.0.0", "3.0.0"}) {
    auto archive = download_package_archive(client, package_at(listed(version), version), position,
                                            packages, total);
    ASSERT_TRUE(archive) << archive.error();
    // The position names both the archive and the folder beside it, so each package needs a
    // position of its own.
    EXPECT_EQ(*archive, packages / ("package-" + std::to_string(position) + ".zip"));
    EXPECT_EQ(testing::read_file(*archive), std::string(1000, version[0]));
    EXPECT_TRUE(std::filesystem::is_directory(packages / ("package-" + std::to_string(position))));
    ++position;
  }
  auto refused = download_package_archive(client, package_at(listed("4.0.0"), "4.0.0"), position,
                                          packages, total);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The resolved modpack exceeds Orvel's profile size limit.");
  // The fourth archive is counted before it is refused, 3000 + 1000 = 4000, and the total isn't
  // rolled back. A later download with the same total would start above the limit.
  EXPECT_EQ(total, 4000u);
  // The position is still 3 here. Neither path exists, so the limit is checked before anything is
  // made for this package.
  EXPECT_FALSE(std::filesystem::exists(packages / "package-3.zip"));
  EXPECT_FALSE(std::filesystem::exists(packages / "package-3"));
}

TEST(PackageDownload, AnArchiveNameHeldByALinkFailsWithTheSystemTextAndLeavesItsTargetAlone) {
  ThunderstoreFake fake;
  fake.serve_package("Team", "Mod", "1.0.0", FakeReply::ok("PK archive"));
  DownloadClient client = client_with({});
  testing::TempDir dir;
  const auto packages = dir.path() / "packages";
  std::filesystem::create_directories(packages);
  testing::write_file(dir.path() / "outside", "keep");
  // Position 0 will use this name. If the link were followed, the archive would overwrite the file
  // outside, which the content check at the end would show.
  std::filesystem::create_symlink(dir.path() / "outside", packages / "package-0.zip");
  std::uint64_t total = 0;
  auto result = download_package_archive(client, package_at(listed()), 0, packages, total);
  ASSERT_FALSE(result);
  // The Linux text for ELOOP, the error given when a link is opened with following turned off.
  EXPECT_EQ(result.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(testing::read_file(dir.path() / "outside"), "keep");
}

}  // namespace
}  // namespace orvel::lethal_company
