#pragma once
// One file an installation adds: where it is downloaded from, what it must hash to, the name it
// gets in the content folder and the manifest item that describes it.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace orvel::mod_install {

// The download target of a chosen release file once it passed its checks.
struct ReleaseFileTarget {
  std::string url;     // the normalised https address on the catalog's file host
  std::string sha512;  // 128 lower-case hexadecimal digits
};

struct PlannedFile {
  std::string url;
  std::string sha512;
  std::uint64_t size = 0;  // the declared size the download must match
  std::string file_name;   // the name in the content folder, never ending in ".disabled"
  nlohmann::json item;     // the manifest item, an object
};

}  // namespace orvel::mod_install
