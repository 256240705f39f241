/*
 * Turns each name and content pair into a member for the shared zip helper, in the order given,
 * and returns the archive's bytes.
 */
#include "fakes/game_files_zip.hpp"

#include "support/crafted_zip.hpp"

namespace orvel::fakes {

std::string make_stored_zip(const std::vector<std::pair<std::string, std::string>>& members) {
  std::vector<testing::CraftedMember> honest;
  honest.reserve(members.size());
  for (const auto& [name, content] : members) {
    honest.push_back(testing::honest_member(name, content, false));
  }
  return testing::crafted_zip(honest);
}

}  // namespace orvel::fakes
