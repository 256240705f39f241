// A separate process that rebuilds one Lethal Company profile for two selections in turn, through
// the fakes of its parent, so the parent can kill it at any moment of a build.
//
// usage: lc_profile_child <profile id> <selection A> <selection B> [kill-after-move <n>]
// Selections are comma-separated package ids. With ORVEL_TEST_NETWORK naming the parent's fakes
// and ORVEL_TEST_SCANNER a scanner. With "kill-after-move", the n-th folder move kills the process
// right after it has run.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "lethal_company/profile_build.hpp"
#include "platform/file_faults.hpp"

namespace {

std::vector<std::string> ids_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string id; std::getline(in, id, ',');) {
    if (!id.empty()) out.push_back(id);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvel;
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr, "usage: lc_profile_child <id> <selection A> <selection B>\n");
    return 2;
  }
#ifdef ORVEL_TEST_HOOKS
  if (argc == 6) {
    platform::testing::inject_file_fault(platform::FileOp::move,
                                         std::strtoull(argv[5], nullptr, 10),
                                         platform::testing::FaultAction::kill_after);
  }
#else
  if (argc == 6) return 2;
#endif
  const std::vector<std::string> selections[] = {ids_of(argv[2]), ids_of(argv[3])};
  for (unsigned round = 0;; ++round) {
    auto built = lethal_company::prepare_profile(selections[round % 2],
                                                 lethal_company::Game::lethal_company, argv[1]);
    if (!built) {
      std::fprintf(stderr, "%s\n", built.error().c_str());
      return 1;
    }
  }
}
