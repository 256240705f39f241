#pragma once
// Which file of a catalog release gets installed, and its check before any byte is downloaded.
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "mod_catalog/wire_records.hpp"
#include "mod_install/planned_file.hpp"

namespace orvel::mod_install {

inline constexpr std::string_view kNoVerifiableFile =
    "No supported, verifiable file was found for this release.";

struct ChosenReleaseFile {
  mod_catalog::ProviderFile file;  // its filename is the name in the modpack
  ReleaseFileTarget target;
};

// The first primary file with a safe name, else the only file with one. It must then declare 4
// bytes to 256 MiB, a SHA-512 of 128 hexadecimal digits, and an https address on the catalog's
// file host (no port, user information, query or fragment) under
// "/data/{project}/versions/{release}/" with exactly one non-empty segment after it.
orvel::expected<ChosenReleaseFile, std::string> choose_release_file(
    const mod_catalog::Release& release, std::string_view extension);

}  // namespace orvel::mod_install
