// The services a launch of Minecraft needs, faked on loopback for bench/shell/console_page.py:
// the sign-in hosts with a browser stand-in that follows the sign-in address, the game-file hosts
// with Fabric 1.20.1, and a game client that prints --lines lines a second (the main road's fake
// client). Prints the launcher's environment for them as one JSON line on standard output, then
// serves until standard input closes. Built only with the tests; never shipped.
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
#include "fakes/signin_fake.hpp"

namespace fs = std::filesystem;
namespace fakes = orvel::fakes;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: orvel_bench_console_fixture WORK_FOLDER LINES_PER_SECOND [SECONDS]\n");
    return 2;
  }
  const fs::path work = argv[1];
  const std::string rate = argv[2];
  const std::string seconds = argc > 3 ? argv[3] : "600";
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
  fakes::FakeGamePublisher publisher{game_files, fakes::FakeVersionShape{.main_class = "FakeClient"}};
  fakes::FakeLoaderServices loaders{game_files};
  publisher.metadata["arguments"]["jvm"].push_back("-Dfake.lines=" + rate);
  publisher.metadata["arguments"]["jvm"].push_back("-Dfake.seconds=" + seconds);
  if (auto published = fakes::publish_fake_client(publisher, jdk / "bin", work / "client"); !published) {
    std::fprintf(stderr, "%s\n", published.error().c_str());
    return 1;
  }
  fakes::serve_fabric_1_20_1(game_files, loaders);
  const fs::path network = work / "network.json";
  fakes::write_test_network_file(network, fakes::sign_in_and_game_hosts(sign_in, game_files));
  const fs::path browser =
      fakes::write_test_browser(work, sign_in, fakes::BrowserBehaviour::follow, work / "opened.log");
  const nlohmann::json env = {
      {"ORVEL_TEST_NETWORK", network.string()},
      {"ORVEL_TEST_OPENER", browser.string()},
      {"VITE_MICROSOFT_CLIENT_ID", "orvel-test-client"},
      {"ORVEL_JAVA_PATH", (jdk / "bin" / "java").string()},
      {"JAVA_HOME", jdk.string()},
  };
  std::printf("%s\n", env.dump().c_str());
  std::fflush(stdout);
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
