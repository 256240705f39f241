#include "protected_store/protected_data.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/process.hpp"
#include "protected_store/secret_service.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace orvel::protected_store {
namespace {

namespace fs = std::filesystem;

using orvel::testing::read_file;
using orvel::testing::ScopedEnv;
using orvel::testing::TempDir;

ProtectedDataSettings file_only(const fs::path& folder) {
  ProtectedDataSettings settings;
  settings.key_folder = folder;
  settings.use_secret_service = false;
  return settings;
}

TEST(ProtectedDataKeyFile, SealsUnderAFreshPrivateKeyAndOpensWithTheSameEntropy) {
  TempDir home;
  const auto settings = file_only(home.path() / "config" / "dev.orvel.design-preview");
  const std::string secret = "refresh-token-\x01\x02 and more";

  auto sealed = dpapi_transform(settings, secret, "entropy-one", true);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(sealed->find("refresh-token"), std::string::npos);

  const fs::path key_file = settings.key_folder / kProtectionKeyFileName;
  struct stat info {};
  ASSERT_EQ(::lstat(key_file.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string key_text = read_file(key_file);

  auto opened = dpapi_transform(settings, *sealed, "entropy-one", false);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, secret);
  // The key is made once and then kept.
  EXPECT_EQ(read_file(key_file), key_text);

  const std::string unavailable(kProtectedStoreUnavailable);
  EXPECT_EQ(dpapi_transform(settings, *sealed, "entropy-two", false).error(), unavailable);
  EXPECT_EQ(dpapi_transform(settings, *sealed, "", false).error(), unavailable);
  std::string altered = *sealed;
  altered[altered.size() / 2] ^= 0x20;
  EXPECT_EQ(dpapi_transform(settings, altered, "entropy-one", false).error(), unavailable);
  EXPECT_EQ(dpapi_transform(settings, "short", "entropy-one", false).error(), unavailable);
}

TEST(ProtectedDataKeyFile, AnotherUsersKeyCannotOpenTheBytes) {
  TempDir alice;
  TempDir bob;
  auto sealed = dpapi_transform(file_only(alice.path()), "session", "e", true);
  ASSERT_TRUE(sealed);
  auto opened = dpapi_transform(file_only(bob.path()), *sealed, "e", false);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), kProtectedStoreUnavailable);
  EXPECT_NE(read_file(alice.path() / kProtectionKeyFileName),
            read_file(bob.path() / kProtectionKeyFileName));
}

TEST(ProtectedDataKeyFile, RefusesLinksAndNeverReplacesAnUnreadableKey) {
  TempDir home;
  const fs::path elsewhere = home.path() / "elsewhere";
  fs::create_directories(elsewhere);

  // A linked key folder.
  const fs::path linked_folder = home.path() / "linked";
  fs::create_directory_symlink(elsewhere, linked_folder);
  EXPECT_FALSE(dpapi_transform(file_only(linked_folder), "x", "", true));
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // A linked key file: nothing is read through it or written over it.
  const fs::path folder = home.path() / "keys";
  fs::create_directories(folder);
  { std::ofstream(elsewhere / "target") << "not a key"; }
  fs::create_symlink(elsewhere / "target", folder / kProtectionKeyFileName);
  EXPECT_FALSE(dpapi_transform(file_only(folder), "x", "", true));
  EXPECT_EQ(read_file(elsewhere / "target"), "not a key");

  // A damaged key is an error, not a reason to make a new key (that would strand every store).
  fs::remove(folder / kProtectionKeyFileName);
  { std::ofstream(folder / kProtectionKeyFileName) << "garbage"; }
  auto result = dpapi_transform(file_only(folder), "x", "", true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kProtectedStoreUnavailable);
  EXPECT_EQ(read_file(folder / kProtectionKeyFileName), "garbage");
}

