// A second launcher process that installs one Nexus file, for tests that kill it part-way:
//   nexus_child KEY_FOLDER PROFILE_ID MOD_ID FILE_ID [N]
// runs the whole install (HOME and ORVEL_TEST_NETWORK come from the parent) and prints "ok" or
// the refusal; with N it gets SIGKILL right after its Nth file operation.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/runtime/runtime.hpp"
#include "platform/file_faults.hpp"
#include "protected_store/protected_data.hpp"
#include "rdr2_nexus/install.hpp"

int main(int argc, char** argv) {
  using namespace orvel;
  if (argc < 5) return 64;
  protected_store::ProtectedDataSettings settings;
  settings.key_folder = argv[1];
  settings.use_secret_service = false;
  protected_store::set_protected_data_settings(settings);
  if (argc > 5) {
    platform::testing::inject_file_fault(std::nullopt, std::strtoull(argv[5], nullptr, 10),
                                         platform::testing::FaultAction::kill_after);
  }
  auto done = rdr2_nexus::install_nexus_file(
      core::runtime(), argv[2], static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)),
      static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)));
  const std::string line = (done ? std::string("ok") : done.error()) + "\n";
  (void)::write(STDOUT_FILENO, line.data(), line.size());
  // The process-wide runtime is never torn down; leave without running its destructors.
  std::_Exit(done ? 0 : 1);
}
