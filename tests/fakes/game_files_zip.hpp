#pragma once
// A tiny writer of stored (uncompressed) zip archives, enough for the natives jars the fake game
// publisher serves.
#include <string>
#include <utility>
#include <vector>

namespace orvel::fakes {

// Members in the given order, each (name, content).
std::string make_stored_zip(const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace orvel::fakes