// A session bus that accepts the connection and never answers: nothing is sealed under a new
// key while it might still answer, and once no bus is there the key file serves.
TEST(ProtectedDataKeyFile, AHungSessionBusMakesNoKeyAndTheNextCallDecidesAgain) {
  TempDir home;
  const fs::path socket_path = home.path() / "bus";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  ProtectedDataSettings settings;
  settings.key_folder = home.path() / "keys";
  settings.use_secret_service = true;
  settings.secret_service_timeout = std::chrono::milliseconds(300);
  ScopedEnv runtime("XDG_RUNTIME_DIR", (home.path() / "no-runtime").string());
  {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_path.string());
    auto key = obtain_protection_key(settings);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), kProtectedStoreUnavailable);
    EXPECT_FALSE(fs::exists(settings.key_folder / kProtectionKeyFileName));
    EXPECT_FALSE(fs::exists(settings.key_folder / kKeyringMarkerFileName));
  }
  {
    ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "");
    auto key = obtain_protection_key(settings);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->location, KeyLocation::key_file);
    EXPECT_TRUE(fs::exists(settings.key_folder / kProtectionKeyFileName));
  }
  // The listener stays open on purpose: the abandoned lookup thread may still be talking to it.
}

// ---- separate processes, and the Secret Service in a private session bus ----

using Env = std::vector<std::pair<std::string, std::string>>;

fs::path child_program() {
  return fs::path(ORVEL_BINARY_DIR) / "tests" / "store_child";
}

