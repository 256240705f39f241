// Writes the fakes' test CA and a server certificate for localhost and 127.0.0.1 into a folder, so
// the gateway and Node's client trust the same authority as every other fake.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "fakes/test_pki.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hosted_pki_export FOLDER\n");
    return 2;
  }
  std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  auto leaf = orvel::fakes::server_certificate({"localhost"});
  auto copy = std::filesystem::copy_options::overwrite_existing;
  std::filesystem::copy_file(orvel::fakes::test_ca_file(), out / "ca.pem", copy);
  std::filesystem::copy_file(leaf.certificate, out / "cert.pem", copy);
  std::filesystem::copy_file(leaf.private_key, out / "key.pem", copy);
  ::chmod((out / "key.pem").c_str(), 0600);
  return 0;
}
