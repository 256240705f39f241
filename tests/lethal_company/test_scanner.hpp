#pragma once
// Scanners for tests: the real clamscan with a one-line signature database that matches only the
// standard harmless antivirus test file, and fake scanners written as small shell scripts.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/files.hpp"

namespace orvel::lethal_company::testing {

// The industry's standard harmless test file (68 bytes); never a real virus.
inline std::string eicar() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");
}

inline std::filesystem::path write_script(const std::filesystem::path& path,
                                          const std::string& body) {
  orvel::testing::write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// A wrapper running the real clamscan with a database that knows only the test file.
inline std::filesystem::path clamscan_with_test_database(const std::filesystem::path& folder) {
  const std::filesystem::path database = folder / "test.hdb";
  orvel::testing::write_file(database,
                             "44d88612fea8a8f36de82e1278abb02f:68:Orvel.Test.Signature\n");
  return write_script(folder / "clamscan-test",
                      "exec /usr/bin/clamscan -d '" + database.string() + "' \"$@\"");
}

}  // namespace orvel::lethal_company::testing
