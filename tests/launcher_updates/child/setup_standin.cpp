// Stand-ins for the setup program, chosen by ORVEL_FAKE_SETUP: "fail" exits 3; "stale" exits 0
// and changes nothing; "note" writes the SHA-256 of its own running image and its arguments, one
// a line, to the file ORVEL_FAKE_SETUP_NOTE names, then exits 3.
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  const char* mode = std::getenv("ORVEL_FAKE_SETUP");
  const std::string chosen = mode ? mode : "";
  if (chosen == "stale") return 0;
  if (chosen == "note") {
    std::ifstream self("/proc/self/exe", std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(self)),
                            std::istreambuf_iterator<char>());
    unsigned char sum[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(image.data()), image.size(), sum);
    std::ofstream note(std::getenv("ORVEL_FAKE_SETUP_NOTE"));
    for (const unsigned char byte : sum) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", byte);
      note << hex;
    }
    note << '\n';
    for (int i = 1; i < argc; ++i) note << argv[i] << '\n';
  }
  return 3;
}
