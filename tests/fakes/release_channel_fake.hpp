#pragma once
// A fake of the launcher's release channel on its real hosts (the code-hosting service's release
// downloads and its two asset hosts, routed to loopback through the network overrides). Each fake
// makes its own Ed25519 key pair, so a run signs with a key nobody else has; the launcher is
// handed the public half. The channel answers the signed manifest, the installer address answers
// a redirect to an asset host that serves the bytes, and any of these can answer anything else.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_server.hpp"

namespace orvel::fakes {

// A release as the channel publishes it; the fake writes its JSON itself.
struct FakeRelease {
  std::string channel;
  std::string version;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  std::string signature;

  // {"channel":…,"version":…,"url":…,"size":…,"sha256":…,"signature":…}
  std::string json() const;
};

class FakeReleaseChannel {
 public:
  static constexpr std::string_view kDownloadHost = "github.com";
  static constexpr std::string_view kDownloadBase =
      "https://github.com/orvel-dev/orvel/releases/download";
  static constexpr std::string_view kAssetHost1 = "objects.githubusercontent.com";
  static constexpr std::string_view kAssetHost2 = "release-assets.githubusercontent.com";
  static constexpr std::string_view kChannel = "orvel-design/windows-x64/v1";

  FakeReleaseChannel();

  FakeServer& server() { return server_; }
  // The public key of this fake's releases: 44 characters of base64.
  const std::string& public_key() const { return public_key_; }
  std::vector<std::string> connect_entries() const;

  // The path part of the channel manifest's address and of a version's installer address.
  static std::string channel_path();
  static std::string installer_path(std::string_view version);
  static std::string installer_url(std::string_view version);
  // Where the installer's redirect lands: a path on asset host 1.
  static std::string asset_path(std::string_view version);
  static std::string asset_url(std::string_view host, std::string_view version);

  // A release of `installer` as `version`, signed with this fake's key.
  FakeRelease release(std::string_view version, std::string_view installer) const;
  // The signature over the fields as they stand now (after a test changed some).
  FakeRelease signed_again(FakeRelease release) const;
  // The same fields signed by a key that is not this channel's.
  FakeRelease signed_by_stranger(FakeRelease release) const;

  // The channel answers the release; its installer address redirects to asset host 1, which
  // serves `installer`.
  void publish(const FakeRelease& release, std::string installer);
  void answer_channel(FakeReply reply);
  void answer_channel(FakeHandler handler);
  void answer_installer(std::string_view version, FakeReply reply);
  void answer_installer(std::string_view version, FakeHandler handler);
  void answer_asset(std::string_view version, FakeReply reply);
  void answer_asset(std::string_view version, FakeHandler handler);

 private:
  FakeServer server_;
  std::vector<std::uint8_t> seed_;
  std::string public_key_;
};

}  // namespace orvel::fakes