// The child's answer lines (stdout), or its stderr and status when it did not end well.
std::string run_child(const std::vector<std::string>& args, const Env& env = {}) {
  platform::SpawnOptions options;
  options.program = child_program();
  options.args = args;
  options.extra_env = env;
  auto run = platform::run_captured(options, std::chrono::seconds(60));
  if (!run) return "spawn failed: " + run.error().message();
  if (!run->status.success()) {
    return "status " + std::to_string(run->status.code()) + ": " + run->err;
  }
  std::string out = run->out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string read_pipe(platform::UniqueFd& fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

// A D-Bus session of its own with a real gnome-keyring in it, unlocked, under a private home:
// the user's own keyring is never reached. Ends with the object (the keyring leaves with its
// bus).
class PrivateSecretService {
 public:
  explicit PrivateSecretService(const fs::path& home) : home_(home) {
    for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/gnome-keyring-daemon"}) {
      if (::access(tool, X_OK) != 0) {
        problem_ =
            std::string(tool) + " is missing (scripts/deps.sh installs dbus and gnome-keyring)";
        return;
      }
    }
    platform::SpawnOptions bus;
    bus.program = "/usr/bin/dbus-daemon";
    bus.args = {"--session", "--nofork", "--nopidfile", "--print-address=1"};
    bus.stderr_mode = platform::OutputMode::null;
    auto started = platform::spawn(bus);
    if (!started) {
      problem_ = "dbus-daemon did not start: " + started.error().message();
      return;
    }
    bus_.emplace(std::move(*started));
    std::string line;
    char c;
    while (::read(bus_->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line += c;
    if (line.empty()) {
      problem_ = "dbus-daemon printed no address";
      return;
    }
    env_ = {{"DBUS_SESSION_BUS_ADDRESS", line},
            {"HOME", home_.string()},
            {"XDG_DATA_HOME", (home_ / "data").string()},
            {"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"XDG_RUNTIME_DIR", home_.string()}};
    // gnome-keyring makes no login collection for an empty password. Without --foreground it
    // returns once its service is on the bus.
    platform::SpawnOptions keyring;
    keyring.program = "/bin/sh";
    keyring.args = {"-c", "printf orvel-test | gnome-keyring-daemon --unlock --components=secrets"};
    keyring.extra_env = env_;
    auto unlocked = platform::run_captured(keyring, std::chrono::seconds(30));
    if (!unlocked || !unlocked->status.success()) {
      problem_ = "gnome-keyring-daemon did not start: " + (unlocked ? unlocked->err : "");
      return;
    }
    // On the bus is not yet ready: under a full run's load a first key was once refused there and
    // went to a key file. A throwaway key that the keyring keeps says it is ready.
    const fs::path probe = home_ / "probe";
    std::string where;
    for (int attempt = 0; attempt < 100 && where != "keyring"; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      fs::remove_all(probe);
      where = run_child({"where", probe.string(), "10000"}, env_);
    }
    fs::remove_all(probe);
    if (where != "keyring") {
      problem_ = "the private keyring keeps no key: " + where;
      return;
    }
    if (const auto cleared = run_child({"clear"}, env_); cleared != "cleared") {
      problem_ = "the private keyring does not answer: " + cleared;
    }
  }
  ~PrivateSecretService() {
    if (bus_) {
      bus_->kill(SIGTERM);
      (void)bus_->wait();
    }
  }

  // Empty when the service runs.
  const std::string& problem() const { return problem_; }
  const Env& env() const { return env_; }

 private:
  fs::path home_;
  std::optional<platform::Child> bus_;
  Env env_;
  std::string problem_;
};

class PrivateKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<PrivateSecretService>(home_.path());
    ASSERT_EQ(service_->problem(), "");
  }
  void TearDown() override { service_.reset(); }

  std::string child(const std::vector<std::string>& args) {
    return run_child(args, service_->env());
  }
  std::string seal(const fs::path& folder, const std::string& timeout_ms, const std::string& text,
                   const fs::path& out, int lookup_delay_ms = 0, int store_delay_ms = 0) {
    return child({"seal", folder.string(), timeout_ms, std::to_string(lookup_delay_ms),
                  std::to_string(store_delay_ms), text, out.string()});
  }
  std::string open(const fs::path& folder, const std::string& timeout_ms, const fs::path& in) {
    return child({"open", folder.string(), timeout_ms, in.string()});
  }

  TempDir home_;
  std::unique_ptr<PrivateSecretService> service_;
};

constexpr const char* kPatient = "10000";
constexpr const char* kKeyFileOnly = "-1";

TEST_F(PrivateKeyring, KeepsTheKeyInTheSecretServiceAndHonoursAnEarlierKeyFile) {
  // A key file made while no keyring answered stays the key once one does.
  const fs::path earlier = home_.path() / "earlier";
  const fs::path first = home_.path() / "first.blob";
  ASSERT_EQ(seal(earlier, kKeyFileOnly, "first start", first), "sealed");
  EXPECT_EQ(child({"where", earlier.string(), kPatient}), "file");
  EXPECT_EQ(open(earlier, kPatient, first), "opened first start");

  // With nothing anywhere, the new key goes to the keyring and no key file is written.
  const fs::path fresh = home_.path() / "fresh";
  const fs::path sealed = home_.path() / "sealed.blob";
  ASSERT_EQ(seal(fresh, kPatient, "in the keyring", sealed), "sealed");
  EXPECT_FALSE(fs::exists(fresh / kProtectionKeyFileName));
  EXPECT_EQ(child({"where", fresh.string(), kPatient}), "keyring");
  EXPECT_EQ(open(fresh, kPatient, sealed), "opened in the keyring");
  EXPECT_EQ(open(home_.path() / "other", kKeyFileOnly, sealed), "unavailable");

  // A start on which that keyring does not answer makes no second key; once it answers again
  // the store opens as before.
  EXPECT_EQ(seal(fresh, kKeyFileOnly, "x", home_.path() / "x.blob"), "unavailable");
  EXPECT_FALSE(fs::exists(fresh / kProtectionKeyFileName));
  EXPECT_EQ(open(fresh, kPatient, sealed), "opened in the keyring");
}

// A keyring that answers after the bound (a locked one prompting): the call seals nothing and
// makes no key file, and once the keyring answers in time everything sealed opens, so no blob
// is ever sealed under a key that loses to the keyring's.
TEST_F(PrivateKeyring, AnAnswerAfterTheBoundSealsNothingUnderANewKey) {
  struct Case {
    const char* name;
    bool keyring_holds_a_key;
    int lookup_delay_ms;
    int store_delay_ms;
  };
  const Case cases[] = {
      {"the store lands late", false, 0, 1500},
      {"the lookup answers late, the keyring holds a key", true, 1500, 0},
      {"the lookup answers late, the keyring is empty", false, 1500, 0},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(child({"clear"}), "cleared");
    const fs::path base = home_.path() / ("case-" + std::to_string(++round));
    std::vector<std::pair<fs::path, std::string>> sealed;
    if (c.keyring_holds_a_key) {
      ASSERT_EQ(seal(base / "elsewhere", kPatient, "made elsewhere", base / "elsewhere.blob"),
                "sealed");
      sealed.emplace_back(base / "elsewhere.blob", "made elsewhere");
    }
    const fs::path folder = base / "keys";
    const std::string late =
        seal(folder, "300", "late", base / "late.blob", c.lookup_delay_ms, c.store_delay_ms);
    EXPECT_EQ(late, "unavailable");
    if (late == "sealed") sealed.emplace_back(base / "late.blob", "late");
    EXPECT_FALSE(fs::exists(folder / kProtectionKeyFileName));

    // The next call decides again.
    ASSERT_EQ(seal(folder, kPatient, "on time", base / "on-time.blob"), "sealed");
    sealed.emplace_back(base / "on-time.blob", "on time");
    EXPECT_EQ(child({"where", folder.string(), kPatient}), "keyring");
    for (const auto& [blob, text] : sealed) {
      EXPECT_EQ(open(folder, kPatient, blob), "opened " + text) << blob;
    }
  }
}

// Two processes, one of them with two threads, make their first use at the same moment: they
// agree on one key and every blob opens.
TEST_F(PrivateKeyring, FirstUsesAtOnceAgreeOnOneKey) {
  struct Mode {
    const char* name;
    const char* timeout_ms;
    int rounds;
  };
  for (const Mode& mode : {Mode{"keyring", kPatient, 20}, Mode{"key file", kKeyFileOnly, 5}}) {
    SCOPED_TRACE(mode.name);
    for (int round = 0; round < mode.rounds; ++round) {
      SCOPED_TRACE(round);
      ASSERT_EQ(child({"clear"}), "cleared");
      const fs::path base = home_.path() / (std::string(mode.name) + std::to_string(round));
      fs::create_directories(base);
      const fs::path folder = base / "keys";
      struct Racer {
        std::string name;
        int threads;
        fs::path gate;
        std::optional<platform::Child> process;
      };
      Racer racers[] = {{"a", 2, base / "gate-a", std::nullopt},
                        {"b", 1, base / "gate-b", std::nullopt}};
      for (auto& racer : racers) {
        ASSERT_EQ(::mkfifo(racer.gate.c_str(), 0600), 0);
        platform::SpawnOptions options;
        options.program = child_program();
        options.args = {"race",
                        folder.string(),
                        mode.timeout_ms,
                        racer.gate.string(),
                        std::to_string(racer.threads),
                        (base / racer.name).string()};
        options.extra_env = service_->env();
        options.stderr_mode = platform::OutputMode::null;
        auto spawned = platform::spawn(options);
        ASSERT_TRUE(spawned);
        racer.process.emplace(std::move(*spawned));
      }
      // Each open waits for its child to reach the gate; closing both lets them go together.
      std::vector<platform::UniqueFd> gates;
      for (auto& racer : racers) gates.emplace_back(::open(racer.gate.c_str(), O_WRONLY));
      gates.clear();
      for (auto& racer : racers) {
        const std::string answers = read_pipe(racer.process->stdout_pipe());
        auto status = racer.process->wait();
        ASSERT_TRUE(status && status->success());
        std::string expected;
        for (int i = 0; i < racer.threads; ++i) expected += "sealed\n";
        EXPECT_EQ(answers, expected);
      }
      for (const auto& racer : racers) {
        for (int i = 0; i < racer.threads; ++i) {
          const fs::path blob = base / (racer.name + "-" + std::to_string(i));
          EXPECT_EQ(open(folder, mode.timeout_ms, blob), "opened " + blob.string());
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvel::protected_store
