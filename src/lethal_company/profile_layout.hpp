#pragma once
// Where a profile folder lies and how an extracted package is laid into the profile being built:
// the game's BepInEx pack at the root, every other package sorted into BepInEx folders by a fixed
// table of rules.
//
// The game sees the profile through a file system that does not tell "Plugins" from "plugins", so
// in the staged profile a name that matches an existing entry ignoring ASCII case takes that
// entry's spelling: folders merge, and a file landing on an existing file replaces it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "lethal_company/games.hpp"
#include "lethal_company/resolution.hpp"

namespace orvel::lethal_company {

inline constexpr std::size_t kMaxProfileIdBytes = 80;
inline constexpr std::string_view kInvalidProfileId = "The modpack ID is invalid.";

bool is_valid_profile_id(std::string_view id);
// The own data root / the row's profiles key / "profiles" / id. Creates and checks nothing.
orvel::expected<std::filesystem::path, std::string> profile_dir(const BepInExGame& game,
                                                                std::string_view id);

// Every character that is not an ASCII letter, digit, "-", "." or "_" becomes one "_".
void slugify(std::string_view text, std::string& out);
std::string slugify(std::string_view text);

// Every file below `folder` (a link counts as a file), relative to `root`, depth first.
orvel::expected<void, std::string> list_staged_files(const std::filesystem::path& root,
                                                     const std::filesystem::path& folder,
                                                     std::vector<std::filesystem::path>& out);

// The staged profile as the game will see it: names compared ignoring ASCII case, each taking the
// spelling of the first entry laid under it. The profile starts empty and only this object writes
// into it, so the spellings are known without listing the folders again.
class StagedProfile {
 public:
  explicit StagedProfile(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  // The path `relative` lands at, its folders created (with their existing spellings).
  orvel::expected<std::filesystem::path, std::string> place(
      const std::vector<std::string>& relative);
  // The path an entry laid under `relative` has, when one was laid.
  std::optional<std::filesystem::path> find(const std::vector<std::string>& relative) const;

 private:
  struct Folder {
    std::map<std::string, std::string> names;  // folded name -> spelling
  };
  std::filesystem::path root_;
  std::map<std::string, Folder> folders_;  // folded relative folder ("" for the root)
};

// Copies one file into place (its folders made, an existing file replaced) and counts it. The
// source is opened without blocking and must be a regular file once links are followed.
orvel::expected<void, std::string> install_staged_file(const std::filesystem::path& source,
                                                       const std::filesystem::path& destination,
                                                       std::uint64_t& counter);

// Lays one extracted package into the staged profile. The package's files are moved, not copied:
// the extraction folder is discarded with the staging folder anyway.
orvel::expected<void, std::string> install_package_into_profile(
    const std::filesystem::path& extracted, StagedProfile& profile, const ResolvedPackage& package,
    const BepInExGame& game, std::uint64_t& counter);

}  // namespace orvel::lethal_company
