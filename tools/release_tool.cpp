// The release maintainer's signing tool. It makes the Ed25519 key pair of a release channel and
// signs the channel's manifest for one installer; the private key never enters the repository.
//
//   orvel_release_tool keygen PRIVATE_KEY_FILE
//       Writes a new private key (32 random bytes as base64, mode 0600, never over an existing
//       file) and prints the public key: the value of the build setting ORVEL_UPDATE_PUBLIC_KEY.
//   orvel_release_tool sign PRIVATE_KEY_FILE VERSION INSTALLER [DOWNLOAD_BASE]
//       Prints the signed manifest of INSTALLER as release VERSION, to be published at
//       "{base}/design-channel/orvel-design-windows-x64.json" with the installer at the address the
//       manifest names. DOWNLOAD_BASE defaults to this build's ORVEL_RELEASE_DOWNLOAD_BASE.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "core/crypto/base64.hpp"
#include "core/crypto/bytes.hpp"
#include "core/crypto/hash.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/signature.hpp"
#include "core/files/files.hpp"
#include "launcher_updates/manifest.hpp"
#include "platform/file_system.hpp"

namespace {

using namespace orvel;

int usage() {
  std::fprintf(stderr,
               "usage: orvel_release_tool keygen PRIVATE_KEY_FILE\n"
               "       orvel_release_tool sign PRIVATE_KEY_FILE VERSION INSTALLER [BASE]\n");
  return 2;
}

int keygen(const char* path) {
  auto seed = core::random_bytes(core::ed25519_seed_size);
  if (!seed) return std::fprintf(stderr, "no random bytes\n"), 1;
  auto file = platform::create_new_file(path, 0600);
  if (!file) return std::fprintf(stderr, "%s: %s\n", path, file.error().message().c_str()), 1;
  if (platform::write_all(file->get(), core::base64_encode(*seed) + "\n") ||
      platform::flush_file(file->get())) {
    return std::fprintf(stderr, "%s: cannot write\n", path), 1;
  }
  std::printf("%s\n", core::base64_encode(*core::ed25519_public_key(*seed)).c_str());
  return 0;
}

int sign(const char* key_path, const char* version, const char* installer, const char* base) {
  auto key_text = core::read_capped_regular_file(key_path, 128);
  if (!key_text) return std::fprintf(stderr, "%s: no key file\n", key_path), 1;
  while (!key_text->empty() && (key_text->back() == '\n' || key_text->back() == '\r')) {
    key_text->pop_back();
  }
  auto seed = core::base64_decode(*key_text);
  if (!seed || seed->size() != core::ed25519_seed_size) {
    return std::fprintf(stderr, "%s: not a private key\n", key_path), 1;
  }
  std::ifstream in(installer, std::ios::binary);
  if (!in) return std::fprintf(stderr, "%s: cannot read\n", installer), 1;
  core::Hasher hasher(core::HashAlgorithm::sha256);
  std::uint64_t size = 0;
  std::string buffer(1 << 16, '\0');
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    hasher.update(std::string_view(buffer.data(), got));
    size += got;
  }
  launcher_updates::UpdateManifest manifest;
  manifest.channel = std::string(launcher_updates::kReleaseChannel);
  manifest.version = version;
  manifest.url = launcher_updates::expected_installer_url(base, version);
  manifest.size = size;
  manifest.sha256 = hasher.finish_hex();
  const std::string message = launcher_updates::signed_release_message(manifest);
  auto signature = core::sign_ed25519(*seed, core::as_bytes(message));
  if (!signature) return std::fprintf(stderr, "cannot sign\n"), 1;
  manifest.signature = core::base64_encode(*signature);

  launcher_updates::UpdateSettings settings;
  settings.release_download_base = base;
  settings.update_public_key = core::base64_encode(*core::ed25519_public_key(*seed));
  if (auto verified = launcher_updates::verify_release(manifest, settings); !verified) {
    return std::fprintf(stderr, "the manifest would be refused: %s\n", verified.error().c_str()), 1;
  }
  auto bytes = launcher_updates::write_update_manifest(manifest);
  if (!bytes) return std::fprintf(stderr, "cannot write the manifest\n"), 1;
  std::printf("%s", bytes->c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "keygen") == 0) return keygen(argv[2]);
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "sign") == 0) {
    return sign(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : ORVEL_RELEASE_DOWNLOAD_BASE);
  }
  return usage();
}
