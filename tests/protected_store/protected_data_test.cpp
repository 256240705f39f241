#include "protected_store/protected_data.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

// A session bus that accepts the connection and never answers: the keyring lookup gives up at
// its deadline and the key file serves.
TEST(ProtectedDataKeyFile, AKeyKeptInAKeyringThatDoesNotAnswerIsNeverReplaced) {
  TempDir home;
  fs::create_directories(home.path());
  std::ofstream(home.path() / kKeyringMarkerFileName).close();
  auto sealed = dpapi_transform(file_only(home.path()), "secret", "e", true);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), kProtectedStoreUnavailable);
  EXPECT_FALSE(fs::exists(home.path() / kProtectionKeyFileName));
}

TEST(ProtectedDataKeyFile, AHungSessionBusFallsBackToTheKeyFile) {
  TempDir home;
  const fs::path socket_path = home.path() / "bus";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_path.string());

  ProtectedDataSettings settings;
  settings.key_folder = home.path() / "keys";
  settings.use_secret_service = true;
  settings.secret_service_timeout = std::chrono::milliseconds(300);
  auto key = obtain_protection_key(settings);

  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->location, KeyLocation::key_file);
  EXPECT_TRUE(fs::exists(settings.key_folder / kProtectionKeyFileName));
  // The listener stays open on purpose: the abandoned lookup thread may still be talking to it.
}

// ---- the Secret Service, in a private session bus with a real gnome-keyring ----

constexpr const char* kInsideVariable = "ORVEL_PRIVATE_KEYRING_STATUS";

void note_status(const char* status) {
  if (const char* file = std::getenv(kInsideVariable)) std::ofstream(file) << status;
}

// Runs only inside the private session that the test below starts.
TEST(PrivateKeyring, KeepsTheKeyInTheSecretServiceAndHonoursAnEarlierKeyFile) {
  if (!std::getenv(kInsideVariable)) GTEST_SKIP() << "runs inside a private D-Bus session";
  const auto timeout = std::chrono::milliseconds(10'000);
  if (secret_service::lookup_key(timeout).answer == secret_service::Answer::unavailable) {
    note_status("no-service");
    GTEST_SKIP() << "no Secret Service answered";
  }
  note_status("ran");
  secret_service::clear_key(timeout);
  TempDir home;

  // A key file made while no keyring answered stays the key once one does.
  const fs::path earlier = home.path() / "earlier";
  auto sealed_earlier = dpapi_transform(file_only(earlier), "first start", "e", true);
  ASSERT_TRUE(sealed_earlier);
  ProtectedDataSettings with_keyring;
  with_keyring.key_folder = earlier;
  with_keyring.secret_service_timeout = timeout;
  auto key = obtain_protection_key(with_keyring);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->location, KeyLocation::key_file);
  EXPECT_EQ(*dpapi_transform(with_keyring, *sealed_earlier, "e", false), "first start");
  EXPECT_EQ(secret_service::lookup_key(timeout).answer, secret_service::Answer::absent);

  // With nothing anywhere, the new key goes to the keyring and no key file is written.
  with_keyring.key_folder = home.path() / "fresh";
  auto sealed = dpapi_transform(with_keyring, "in the keyring", "e", true);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_FALSE(fs::exists(with_keyring.key_folder / kProtectionKeyFileName));
  key = obtain_protection_key(with_keyring);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->location, KeyLocation::secret_service);
  EXPECT_EQ(secret_service::lookup_key(timeout).answer, secret_service::Answer::found);
  EXPECT_EQ(*dpapi_transform(with_keyring, *sealed, "e", false), "in the keyring");
  EXPECT_FALSE(dpapi_transform(file_only(home.path() / "other"), *sealed, "e", false));

  // A start on which that keyring does not answer makes no second key; once it answers again the
  // store opens as before.
  EXPECT_FALSE(dpapi_transform(file_only(with_keyring.key_folder), "x", "e", true));
  EXPECT_FALSE(fs::exists(with_keyring.key_folder / kProtectionKeyFileName));
  EXPECT_EQ(*dpapi_transform(with_keyring, *sealed, "e", false), "in the keyring");
}

std::string self_path() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

TEST(ProtectedDataSecretService, WorksAgainstARealKeyringInAPrivateSession) {
  if (std::getenv(kInsideVariable)) GTEST_SKIP() << "the outer half";
  if (::access("/usr/bin/dbus-run-session", X_OK) != 0 ||
      ::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) {
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
  }
  TempDir work;
  const fs::path status = work.path() / "status";
  const fs::path log = work.path() / "log";
  // A private keyring home, so the user's own keyring is never touched. The unlock password must
  // not be empty: gnome-keyring makes no login collection for an empty one.
  const std::string command =
      "cd '" + work.path().string() + "' && env HOME='" + work.path().string() +
      "' XDG_DATA_HOME='" + (work.path() / "data").string() + "' XDG_RUNTIME_DIR='" +
      work.path().string() + "' " + kInsideVariable + "='" + status.string() +
      "' timeout 60 dbus-run-session -- sh -c 'echo -n orvel-test | gnome-keyring-daemon --unlock "
      "--components=secrets >/dev/null 2>&1; exec \"$0\" "
      "--gtest_filter=PrivateKeyring.*' '" +
      self_path() + "' >'" + log.string() + "' 2>&1";
  const int rc = std::system(command.c_str());
  const std::string ran = read_file(status);
  if (ran != "ran") GTEST_SKIP() << "no private Secret Service could start: " << read_file(log);
  EXPECT_EQ(rc, 0) << read_file(log);
}

}  // namespace
}  // namespace orvel::protected_store
