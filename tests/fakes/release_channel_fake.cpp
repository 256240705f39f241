/*
 * Fills in release manifests, signs them and routes a download in three steps: the manifest, a
 * redirect, then the installer's bytes. release() measures and hashes the installer,
 * signed_again() signs the fields with the seed held by the object, and publish() registers the
 * replies on the owned server. The static path helpers give both the address written into a
 * manifest and the route that answers it, so the two agree as long as both go through them. A
 * signature covers the fields as they were when it was made, so a later change to one of them
 * calls for signed_again().
 */
#include "fakes/release_channel_fake.hpp"

#include <cstdlib>

#include "core/crypto/base64.hpp"
#include "core/crypto/bytes.hpp"
#include "core/crypto/hash.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/signature.hpp"
#include "core/json/json_writer.hpp"

namespace orvel::fakes {
namespace {

std::vector<std::uint8_t> fresh_seed() {
  auto seed = core::random_bytes(core::ed25519_seed_size);
  if (!seed) std::abort();
  return std::move(*seed);
}

// The signed text leaves out the signature itself and ends without a newline. Version 1.2.0 with
// size 5 gives channel, "1.2.0", "5", hash and url, joined by newlines. Changing the order or the
// separator changes every signature.
std::string message_of(const FakeRelease& r) {
  return r.channel + '\n' + r.version + '\n' + std::to_string(r.size) + '\n' + r.sha256 + '\n' +
         r.url;
}

std::string signature_with(const std::vector<std::uint8_t>& seed, const FakeRelease& r) {
  return core::base64_encode(*core::sign_ed25519(seed, core::as_bytes(message_of(r))));
}

std::string download_path_prefix() {
  std::string_view base = FakeReleaseChannel::kDownloadBase;
  return std::string(base.substr(base.find('/', std::string_view("https://").size())));
}

}  // namespace

std::string FakeRelease::json() const {
  std::string out = "{\"channel\":";
  core::append_json_string(out, channel);
  out += ",\"version\":";
  core::append_json_string(out, version);
  out += ",\"url\":";
  core::append_json_string(out, url);
  out += ",\"size\":" + std::to_string(size) + ",\"sha256\":";
  core::append_json_string(out, sha256);
  out += ",\"signature\":";
  core::append_json_string(out, signature);
  return out + "}";
}

FakeReleaseChannel::FakeReleaseChannel() : seed_(fresh_seed()) {
  public_key_ = core::base64_encode(*core::ed25519_public_key(seed_));
}

std::vector<std::string> FakeReleaseChannel::connect_entries() const {
  return server_.connect_entries(
      {std::string(kDownloadHost), std::string(kAssetHost1), std::string(kAssetHost2)});
}

std::string FakeReleaseChannel::channel_path() {
  return download_path_prefix() + "/design-channel/orvel-design-windows-x64.json";
}

std::string FakeReleaseChannel::installer_path(std::string_view version) {
  // The version goes in twice: 1.2.0 ends in "/design-v1.2.0/Orvel_1.2.0_x64-setup.exe".
  return download_path_prefix() + "/design-v" + std::string(version) + "/Orvel_" +
         std::string(version) + "_x64-setup.exe";
}

std::string FakeReleaseChannel::installer_url(std::string_view version) {
  return "https://" + std::string(kDownloadHost) + installer_path(version);
}

std::string FakeReleaseChannel::asset_path(std::string_view version) {
  return "/assets/" + std::string(version) + "/installer";
}

std::string FakeReleaseChannel::asset_url(std::string_view host, std::string_view version) {
  return "https://" + std::string(host) + asset_path(version);
}

FakeRelease FakeReleaseChannel::release(std::string_view version,
                                        std::string_view installer) const {
  FakeRelease r;
  r.channel = std::string(kChannel);
  r.version = std::string(version);
  r.url = installer_url(version);
  // Size and hash describe these bytes, but the bytes are not kept; publish() has to be given them
  // again.
  r.size = installer.size();
  r.sha256 = core::sha256_hex(installer);
  return signed_again(std::move(r));
}

FakeRelease FakeReleaseChannel::signed_again(FakeRelease release) const {
  release.signature = signature_with(seed_, release);
  return release;
}

FakeRelease FakeReleaseChannel::signed_by_stranger(FakeRelease release) const {
  // The seed is dropped after this one use, so the signature is well formed but does not verify
  // under public_key_.
  release.signature = signature_with(fresh_seed(), release);
  return release;
}

// The installer is not compared with the release's size or hash, so a test can publish bytes that
// contradict a signed manifest. The JSON is written during the call; later changes to the release
// don't reach the channel.
void FakeReleaseChannel::publish(const FakeRelease& release, std::string installer) {
  answer_channel(FakeReply::json(release.json()));
  answer_installer(release.version, FakeReply::redirect(asset_url(kAssetHost1, release.version)));
  answer_asset(release.version, FakeReply::ok(std::move(installer)));
}

void FakeReleaseChannel::answer_channel(FakeReply reply) {
  server_.route(channel_path(), std::move(reply));
}
void FakeReleaseChannel::answer_channel(FakeHandler handler) {
  server_.route(channel_path(), std::move(handler));
}
void FakeReleaseChannel::answer_installer(std::string_view version, FakeReply reply) {
  server_.route(installer_path(version), std::move(reply));
}
void FakeReleaseChannel::answer_installer(std::string_view version, FakeHandler handler) {
  server_.route(installer_path(version), std::move(handler));
}
void FakeReleaseChannel::answer_asset(std::string_view version, FakeReply reply) {
  server_.route(asset_path(version), std::move(reply));
}
void FakeReleaseChannel::answer_asset(std::string_view version, FakeHandler handler) {
  server_.route(asset_path(version), std::move(handler));
}

}  // namespace orvel::fakes
