#pragma once
// A throw-away certificate authority and server certificates, made with the openssl command line
// the first time a test process asks for them and kept in a temporary folder until it exits.
#include <filesystem>
#include <string>
#include <vector>

namespace orvel::fakes {

struct ServerCertificate {
  std::filesystem::path certificate;  // PEM, signed by the test CA
  std::filesystem::path private_key;  // PEM
};

// The CA certificate (PEM) a client must trust to accept the fakes.
const std::filesystem::path& test_ca_file();

// A leaf certificate for `dns_names` (plus the IP address 127.0.0.1), one per distinct name set
// per process. Aborts the test process when openssl fails: no fake can run without it.
ServerCertificate server_certificate(const std::vector<std::string>& dns_names);

// The public host names the fakes stand in for, so URLs in tests keep their real hosts.
const std::vector<std::string>& default_fake_hosts();

}  // namespace orvel::fakes
