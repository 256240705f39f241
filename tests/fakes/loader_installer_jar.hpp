#pragma once
// Forge and NeoForge style installer jars for tests: a small real Java program, compiled once per
// test process with the machine's JDK, packed with a description of what it should do. Run as
// "java -jar installer.jar --installClient <game folder>" it checks its arguments and the game
// folder's "launcher_profiles.json" (as real installers do), prints the given output, writes the
// given version profile to "versions/<id>/<id>.json", notes its working folder and arguments in
// "installer-ran.txt" of the game folder, and exits with the given code.
#include <optional>
#include <string>

namespace orvel::fakes {

struct FakeInstallerBehaviour {
  std::optional<std::string> profile_id{};    // none: writes no profile
  std::string profile_json{};                 // written as it stands
  std::optional<std::string> version_json{};  // the jar's own "version.json" (NeoForge reads it)
  int exit_code = 0;
  std::string stdout_text{};
  std::string stderr_text{};
};

// The jar's bytes; none when this machine has no JDK (javac and jar in /usr/bin).
std::optional<std::string> make_fake_installer_jar(const FakeInstallerBehaviour& behaviour);

bool machine_has_jdk();

}  // namespace orvel::fakes
