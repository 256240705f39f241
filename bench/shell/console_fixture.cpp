// The services a launch of Minecraft needs, faked on loopback for bench/shell/console_page.py:
// the sign-in hosts with a browser stand-in that follows the sign-in address, the game-file hosts
// with Fabric 1.20.1, and a game client that prints --lines lines a second (the main road's fake
// client). Prints the launcher's environment for them as one JSON line on standard output, then
// serves until standard input closes. Built only with the tests; never shipped.
//
// With --host (for bench/shell/host_console_page.py) the loader's server launcher is the fake
// server jar, which prints 1,000 lines a second once up (ORVEL_FAKE_SERVER_MODE in the
// environment).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_network.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/game_files_publisher.hpp"
#include "fakes/loader_services_fake.hpp"
#include "fakes/main_road_fixture.hpp"
#include "fakes/minecraft_server_fake.hpp"
#include "fakes/signin_fake.hpp"

namespace fs = std::filesystem;
namespace fakes = orvel::fakes;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: orvel_bench_console_fixture WORK_FOLDER LINES_PER_SECOND [SECONDS] [--host]\n");
    return 2;
  }
  const fs::path work = argv[1];
  const std::string rate = argv[2];
  const std::string seconds = argc > 3 ? argv[3] : "600";
  const bool host = argc > 4 && std::string(argv[4]) == "--host";
  std::error_code ec;
  const fs::path java = fs::canonical("/usr/bin/java", ec);
  if (ec) {
    std::fprintf(stderr, "no JDK on this machine\n");
    return 1;
  }
  const fs::path jdk = java.parent_path().parent_path();
  fs::create_directories(work / "client");

  fakes::SignInFake sign_in;
  fakes::FakeServer game_files;
  fakes::FakeGamePublisher publisher{game_files,
                                     fakes::FakeVersionShape{.main_class = "FakeClient"}};
  fakes::FakeLoaderServices loaders{game_files};
  publisher.metadata["arguments"]["jvm"].push_back("-Dfake.lines=" + rate);
  publisher.metadata["arguments"]["jvm"].push_back("-Dfake.seconds=" + seconds);
  if (auto published = fakes::publish_fake_client(publisher, jdk / "bin", work / "client");
      !published) {
    std::fprintf(stderr, "%s\n", published.error().c_str());
    return 1;
  }
  fakes::serve_fabric_1_20_1(game_files, loaders);
  if (host) {
    // Padded past the size below which a Fabric server launcher counts as cut short.
    auto server_jar = fakes::build_fake_minecraft_server(jdk / "bin", work / "server", 20'000);
    if (!server_jar) {
      std::fprintf(stderr, "%s\n", server_jar.error().c_str());
      return 1;
    }
    publisher.set_server_jar(*server_jar);
    loaders.fabric_installer_list(
        fakes::FakeLoaderServices::fabric_installer_list_body({{"1.0.1", true}}));
    loaders.fabric_server_launcher("1.20.1", "0.16.5", "1.0.1", *server_jar);
    publisher.publish();
  }
  const fs::path network = work / "network.json";
  fakes::write_test_network_file(network, fakes::sign_in_and_game_hosts(sign_in, game_files));
  const fs::path browser = fakes::write_test_browser(work, sign_in, fakes::BrowserBehaviour::follow,
                                                     work / "opened.log");
  nlohmann::json env = {
      {"ORVEL_TEST_NETWORK", network.string()},
      {"ORVEL_TEST_OPENER", browser.string()},
      {"VITE_MICROSOFT_CLIENT_ID", "orvel-test-client"},
      {"ORVEL_JAVA_PATH", (jdk / "bin" / "java").string()},
      {"JAVA_HOME", jdk.string()},
  };
  if (host) {
    env["ORVEL_FAKE_SERVER_MODE"] = fakes::fake_server_mode_word(fakes::FakeServerMode::chatter);
    for (const char* folder : {"run", "tmp"}) {
      fs::create_directories(work / folder);
      fs::permissions(work / folder, fs::perms::owner_all);
    }
    env["XDG_RUNTIME_DIR"] = (work / "run").string();
    env["TMPDIR"] = (work / "tmp").string();
  }
  std::printf("%s\n", env.dump().c_str());
  std::fflush(stdout);
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
