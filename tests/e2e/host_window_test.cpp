// Hosting a world through the real window, in a network namespace of its own
// (tests/minecraft_host/in_network_namespace.sh): the page calls the server commands as the local
// server panel does, and the window's close is held while the server still runs. The fake
// services, the browser stand-in and the fake game client are the main road's; the server is the
// fake server jar.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "e2e/driver.hpp"
#include "e2e/window_test.hpp"
#include "fakes/fake_network.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/game_files_publisher.hpp"
#include "fakes/loader_services_fake.hpp"
#include "fakes/main_road_fixture.hpp"
#include "fakes/minecraft_server_fake.hpp"
#include "fakes/signin_fake.hpp"
#include "minecraft_host/lock_holder.hpp"

namespace orvel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Finds the JDK by following /usr/bin/java through its symlinks and going up two levels, so
// /usr/lib/jvm/x/bin/java gives /usr/lib/jvm/x. Returns nothing when java is missing or when its
// folder lacks javac or jar.
std::optional<fs::path> machine_jdk() {
  std::error_code ec;
  // The error_code overload turns a missing java into an empty result; the plain overload would
  // throw instead.
  const fs::path java = fs::canonical("/usr/bin/java", ec);
  if (ec) return std::nullopt;
  const fs::path home = java.parent_path().parent_path();
  // A bare runtime has java without the compiler or jar tool, and the fakes are built from this
  // bin folder.
  for (const char* tool : {"java", "javac", "jar"}) {
    if (!fs::exists(home / "bin" / tool, ec)) return std::nullopt;
  }
  return home;
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // The stream is a temporary, so the file is flushed and closed when this statement ends and the
  // next step can read it.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// The fake client plays until a byte comes through this FIFO; the byte is sent when the test ends.
class HeldClient {
 public:
  explicit HeldClient(const fs::path& fifo) : path_(fifo) {
    // O_RDWR lets the open return at once on Linux; a write-only open would block here until the
    // client opened its end. It also keeps a writer on the FIFO, so the client's read waits for
    // the byte and does not see end of file.
    if (::mkfifo(fifo.c_str(), 0600) == 0) fd_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~HeldClient() {
    // When the FIFO could not be made or opened, fd_ is still -1 and there is nothing to release.
    if (fd_ >= 0) {
      (void)::write(fd_, "x", 1);
      ::close(fd_);
    }
  }
  // Not copyable: two objects with one descriptor would both send a byte and close it.
  HeldClient(const HeldClient&) = delete;
  HeldClient& operator=(const HeldClient&) = delete;
  bool ok() const { return fd_ >= 0; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int fd_ = -1;
};

// Fixture that puts fake sign-in, game files and loader services behind a launcher running on a
// fresh home folder. SetUp prepares the files the environment points to, then starts the session;
// the helpers below talk to the launcher through its page.
class HostWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server announces the machine's network address; only a namespace made for the test
    // may be the one it finds.
    const char* mode = std::getenv("ORVEL_HOST_NAMESPACE");
    // GTEST_SKIP returns from SetUp and the test body does not run, so session_ may stay null here
    // without harm.
    if (!mode) GTEST_SKIP() << "runs in its own network namespace";
    lan_ = std::string(mode) == "lan";
    if (!on_path("Xvfb") || !on_path("WebKitWebDriver"))
      GTEST_SKIP() << "needs Xvfb and WebKitWebDriver";
    jdk_ = machine_jdk();
    if (!jdk_) GTEST_SKIP() << "no JDK on this machine";
    ASSERT_TRUE(fs::exists(launcher_binary())) << launcher_binary();

    auto published = fakes::publish_fake_client(publisher_, *jdk_ / "bin", work_.path());
    ASSERT_TRUE(published) << published.error();
    // Padded past the size below which a Fabric server launcher counts as cut short.
    auto server_jar =
        fakes::build_fake_minecraft_server(*jdk_ / "bin", work_.path() / "server", 20'000);
    ASSERT_TRUE(server_jar) << server_jar.error();
    // The jar is handed over before publish() below, as is the extra JVM argument.
    publisher_.set_server_jar(*server_jar);
    // Fabric modpacks start through the loader's game list and host through its server launcher.
    fakes::serve_fabric_1_20_1(game_files_, loaders_);
    loaders_.fabric_installer_list(
        fakes::FakeLoaderServices::fabric_installer_list_body({{"1.0.1", true}}));
    // Offers the same fake jar as the Fabric server launcher. Version 1.0.1 has to match the one
    // entry in the installer list above.
    loaders_.fabric_server_launcher("1.20.1", "0.16.5", "1.0.1", *server_jar);
    ASSERT_TRUE(client_.ok()) << client_.path();
    // The client learns the FIFO's path from a system property, added here to the JVM arguments in
    // the version metadata.
    publisher_.metadata["arguments"]["jvm"].push_back("-Dfake.hold=" + client_.path().string());
    publisher_.publish();

    const fs::path network = work_.path() / "network.json";
    fakes::write_test_network_file(network, fakes::sign_in_and_game_hosts(sign_in_, game_files_));
    const fs::path browser = fakes::write_test_browser(
        work_.path(), sign_in_, fakes::BrowserBehaviour::follow, work_.path() / "opened.log");
    for (const fs::path& folder : {work_.path() / "run", work_.path() / "tmp"}) {
      fs::create_directories(folder);
      // fs::permissions replaces the whole mode by default, leaving rwx for the owner and nothing
      // for others. The XDG specification asks for exactly this on XDG_RUNTIME_DIR.
      fs::permissions(folder, fs::perms::owner_all);
    }
    const std::map<std::string, std::string> env = {
        {"ORVEL_TEST_NETWORK", network.string()},
        {"ORVEL_TEST_OPENER", browser.string()},
        {"VITE_MICROSOFT_CLIENT_ID", "orvel-test-client"},
        {"ORVEL_JAVA_PATH", (*jdk_ / "bin" / "java").string()},
        {"JAVA_HOME", jdk_->string()},
        {"DBUS_SESSION_BUS_ADDRESS", ""},
        {"XDG_RUNTIME_DIR", (work_.path() / "run").string()},
        {"TMPDIR", (work_.path() / "tmp").string()},
        {"NO_AT_BRIDGE", "1"}};
    // Started last, since the environment names the network file, the browser script and the
    // folders made above.
    session_ = std::make_unique<LauncherSession>(launcher_binary(), home_.path(), env);
    ASSERT_TRUE(session_->ready()) << session_->failure();
  }

  // The reply is a two-element array: the outcome first, "resolve" on success, then the value.
  // Callers check reply[0] before they use reply[1].
  nlohmann::json invoke(const std::string& command,
                        const nlohmann::json& args = nlohmann::json::object()) {
    return session_->invoke(command, args);
  }
  // Evaluates one JavaScript expression, not statements, because the text is placed inside
  // done(...). Longer code is therefore wrapped in a function that is called at once, and clicks
  // are written as (click(), null) to give a plain null. A script error fails the test but does
  // not stop it.
  nlohmann::json js(const std::string& expression) {
    const auto result = session_->run_async("done(" + expression + ");");
    EXPECT_TRUE(result.ok) << expression << ": " << result.value.dump();
    return result.value;
  }
  fs::path own_root() const { return session_->data_home() / "dev.orvel.design-preview"; }

  // Creating a modpack resolves with null, so the id is found afterwards by name in the list. The
  // first match wins, so names should be unique within a test. On failure the result is an empty
  // string, which callers must check.
  std::string create_pack(const std::string& name, const std::string& loader = "Vanilla") {
    const auto created = invoke("create_minecraft_modpack",
                                {{"name", name}, {"version", "1.20.1"}, {"loader", loader}});
    EXPECT_EQ(created, nlohmann::json({"resolve", nullptr}));
    const auto listed = invoke("list_minecraft_modpacks");
    for (const auto& pack : listed[1]) {
      if (pack.value("name", "") == name) return pack.value("id", "");
    }
    ADD_FAILURE() << "no modpack " << name << " in " << listed;
    return {};
  }

  // The session's status, polled from the page as the panel does, until `phase` or a later one;
  // every status seen on the way is kept, in order.
  nlohmann::json status_reaching(const std::string& phase, std::vector<nlohmann::json>& seen) {
    static const std::vector<std::string> order = {"preparing", "running", "stopping", "stopped"};
    const auto rank = [&](const nlohmann::json& status) {
      const auto at = std::find(order.begin(), order.end(), status.value("phase", ""));
      // Known phases rank 0 to 3 and an unknown one ranks 4, past them all. Waiting for "running"
      // (1) therefore goes on at "preparing" (0) and ends at "stopping" (2) or at a phase outside
      // the list (4).
      return at == order.end() ? order.size() : static_cast<std::size_t>(at - order.begin());
    };
    const std::size_t wanted = rank(nlohmann::json{{"phase", phase}});
    nlohmann::json now;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto reply = invoke("minecraft_host_status");
      EXPECT_EQ(reply[0], "resolve") << reply;
      now = reply[1];
      // Equal neighbours are stored once, so the list holds changes of status and not one entry
      // for each poll.
      if (seen.empty() || seen.back() != now) seen.push_back(now);
      // A failed session, or one that went past the wanted phase, ends the wait as well.
      if (!now.is_object() || rank(now) >= wanted) return now;
      std::this_thread::sleep_for(100ms);
    }
    return now;
  }

  bool lan_ = false;
  // Members are built in this order and destroyed in reverse. work_ stands before client_, which
  // puts its FIFO in this folder, and so the folder also outlives the FIFO.
  TempDir work_;
  TempDir home_;
  std::optional<fs::path> jdk_;
  fakes::SignInFake sign_in_;
  // Declared before publisher_ and loaders_, which are both constructed from it.
  fakes::FakeServer game_files_;
  fakes::FakeGamePublisher publisher_{game_files_,
                                      fakes::FakeVersionShape{.main_class = "FakeClient"}};
  fakes::FakeLoaderServices loaders_{game_files_};
  // Declared before session_, so the launcher session is torn down first and the client gets its
  // releasing byte after that.
  HeldClient client_{work_.path() / "release"};
  std::unique_ptr<LauncherSession> session_;
};

// Drives hosting through the commands alone: prepare a world, sign in, play, host, close, wait for
// the stop, close again. The order matters, because hosting is offered once the client plays.
TEST_F(HostWindow, ACloseWhileTheServerRunsStopsItFirstAndTheNextCloseEndsTheProgram) {
  const std::string pack = create_pack("Hosted");
  ASSERT_FALSE(pack.empty());
  // The instance folder is named by the part of the id after the colon: "a:b" gives "b". Without a
  // colon, find returns npos, npos + 1 wraps to 0, and the whole id is used.
  const fs::path world =
      own_root() / "instances" / pack.substr(pack.find(':') + 1) / "saves" / "World";
  write(world / "level.dat", "level");
  // Low, so that a server fits beside the client on any machine this runs on.
  const auto saved =
      invoke("save_minecraft_runtime_preferences",
             {{"settings", {{"memoryGb", 2}, {"syncSettings", false}, {"sourceId", nullptr}}}});
  ASSERT_EQ(saved[0], "resolve") << saved;

  const auto begun = invoke("begin_microsoft_login");
  ASSERT_EQ(begun[0], "resolve") << begun;
  // Login takes two calls, joined by the requestId that the first one returns.
  const auto signed_in = invoke("complete_microsoft_login", {{"requestId", begun[1]["requestId"]}});
  ASSERT_EQ(signed_in[0], "resolve") << signed_in;
  const auto playing = invoke("start_minecraft_modpack", {{"id", pack}});
  ASSERT_EQ(playing[0], "resolve") << playing;

  // The page hears the close being held, as the panel will.
  const auto listening = session_->run_async(
      "window.blocked = [];"
      "window.__ORVEL_SHELL__.listen('orvel-host-close-blocked', (e) => "
      "window.blocked.push(e.payload))"
      ".then(() => done(null), (e) => done(String(e)));");
  // The script finishes after listen() has resolved, so the listener is in place before a server
  // exists. Null means it was registered; a string is the reason it was refused.
  ASSERT_TRUE(listening.ok && listening.value.is_null()) << listening.value;

  // Hosting is offered once the client plays.
  nlohmann::json overview;
  const bool offered = wait_until(
      [&] {
        overview = invoke("minecraft_host_overview", {{"id", pack}});
        // A null reason means nothing stands in the way of hosting. The last reply is kept outside
        // the lambda for the failure message and the check of the worlds.
        return overview[0] == "resolve" && overview[1]["reason"].is_null();
      },
      120s);
  ASSERT_TRUE(offered) << overview << invoke("list_minecraft_launches");
  EXPECT_EQ(overview[1]["worlds"], nlohmann::json::array({"World"}));

  const int port = 25565;
  const auto hosted = invoke("start_minecraft_host", {{"id", pack},
                                                      {"options",
                                                       {{"world", "World"},
                                                        {"port", port},
                                                        {"players", 4},
                                                        {"memory", 2},
                                                        {"acceptedEula", true}}}});
  ASSERT_EQ(hosted[0], "resolve") << hosted;
  // The command answers while the server is still being prepared; the later phases are read by
  // polling.
  EXPECT_EQ(hosted[1]["phase"], "preparing");
  const fs::path session_folder =
      own_root() / "host-sessions" / hosted[1]["sessionId"].get<std::string>();

  std::vector<nlohmann::json> seen;
  const auto running = status_reaching("running", seen);
  ASSERT_EQ(running["phase"], "running") << running;
  const std::string ip = lan_ ? "192.168.77.2" : "127.0.0.1";
  EXPECT_EQ(running["address"], ip + ":" + std::to_string(port));
  EXPECT_EQ(running["detail"],
            lan_ ? "Server is ready on your local network." : "Server is ready on this PC.");
  EXPECT_EQ(running["canStop"], true) << running;

  // Taken while the program runs, so that later checks can ask whether this very process has
  // ended.
  const auto launcher = session_->launcher_pid();
  ASSERT_TRUE(launcher);
  js("(document.getElementById('window-close').click(), null)");
  const std::string saving =
      "Orvel is saving the world. You can close the launcher once the server stops.";
  const auto heard = settle_page(*session_, "window.blocked.length > 0", "window.blocked");
  ASSERT_TRUE(heard.ok) << heard.value;
  EXPECT_EQ(heard.value, nlohmann::json::array({saving}));
  // The fake server's input is looked up in fake-stdin.txt. Finding "stop" there shows that the
  // held close asked the server to shut down through its console.
  EXPECT_TRUE(wait_until([&] {
    return read_file(session_folder / "fake-stdin.txt").find("stop") != std::string::npos;
  })) << read_file(session_folder / "fake-stdin.txt");

  // Adds to the same `seen` list, so the order of phases is checked over the whole session.
  const auto stopped = status_reaching("stopped", seen);
  EXPECT_EQ(stopped["phase"], "stopped") << stopped;
  EXPECT_EQ(stopped["detail"], "Server stopped. Your world has been saved.");
  // The held close must not take effect later by itself: the process, its page and the single
  // event are all checked after the server has stopped.
  EXPECT_FALSE(process_ended(*launcher));
  EXPECT_EQ(js("document.documentElement.classList.contains('app-window')"), true);
  EXPECT_EQ(js("window.blocked.length"), 1);
  // The phases only went forward while the page watched.
  std::vector<std::string> phases;
  // Reduces the statuses to their phases and drops repeats, since two statuses may differ in
  // another field and share a phase. A null status becomes "none".
  for (const auto& status : seen) {
    const std::string phase = status.is_object() ? status.value("phase", "") : "none";
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
  }
  EXPECT_EQ(phases.front(), "preparing");
  // Polling may miss a short phase, so gaps are allowed: preparing, running, stopped passes, while
  // preparing, running, preparing fails. "none" is not in the list and sorts after "stopped", so
  // it may not come before a known phase.
  EXPECT_TRUE(std::is_sorted(phases.begin(), phases.end(),
                             [](const std::string& a, const std::string& b) {
                               static const std::vector<std::string> order = {
                                   "preparing", "running", "stopping", "stopped"};
                               return std::find(order.begin(), order.end(), a) <
                                      std::find(order.begin(), order.end(), b);
                             }))
      << nlohmann::json(phases);
  EXPECT_THAT(read_file(session_folder / "server.properties"), HasSubstr("server-ip=" + ip + "\n"));

  // Nothing holds the window now.
  session_->run_async(
      "setTimeout(() => document.getElementById('window-close').click(), 100); done(null);");
  // The click is put off by 100 ms so that the script can answer before the page goes away with
  // the program.
  EXPECT_TRUE(wait_until([&] { return process_ended(*launcher); }));
}

// The panel itself, driven as a person would, on a Fabric modpack whose fake client plays: the
// refusals first (no worlds, a world the game holds, a taken port), then a world hosted, copied,
// held through a window close and stopped, and a second close that ends the program.
TEST_F(HostWindow, ThePanelHostsARunningFabricModpacksWorldAndHoldsTheFirstClose) {
  const std::string pack = create_pack("Woven", "Fabric");
  ASSERT_FALSE(pack.empty());
  const fs::path saves = own_root() / "instances" / pack.substr(pack.find(':') + 1) / "saves";
  const auto saved =
      invoke("save_minecraft_runtime_preferences",
             {{"settings", {{"memoryGb", 2}, {"syncSettings", false}, {"sourceId", nullptr}}}});
  ASSERT_EQ(saved[0], "resolve") << saved;
  const auto begun = invoke("begin_microsoft_login");
  ASSERT_EQ(begun[0], "resolve") << begun;
  ASSERT_EQ(invoke("complete_microsoft_login", {{"requestId", begun[1]["requestId"]}})[0], "resolve");

  // Waits much longer than one page script may: the client and the server take their time.
  const auto until = [&](const std::string& condition, std::chrono::seconds patience = 150s) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    nlohmann::json now;
    do {
      const auto result = settle_page(*session_, condition, "Boolean(" + condition + ")");
      now = result.value;
      if (result.ok && now == true) return true;
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "never: " << condition << " " << now.dump() << "; the panel shows "
                  << session_->run_async("done(['minecraft-host-title', 'minecraft-host-state-title',"
                                         " 'minecraft-host-message'].map((id) => document.getElementById(id).textContent)"
                                         ".concat([window.seen ?? null, {"
                                         " open: document.getElementById('minecraft-host-dialog').open,"
                                         " accepted: document.getElementById('minecraft-host-accept').checked,"
                                         " start: document.getElementById('minecraft-host-start').disabled,"
                                         " play: document.getElementById('pack-play').textContent.trim(),"
                                         " hash: location.hash }]))").value.dump()
                  << "; the back end says " << invoke("minecraft_host_status").dump();
    return false;
  };
  const auto click = [&](const std::string& selector) {
    const auto clicked = click_when_still(*session_, selector);
    EXPECT_TRUE(clicked.ok) << selector << ": " << clicked.value.dump();
  };
  // This and text_of return JavaScript source, not a value, so the pieces can be joined with &&
  // for until() or evaluated by js().
  const auto shown = [](const std::string& id) {
    return "!document.getElementById('" + id + "').hidden";
  };
  const auto text_of = [](const std::string& id) {
    return "document.getElementById('" + id + "').textContent";
  };
  // With ORVEL_SCREENSHOT_DIR set (scripts/screenshots.sh), pictures of the dialog on the way.
  const char* shots = std::getenv("ORVEL_SCREENSHOT_DIR");
  // Does nothing when the variable is unset or empty. Otherwise it saves one picture for each
  // size, such as host-setup-740x480.png, and leaves the window at 1180x720.
  const auto shoot = [&](const std::string& name) {
    if (!shots || !*shots) return;
    fs::create_directories(shots);
    for (const auto& [width, height] : {std::pair{740, 480}, std::pair{1180, 720}}) {
      session_->command("POST", "/session/" + session_->session_id() + "/window/rect",
                        {{"width", width}, {"height", height}});
      // Gives the page time to lay itself out at the new size before the picture is taken.
      std::this_thread::sleep_for(600ms);
      std::ofstream(fs::path(shots) / (name + "-" + std::to_string(width) + "x" +
                                       std::to_string(height) + ".png"),
                    std::ios::binary)
          << session_->screenshot();
    }
  };
  const std::string footer = text_of("minecraft-host-message");
  const std::string red = "document.getElementById('minecraft-host-message').hasAttribute('data-error')";
  const std::string accepted = "document.getElementById('minecraft-host-accept').checked";
  // The box ticked and the start button enabled, as a person sees them before pressing it.
  const std::string startable =
      accepted + " && !document.getElementById('minecraft-host-start').disabled";

  // dump() turns the id into a quoted JavaScript string, and encodeURIComponent escapes its colon
  // for the hash.
  js("(location.hash = '#modpacks/' + encodeURIComponent(" + nlohmann::json(pack).dump() +
     "), null)");
  click("#pack-play");
  ASSERT_TRUE(until(shown("pack-host") + " && " + text_of("pack-host") + ".trim() === 'Host server'"));
  // Every heading and footer the panel shows, in order.
  js("(() => { window.seen = { titles: [], footers: [] };"
     " const el = (id) => document.getElementById(id);"
     " const note = () => { const t = el('minecraft-host-state').hidden ? '' : el('minecraft-host-state-title').textContent;"
     "   if (t && seen.titles.at(-1) !== t) seen.titles.push(t);"
     "   const f = el('minecraft-host-message').textContent; if (seen.footers.at(-1) !== f) seen.footers.push(f); };"
     " new MutationObserver(note).observe(el('minecraft-host-dialog'),"
     "   { subtree: true, childList: true, characterData: true, attributes: true }); return null; })()");

  // No worlds yet.
  click("#pack-host");
  ASSERT_TRUE(until(footer + " === 'No worlds found. Create a world in this modpack first.'", 30s));
  EXPECT_EQ(js("[...document.getElementById('minecraft-host-world').options].map((o) => o.textContent)"),
            nlohmann::json::array({"No worlds available"}));
  // With the box ticked, the missing world is what must keep the start button disabled.
  click("#minecraft-host-accept");
  EXPECT_EQ(js("document.getElementById('minecraft-host-start').disabled"), true);
  click("#minecraft-host-close");

  // Created as beta, then Alpha, so the order expected below cannot come from the order of
  // creation.
  for (const char* world : {"beta", "Alpha"}) write(saves / world / "level.dat", "level");
  click("#pack-host");
  ASSERT_TRUE(until(shown("minecraft-host-form") + " && " + footer + " === ''", 30s));
  EXPECT_EQ(js("[...document.getElementById('minecraft-host-world').options].map((o) => o.value)"),
            nlohmann::json::array({"Alpha", "beta"}));
  // The tick from the first opening must not carry over to the next one.
  EXPECT_EQ(js(accepted), false);
  const auto overview = invoke("minecraft_host_overview", {{"id", pack}});
  ASSERT_EQ(overview[0], "resolve") << overview;
  // The slider's maximum never goes below 2: a maxRam of 1 gives 2, and 8 stays 8. The DOM returns
  // max as a string, hence to_string in the check.
  const int max_ram = std::max(2, overview[1]["maxRam"].get<int>());
  EXPECT_EQ(js("document.getElementById('minecraft-host-memory').max"), std::to_string(max_ram));
  shoot("host-setup");

  // The game holds the world open.
  {
    // Holds Alpha's session.lock until the end of this block. It has to be released there, since
    // the same world is hosted further down.
    minecraft_host::LockHolder holder(work_.path() / "lock", saves / "Alpha" / "session.lock");
    click("#minecraft-host-accept");
    ASSERT_TRUE(until(startable, 30s));
    click("#minecraft-host-start");
    ASSERT_TRUE(until(footer + " === \"Leave this world and return to Minecraft's main menu before hosting.\"", 30s));
    EXPECT_EQ(js(red), true);
  }

  // The port is taken on this machine.
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(25570);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  // Setting value from a script fires no event, so the input event is sent by hand for the panel
  // to notice the new port.
  js("(() => { const port = document.getElementById('minecraft-host-port'); port.value = '25570';"
     " port.dispatchEvent(new Event('input', { bubbles: true })); return null; })()");
  // The box is not ticked again here; the tick from the refusal over the open world is still in
  // place.
  click("#minecraft-host-start");
  // Visibility is checked too, because a hidden element still returns its textContent.
  ASSERT_TRUE(until(text_of("minecraft-host-state-title") + " === 'Server couldn’t start' && " + shown("minecraft-host-state")));
  EXPECT_EQ(js(footer), "Port 25570 could not be opened on this PC. Choose another port.");
  EXPECT_EQ(js(red), true);
  shoot("host-failed");
  ::close(taken);
  click("#minecraft-host-back");
  ASSERT_TRUE(until(shown("minecraft-host-form"), 30s));
  // After a failed start the terms have to be accepted anew, which is why the box is ticked again
  // below.
  EXPECT_EQ(js(accepted), false);

  // Hosted.
  js("(() => { const port = document.getElementById('minecraft-host-port'); port.value = '25565';"
     " port.dispatchEvent(new Event('input', { bubbles: true })); return null; })()");
  click("#minecraft-host-accept");
  ASSERT_TRUE(until(startable, 30s));
  click("#minecraft-host-start");
  shoot("host-starting");
  ASSERT_TRUE(until(text_of("minecraft-host-state-title") + " === 'Server online'"));
  const std::string ip = lan_ ? "192.168.77.2" : "127.0.0.1";
  const std::string where = ip + ":25565";
  EXPECT_EQ(js(text_of("minecraft-host-address")), where);
  EXPECT_EQ(js(shown("minecraft-host-join")), true);
  EXPECT_EQ(js(text_of("pack-host") + ".trim()"), "Manage server");
  const auto titles = js("window.seen.titles");
  // "Starting server" may come and go between two polls, so it is looked up in the observer's
  // record and not on the page.
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Starting server"), titles.end()) << titles;
  click("#minecraft-host-console-toggle");
  // A Minecraft server prints a line with "Done (" when it is ready, so this shows that its output
  // reaches the console.
  ASSERT_TRUE(until(text_of("minecraft-host-console") + ".includes('Done (')", 30s));
  shoot("host-online-console");

  // Wraps writeText to record the text and still call the real one. The bind is needed because the
  // method fails when called without its clipboard object.
  js("(() => { window.copied = null; const real = navigator.clipboard.writeText.bind(navigator.clipboard);"
     " navigator.clipboard.writeText = (text) => { window.copied = text; return real(text); }; return null; })()");
  click("#minecraft-host-copy");
  ASSERT_TRUE(until(footer + " === 'Server address copied.'", 30s));
  EXPECT_EQ(js("window.copied"), where);

  // The window's close is held while the server saves; the notice says why.
  const auto launcher = session_->launcher_pid();
  ASSERT_TRUE(launcher);
  // The panel gives no session id here, so the folder is found by its port. The attempt on 25570
  // may have left a folder as well, and the port in server.properties tells them apart. An empty
  // path means none matched.
  const fs::path session_folder = [&] {
    for (const auto& entry : fs::directory_iterator(own_root() / "host-sessions")) {
      if (fs::exists(entry.path() / "fake-stdin.txt") || fs::exists(entry.path() / "server.properties")) {
        const auto props = read_file(entry.path() / "server.properties");
        if (props.find("server-port=25565") != std::string::npos) return entry.path();
      }
    }
    return fs::path();
  }();
  ASSERT_FALSE(session_folder.empty());
  js("(document.getElementById('window-close').click(), null)");
  const std::string saving =
      "Orvel is saving the world. You can close the launcher once the server stops.";
  // The notice is read from the stored notifications; '[]' stands in when nothing has been stored
  // yet, since JSON.parse needs an array for some().
  ASSERT_TRUE(until("(JSON.parse(localStorage.getItem('orvel.launcher.notifications.v1') || '[]'))"
                    ".some((n) => n.title === 'Orvel Host' && n.message === " + nlohmann::json(saving).dump() + ")", 30s));
  EXPECT_TRUE(wait_until([&] {
    return read_file(session_folder / "fake-stdin.txt").find("stop") != std::string::npos;
  })) << read_file(session_folder / "fake-stdin.txt");
  ASSERT_TRUE(until(text_of("minecraft-host-state-title") + " === 'Server stopped'"));
  EXPECT_EQ(js(footer), "Server stopped. Your world has been saved.");
  // The server has stopped, yet the launcher must still run: the first close is dropped, not
  // postponed.
  EXPECT_FALSE(process_ended(*launcher));
  click("#minecraft-host-back");
  ASSERT_TRUE(until(shown("minecraft-host-form"), 30s));
  EXPECT_EQ(js(accepted), false);

  // Nothing holds the window now.
  session_->run_async(
      "setTimeout(() => document.getElementById('window-close').click(), 100); done(null);");
  // As in the first test, the delayed click lets the script return before the program ends.
  EXPECT_TRUE(wait_until([&] { return process_ended(*launcher); }));
}

}  // namespace
}  // namespace orvel::e2e
