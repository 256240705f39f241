#pragma once
// What every run of the main road (the in-process test, the one through the real window, the
// warm-start benchmark) sets up alike: a fake game client compiled here with the machine's JDK
// under the version's main class name, served as the publisher's client, and the connections of
// the sign-in hosts and the game hosts sent to their fakes.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/game_files_publisher.hpp"
#include "fakes/loader_services_fake.hpp"
#include "fakes/signin_fake.hpp"

namespace orvel::fakes {

// The class FakeClient: prints what a careless game might (its access token, an authorization
// header), whether its own command line shows the token, and a warning on its error output; with
// `fake.lines` it then prints that many lines a second for `fake.seconds` (30 by default); with
// the `fake.hold` property it then prints "[main/INFO]: playing" and waits for one byte from the
// FIFO that property names; exits with the code the `fake.exit` property asks for (0 without it).
extern const char* const kFakeClientSource;
// Fabric's main class, which hands over to FakeClient.
extern const char* const kFakeKnotClientSource;

struct JavaSource {
  std::string file_name;  // e.g. "FakeClient.java"
  std::string text;
};

struct JarOptions {
  // Files put beside the classes, by their path in the jar.
  std::vector<std::pair<std::string, std::string>> resources;
  bool compress = true;
  // The class `java -jar` starts; none: the jar has no entry point.
  std::string main_class;
};

// Compiles `sources` for Java 8 with javac and jar of `jdk_bin` in folders under `work`, and
// returns the jar's bytes; the failing tool's error output when it fails.
orvel::expected<std::string, std::string> build_java_jar(const std::filesystem::path& jdk_bin,
                                                         const std::filesystem::path& work,
                                                         const std::vector<JavaSource>& sources,
                                                         const JarOptions& options = {});

// Builds FakeClient and KnotClient into the publisher's client jar, puts its digest and size in
// the version's metadata, and publishes.
orvel::expected<void, std::string> publish_fake_client(FakeGamePublisher& publisher,
                                                       const std::filesystem::path& jdk_bin,
                                                       const std::filesystem::path& work);

// The Fabric side of the road through the real window: 1.20.1 in the loader's game list, and its
// loader 0.16.5 listed stable with its profile.
void serve_fabric_1_20_1(FakeServer& game_files, FakeLoaderServices& loaders);

// CONNECT_TO entries for the sign-in fake's hosts, then every public game host to `game_files`.
// The sign-in hosts come first: libcurl takes the first entry that names a host.
std::vector<std::string> sign_in_and_game_hosts(const SignInFake& sign_in,
                                                const FakeServer& game_files);

}  // namespace orvel::fakes
